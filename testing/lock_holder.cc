/*
 * Takes byte-range locks from a forked process, because classic fcntl locks never conflict within
 * one process. LockHolder::Start uses two pipes: the child reports its result on one, then blocks
 * on the other until Stop closes it. LockCodeInOtherProcess needs no pipes, as the exit status
 * carries the code.
 */
#include "testing/lock_holder.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host.h"

namespace {

int TakeLock(const std::string& path, LockHolderKind kind, int64_t position, int64_t length) {
  HostHandle h = kNoHandle;
  int rc = Host.Open(path, HostOpenMode::ReadWrite, &h);
  if (rc != kDosOk) return rc;
  if (kind == LockHolderKind::Platform)
    return Host.LockRange(h, HostLockMode::Lock, position, length);
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = position;
  fl.l_len = length;
  return fcntl(h, F_SETLK, &fl) == 0 ? kDosOk : kDosLockViolation;
}

void WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool LockHolder::Start(const std::string& path, LockHolderKind kind, int64_t position,
                       int64_t length) {
  int ready[2], release[2];
  if (pipe(ready) != 0 || pipe(release) != 0) return false;
  Pid = fork();
  if (Pid == 0) {
    close(ready[0]);
    close(release[1]);
    const char answer = static_cast<char>(TakeLock(path, kind, position, length));
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    char go;
    while (read(release[0], &go, 1) < 0 && errno == EINTR) {
    }
    // Reached once the read sees the end of the pipe; leaving the process drops the lock.
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  ReleaseFd = release[1];
  // A child that dies before answering gives n = 0 here, so Start reports false instead of
  // hanging.
  char answer = 1;
  ssize_t n;
  while ((n = read(ready[0], &answer, 1)) < 0 && errno == EINTR) {
  }
  close(ready[0]);
  return n == 1 && answer == 0;
}

void LockHolder::Stop() {
  if (Pid <= 0) return;
  close(ReleaseFd);
  WaitFor(Pid);
  Pid = -1;
}

int LockCodeInOtherProcess(const std::string& path, LockHolderKind kind, int64_t position,
                           int64_t length) {
  pid_t pid = fork();
  if (pid == 0) _exit(TakeLock(path, kind, position, length));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code, hence -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
