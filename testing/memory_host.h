// An in-memory host: the file entries of `Host` (open, positioned and
// appending transfers, size, truncate, close, duplicate, commit, erase,
// byte-range locks, find-first, rename, folder sync) work on byte strings kept in a table by DOS
// path, and the rest of the machine is made still and fast: a fixed date,
// clocks that move on at every read, releases that return at once, the
// console captured, and an Exit that throws instead of ending the process.
//
// It lets a test or a fuzz target run the record layer, the BBS files and
// the import on files that exist only in memory, thousands of times a
// second, and survive the program's ends (Halt, RunError):
//
//   MemoryHostGuard memory;
//   PutMemoryFile("DATA\\SL200.SL2", MakeDirectoryBytes(dir));
//   int code = RunUntilExit([] { ... OpenDirectory ... AddFileEntry ... });
//   // code: -1 when the body returned, else the exit code it ended with
//
// The end of the program throws MemoryHostExit out of Host.Exit, after the
// exit handlers have run; the C++ frames between are unwound, so their
// buffers are released (a longjmp would skip their destructors and leak).
// RunUntilExit catches it and resets the fault state of program_exit.h.
//
// Paths are matched without regard to letter case, "/" and "\" alike, and
// otherwise literally: "DATA\X.SL2" and "C:\DATA\X.SL2" are two files.
// Locks follow the host's contract: a range locked through one handle
// refuses an overlapping lock through any other handle with 33.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/host.h"

struct MemoryHostExit {
  int Code = 0;
};

// Keeps `Host` as it stands and installs the memory host over it; Remove
// puts the kept table back and drops every file, handle and capture.
void InstallMemoryHost();
void RemoveMemoryHost();

struct MemoryHostGuard {
  MemoryHostGuard() { InstallMemoryHost(); }
  ~MemoryHostGuard() { RemoveMemoryHost(); }
  MemoryHostGuard(const MemoryHostGuard&) = delete;
  MemoryHostGuard& operator=(const MemoryHostGuard&) = delete;
};

// Drops every file and open handle and the console capture.
void ClearMemoryHost();

// The table's key of a path: any letter case, "/" and "\\" alike.
std::string MemoryPathKey(const std::string& dosPath);

void PutMemoryFile(const std::string& dosPath, const std::string& bytes);
bool MemoryFileExists(const std::string& dosPath);
// The bytes of the file, empty when there is none.
std::string MemoryFileBytes(const std::string& dosPath);

// Opening (ReadWrite, ReadOnly) a path that is not in the table: with a size
// of 0 or more it opens as a file of that many zero bytes that is neither
// kept nor stored (so any size is cheap) and refuses writes; with -1 (the
// start) the open answers 2, file not found.
void SetMissingFileSize(int64_t size);

// A write that would make a file longer than this answers 101, disk full
// (the start: 64 MiB), so damaged positions cannot exhaust memory.
void SetMemoryFileLimit(int64_t bytes);

// Everything written to standard output, kept up to 1 MiB.
const std::string& MemoryConsoleText();

// Handles open now (a test of balanced opens and closes).
int MemoryOpenHandles();

// Runs `body`; -1 when it returns, else the code the program ended with.
// Afterwards FaultPending and ExitCode are as at the start of a program.
int RunUntilExit(const std::function<void()>& body);
