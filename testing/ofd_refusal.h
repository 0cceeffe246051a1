// A file system without open-file-description locks, for the tests of the
// Linux host's classic-lock fallback: no such mount is available to a test.
//
// The test binary is linked with -Wl,--wrap=fcntl (CMakeLists.txt), so every
// fcntl call of the host reaches the wrapper; while refusal is on, each
// F_OFD_SETLK answers EINVAL as those network file systems do, and every
// other call goes on to the real fcntl.
#pragma once

void SetOfdLocksRefused(bool refused);
