// Imports ended at random moments: SIGKILL on build/quillon while it adds
// files to a directory of 2,000 entries, and the end after every single
// write of a run (as if the machine lost power there). After each end the
// directory must have lost nothing, must hold no damage, only the leftovers
// of at most the one insertion that was cut, and a later run must add
// whatever is still missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/directory_verify.h"
#include "bbsdata/file_directory.h"
#include "testing/fault_host.h"
#include "testing/live_use.h"
#include "testing/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

int CheckExit(const std::string& dirFile) {
  return RunProgram({ToolBinary(), "check", dirFile}).ExitCode;
}

// `quillon-tool repair` on the directory: what it says when it does not
// leave it clean with every entry it held in the tree and the date chain
// (empty when it does).
std::string RepairFails(const std::string& dirFile) {
  const live::DirSnapshot before = live::Snapshot(dirFile);
  const std::set<std::string> tree = before.TreeSet();
  ChildRun repair = RunProgram({ToolBinary(), "repair", dirFile});
  if (repair.ExitCode != 0)
    return "repair ended with " + std::to_string(repair.ExitCode) + "\n" + repair.Output;
  if (CheckExit(dirFile) != 0)
    return "check after repair is not clean\n" + live::Snapshot(dirFile).Problems();
  const std::string missing = live::MissingFrom(live::Snapshot(dirFile),
                                                std::vector<std::string>(tree.begin(), tree.end()));
  return missing.empty() ? "" : "after repair:" + missing;
}

// Starts the import with its console on a pipe, waits until it has begun
// `lines` additions (the second status line of a new file is shown just
// before the file is measured and added), waits `delay` more and kills it.
// True when the kill met the run still going.
bool KillDuringAddition(const std::string& root, int lines, std::chrono::microseconds delay,
                        std::string& console) {
  int out = -1;
  const pid_t pid = Spawn({QuillonBinary(), "SL200", "FILES.BBS"}, root, "", &out);
  console.clear();
  int started = 0;
  size_t scanned = 0;
  char buf[4096];
  bool open = true;
  while (open && started < lines) {
    const ssize_t n = read(out, buf, sizeof buf);
    if (n <= 0) {
      open = false;
      break;
    }
    console.append(buf, static_cast<size_t>(n));
    for (size_t nl; started < lines && (nl = console.find('\n', scanned)) != std::string::npos;) {
      if (console.compare(scanned, 3, "   ") == 0) ++started;
      scanned = nl + 1;
    }
  }
  if (open) {
    const auto until = Clock::now() + delay;
    while (Clock::now() < until) {
    }
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;)
    console.append(buf, static_cast<size_t>(n));
  close(out);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(Kills, SigkillAtRandomMomentsKeepsEveryEntry) {
  constexpr int kKills = 60;
  TempDir t;
  const live::LiveHome home = live::LayOutLiveHome(t / "bbs", 2000, 7, 0, 500, 0, 1987);
  ASSERT_EQ(CheckExit(home.DirFile), 0);

  // One run without a kill, on a copy, gives the time a list line takes.
  TempDir spare;
  const live::LiveHome measured = live::LayOutLiveHome(spare / "bbs", 2000, 7, 0, 500, 0, 1987);
  const auto began = Clock::now();
  ChildRun whole =
      RunProgram({QuillonBinary(), "SL200", "FILES.BBS"}, measured.Root, {{"-DIZER", ""}});
  const auto perLine =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began) / 500;
  ASSERT_EQ(whole.ExitCode, 0) << whole.Output;

  std::mt19937 rng(4711);
  int kills = 0, inside = 0, cut = 0, tornGrowths = 0;
  std::map<std::string, int> kinds;
  live::DirSnapshot before = live::Snapshot(home.DirFile);
  while (kills < kKills) {
    const std::set<std::string> tree = before.TreeSet();
    int remaining = 0;
    for (const std::string& n : home.NewNames) remaining += tree.count(n) ? 0 : 1;
    if (remaining == 0) break;
    const int lines = 1 + static_cast<int>(rng() % static_cast<unsigned>(std::min(6, remaining)));
    const auto delay = std::chrono::microseconds(rng() % (1 + 3 * perLine.count() / 2));
    std::string console;
    ++kills;
    if (KillDuringAddition(home.Root, lines, delay, console)) ++inside;

    const live::DirSnapshot after = live::Snapshot(home.DirFile);
    const int status = CheckExit(home.DirFile);
    EXPECT_EQ(status, after.Status());
    if (live::HasTornGrowth(after)) ++tornGrowths;
    EXPECT_TRUE(status == 0 || status == 3) << "kill " << kills << ": check " << status << "\n"
                                            << after.Problems();
    EXPECT_EQ(live::MissingFrom(after, home.OldNames), "") << "kill " << kills;
    EXPECT_EQ(live::Minus(before.TreeSet(), after.TreeSet()), std::set<std::string>())
        << "kill " << kills << ": entries left the name tree";
    EXPECT_EQ(live::Minus(before.ChainSet(), after.ChainSet()), std::set<std::string>())
        << "kill " << kills << ": entries left the date chain";
    const std::set<std::string> fresh = live::Minus(after.Leftovers(), before.Leftovers());
    EXPECT_TRUE(live::IsOneInsertionsLeftovers(fresh)) << "kill " << kills << "\n"
                                                       << after.Problems();
    if (!fresh.empty()) ++cut;
    for (const std::string& id : fresh) ++kinds[id.substr(0, id.find(' '))];
    if (testing::Test::HasFailure()) break;
    before = after;
  }
  EXPECT_GE(kills, 50);

  // The last run, without a kill, adds everything still missing.
  ChildRun last = RunProgram({QuillonBinary(), "SL200", "FILES.BBS"}, home.Root, {{"-DIZER", ""}});
  EXPECT_EQ(last.ExitCode, 0) << last.Output;
  EXPECT_EQ(CountOf(last.Output, "Error"), 0) << last.Output;
  const live::DirSnapshot end = live::Snapshot(home.DirFile);
  EXPECT_EQ(live::MissingFrom(end, home.OldNames), "");
  const std::set<std::string> tree = end.TreeSet();
  for (const std::string& n : home.NewNames) EXPECT_TRUE(tree.count(n)) << n;
  const int status = CheckExit(home.DirFile);
  EXPECT_TRUE(status == 0 || status == 3) << end.Problems();
  // What the kills left, reclaimed.
  EXPECT_EQ(RepairFails(home.DirFile), "");
  EXPECT_EQ(live::MissingFrom(live::Snapshot(home.DirFile), home.NewNames), "");

  std::string seen;
  for (const auto& [kind, times] : kinds) seen += " " + kind + " " + std::to_string(times);
  std::printf(
      "[ figures  ] %d kills, %d inside a run, %d cut an insertion (leftovers:%s), "
      "%d cut a growth's write; a list line takes %lld us\n",
      kills, inside, cut, seen.c_str(), tornGrowths, static_cast<long long>(perLine.count()));
  EXPECT_GE(inside, kills * 9 / 10);
}

// The end after write N of a 20-line run, for every N: the power lost right
// after one positioned write reached the file. Covers every step of every
// insertion, both kinds of growth among them. A growth's write of 16 records
// is also cut where a kill can cut it, at a page boundary: the file then
// ends in part of a free record, which the next growth writes over.
void EndAfterEveryWrite(TempDir& t, const live::LiveHome& home) {
  const std::string dirBefore = ReadFileBytes(home.DirFile);

  ChildRun clean = live::RunImportInChild(home.Root, {"SL200", "FILES.BBS"}, [&] {
    InstallFaults(FaultPlan{});
    live::InstallCallLog(t / "calls.log");
  });
  ASSERT_EQ(clean.ExitCode, 0) << clean.Output;
  const std::vector<live::LoggedCall> writes =
      live::CallsOf(live::ReadCallLog(t / "calls.log"), HostOp::WriteAt);
  ASSERT_GT(writes.size(), 17u * 6);

  struct Stop {
    int Write;
    int64_t Bytes;  // -1: the whole write
  };
  std::vector<Stop> stops;
  for (size_t i = 0; i < writes.size(); ++i) {
    stops.push_back({static_cast<int>(i + 1), -1});
    if (writes[i].Count == 16 * kFileEntrySize)
      stops.push_back({static_cast<int>(i + 1), 4096 - writes[i].Position % 4096});
  }
  std::map<std::string, int> kinds;
  int torn = 0, repaired = 0;
  for (const Stop& stop : stops) {
    const std::string where =
        "write " + std::to_string(stop.Write) +
        (stop.Bytes < 0 ? "" : " cut after " + std::to_string(stop.Bytes) + " bytes");
    WriteFileBytes(home.DirFile, dirBefore);
    unlink(home.NewFiles.c_str());
    ChildRun cut = live::RunImportInChild(home.Root, {"SL200", "FILES.BBS"}, [&] {
      InstallFaults(FaultPlan{{StopAfterCall(HostOp::WriteAt, stop.Write, stop.Bytes)}});
    });
    ASSERT_EQ(cut.ExitCode, StopExitCode) << where << "\n" << cut.Output;
    const live::DirSnapshot after = live::Snapshot(home.DirFile);
    ASSERT_TRUE(after.Status() == 0 || after.Status() == 3) << where << "\n" << after.Problems();
    if (stop.Bytes >= 0) {
      EXPECT_TRUE(live::HasTornGrowth(after)) << where << "\n" << after.Problems();
      ++torn;
    }
    EXPECT_EQ(live::MissingFrom(after, home.OldNames), "") << where;
    const std::set<std::string> fresh = after.Leftovers();
    EXPECT_TRUE(live::IsOneInsertionsLeftovers(fresh)) << where << "\n" << after.Problems();
    for (const std::string& id : fresh) ++kinds[id.substr(0, id.find(' '))];

    // Repair reclaims what the cut left, on a copy.
    if (after.Status() == 3) {
      const std::string copy = t / "REPAIRED.SL2";
      WriteFileBytes(copy, ReadFileBytes(home.DirFile));
      EXPECT_EQ(RepairFails(copy), "") << where;
      EXPECT_EQ(live::MissingFrom(live::Snapshot(copy), home.OldNames), "") << where;
      ++repaired;
    }

    // The next run adds everything that is not found by name.
    ChildRun again = live::RunImportInChild(home.Root, {"SL200", "FILES.BBS"});
    EXPECT_EQ(again.ExitCode, 0) << where << "\n" << again.Output;
    const live::DirSnapshot done = live::Snapshot(home.DirFile);
    EXPECT_TRUE(done.Status() == 0 || done.Status() == 3) << where << "\n" << done.Problems();
    EXPECT_EQ(live::MissingFrom(done, home.OldNames), "") << where;
    const std::set<std::string> tree = done.TreeSet();
    for (const std::string& name : home.NewNames)
      EXPECT_TRUE(tree.count(name)) << where << " " << name;
    EXPECT_EQ(live::Minus(done.Leftovers(), fresh), std::set<std::string>())
        << where << ": a later run must leave no leftovers of its own";
    if (testing::Test::HasFailure()) break;
  }
  std::string seen;
  for (const auto& [kind, times] : kinds) seen += " " + kind + " " + std::to_string(times);
  std::printf(
      "[ figures  ] ended after each of %zu writes and inside %d growth writes (leftovers:%s);"
      " %d repaired to clean\n",
      writes.size(), torn, seen.c_str(), repaired);
  EXPECT_GT(repaired, 0);
}

TEST(Kills, EndAfterEveryWriteOfARun) {
  TempDir t;
  EndAfterEveryWrite(t, live::LayOutLiveHome(t / "bbs", 40, 5, 0, 17, 3, 2155));
}

// The same for a list in name order that grows past depth 16 on the tree's
// left edge, where insertions splice in above the records they sort past:
// a cut leaves what a cut leaf insertion leaves.
TEST(Kills, EndAfterEveryWriteOfARunInNameOrder) {
  TempDir t;
  live::LiveHome home = live::LayOutLiveHome(t / "bbs", 40, 5, 0, 30, 0, 2161);
  const std::string listPath = home.Root + "/FILES/SL200/FILES.BBS";
  const std::string text = ReadFileBytes(listPath);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end + 2 - at));
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines) sorted += line;
  WriteFileBytes(listPath, sorted);
  EndAfterEveryWrite(t, home);
  // The runs spliced: the 30 new names hang as no chain of 30.
  const std::string bytes = ReadFileBytes(home.DirFile);
  ScanReport report;
  ScanDirectory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), report);
  EXPECT_LT(report.TreeDepth, 30) << report.TreeDepth;
}

}  // namespace
