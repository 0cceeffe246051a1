// The run-time environment's end of the program: the chain of exit handlers,
// orderly stops and faults.
//
// A module that must act at every end of the program (close a file, release
// a lock, remove a half-written output) adds a handler with the state it
// acts on; the chain runs at every end of the program, the latest added
// first. The chain is the process's own: there is one end to run it at.
#pragma once

#include <cstdint>

// `context` comes back as it was given to AddExitHandler.
using ExitHandler = void (*)(void* context);

// Puts the handler at the head of the chain, to run before every one added
// earlier; a pair already in the chain moves there.
void AddExitHandler(ExitHandler handler, void* context = nullptr);
// Takes every handler added with `context` out of the chain: for state that
// ends before the program does, which a handler must not find afterwards.
void RemoveExitHandlers(void* context);
// Empties the chain, for drivers that end many programs in one process (the
// fuzzers, the in-memory runs of the tests).
void ClearExitHandlers();

extern int ExitCode;  // the code the program is ending with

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
