#include "testing/ofd_refusal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "platform/host.h"
#include "platform/host_linux.h"

namespace {

bool Refused = false;

}  // namespace

void SetOfdLocksRefused(bool refused) { Refused = refused; }

extern "C" int __real_fcntl(int fd, int command, ...);

// Every command the host uses takes a pointer or an int as its third
// argument; a pointer is passed on as wide as it is.
extern "C" int __wrap_fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (Refused && (command == F_OFD_SETLK || command == F_OFD_GETLK)) {
    errno = EINVAL;
    return -1;
  }
  return __real_fcntl(fd, command, arg);
}

OtherView LookFromOtherProcess(const std::string& path, int64_t length) {
  int answer[2];
  if (pipe(answer) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(answer[0]);
    SetOfdLocksRefused(false);  // the other process is on a sound file system
    OtherView v;
    int fd = open(path.c_str(), O_RDWR);
    if (fd >= 0) {
      struct flock fl;
      std::memset(&fl, 0, sizeof fl);
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = 0;
      fl.l_len = length;
      if (fcntl(fd, F_GETLK, &fl) == 0) v.HolderPid = fl.l_type == F_UNLCK ? 0 : fl.l_pid;
      v.Code = LinuxHost().LockRange(fd, HostLockMode::Lock, 0, length);
    }
    if (write(answer[1], &v, sizeof v) != static_cast<ssize_t>(sizeof v)) _exit(1);
    _exit(0);
  }
  close(answer[1]);
  OtherView v;
  if (read(answer[0], &v, sizeof v) != static_cast<ssize_t>(sizeof v)) v = OtherView{};
  close(answer[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return v;
}
