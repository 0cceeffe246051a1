#include "testing/tool_runs.h"

#include <unistd.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/multitasker.h"
#include "testing/fault_host.h"

CountedToolRun RunToolCountingWrites(int (*tool)(int, char**), const std::string& name,
                                     const std::string& dirFile) {
  CountedToolRun counted;
  counted.Run = RunInChild([&] {
    WaitMethod = 3;
    FaultGuard counting;
    std::string a0 = name, a1 = dirFile;
    char* argv[] = {a0.data(), a1.data()};
    const int rc = tool(2, argv);
    const int writes = CallCount(HostOp::WriteAt);
    RemoveFaults();
    ConsoleFlush();
    std::printf("writes=%d\n", writes);
    std::fflush(stdout);
    _exit(rc);
  });
  const size_t at = counted.Run.Output.find("writes=");
  if (at != std::string::npos) std::sscanf(counted.Run.Output.c_str() + at, "writes=%d", &counted.Writes);
  return counted;
}

std::string RestoreCommand(const std::string& output) {
  const size_t at = output.find("  cp '");
  if (at == std::string::npos) return "";
  return output.substr(at + 2, output.find('\n', at) - at - 2);
}

