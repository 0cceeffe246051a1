#include "testing/ofd_refusal.h"

#include <errno.h>
#include <fcntl.h>

#include <cstdarg>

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
  if (Refused && command == F_OFD_SETLK) {
    errno = EINVAL;
    return -1;
  }
  return __real_fcntl(fd, command, arg);
}
