// The run-time environment's end of the program: the chain of exit handlers,
// orderly stops and faults.
//
// Modules install an exit handler at start-up by keeping the current
// `ExitProc` and putting their own in its place; a handler, when it runs,
// first puts the kept one back so the chain goes on after it. The chain runs
// at every end of the program, in the reverse order of installation.
#pragma once

#include <cstdint>

using ExitHandler = void (*)();

extern ExitHandler ExitProc;  // head of the chain; null when empty
extern int ExitCode;          // the code the program is ending with

// Orderly stop: the program printed its own message and ends with `code`.
[[noreturn]] void Halt(int code);

// Halt without the exit, for a command that returns its exit code to main:
// the exit handlers run, the console is flushed, the fault line follows
// while a fault is marked, the terminal's colour is reset. Answers the code
// the program ends with.
int EndProgram(int code);

// A fault the program's top ends on: FaultPending set, and the next Halt or
// EndProgram writes the fault line of its exit code at `codeAddress`.
void MarkFault(uintptr_t codeAddress);

// Fault: a file operation or run-time check failed that the program does not
// handle itself. Ends at once with `code`: the exit handlers run (the error
// reporter's line among them), then the fault line
// "Runtime error NNN at SSSS:OOOO." is written. The address is the caller's.
[[noreturn]] void RunError(int code);
[[noreturn]] void RunErrorAt(int code, uintptr_t codeAddress);

// The fault line for `code` raised at `codeAddress` (an address inside this
// executable): the offset from the executable's start split into two 16-bit
// halves, shown as segment and offset.
void FormatFaultLine(int code, uintptr_t codeAddress, char* out, int outSize);

// True while a fault is on its way out (set before the exit handlers run).
extern bool FaultPending;
