// quillon-bench-replay: the floor of a whole run. A static program that
// makes the system calls the format requires for an import, and nothing
// else: it opens the directory file and NewFiles.Txt, reads the list file a
// 64 KB piece at a time, replays the floor (floor_file.h) with its console
// on standard output, and exits. Without arguments it exits at once: the
// cheapest process there is. With --load-only it stops after loading its
// input, before opening the run's files: what the replayer itself adds to
// the floor.
//
//   quillon-bench-replay FLOOR-FILE DIRECTORY-FILE TEXT-FILE LIST-FILE [--load-only]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/replay/floor_file.h"

namespace {

[[noreturn]] void Fail(const char* what, const char* detail) {
  std::fprintf(stderr, "quillon-bench-replay: %s %s failed\n", what, detail);
  std::exit(3);
}

// Mapped and populated in one go: the replayer's own input should cost as
// little as it can, since the floor is charged with it.
const char* LoadFile(const char* path, size_t* size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) Fail("open", path);
  *size = static_cast<size_t>(st.st_size);
  void* bytes = mmap(nullptr, *size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (bytes == MAP_FAILED) Fail("mmap", path);
  close(fd);
  return static_cast<const char*>(bytes);
}

int Lock(int fd, short type, int64_t pos, uint32_t len) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(pos);
  fl.l_len = static_cast<off_t>(len);
  return fcntl(fd, F_OFD_SETLK, &fl);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 1;
  size_t size = 0;
  const char* floor = LoadFile(argv[1], &size);
  FloorFileHeader header;
  if (size < sizeof header) Fail("parse", argv[1]);
  std::memcpy(&header, floor, sizeof header);
  if (std::memcmp(header.Magic, "QLFLOOR1", 8) != 0) Fail("parse", argv[1]);
  const char* at = floor + sizeof header;
  const int32_t* textHandles = reinterpret_cast<const int32_t*>(at);
  at += sizeof(int32_t) * header.TextHandleCount;
  const FloorFileStep* steps = reinterpret_cast<const FloorFileStep*>(at);
  at += sizeof(FloorFileStep) * header.StepCount;
  const char* paths = at;
  at += header.PathBytes;
  const char* fileData = at;
  at += header.FileDataBytes;
  const char* console = at;
  if (static_cast<size_t>(at + header.ConsoleBytes - floor) != size) Fail("parse", argv[1]);

  // The paths of the Open steps, by index.
  const char** pathAt =
      static_cast<const char**>(std::malloc(sizeof(char*) * (header.StepCount + 1)));
  size_t pathCount = 0;
  for (const char* p = paths; p < paths + header.PathBytes; p += std::strlen(p) + 1)
    pathAt[pathCount++] = p;

  // The run's own files are opened after this: their opens are the floor's.
  if (argc > 5 && std::strcmp(argv[5], "--load-only") == 0) return 0;
  static int fds[4096];
  for (int& fd : fds) fd = -1;
  const int dir = open(argv[2], O_RDWR | O_CLOEXEC);
  const int text = open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int list = open(argv[4], O_RDONLY | O_CLOEXEC);
  if (dir < 0 || text < 0 || list < 0) Fail("open", "of the run's files");
  if (header.DirectoryHandle >= 0 && header.DirectoryHandle < 4096)
    fds[header.DirectoryHandle] = dir;
  for (uint32_t i = 0; i < header.TextHandleCount; ++i) {
    if (textHandles[i] >= 0 && textHandles[i] < 4096) fds[textHandles[i]] = text;
  }

  static char buffer[65536];
  for (off_t pos = 0;; pos += static_cast<off_t>(sizeof buffer)) {
    const ssize_t n = pread(list, buffer, sizeof buffer, pos);
    if (n < 0) Fail("pread", argv[4]);
    if (static_cast<size_t>(n) < sizeof buffer) break;
  }
  close(list);

  struct stat st;
  for (uint32_t i = 0; i < header.StepCount; ++i) {
    const FloorFileStep& s = steps[i];
    int& fd = fds[s.Handle < 0 || s.Handle >= 4096 ? 0 : s.Handle];
    const uint32_t count =
        s.Count <= sizeof buffer ? s.Count : static_cast<uint32_t>(sizeof buffer);
    switch (s.Op) {
      case kFloorReadAt:
        if (pread(fd, buffer, count, static_cast<off_t>(s.Pos)) < 0) Fail("pread", "of a step");
        break;
      case kFloorWriteAt:
        if (pwrite(fd, fileData, s.Count, static_cast<off_t>(s.Pos)) !=
            static_cast<ssize_t>(s.Count))
          Fail("pwrite", "of a step");
        fileData += s.Count;
        break;
      case kFloorWrite:
        if (write(fd, fileData, s.Count) != static_cast<ssize_t>(s.Count))
          Fail("write", "of a step");
        fileData += s.Count;
        break;
      case kFloorWriteOut:
        if (write(1, console, s.Count) != static_cast<ssize_t>(s.Count))
          Fail("console write", "of a step");
        console += s.Count;
        break;
      case kFloorCommit:
        if (fdatasync(fd) != 0) Fail("fdatasync", "of a step");
        break;
      case kFloorLock:
        if (Lock(fd, F_WRLCK, s.Pos, s.Count) != 0) Fail("lock", "of a step");
        break;
      case kFloorUnlock:
        if (Lock(fd, F_UNLCK, s.Pos, s.Count) != 0) Fail("unlock", "of a step");
        break;
      case kFloorOpen:
        if (static_cast<size_t>(s.Pos) >= pathCount) Fail("parse", "an open step");
        fd = open(pathAt[s.Pos], (s.Mode == kFloorReadOnlyMode ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (fd < 0) Fail("open", pathAt[s.Pos]);
        break;
      case kFloorFstat:
        if (fstat(fd, &st) != 0) Fail("fstat", "of a step");
        break;
      case kFloorLstat:
        if (static_cast<size_t>(s.Pos) >= pathCount || lstat(pathAt[s.Pos], &st) != 0)
          Fail("lstat", "of a step");
        break;
      case kFloorClose:
        if (close(fd) != 0) Fail("close", "of a step");
        fd = -1;
        break;
      default:
        break;
    }
  }
  close(dir);
  close(text);
  return 0;
}
