// The program's run from start to exit.
#pragma once

#include <cstdint>
#include <string>

extern std::string DirArgument;
extern std::string ListPath;
extern std::string ListLine;
extern int32_t AddedCount;  // files announced in this run
extern int32_t AddedBytes;  // bytes of the files added in this run

extern const char* const VersionText;  // "2.03", banner and trailer alike

// The start-up steps in their fixed order. Without signal handlers for
// drivers (the fuzzers) that leave faults to the sanitizers.
void StartUp(bool withSignalHandlers = true);
// The whole run; returns only by ending the program.
[[noreturn]] void ProgramRun(int argc, char** argv);
