// Pieces of the Linux host shared by its source files and their tests.
#pragma once

// What the failed call was doing: the same errno means different DOS errors
// for a read, a write and a lock (EIO is a read or a write fault; EACCES is a
// refused lock on F_OFD_SETLK but access denied anywhere else).
enum class HostCallKind { General, Read, Write, Lock };

// The DOS error number for `err` (an errno value) met by a call of `kind`.
int DosErrorFromErrno(int err, HostCallKind kind);

// Test hook: while true, every open-file-description lock request
// (F_OFD_SETLK) answers EINVAL, as on the network file systems that lack
// such locks, so the host takes its classic-lock fallback.
extern bool RefuseOfdLocksForTest;

// Closes of descriptors that wait for this process's classic locks on their
// file to be released (the fallback never lets a close drop a lock).
int DeferredCloseCount();
