/*
 * Runs test bodies and programs in forked children, or under a redirected console hook, and gives
 * back what they wrote and how they ended as a ChildRun. The child runs share one path: fork onto
 * a pipe, read the pipe to its end, close it, then reap the child; reaping first could hang, as a
 * child blocked on a full pipe does not exit. In-process capture swaps Host.WriteOut for a
 * function that appends to the string a file-wide pointer names, so captures must end in the
 * reverse order of their start. Small file and path helpers complete the set.
 */
#include "testing/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/host.h"

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quillon-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer that ends in a NUL; Path is
  // then read back from it.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    perror("mkdtemp");
    std::abort();
  }
  Path = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(Path, ec);
}

// On a pipe the end comes when the last writing descriptor is closed, copies held by the child's
// own children included. A read error other than EINTR ends the loop like end of file, keeping
// what was read.
static std::string DrainFd(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Leaves the field that does not apply at its default: a child killed by SIGKILL gives ExitCode -1
// and Signal 9, one that exits with 3 gives ExitCode 3 and Signal 0.
static void FillResult(int status, ChildRun& r) {
  if (WIFEXITED(status)) {
    r.ExitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.Signal = WTERMSIG(status);
  }
}

// A child whose standard output (and error, with `withStderr`) goes into a
// pipe: 0 in the child, its pid in the parent, which gets the reading end.
static pid_t ForkOntoPipe(bool withStderr, int* readEnd) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  // Text still in stdio's buffer would be copied by the fork, and the child's own flush would then
  // send it into the pipe as if the child had written it.
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    if (withStderr) dup2(fds[1], 2);
    close(fds[1]);
    return 0;
  }
  // While the parent holds a writing end, its reads would never see end of file.
  close(fds[1]);
  *readEnd = fds[0];
  return pid;
}

static void Reap(pid_t pid, ChildRun& r) {
  int status = 0;
  struct rusage usage = {};
  // wait4 rather than waitpid, because it also gives the resource usage of this one child, from
  // which PeakKb comes.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  r.PeakKb = usage.ru_maxrss;
  FillResult(status, r);
}

ChildRun RunInChild(const std::function<void()>& body) {
  ChildRun r;
  int out = -1;
  const pid_t pid = ForkOntoPipe(false, &out);
  if (pid == 0) {
    body();
    ConsoleFlush();
    // _exit, not exit: atexit handlers and static destructors inherited from the test process must
    // not run in the child.
    _exit(0);
  }
  r.Output = DrainFd(out);
  close(out);
  Reap(pid, r);
  return r;
}

// Everything the child writes until it closes its end, or until the
// deadline (milliseconds from now, <= 0 = none); false when the deadline came.
static bool DrainFdUntil(int fd, long deadlineMs, std::string& out) {
  if (deadlineMs <= 0) {
    out = DrainFd(fd);
    return true;
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  char buf[4096];
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: deadline 2000, start at 10.9 s, now 12.1 s: 2 * 1000 - 800 = 1200 ms have passed,
    // so 800 are left. The negative nanosecond part corrects the whole seconds.
    const long left = deadlineMs - ((now.tv_sec - start.tv_sec) * 1000L +
                                    (now.tv_nsec - start.tv_nsec) / 1000000L);
    if (left <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    // A timeout and an interrupted poll both go round again; the time left is worked out afresh
    // there, and that is what ends the loop.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

ChildRun RunToolInChild(int (*tool)(int, char**), const std::string& name,
                        const std::vector<std::string>& args, const std::function<void()>& before) {
  return RunInChild([&] {
    if (before) before();
    std::vector<std::string> all = {name};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, so it must be complete before this loop and
    // must not grow after it.
    for (std::string& a : all) argv.push_back(a.data());
    const int rc = tool(static_cast<int>(argv.size()), argv.data());
    ConsoleFlush();
    std::fflush(stdout);
    _exit(rc);
  });
}

ChildRun RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                    const std::map<std::string, std::string>& env, int deadlineSeconds) {
  ChildRun r;
  int out = -1;
  const pid_t pid = ForkOntoPipe(true, &out);
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    for (const auto& [k, v] : env) {
      // A key such as "-HOME" unsets HOME: the pointer starts one past the dash, and the value is
      // ignored.
      if (!k.empty() && k[0] == '-') {
        unsetenv(k.c_str() + 1);
      } else {
        setenv(k.c_str(), v.c_str(), 1);
      }
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv searches no PATH, so argv[0] must be a path, and a relative one counts from `cwd`,
    // already entered above. It returns only on failure, hence the 127.
    execv(args[0], args.data());
    _exit(127);
  }
  if (!DrainFdUntil(out, deadlineSeconds * 1000L, r.Output)) {
    kill(pid, SIGKILL);
    r.TimedOut = true;
  }
  close(out);
  Reap(pid, r);
  return r;
}

std::string QuillonBinary() { return std::string(QUILLON_BIN_DIR) + "/quillon"; }
std::string ToolBinary() { return std::string(QUILLON_BIN_DIR) + "/quillon-tool"; }

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string ReportedPath(const std::string& dosPath) {
  std::string linuxPath, problem;
  if (!DescribeDosPath(dosPath, &linuxPath, &problem)) return dosPath + " (" + problem + ")";
  return linuxPath == dosPath ? dosPath : dosPath + " (" + linuxPath + ")";
}

namespace {

// Host.WriteOut is a plain function pointer with no room for a context, so the target string of
// the innermost capture is kept here; null when no capture lives.
std::string* CapturedText = nullptr;

void CaptureWriteOut(const char* data, size_t len) {
  if (CapturedText != nullptr) CapturedText->append(data, len);
}

}  // namespace

ConsoleCapture::ConsoleCapture() {
  // Pending text was written before this capture began, so it goes out through the old hook first.
  ConsoleFlush();
  KeptWriteOut = Host.WriteOut;
  Outer = CapturedText;
  CapturedText = &Captured;
  Host.WriteOut = CaptureWriteOut;
}

ConsoleCapture::~ConsoleCapture() {
  // Flushed while this capture's hook is still in place; after the restore, the pending text would
  // land in the outer capture or the real output.
  ConsoleFlush();
  Host.WriteOut = KeptWriteOut;
  CapturedText = Outer;
}

std::string ConsoleCapture::Text() {
  ConsoleFlush();
  return Captured;
}

ChildRun RunCaptured(const std::function<void()>& body) {
  ChildRun r;
  ConsoleCapture console;
  body();
  r.ExitCode = 0;
  r.Output = console.Text();
  return r;
}
