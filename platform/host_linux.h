// Pieces of the Linux host shared by its source files and their tests.
#pragma once

#include <cstdint>

#include "platform/host.h"

// What the failed call was doing: the same errno means different DOS errors
// for a read, a write and a lock (EIO is a read or a write fault; EACCES is a
// refused lock on F_OFD_SETLK but access denied anywhere else).
enum class HostCallKind { General, Read, Write, Lock };

// The DOS error number for `err` (an errno value) met by a call of `kind`.
int DosErrorFromErrno(int err, HostCallKind kind);

// The host's byte-range locks (platform/host_locks.cc): HostServices::LockRange.
int LinuxLockRange(HostHandle h, HostLockMode mode, int64_t pos, int64_t len);
// True when the close of `fd` must wait, because its file still carries a
// classic lock of this process taken through another handle; the close is
// then done once the last of them is unlocked. Ranges `fd` took itself are
// unlocked first.
bool LinuxDeferCloseWhileLocked(int fd);

// Closes of descriptors that wait for this process's classic locks on their
// file to be released (the fallback never lets a close drop a lock).
int DeferredCloseCount();
