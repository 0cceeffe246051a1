// Child processes of the tests and of the benchmark, one runner for both:
// started in the background with output to a file or a pipe and waited for
// with a deadline (the live-use tests), or run to the end, timed and
// measured (peak resident memory through wait4), and traced when strace is
// there (the benchmark).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// --- measured runs ----------------------------------------------------------------

struct ChildResult {
  int ExitCode = -1;   // -1: ended by a signal
  double Seconds = 0;  // fork to reaped
  double UserSeconds = 0;
  double SystemSeconds = 0;
  long PeakKilobytes = 0;  // MeasurePeak only: VmHWM of the program's own image
};

// Runs argv[0] (a path) with the benchmark's environment, in `cwd`,
// standard output and error to `outputPath` (appended; "/dev/null" to drop).
// posix_spawn: the child shares our memory until it executes, so a large
// benchmark process costs the child nothing.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& outputPath);

// The same, also measuring the program's peak resident memory. ru_maxrss
// cannot tell it: it carries the high-water mark of the image that executed
// the program (a fork of this large process). So the child is stopped just
// before it exits (ptrace, exit event only) and its VmHWM read from /proc.
ChildResult MeasurePeak(const std::vector<std::string>& argv, const std::string& cwd,
                        const std::string& outputPath);

// The strace binary, or empty when there is none.
std::string FindStrace();

// One system call of a trace: its name and the line strace wrote.
struct TracedCall {
  std::string Name;  // "pread64"; fstat by descriptor is "fstat", by path "stat(path)"
  std::string Line;
};

// Runs argv under strace (no -f: the program is one process) and answers
// its system calls in order. False when strace failed to run.
bool TraceChild(const std::string& strace, const std::vector<std::string>& argv,
                const std::string& cwd, const std::string& outputPath, const std::string& traceFile,
                std::vector<TracedCall>* calls, int* exitCode);

// Counts by name of calls[from, to).
std::map<std::string, uint64_t> CountCalls(const std::vector<TracedCall>& calls, size_t from,
                                           size_t to);

// The index of the first (or last) call whose line contains `text`; npos when none.
size_t FindCall(const std::vector<TracedCall>& calls, const std::string& text, bool last = false);
