// A bound on the memory one step of the run may take, for code that cannot
// be told a budget of its own (libarchive's readers load an archive's whole
// directory before any count of ours applies).
//
// The address space limit (RLIMIT_AS) is set to what the process holds now
// plus the step's allowance, and put back afterwards: an allocation beyond
// it fails (malloc answers null, the library reports ENOMEM) instead of the
// machine's memory running out. Single-threaded use only. Under the address
// sanitizer, whose shadow mappings the limit would count, nothing is bound.
#pragma once

#include <cstdint>

struct MemoryBound {
  bool Set = false;
  uint64_t SavedSoft = 0;
  uint64_t SavedHard = 0;
};

// False when no bound could be set (the sanitizer, a limit already lower,
// the current size unknown): the step then runs without one.
bool BeginMemoryBound(MemoryBound& bound, int64_t allowanceBytes);
void EndMemoryBound(MemoryBound& bound);
