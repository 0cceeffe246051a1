/*
 * Starts child processes and turns their wait statuses into plain results, along two paths. Spawn
 * returns as soon as the child is forked, and WaitAll later polls a group of such pids against one
 * deadline. RunChild, MeasurePeak and TraceChild block until their child has ended, and end the
 * calling process with code 3 when the child cannot be created. TraceChild runs strace itself as
 * the measured child, then parses the file it wrote into the call list that CountCalls and
 * FindCall work on.
 */
#include "testing/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

double Seconds(const struct timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

extern "C" char** environ;

// Only differences between two of these values mean anything; a steady clock keeps them right when
// the wall clock is set.
double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The pointers alias the strings in `argv`, so it must outlive the result and stay unmodified. The
// closing null is what tells exec where the arguments end.
std::vector<char*> ArgVector(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// Uses wait4 because it gives the resource usage of this one child. `start` must come from
// MonotonicSeconds. PeakKilobytes is left alone, so a value MeasurePeak stored earlier survives.
void Reap(pid_t pid, double start, ChildResult* result) {
  int status = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("quillon-bench: wait4");
      std::exit(3);
    }
  }
  result->Seconds = MonotonicSeconds() - start;
  result->ExitCode = Decode(status).ExitCode;
  result->UserSeconds = Seconds(usage.ru_utime);
  result->SystemSeconds = Seconds(usage.ru_stime);
}

ChildResult SpawnMeasured(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::string& outputPath) {
  ChildResult result;
  std::vector<char*> args = ArgVector(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs these actions in the order they are added. Output is opened before the
  // change of directory, so a relative outputPath is resolved in the caller's directory, not in
  // `cwd`.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const double start = MonotonicSeconds();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc) and not
    // perror.
    std::fprintf(stderr, "quillon-bench: cannot start %s: %s\n", args[0], std::strerror(rc));
    std::exit(3);
  }
  Reap(pid, start, &result);
  return result;
}

long HighWaterKilobytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The label is six characters long, so a line "VmHWM:   5120 kB" yields 5120: atol skips the
    // blanks and stops at the unit. Without such a line, or without the file, the answer is 0.
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Takes the text before the first parenthesis: "pread64(3, ..." gives "pread64". Lines that are
// not calls, such as signal reports starting with "---", have no parenthesis or fail the character
// check, and give an empty name.
std::string CallName(const std::string& line) {
  const size_t paren = line.find('(');
  if (paren == std::string::npos || paren == 0) return std::string();
  std::string name = line.substr(0, paren);
  if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
    return std::string();
  if (name == "newfstatat" || name == "fstatat64" || name == "statx") {
    // By descriptor: newfstatat(5, "", ..., AT_EMPTY_PATH).
    return line.find(", \"\",") != std::string::npos ? "fstat" : "stat(path)";
  }
  if (name == "fstat") return "fstat";
  if (name == "stat" || name == "lstat") return "stat(path)";
  return name;
}

}  // namespace

std::string NodeSimBinary() { return std::string(QUILLON_BIN_DIR) + "/quillon-node-sim"; }

// With an empty outFile, pipeOut must not be null, and the caller then owns the descriptor stored
// there. A failed fork shows as a negative pid. Failures inside the child show only in its exit
// code: 126 for setting up output or directory, 127 for exec.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd,
            const std::string& outFile, int* pipeOut) {
  int fds[2] = {-1, -1};
  if (outFile.empty() && pipe(fds) != 0) std::abort();
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    int out = -1;
    if (outFile.empty()) {
      close(fds[0]);
      out = fds[1];
    } else {
      // Opened before chdir, so a relative outFile belongs to the caller's directory. Truncating
      // lets one file serve several runs in turn.
      out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) _exit(126);
    }
    dup2(out, 1);
    dup2(out, 2);
    close(out);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    setenv("NO_COLOR", "1", 1);
    unsetenv("DIZER");
    std::vector<char*> args = ArgVector(argv);
    execv(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which are not the
    // child's to run or flush.
    _exit(127);
  }
  if (outFile.empty()) {
    // The parent must drop its copy of the writing end, or a reader of the pipe would never see
    // end of file.
    close(fds[1]);
    *pipeOut = fds[0];
  }
  return pid;
}

// The two fields exclude each other: exit code 3 gives ExitCode 3 and Signal 0, while a SIGKILL
// gives ExitCode -1 and Signal 9.
Ended Decode(int status) {
  Ended e;
  if (WIFEXITED(status)) e.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.Signal = WTERMSIG(status);
  return e;
}

// Results stand in the order of `pids`, whatever order the processes end in. The deadline is
// shared by the whole group, not granted to each process.
std::vector<Ended> WaitAll(const std::vector<pid_t>& pids, int seconds) {
  std::vector<Ended> out(pids.size());
  std::vector<bool> done(pids.size(), false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  size_t left = pids.size();
  while (left > 0) {
    for (size_t i = 0; i < pids.size(); ++i) {
      if (done[i]) continue;
      int status = 0;
      if (waitpid(pids[i], &status, WNOHANG) == pids[i]) {
        out[i] = Decode(status);
        done[i] = true;
        --left;
      }
    }
    if (left == 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      for (size_t i = 0; i < pids.size(); ++i) {
        if (done[i]) continue;
        kill(pids[i], SIGKILL);
        int status = 0;
        // This wait may block because SIGKILL cannot be ignored. A process that ended by itself
        // just before the kill still reports its own status.
        waitpid(pids[i], &status, 0);
        out[i] = Decode(status);
        done[i] = true;
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return out;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". `what` must not be empty, since
// the search moves on by its length.
int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++n;
  return n;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size check comes first because the unsigned subtraction would wrap for a text shorter than
  // the tail.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// --- measured runs ----------------------------------------------------------------

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& outputPath) {
  return SpawnMeasured(argv, cwd, outputPath);
}

// Forks instead of using posix_spawn because the child must call PTRACE_TRACEME itself before the
// exec. PeakKilobytes doubles as the loop's state: 0 until the exec stop, -1 once the options are
// set, then the figure read at the exit event.
ChildResult MeasurePeak(const std::vector<std::string>& argv, const std::string& cwd,
                        const std::string& outputPath) {
  ChildResult result;
  std::vector<char*> args = ArgVector(argv);
  const double start = MonotonicSeconds();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("quillon-bench: fork");
    std::exit(3);
  }
  if (pid == 0) {
    int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  // Stopped at the exec; from then on only at the exit event (and signals,
  // which are handed on).
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) {
      if (errno == EINTR) continue;
      std::perror("quillon-bench: waitpid");
      std::exit(3);
    }
    if (!WIFSTOPPED(status)) {
      // Ended before the exit stop: reap below cannot; report what we have.
      result.Seconds = MonotonicSeconds() - start;
      // waitpid has already collected the child here, so no usage can be had and UserSeconds and
      // SystemSeconds stay 0.
      result.ExitCode = Decode(status).ExitCode;
      return result;
    }
    int signal = WSTOPSIG(status);
    // For ptrace event stops the event number sits above bit 16 of the status. At this one the
    // memory map still exists, so /proc can still tell the peak; detaching then lets the exit
    // finish for Reap.
    if (signal == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
      result.PeakKilobytes = HighWaterKilobytes(pid);
      ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
      break;
    }
    // The first SIGTRAP without an event number is the exec stop. It is swallowed by setting the
    // signal to 0, since delivering it would kill the program. EXITKILL takes the child down if
    // this process dies first.
    if (signal == SIGTRAP && (status >> 16) == 0 && result.PeakKilobytes == 0) {
      ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
      result.PeakKilobytes = -1;  // options set once, at the exec stop
      signal = 0;
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
  }
  Reap(pid, start, &result);
  return result;
}

std::string FindStrace() {
  for (const char* candidate : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return std::string();
}

// traceFile should be absolute when `cwd` is set: strace opens it after the change of directory,
// but it is read here from the caller's. The "--" keeps options in argv from being taken as
// strace's own, and strings are cut at 80 characters, which limits what FindCall can match.
bool TraceChild(const std::string& strace, const std::vector<std::string>& argv,
                const std::string& cwd, const std::string& outputPath, const std::string& traceFile,
                std::vector<TracedCall>* calls, int* exitCode) {
  std::vector<std::string> full = {strace, "-qq", "-s", "80", "-o", traceFile, "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  // Removing an old trace first means that a file found afterwards comes from this run.
  unlink(traceFile.c_str());
  ChildResult r = SpawnMeasured(full, cwd, outputPath);
  *exitCode = r.ExitCode;
  std::ifstream in(traceFile);
  if (!in) return false;
  calls->clear();
  std::string line;
  while (std::getline(in, line)) {
    std::string name = CallName(line);
    if (!name.empty()) calls->push_back(TracedCall{name, line});
  }
  unlink(traceFile.c_str());
  return !calls->empty();
}

// `to` is cut to the list's size, so an npos from FindCall counts to the end when given as `to`
// and counts nothing when given as `from`.
std::map<std::string, uint64_t> CountCalls(const std::vector<TracedCall>& calls, size_t from,
                                           size_t to) {
  std::map<std::string, uint64_t> counts;
  for (size_t i = from; i < to && i < calls.size(); ++i) ++counts[calls[i].Name];
  return counts;
}

size_t FindCall(const std::vector<TracedCall>& calls, const std::string& text, bool last) {
  size_t found = std::string::npos;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].Line.find(text) != std::string::npos) {
      found = i;
      if (!last) break;
    }
  }
  return found;
}
