// The program's run from its command line to its exit code: the options,
// the usage text, leaving root, then the import run's steps (import_run.h)
// and the erasure of the list.
#pragma once

#include "app/import_state.h"

// The whole run with the command line's arguments: everything but the end,
// whose exit code it answers (exit handlers still to run). A first argument
// starting with "-" is an option: --help or -h shows the usage text (exit
// code 0), --version the version (0), any other the usage text (1).
int ImportProgram(ImportRun& run, int argc, char** argv);
// ImportProgram, then the end of the program with its exit code.
[[noreturn]] void RunImport(ImportRun& run, int argc, char** argv);

// Start-up, then the import run; returns only by ending the program.
[[noreturn]] void ProgramRun(int argc, char** argv);
