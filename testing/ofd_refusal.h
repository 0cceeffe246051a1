// A file system without open-file-description locks, for the tests of the
// Linux host's classic-lock fallback: no such mount is available to a test.
//
// The test binary is linked with -Wl,--wrap=fcntl (CMakeLists.txt), so every
// fcntl call of the host reaches the wrapper; while refusal is on, each
// F_OFD_SETLK and F_OFD_GETLK answers EINVAL as those network file systems
// do, and every other call goes on to the real fcntl.
#pragma once

#include <cstdint>
#include <string>

void SetOfdLocksRefused(bool refused);

// What another process sees of a write lock on bytes [0, length) of `path`:
// the DOS code of its own attempt (OFD, as the host takes it where it can),
// and the pid F_GETLK reports for the conflicting lock (the holder's pid for
// a classic lock, -1 for an OFD lock, 0 when nothing conflicts).
struct OtherView {
  int Code = -1;
  int HolderPid = 0;
};
OtherView LookFromOtherProcess(const std::string& path, int64_t length);
