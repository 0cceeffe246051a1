#include "testing/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace live {

std::string NodeSimBinary() { return std::string(QUILLON_BIN_DIR) + "/quillon-node-sim"; }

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
      out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) _exit(126);
    }
    dup2(out, 1);
    dup2(out, 2);
    close(out);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    setenv("NO_COLOR", "1", 1);
    unsetenv("DIZER");
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (outFile.empty()) {
    close(fds[1]);
    *pipeOut = fds[0];
  }
  return pid;
}

Ended Decode(int status) {
  Ended e;
  if (WIFEXITED(status)) e.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.Signal = WTERMSIG(status);
  return e;
}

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

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++n;
  return n;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace live
