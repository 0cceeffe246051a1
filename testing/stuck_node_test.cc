// A BBS node that takes a directory's lock in the middle of a long import
// and never lets go: the run waits for it once, says for what and for whom,
// and ends every later addition at once instead of waiting for each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "testing/dir_snapshot.h"
#include "testing/lock_holder.h"
#include "testing/process_runner.h"
#include "testing/test_support.h"

namespace {

constexpr int kLines = 3000;
constexpr int kBeforeTheLock = 233;

// Every wait here is the rule's short form, 6 attempts (about 3 s, past the
// 2 s after which the waiting line comes): the full 46 are the rule's own
// tests' (record_file_test, and one WaitTicks(9) on the host's clock).
const char kShortLockWait[] = "QUILLON_TEST_LOCK_TRIES=6";

// argv run with the short lock wait.
std::vector<std::string> ShortWait(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/usr/bin/env", kShortLockWait});
  return argv;
}

std::string NameOf(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%04d.ZIP", i);
  return name;
}

// A write lease on a listed file: quillon's open of it (its measurement,
// before the addition's lock) waits until the lease is let go, so the lock
// can be taken at that very line.
struct OpenPause {
  int Fd = -1;
  bool Start(const std::string& path) {
    signal(SIGIO, SIG_IGN);  // the lease break's signal
    Fd = open(path.c_str(), O_RDONLY);
    return Fd >= 0 && fcntl(Fd, F_SETLEASE, F_WRLCK) == 0;
  }
  bool WaitForOpen(int seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (fcntl(Fd, F_GETLEASE) != F_WRLCK) return true;  // a break is pending: the opener waits
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Release() {
    if (Fd < 0) return;
    fcntl(Fd, F_SETLEASE, F_UNLCK);
    close(Fd);
    Fd = -1;
  }
  ~OpenPause() { Release(); }
};

TEST(StuckNode, ALockNeverReleasedCostsOneWaitNotOnePerLine) {
  TempDir t;
  const std::string root = t.Path + "/bbs";
  // Two nodes (locking on), waiting by the clock: real half-second waits.
  ChildRun init = RunProgram(
      {ToolBinary(), "init", root, "--dir", "SL200", "--nodes", "2", "--wait-method", "0"});
  ASSERT_EQ(init.ExitCode, 0) << init.Output;
  const std::string files = root + "/FILES/SL200/";
  const std::string dirFile = root + "/DATA/SL200.SL2";
  std::string list;
  for (int i = 0; i < kLines; ++i) {
    WriteFileBytes(files + NameOf(i), std::string(200, 'x'));
    list += NameOf(i) + "/file number " + std::to_string(i) + "\r\n";
  }
  WriteFileBytes(files + "FILES.BBS", list);

  OpenPause pause;
  if (!pause.Start(files + NameOf(kBeforeTheLock))) {
    GTEST_SKIP() << "skipped: no write lease on a listed file to pause quillon with";
  }
  const std::string out = t / "run.out";
  const auto started = std::chrono::steady_clock::now();
  const pid_t run = Spawn(ShortWait({QuillonBinary(), "SL200", "FILES.BBS", "erase"}), root, out);
  ASSERT_GT(run, 0);
  ASSERT_TRUE(pause.WaitForOpen(30)) << ReadFileBytes(out);
  LockHolder node;
  ASSERT_TRUE(node.Start(dirFile, LockHolderKind::Classic));
  pause.Release();
  const std::vector<Ended> ended = WaitAll({run}, 120);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string output = ReadFileBytes(out);
  EXPECT_EQ(ended[0].ExitCode, 0) << output.substr(output.size() > 3000 ? output.size() - 3000 : 0);
  EXPECT_LT(seconds, 120.0);

  // One wait of its retries, announced once with the holder,
  // then one LOCK report; every later line ends at once.
  const int waitingLines = CountOf(output, "waiting for the lock on DATA\\SL200.SL2");
  EXPECT_EQ(waitingLines, 1) << output.substr(0, 2000);
  EXPECT_NE(output.find("waiting for the lock on DATA\\SL200.SL2, held by PID " +
                        std::to_string(node.Pid) + " ("),
            std::string::npos);
  EXPECT_EQ(CountOf(output, "LOCK Error 33 on file DATA\\SL200.SL2"), 1);
  EXPECT_EQ(CountOf(output, " Added\n"), kBeforeTheLock);
  EXPECT_EQ(CountOf(output, " Error: directory locked\n"), kLines - kBeforeTheLock);
  EXPECT_NE(output.find(NameOf(kLines - 1) + "    - file number " + std::to_string(kLines - 1) +
                        "\n   \n Error: directory locked\n"),
            std::string::npos);
  // The list stays for the next run, which adds the rest once the node lets go.
  EXPECT_TRUE(EndsWith(output, "FILES\\SL200\\FILES.BBS not erased: " +
                                   std::to_string(kLines - kBeforeTheLock) + " not added.\n"))
      << output.substr(output.size() > 500 ? output.size() - 500 : 0);
  EXPECT_EQ(live::Snapshot(dirFile).Status(), 0);
  std::printf("[ figures  ] %d lines, the lock taken at line %d and kept: %.1f s\n", kLines,
              kBeforeTheLock + 1, seconds);

  // A tool meets the same wait and says so once, on standard error (its
  // standard output here is JSON), and reads the file all the same.
  ChildRun check = RunProgram({ToolBinary(), "check", dirFile, "--json"}, "",
                              {{"QUILLON_TEST_LOCK_TRIES", "6"}}, 120);
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
  EXPECT_EQ(CountOf(check.Output, "waiting for the lock on "), 1) << check.Output;
  EXPECT_NE(check.Output.find(", held by PID " + std::to_string(node.Pid) + " ("),
            std::string::npos)
      << check.Output;
  EXPECT_NE(check.Output.find("\"locked\": false"), std::string::npos) << check.Output;

  node.Stop();
  const pid_t again = Spawn({QuillonBinary(), "SL200", "FILES.BBS", "erase"}, root, out);
  ASSERT_EQ(WaitAll({again}, 120)[0].ExitCode, 0);
  const std::string second = ReadFileBytes(out);
  EXPECT_EQ(CountOf(second, " Added\n"), kLines - kBeforeTheLock);
  EXPECT_EQ(live::Snapshot(dirFile).TreeNames.size(), static_cast<size_t>(kLines));
  EXPECT_FALSE(PathExists(files + "FILES.BBS"));
}

}  // namespace
