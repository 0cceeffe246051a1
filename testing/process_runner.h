// Processes of the live-use tests started in the background: spawned with
// their output to a file or a pipe, waited for with a deadline.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace live {

// build/quillon-node-sim of the build that holds the tests.
std::string NodeSimBinary();

// Starts argv[0] in `cwd` with standard output and error going to `outFile`
// (or to a pipe whose reading end lands in *pipeOut when outFile is empty),
// without colour and without DIZER. Answers the process id.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd,
            const std::string& outFile, int* pipeOut = nullptr);

struct Ended {
  int ExitCode = -1;  // -1 when ended by a signal
  int Signal = 0;
};

Ended Decode(int status);

// Waits for every process; one still running at the deadline is killed and
// reported as ended by SIGKILL, so a hang fails the test instead of CI.
std::vector<Ended> WaitAll(const std::vector<pid_t>& pids, int seconds);

int CountOf(const std::string& text, const std::string& what);
bool EndsWith(const std::string& text, const std::string& tail);

}  // namespace live
