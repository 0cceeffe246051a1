#include "app/program_run.h"

void ProgramRun(int argc, char** argv) {
  StartUp();
  ImportRun run;
  RunImport(run, argc, argv);
}
