// Another process that holds a write lock on a byte range of a file until
// told to let go: a BBS node in the middle of an update, for the lock tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

enum class LockHolderKind {
  Platform,  // the platform's own lock (Host.LockRange), as another importer takes it
  Classic,   // a classic fcntl F_SETLK lock, as a DOS node under an emulator takes it
};

struct LockHolder {
  pid_t Pid = -1;
  int ReleaseFd = -1;

  // Forks the holder and waits until it holds the lock; false when it could
  // not open the file or take the lock. `path` may be a DOS or a host path.
  bool Start(const std::string& path, LockHolderKind kind = LockHolderKind::Platform,
             int64_t position = 0, int64_t length = 12);
  // Lets go and waits for the holder to end.
  void Stop();
  ~LockHolder() { Stop(); }
};

// What another process gets when it tries the lock once: 0 or the DOS error.
int LockCodeInOtherProcess(const std::string& path, LockHolderKind kind = LockHolderKind::Platform,
                           int64_t position = 0, int64_t length = 12);
