// Child processes of the benchmark: the real binaries, timed, measured
// (peak resident memory through wait4) and, when strace is there, traced.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ChildResult {
  int ExitCode = -1;       // -1: ended by a signal
  double Seconds = 0;      // fork to reaped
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
                const std::string& cwd, const std::string& outputPath,
                const std::string& traceFile, std::vector<TracedCall>* calls, int* exitCode);

// Counts by name of calls[from, to).
std::map<std::string, uint64_t> CountCalls(const std::vector<TracedCall>& calls, size_t from, size_t to);

// The index of the first (or last) call whose line contains `text`; npos when none.
size_t FindCall(const std::vector<TracedCall>& calls, const std::string& text, bool last = false);
