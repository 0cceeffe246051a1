/*
 * Passes the command line to the import run.
 */
#include "app/program_run.h"

// Nothing may follow the call: ProgramRun ends the process itself.
int main(int argc, char** argv) { ProgramRun(argc, argv); }
