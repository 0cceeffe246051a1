// A fuzzed directory file: quillon-tool check's engine (ScanDirectory) and
// its text and JSON reports, quillon-tool list, then the program's own
// walks on the same bytes through the memory host: OpenDirectory, the
// name-tree find, and two insertions (the name tree, allocation and growth,
// the date chain) of entries dated before and after the stored ones.
//
// Input: the bytes of DATA\SL200.SL2; the rest of the sample BBS is sound.
//
// Promises: the scan and the tools end on any bytes; the program ends only
// with a READ or WRITE report (exit code 2); no insertion changes a byte
// that sound links do not justify (testing/damage_check.h), nor any byte at
// all when the program refused the file; a file the scan finds sound (no
// damage) is never called damaged by the program and is still sound after
// the insertions, with both entries found by name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/import_state.h"
#include "bbsdata/config_files.h"
#include "bbsdata/directory_verify.h"
#include "bbsdata/entry_removal.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/subboard_list.h"
#include "fuzz/fuzz_support.h"
#include "testing/damage_check.h"
#include "testing/memory_host.h"
#include "testing/sample_bbs.h"
#include "tools/tool_commands.h"

namespace {

int RunTool(int (*tool)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return tool(static_cast<int>(args.size()), argv.data());
}

// list writes its warnings to stderr: quiet them for the run (libFuzzer and
// the sanitizers keep their own copies of the stream or write to fd 2).
int QuietTool(int (*tool)(int, char**), std::vector<std::string> args) {
  static FILE* sink = std::fopen("/dev/null", "w");
  FILE* kept = stderr;
  stderr = sink;
  const int status = RunTool(tool, std::move(args));
  stderr = kept;
  return status;
}

FileEntry NewEntry(const std::string& name, uint8_t year) {
  FileEntry e;
  SetEntryFileName(e, name);
  SetEntryDescLine1(e, "fuzz");
  SetEntrySizeBlocks(e, 1);
  SetEntryAddedDate(e, PackedDate{year, 5, 10});
  return e;
}

struct Insertion {
  const char* Name;
  uint8_t Year;
};
const Insertion kInsertions[] = {{"NEWFILE.ZIP", 124}, {"AAAA", 90}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  ScanReport report;
  ScanDirectory(data, size, report);
  const int verdict = ScanExitStatus(report);

  BeginFuzzInput();
  PutSampleBbs();
  PutMemoryFile(kSampleDirectoryPath, file);
  const int checkStatus = RunTool(ToolCheck, {"check", kSampleDirectoryPath, "--json"});
  FUZZ_CHECK(checkStatus == verdict, "check's status is not the scan's");
  if (verdict != 2) RunTool(ToolCheck, {"check", kSampleDirectoryPath});
  const int listStatus = QuietTool(ToolList, {"list", kSampleDirectoryPath, "--by-date"});
  FUZZ_CHECK(listStatus == (verdict == 2 ? 2 : verdict == 1 ? 1 : 0), "list's status");
  FUZZ_CHECK(MemoryFileBytes(kSampleDirectoryPath) == file, "a tool wrote to the file");

  // The program on the same bytes.
  BeginFuzzInput();
  PutSampleBbs();
  PutMemoryFile(kSampleDirectoryPath, file);
  bool opened = false;
  int code = RunUntilExit([&] {
    SetConfigSystemDataPath(FuzzConfig.ConfigRecord, "DATA\\");
    Subboards subs;
    LoadSubboardList(subs, FileDirFile, ConfigSystemDataPath(FuzzConfig.ConfigRecord), FuzzShared);
    opened = OpenDirectory(subs, "SL200", FuzzShared, FuzzDirectory);
    if (!opened) return;
    FileEntry found;
    int32_t n = 0;
    FindFileEntry(FuzzDirectory, "GGG.ZIP", found, n);
  });
  if (code != -1 || !opened) {
    FUZZ_CHECK(code == -1 || code == 2, "the open ended with " + std::to_string(code));
    FUZZ_CHECK(verdict != 0 && verdict != 3, "a sound file could not be opened");
    FUZZ_CHECK(MemoryFileBytes(kSampleDirectoryPath) == file, "a refused file was changed");
    EndFuzzInput();
    return 0;
  }
  for (const Insertion& ins : kInsertions) {
    const std::string before = MemoryFileBytes(kSampleDirectoryPath);
    int32_t n = 0;
    code = RunUntilExit([&] {
      FileEntry entry = NewEntry(ins.Name, ins.Year);
      (void)AddFileEntry(FuzzDirectory, entry, n);  // judged by the bytes it changed
    });
    const std::string after = MemoryFileBytes(kSampleDirectoryPath);
    // An insertion that stopped never reached the date chain's writes.
    const std::string unexplained = UnexplainedDirectoryChanges(before, after, 1, code != -1);
    FUZZ_CHECK(unexplained.empty(), unexplained);
    if (code != -1) {
      FUZZ_CHECK(code == 2, "an insertion ended with " + std::to_string(code));
      FUZZ_CHECK(verdict == 1, "the program stopped on a file the scan found sound");
      EndFuzzInput();
      return 0;
    }
  }
  code = RunUntilExit([&] {
    for (const Insertion& ins : kInsertions) {
      FileEntry found;
      int32_t n = 0;
      FindFileEntry(FuzzDirectory, ins.Name, found, n);
      if (verdict == 0 || verdict == 3) FUZZ_CHECK(n != 0, std::string("not found: ") + ins.Name);
    }
  });
  FUZZ_CHECK(code == -1 || verdict == 1, "a lookup stopped on a sound file");
  EndFuzzInput();

  if (verdict == 0 || verdict == 3) {
    const std::string after = MemoryFileBytes(kSampleDirectoryPath);
    ScanReport again;
    ScanDirectory(reinterpret_cast<const uint8_t*>(after.data()), after.size(), again);
    FUZZ_CHECK(again.DamageCount == 0,
               "the insertions damaged a sound file: " + again.Problems[0].Message);
    FUZZ_CHECK(verdict == 3 || ScanExitStatus(again) == 0, "a clean file left unclean");

    // The first insertion taken out again: no damage, the name gone, the
    // rest of the tree as it was.
    BeginFuzzInput();
    PutSampleBbs();
    PutMemoryFile(kSampleDirectoryPath, after);
    RemoveResult removed = RemoveResult::Absent;
    code = RunUntilExit([&] {
      SetConfigSystemDataPath(FuzzConfig.ConfigRecord, "DATA\\");
      Subboards subs;
      LoadSubboardList(subs, FileDirFile, ConfigSystemDataPath(FuzzConfig.ConfigRecord),
                       FuzzShared);
      if (!OpenDirectory(subs, "SL200", FuzzShared, FuzzDirectory)) return;
      FileEntry was;
      int32_t n = 0;
      FUZZ_CHECK(RemoveFileEntryNamed(FuzzDirectory, kInsertions[0].Name, was, n, removed) ==
                     Outcome::Done,
                 "a removal from a sound file failed");
    });
    EndFuzzInput();
    FUZZ_CHECK(code == -1 && removed == RemoveResult::Removed,
               "the insertion was not removed (" + std::to_string(code) + ", " +
                   std::to_string(static_cast<int>(removed)) + ")");
    const std::string gone = MemoryFileBytes(kSampleDirectoryPath);
    ScanReport third;
    ScanDirectory(reinterpret_cast<const uint8_t*>(gone.data()), gone.size(), third);
    FUZZ_CHECK(third.DamageCount == 0,
               "a removal damaged a sound file: " + third.Problems[0].Message);
    FUZZ_CHECK(third.NameOrder.size() + 1 == again.NameOrder.size(), "not one entry fewer");
  }
  return 0;
}
