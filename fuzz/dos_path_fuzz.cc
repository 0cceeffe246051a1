// A fuzzed DOS path, as a BBS file or a command line may hold one, resolved
// against a small real folder tree the way every open resolves it.
//
// Input: the path's bytes, control bytes and NULs included.
//
// Promises: a path holding a byte below 0x20 or 0x7F reaches no file: every
// resolution answers 3 (path not found) and says why, with the offset of the
// first such byte; any other path resolves to a host path that holds no NUL
// (a system call would cut it) and the description of where it leads agrees
// with the resolution's answer.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/dos_path.h"
#include "platform/host.h"

namespace {

// D:\BBS\FILES\README.TXT and D:\BBS\Mixed\ under a folder of its own.
const std::string& Tree() {
  static const std::string root = [] {
    char pattern[] = "/tmp/quillon-dos-path-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) FuzzFailure("mkdtemp");
    const std::string r = made;
    mkdir((r + "/BBS").c_str(), 0755);
    mkdir((r + "/BBS/FILES").c_str(), 0755);
    mkdir((r + "/BBS/Mixed").c_str(), 0755);
    if (FILE* f = fopen((r + "/BBS/FILES/ReadMe.txt").c_str(), "w")) fclose(f);
    setenv("QUILLON_DRIVE_D", r.c_str(), 1);
    return r;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 300) return 0;
  const std::string cwd = Tree() + "/BBS";
  const std::string path(reinterpret_cast<const char*>(data), size);
  const int control = DosPathControlByteAt(path);
  for (bool forCreate : {false, true}) {
    std::string host;
    const int code = ResolveDosPathFrom(cwd, path, forCreate, &host);
    if (control >= 0) {
      FUZZ_CHECK(code == kDosPathNotFound, "a control byte resolved with " + std::to_string(code));
    } else if (code == kDosOk || code == kDosFileNotFound) {
      FUZZ_CHECK(host.find('\0') == std::string::npos, "a NUL in the host path");
    }
  }
  std::string spelt;
  if (control >= 0) FUZZ_CHECK(!DosPathAsSpelt(path, &spelt), "spelt with a control byte");
  if (control >= 0) FUZZ_CHECK(FindFirstFrom(cwd, path, nullptr) == kDosPathNotFound, "found");
  std::string linux, problem;
  const bool described = DescribeDosPathFrom(cwd, path, &linux, &problem);
  if (control >= 0) {
    FUZZ_CHECK(!described, "a control byte described as a place");
    FUZZ_CHECK(problem == DosPathControlByteWords(path), "the words: " + problem);
    FUZZ_CHECK(problem.find("at offset " + std::to_string(control)) != std::string::npos, problem);
  } else {
    std::string host;
    const int code = ResolveDosPathFrom(cwd, path, false, &host);
    FUZZ_CHECK(described == (code == kDosOk || code == kDosFileNotFound),
               "described " + std::to_string(described) + ", resolved " + std::to_string(code));
  }
  return 0;
}
