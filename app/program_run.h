// The program's run from start to exit.
#pragma once

#include "app/import_run.h"

// Start-up, then the import run; returns only by ending the program.
[[noreturn]] void ProgramRun(int argc, char** argv);
