// Pieces of the Linux host shared by its source files and their tests.
#pragma once

// What the failed call was doing: the same errno means different DOS errors
// for a read, a write and a lock (EIO is a read or a write fault; EACCES is a
// refused lock on F_OFD_SETLK but access denied anywhere else).
enum class HostCallKind { General, Read, Write, Lock };

// The DOS error number for `err` (an errno value) met by a call of `kind`.
int DosErrorFromErrno(int err, HostCallKind kind);

// Closes of descriptors that wait for this process's classic locks on their
// file to be released (the fallback never lets a close drop a lock).
int DeferredCloseCount();
