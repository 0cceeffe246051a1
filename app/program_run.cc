#include "app/program_run.h"

#include "platform/program_exit.h"

std::string DirArgument;
std::string ListPath;
std::string ListLine;
int32_t AddedCount = 0;
int32_t AddedBytes = 0;

const char* const VersionText = "2.03";

void StartUp() {}

void ProgramRun(int, char**) { Halt(1); }
