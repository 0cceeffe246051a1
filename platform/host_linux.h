// Pieces of the Linux host shared by its source files and their tests.
#pragma once

#include <csignal>

// What the failed call was doing: the same errno means different DOS errors
// for a read, a write and a lock (EIO is a read or a write fault; EACCES is a
// refused lock on F_OFD_SETLK but access denied anywhere else).
enum class HostCallKind { General, Read, Write, Lock };

// The DOS error number for `err` (an errno value) met by a call of `kind`.
int DosErrorFromErrno(int err, HostCallKind kind);

// Set by the console once it has changed the terminal's colour; the fault
// handlers read it to reset the colour with a plain write().
extern volatile sig_atomic_t ConsoleColorEmitted;
