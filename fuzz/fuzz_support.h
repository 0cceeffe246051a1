// What every fuzz target shares: the program's modules started afresh for
// each input on the in-memory host (testing/memory_host.h), the sample BBS
// of testing/sample_bbs.h in memory, and a check that stops the fuzzer on a
// broken promise.
//
// The program's ends (Halt, RunError) are survived by the memory host's
// throwing Exit: RunUntilExit catches it after the exit handlers have run,
// and the next input starts the modules again. The program's own signal
// handlers are never installed here: a fault must reach the sanitizers and
// libFuzzer, which save the input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"

// The configuration, sharing and directory of the input being run, started
// afresh by BeginFuzzInput and closed by EndFuzzInput.
extern SharedFiles FuzzShared;
extern BbsConfig FuzzConfig;
extern DirectoryFile FuzzDirectory;

// Clears the memory host and runs the program's start-up steps (without the
// signal handlers); the run's counters start at 0.
void BeginFuzzInput();
// Puts the files of testing/sample_bbs.h in place (the caller may replace
// any of them).
void PutSampleBbs();
// Closes what a run that returned normally left open, as the exit chain
// would have.
void EndFuzzInput();

// Stops the fuzzer with the message and the console text so far.
[[noreturn]] void FuzzFailure(const std::string& what);
#define FUZZ_CHECK(cond, what)                                    \
  do {                                                            \
    if (!(cond)) FuzzFailure(std::string(#cond) + ": " + (what)); \
  } while (0)
