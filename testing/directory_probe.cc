/*
 * Checks a directory file from a child process, so that the file is opened and locked as a second
 * program would. Each probe runs its steps inside RunInChild and reports through the exit code,
 * which becomes the return value. Both open the file through OpenTestDirectory, whose retry
 * setting keeps a refused lock from stalling the child.
 */
#include "testing/directory_probe.h"

#include <unistd.h>

#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "platform/host.h"
#include "testing/record_test_files.h"
#include "testing/test_support.h"

DirectoryFile OpenTestDirectory(const std::string& path, bool multiNode) {
  SharedFiles shared;
  InitRecordFiles(shared);
  shared.Notice = TestFileNotice();
  shared.WaitMethod = 3;  // a refused lock is retried without waiting
  DirectoryFile dir;
  dir.Records.File.Path = path;
  // Opened unlocked: a held lock is what the caller may be probing for.
  if (!OpenRecordFile(dir.Records, shared)) _exit(50);
  dir.Records.Shared.MultiNode = multiNode;
  return dir;
}

int MissingByLookup(const std::string& path, const std::vector<std::string>& names) {
  return RunInChild([&] {
           DirectoryFile dir = OpenTestDirectory(path);
           int missing = 0;
           for (const std::string& name : names) {
             FileEntry e;
             int32_t n = 0;
             FindFileEntry(dir, name, e, n);
             if (n == 0) ++missing;
           }
           // An exit status keeps only its low 8 bits, so 256 missing names would read as 0; the
           // cap keeps a large count from passing for success.
           _exit(missing > 250 ? 250 : missing);
         })
      .ExitCode;
}

int ProbeHeldDirectory(const std::string& path, const std::string& name) {
  return RunInChild([&] {
           // Read before the lock attempt and the addition, so the last comparison covers both.
           const std::string now = ReadFileBytes(path);
           HostHandle h = kNoHandle;
           if (Host.Open(path, HostOpenMode::ReadWrite, &h) != kDosOk) _exit(11);
           if (Host.LockRange(h, HostLockMode::Lock, 0, 12) != kDosLockViolation) _exit(12);
           Host.Close(h);
           DirectoryFile dir = OpenTestDirectory(path, true);
           FileEntry e;
           SetEntryFileName(e, name);
           int32_t n = 0;
           if (AddFileEntry(dir, e, n) != Outcome::Refused || n != 0) _exit(13);
           if (ReadFileBytes(path) != now) _exit(14);
           _exit(0);
         })
      .ExitCode;
}
