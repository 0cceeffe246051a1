// Helpers shared by the tests of every layer.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

// A fresh folder under $TMPDIR (or /tmp), removed by the returned guard.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path;  // no trailing slash
  std::string operator/(const std::string& name) const { return Path + "/" + name; }
};

struct ChildRun {
  int ExitCode = -1;  // -1 when ended by a signal
  int Signal = 0;
  bool TimedOut = false;  // killed at its deadline
  std::string Output;     // standard output (and standard error for programs)
  long PeakKb = 0;        // the child's peak resident memory (kB)
};

// Runs `body` in a forked child whose standard output is captured. The
// program's ends (Halt, RunError) end the child; a body that returns ends it
// with code 0 after flushing the console.
ChildRun RunInChild(const std::function<void()>& body);
// `tool` (a quillon-tool subcommand) run as `name args...` in a child, after
// `before`; the child ends with the subcommand's answer as exit code.
ChildRun RunToolInChild(int (*tool)(int, char**), const std::string& name,
                        const std::vector<std::string>& args,
                        const std::function<void()>& before = nullptr);

// The console's output while it lives, in this process: Host.WriteOut is
// captured; Text() flushes the console first and answers all so far.
// Captures nest: an inner one takes what is written while it lives.
struct ConsoleCapture {
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string Text();
  void (*KeptWriteOut)(const char*, size_t) = nullptr;
  std::string* Outer = nullptr;
  std::string Captured;
};

// `body` run in this process with its console output captured, answered
// as RunInChild answers (exit code 0): for bodies that end nothing.
ChildRun RunCaptured(const std::function<void()>& body);

// Runs a program, capturing standard output and standard error together.
// `env` entries are added to (or, with an empty value and a leading '-',
// removed from) the environment. With a deadline (seconds, 0 = none) a
// program still running then is killed and TimedOut set.
ChildRun RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "",
                    const std::map<std::string, std::string>& env = {}, int deadlineSeconds = 0);

// build/quillon and build/quillon-tool of the build that holds the tests.
std::string QuillonBinary();
std::string ToolBinary();

// A DOS path as the shared-file reports print it: followed by the Linux path
// it resolves to in parentheses (or why it resolves to none), unless it is
// that Linux path already.
std::string ReportedPath(const std::string& dosPath);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool PathExists(const std::string& path);
