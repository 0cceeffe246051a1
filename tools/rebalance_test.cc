// quillon-tool rebalance: the least depth with every other byte kept, the
// tree sound after every single link write, refusals, interrupted runs and
// their restore, and the lock held for the whole rewrite.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/import_run.h"
#include "bbsdata/directory_verify.h"
#include "bbsdata/display_text.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/tree_rebalance.h"
#include "platform/console.h"
#include "platform/host.h"
#include "testing/bbs_fixture.h"
#include "testing/directory_bytes.h"
#include "testing/directory_probe.h"
#include "testing/fault_host.h"
#include "testing/record_test_files.h"
#include "testing/scan_fixture.h"
#include "testing/test_support.h"
#include "testing/tool_runs.h"
#include "tools/tool_commands.h"

namespace {

using namespace directory_bytes;

constexpr int64_t kFirst = 268;

std::multiset<std::string> Kinds(const ScanReport& r) {
  std::multiset<std::string> out;
  for (const ScanProblem& p : r.Problems) out.insert(p.Kind);
  return out;
}

// Entry i of a directory that grew in name order: names ascending, dates
// never going back (which also keeps the fixture's chain building fast).
FixtureEntry Grown(int i) {
  FixtureEntry e;
  char name[16];
  std::snprintf(name, sizeof name, "F%06d.ZIP", i);
  e.FileName = name;
  e.DescLine1 = std::string("file number ") + name;
  e.DescLine2 = "second line";
  e.SizeBlocks = 10 + i;
  const int day = i / 30;
  e.Year = static_cast<uint8_t>(100 + day / 336);
  e.Month = static_cast<uint8_t>(1 + (day / 28) % 12);
  e.Day = static_cast<uint8_t>(1 + day % 28);
  return e;
}

std::string NameOrderDirectory(int count, int freeRecords = 5) {
  FixtureDirectory d;
  d.Title = "Grown in name order";
  d.FilePath = "C:\\FILES\\";
  d.FillUnused = true;
  d.FreeRecords = freeRecords;
  for (int i = 0; i < count; ++i) d.Entries.push_back(Grown(i));
  return MakeDirectoryBytes(d);
}

// The same names added in a scrambled order: a bushy tree, deeper than the
// least, so the unfolding into a chain has work to do.
std::string ScrambledDirectory(int count) {
  FixtureDirectory d;
  d.Title = "Scrambled";
  d.FillUnused = true;
  d.FreeRecords = 3;
  uint32_t seed = 99;
  std::vector<int> order;
  for (int i = 0; i < count; ++i) order.push_back(i);
  for (int i = count - 1; i > 0; --i) {
    seed = seed * 1103515245u + 12345u;
    std::swap(order[static_cast<size_t>(i)], order[(seed >> 8) % static_cast<uint32_t>(i + 1)]);
  }
  for (int i : order) {
    FixtureEntry e = Grown(i);
    e.Year = 124;
    e.Month = 5;
    e.Day = 1;
    d.Entries.push_back(e);
  }
  return MakeDirectoryBytes(d);
}

// What Root reaches, walked independently of the tool.
struct TreeWalk {
  bool Cycle = false;
  bool Shared = false;
  bool OutOfOrder = false;
  int32_t Depth = 0;
  std::vector<int32_t> InOrder;
};

TreeWalk WalkTree(const std::string& f) {
  TreeWalk w;
  const int32_t records = static_cast<int32_t>((static_cast<int64_t>(f.size()) - kFirst) / 256);
  std::vector<uint8_t> seen(static_cast<size_t>(records) + 1, 0);
  struct Frame {
    int32_t N, Depth;
    bool Expanded;
  };
  std::vector<Frame> stack;
  auto push = [&](int32_t n, int32_t depth) {
    if (n == 0) return;
    if (n < 1 || n > records) {
      w.Cycle = true;  // a link outside the file: as bad for this test
      return;
    }
    if (seen[static_cast<size_t>(n)] == 1) {
      w.Cycle = true;
      return;
    }
    if (seen[static_cast<size_t>(n)] == 2) {
      w.Shared = true;
      return;
    }
    seen[static_cast<size_t>(n)] = 1;
    if (depth > w.Depth) w.Depth = depth;
    stack.push_back({n, depth, false});
  };
  push(Get32(f, 12), 1);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const int32_t n = top.N;
    const int32_t depth = top.Depth;
    if (!top.Expanded) {
      top.Expanded = true;
      push(Get32(f, At(n, 1)), depth + 1);
      continue;
    }
    stack.pop_back();
    if (!w.InOrder.empty() && !(NameOf(f, w.InOrder.back()) < NameOf(f, n))) w.OutOfOrder = true;
    w.InOrder.push_back(n);
    seen[static_cast<size_t>(n)] = 2;
    push(Get32(f, At(n, 5)), depth + 1);
  }
  return w;
}

// Bytes 1-8 of the given records and file bytes 12-15 may differ; nothing else.
std::string DiffOutsideLinks(const std::string& before, const std::string& after,
                             const std::vector<int32_t>& treeRecords) {
  if (before.size() != after.size()) return "size changed";
  if (before.size() < static_cast<size_t>(kDirectoryFirstRecordOffset))
    return "shorter than its headers";
  std::vector<uint8_t> mayChange(before.size(), 0);
  for (size_t i = 12; i < 16; ++i) mayChange[i] = 1;
  for (int32_t n : treeRecords) {
    for (int k = 1; k <= 8; ++k) mayChange[static_cast<size_t>(At(n, k))] = 1;
  }
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i] && !mayChange[i]) return "byte " + std::to_string(i) + " changed";
  }
  return "";
}

// What Root reaches is `all` with at most one run of neighbours taken out
// (the subtree a rotation in flight hides).
bool MissesOneRunAtMost(const std::vector<int32_t>& reached, const std::vector<int32_t>& all) {
  size_t head = 0;
  while (head < reached.size() && head < all.size() && reached[head] == all[head]) ++head;
  const size_t missing = all.size() - reached.size();
  if (reached.size() > all.size()) return false;
  for (size_t i = head; i < reached.size(); ++i) {
    if (reached[i] != all[i + missing]) return false;
  }
  return true;
}

ChildRun RunRebalance(const std::vector<std::string>& args,
                      const std::function<void()>& before = nullptr) {
  return RunToolInChild(ToolRebalance, "rebalance", args, [&] {
    NoLockWaitsInThisChild();  // a refused lock is retried without waiting
    if (before) before();
  });
}

std::vector<std::string> NamesIn(const std::string& f, const std::vector<int32_t>& records) {
  std::vector<std::string> out;
  for (int32_t n : records) out.push_back(NameOf(f, n));
  return out;
}

// --- the plan ---------------------------------------------------------------------

TEST(RebalancePlan, LeastDepth) {
  const std::pair<int64_t, int32_t> cases[] = {
      {0, 0}, {1, 1},     {2, 2},     {3, 2},     {4, 3},      {7, 3},
      {8, 4}, {1000, 10}, {1023, 10}, {1024, 11}, {10000, 14}, {INT32_MAX, 31}};
  for (const auto& [n, depth] : cases) EXPECT_EQ(LeastDepth(n), depth) << n;
}

// Every prefix of the plan, applied to the file, is what a node could meet
// or a killed run could leave: what Root reaches must be a search tree in
// name order, without cycle or shared branch.
TEST(RebalancePlan, EveryWriteLeavesASoundTree) {
  struct Case {
    const char* What;
    std::string File;
  };
  const Case cases[] = {{"grown in name order", NameOrderDirectory(300)},
                        {"scrambled", ScrambledDirectory(300)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const ScanReport report = Scan(c.File);
    ASSERT_EQ(ScanExitStatus(report), 0) << Dump(report);
    RebalancePlan plan;
    PlanRebalance(reinterpret_cast<const uint8_t*>(c.File.data()), c.File.size(), report, plan);
    ASSERT_FALSE(plan.Writes.empty());
    EXPECT_EQ(plan.Writes.size(), 3u * static_cast<size_t>(plan.Rotations));
    EXPECT_EQ(plan.DepthAfter, LeastDepth(300));

    const std::vector<int32_t> all = report.NameOrder;
    std::string image = c.File;
    int hiddenStates = 0;
    int hidingOne = 0;
    for (size_t i = 0; i < plan.Writes.size(); ++i) {
      const LinkWrite& lw = plan.Writes[i];
      const int64_t inRecord = (lw.Position - kFirst) % 256;
      ASSERT_TRUE(lw.Position == 12 || (lw.Position >= kFirst && (inRecord == 1 || inRecord == 5)))
          << "write " << i << " at " << lw.Position;
      Put32(image, lw.Position, lw.Value);
      const TreeWalk w = WalkTree(image);
      ASSERT_FALSE(w.Cycle) << "after write " << i + 1;
      ASSERT_FALSE(w.Shared) << "after write " << i + 1;
      ASSERT_FALSE(w.OutOfOrder) << "after write " << i + 1;
      ASSERT_TRUE(MissesOneRunAtMost(w.InOrder, all)) << "after write " << i + 1;
      const int hidden = 300 - static_cast<int>(w.InOrder.size());
      if (hidden > 0) ++hiddenStates;
      if (hidden == 1) ++hidingOne;
      // Mid-rotation states only: after each third write all is in reach.
      if ((i + 1) % 3 == 0) {
        ASSERT_EQ(hidden, 0) << "after write " << i + 1;
      }
    }
    EXPECT_GT(hiddenStates, 0);
    // Each rotation hides the smaller side: for a chain grown in name
    // order, half of them a single entry.
    if (c.What[0] == 'g') {
      EXPECT_GE(2 * hidingOne, hiddenStates);
    }
    const TreeWalk end = WalkTree(image);
    EXPECT_EQ(end.InOrder, Scan(c.File).NameOrder);
    EXPECT_EQ(end.Depth, LeastDepth(300));
  }
}

// --- whole runs -------------------------------------------------------------------

TEST(RebalanceCommand, NameOrderDirectoriesGetTheLeastDepthAndKeepEveryOtherByte) {
  for (int count : {1, 2, 1000, 10000}) {
    SCOPED_TRACE(std::to_string(count) + " entries");
    TempDir t;
    const std::string path = t / "SL200.SL2";
    const std::string before = NameOrderDirectory(count);
    WriteFileBytes(path, before);
    const TreeWalk old = WalkTree(before);
    ASSERT_EQ(old.Depth, count);  // a chain of Right links

    ChildRun run = RunRebalance({path});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::string after = ReadFileBytes(path);
    EXPECT_EQ(DiffOutsideLinks(before, after, old.InOrder), "");
    if (count <= 2) {
      EXPECT_EQ(after, before);  // a chain of two is already of least depth
      EXPECT_NE(run.Output.find("already the least possible; nothing written"), std::string::npos)
          << run.Output;
    } else {
      EXPECT_NE(run.Output.find("rebalanced the name tree, depth " + GroupThousands(count) +
                                " -> " + std::to_string(LeastDepth(count))),
                std::string::npos)
          << run.Output;
    }
    const TreeWalk now = WalkTree(after);
    EXPECT_FALSE(now.Cycle || now.Shared || now.OutOfOrder);
    EXPECT_EQ(now.InOrder, old.InOrder);
    EXPECT_LE(now.Depth, LeastDepth(count));
    const ScanReport r = Scan(after);
    EXPECT_EQ(ScanExitStatus(r), 0) << Dump(r);
    EXPECT_FALSE(PathExists(path + ".BAK"));
    EXPECT_FALSE(PathExists(path + ".BAK.TMP"));
    EXPECT_EQ(MissingByLookup(path, NamesIn(after, now.InOrder)), 0);
  }
}

// Leftovers of cut insertions stay exactly as they were; an entry in the
// tree but not in the date chain is balanced with the rest; a record in use
// off the tree stays off it, its links untouched.
TEST(RebalanceCommand, LeftoversStayAndOnlyTheTreeIsRebuilt) {
  TempDir t;
  const std::string path = t / "MIXED.SL2";
  std::string f = ScrambledDirectory(500);
  const int32_t freeHead = Get32(f, 8);
  // Record 200 out of the date chain (still in the tree): its neighbours
  // linked round it.
  const int32_t prev = Get32(f, At(200, 9));
  const int32_t next = Get32(f, At(200, 13));
  ASSERT_NE(prev, 0);
  ASSERT_NE(next, 0);
  Put32(f, At(prev, 13), next);
  Put32(f, At(next, 9), prev);
  // The free head taken (Status 0), linked nowhere, with links of its own.
  f[static_cast<size_t>(At(freeHead, 0))] = 0;
  // The last free record cut off the free chain, in use and named, linked
  // nowhere, with link bytes of its own.
  const int32_t unlinked = freeHead + 2;
  Put32(f, At(freeHead + 1, 2), 0);  // NextFree
  f[static_cast<size_t>(At(unlinked, 0))] = 0;
  f[static_cast<size_t>(At(unlinked, 17))] = 5;
  f.replace(static_cast<size_t>(At(unlinked, 18)), 5, "A.ZIP");
  Put32(f, At(unlinked, 1), 7);
  Put32(f, At(unlinked, 5), 9);
  const ScanReport before = Scan(f);
  ASSERT_EQ(ScanExitStatus(before), 3) << Dump(before);
  WriteFileBytes(path, f);
  const TreeWalk old = WalkTree(f);
  ASSERT_GT(old.Depth, LeastDepth(500));

  ChildRun run = RunRebalance({path});
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("Leftovers of interrupted insertions stay as they were (3;"),
            std::string::npos)
      << run.Output;
  const std::string after = ReadFileBytes(path);
  EXPECT_EQ(DiffOutsideLinks(f, after, old.InOrder), "");
  const ScanReport r = Scan(after);
  EXPECT_EQ(ScanExitStatus(r), 3) << Dump(r);
  EXPECT_EQ(Kinds(r), Kinds(before));
  const TreeWalk now = WalkTree(after);
  EXPECT_EQ(now.InOrder, old.InOrder);
  EXPECT_LE(now.Depth, LeastDepth(500));
  EXPECT_EQ(std::count(now.InOrder.begin(), now.InOrder.end(), 200), 1);
  EXPECT_EQ(std::count(now.InOrder.begin(), now.InOrder.end(), unlinked), 0);
}

TEST(RebalanceCommand, DamagedOrUnreadableIsRefusedUntouched) {
  struct Case {
    const char* What;
    std::function<void(std::string&)> Harm;
    int Exit;
    const char* Says;
  };
  const Case cases[] = {
      {"a Left back to the root", [](std::string& f) { Put32(f, At(40, 1), Get32(f, 12)); }, 1,
       "refused: the directory is damaged"},
      {"two names out of order", [](std::string& f) { f[static_cast<size_t>(At(10, 18))] = 'Z'; },
       1, "out of order"},
      {"a date chain cycle", [](std::string& f) { Put32(f, At(30, 13), 31); }, 1, "damage:"},
      {"RecordSize 128",
       [](std::string& f) {
         f[2] = static_cast<char>(128);
         f[3] = 0;
       },
       1, "RecordSize is 128"},
      {"shorter than its headers", [](std::string& f) { f.resize(200); }, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir t;
    const std::string path = t / "BAD.SL2";
    std::string f = NameOrderDirectory(60);
    c.Harm(f);
    WriteFileBytes(path, f);
    ChildRun run = RunRebalance({path});
    EXPECT_EQ(run.ExitCode, c.Exit) << run.Output;
    EXPECT_NE(run.Output.find(c.Says), std::string::npos) << run.Output;
    EXPECT_EQ(ReadFileBytes(path), f);
    EXPECT_FALSE(PathExists(path + ".BAK"));
    EXPECT_FALSE(PathExists(path + ".BAK.TMP"));
  }
  TempDir t;
  EXPECT_EQ(RunRebalance({t / "NONE.SL2"}).ExitCode, 2);
  EXPECT_EQ(RunRebalance({}).ExitCode, 2);
  EXPECT_EQ(RunRebalance({t / "NONE.SL2", "--bogus"}).ExitCode, 2);
}

// --- interrupted runs -------------------------------------------------------------

TEST(RebalanceInterrupted, ACutLeavesTheBackupWhoseRestoreGivesBackTheOriginal) {
  const std::string original = NameOrderDirectory(200);
  int total = 0;
  {
    TempDir t;
    WriteFileBytes(t / "SL200.SL2", original);
    const CountedToolRun counted =
        RunToolCountingWrites(ToolRebalance, "rebalance", t / "SL200.SL2");
    ASSERT_EQ(counted.Run.ExitCode, 0) << counted.Run.Output;
    total = counted.Writes;
  }
  // One write of the copy (the file is below the 1 MB chunk), then the links.
  ASSERT_GT(total, 300);

  std::vector<int> cuts = {1, 2, 3, 4, total / 2, total - 1, total};
  uint32_t seed = 2024;
  for (int i = 0; i < 6; ++i) {
    seed = seed * 1103515245u + 12345u;
    cuts.push_back(2 + static_cast<int>((seed >> 8) % static_cast<uint32_t>(total - 1)));
  }
  for (int cut : cuts) {
    SCOPED_TRACE("stopped after write " + std::to_string(cut) + " of " + std::to_string(total));
    TempDir t;
    const std::string path = t / "SL200.SL2";
    WriteFileBytes(path, original);
    ChildRun stopped = RunRebalance({path}, [&] {
      FaultPlan plan;
      plan.Rules = {StopAfterCall(HostOp::WriteAt, cut)};
      InstallFaults(plan);
    });
    ASSERT_EQ(stopped.ExitCode, StopExitCode) << stopped.Output;
    const std::string left = ReadFileBytes(path);

    if (cut == 1) {
      // Cut while copying: the copy is not yet the backup, the directory untouched.
      EXPECT_EQ(CheckCutInTheCopy(RunRebalance, path, original), "");
      continue;
    }
    EXPECT_EQ(DiffOutsideLinks(original, left, WalkTree(original).InOrder), "");
    const TreeWalk w = WalkTree(left);
    EXPECT_FALSE(w.Cycle || w.Shared || w.OutOfOrder);
    EXPECT_TRUE(MissesOneRunAtMost(w.InOrder, WalkTree(original).InOrder));
    EXPECT_EQ(CheckCutAfterTheCopy(RunRebalance, path, original), "");
  }
}

// A run cut after every link is written and verified, just before the copy
// is erased; and a directory changed by a node after a cut.
TEST(RebalanceInterrupted, TheRefusalSaysWhetherARestoreLosesAnything) {
  TempDir t;
  const std::string path = t / "SL200.SL2";
  const std::string original = NameOrderDirectory(50);
  WriteFileBytes(path, original);
  ChildRun stopped = RunRebalance({path}, [] {
    FaultPlan plan;
    plan.Rules = {StopBeforeCall(HostOp::Erase, 1)};
    InstallFaults(plan);
  });
  ASSERT_EQ(stopped.ExitCode, StopExitCode) << stopped.Output;
  EXPECT_EQ(ReadFileBytes(path + ".BAK"), original);
  EXPECT_LE(WalkTree(ReadFileBytes(path)).Depth, LeastDepth(50));

  // Given in other letter case, as a DOS path may be: the copy is found all the same.
  const std::string lower = t / "sl200.sl2";
  ChildRun same = RunRebalance({lower});
  EXPECT_EQ(same.ExitCode, 1) << same.Output;
  EXPECT_NE(same.Output.find("restoring it loses nothing"), std::string::npos) << same.Output;
  EXPECT_EQ(RestoreCommand(same.Output), "quillon-tool repair --restore '" + path + "'");

  std::string changed = ReadFileBytes(path);
  changed[static_cast<size_t>(At(7, 31))] ^= 0x20;  // a node rewrote a description
  WriteFileBytes(path, changed);
  ChildRun differs = RunRebalance({path});
  EXPECT_EQ(differs.ExitCode, 1) << differs.Output;
  EXPECT_NE(differs.Output.find("changed since the copy was made"), std::string::npos)
      << differs.Output;
  EXPECT_EQ(ReadFileBytes(path), changed);
  EXPECT_EQ(ReadFileBytes(path + ".BAK"), original);
}

// A backup planted as a link (to a secret, or to a copy of the directory)
// or a folder gets no cp advice and no comparison: the advice would copy
// the link's target into the directory. Both tools share the refusal.
TEST(RebalanceInterrupted, NoRestoreAdviceForABackupThatIsNoFile) {
  TempDir t;
  const std::string path = t / "SL200.SL2";
  const std::string original = NameOrderDirectory(20);
  WriteFileBytes(t / "secret", "root's key\n");
  WriteFileBytes(t / "copy", original);
  const struct {
    const char* What;
    std::function<int()> Plant;
    const char* Is;
  } cases[] = {
      {"a link to a secret",
       [&] { return symlink((t / "secret").c_str(), (path + ".BAK").c_str()); }, "a symbolic link"},
      {"a link to a copy", [&] { return symlink((t / "copy").c_str(), (path + ".BAK").c_str()); },
       "a symbolic link"},
      {"a folder", [&] { return mkdir((path + ".BAK").c_str(), 0755); }, "a folder"},
  };
  for (const auto& c : cases) {
    for (const char* tool : {"rebalance", "repair"}) {
      SCOPED_TRACE(std::string(tool) + " with " + c.What);
      WriteFileBytes(path, original);
      std::filesystem::remove(path + ".BAK");
      ASSERT_EQ(c.Plant(), 0);
      ChildRun r = RunProgram({ToolBinary(), tool, path});
      EXPECT_EQ(r.ExitCode, 1) << r.Output;
      EXPECT_NE(r.Output.find("refused: " + path + ".BAK is present"), std::string::npos)
          << r.Output;
      EXPECT_NE(r.Output.find(path + ".BAK is " + c.Is + ", no copy of the directory"),
                std::string::npos)
          << r.Output;
      EXPECT_EQ(RestoreCommand(r.Output), "") << r.Output;
      EXPECT_EQ(r.Output.find("restoring it loses nothing"), std::string::npos) << r.Output;
      EXPECT_EQ(ReadFileBytes(path), original);
      EXPECT_EQ(ReadFileBytes(t / "secret"), "root's key\n");
    }
  }
}

// --- the lock ---------------------------------------------------------------------

namespace lockprobe {
int (*HostWriteAt)(HostHandle, const void*, int64_t, uint32_t, uint32_t*) = nullptr;
std::string Path;
std::string Original;
int LinkWrites = 0;
bool InProbe = false;
std::vector<int> Results;

// While the rebalance stands between two link writes: the backup is whole,
// and to a second process the lock cannot be had and a node's addition is
// refused without a byte changed. The probe's own writes are not counted.
int Probe() {
  if (ReadFileBytes(Path + ".BAK") != Original) return 10;
  InProbe = true;
  const int rc = ProbeHeldDirectory(Path, "F000033A.ZIP");
  InProbe = false;
  return rc;
}

int WriteAt(HostHandle h, const void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  const int rc = HostWriteAt(h, buf, pos, count, done);
  if (!InProbe && count == 4) {
    ++LinkWrites;
    if (LinkWrites == 1 || LinkWrites == 100 || LinkWrites == 200) Results.push_back(Probe());
  }
  return rc;
}
}  // namespace lockprobe

// A DIRNAME is looked up as the run looks it up on a multinode home:
// FILEDIR.SL2 is read under its lock, which needs the DOS version first.
TEST(RebalanceCommand, ADirNameIsFoundOnAMultinodeHome) {
  TempDir t;
  FixtureHome home;
  home.Config.NodeCount = 2;
  home.Directories.push_back({"SL200", "FILES\\SL200\\", {}, ""});
  LayOutBbsHome(t.Path, home);
  FakeEnvironment env;
  CurrentFolderGuard cwd(t.Path);
  ChildRun run = RunToolInChild(ToolRebalance, "rebalance", {"SL200", "--dry-run"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("SL200.SL2"), std::string::npos) << run.Output;
}

TEST(RebalanceLock, HeldForTheWholeRewrite) {
  TempDir t;
  const std::string path = t / "SL200.SL2";
  const std::string original = NameOrderDirectory(100);
  WriteFileBytes(path, original);
  ChildRun probed = RunInChild([&] {
    NoLockWaitsInThisChild();
    lockprobe::Path = path;
    lockprobe::Original = original;
    lockprobe::HostWriteAt = Host.WriteAt;
    Host.WriteAt = lockprobe::WriteAt;
    std::string a0 = "rebalance", a1 = path;
    char* argv[] = {a0.data(), a1.data()};
    const int rc = ToolRebalance(2, argv);
    if (rc != 0) _exit(100 + rc);
    if (lockprobe::Results != std::vector<int>{0, 0, 0}) {
      for (int r : lockprobe::Results) std::printf("probe %d\n", r);
      std::fflush(stdout);
      _exit(90);
    }
    _exit(0);
  });
  EXPECT_EQ(probed.ExitCode, 0) << probed.Output;
  EXPECT_LE(WalkTree(ReadFileBytes(path)).Depth, LeastDepth(100));
  EXPECT_FALSE(PathExists(path + ".BAK"));

  // Once it is done the lock is free: a node adds again.
  ChildRun add = RunInChild([&] {
    DirectoryFile dir = OpenTestDirectory(path, true);
    FileEntry e;
    SetEntryFileName(e, "F000033A.ZIP");
    SetEntryAddedDate(e, PackedDate{124, 12, 1});
    int32_t n = 0;
    _exit(AddFileEntry(dir, e, n) == Outcome::Added ? 0 : 1);
  });
  EXPECT_EQ(add.ExitCode, 0) << add.Output;
  EXPECT_EQ(ScanExitStatus(Scan(ReadFileBytes(path))), 0);
}

TEST(RebalanceLock, ALockHeldByANodeRefuses) {
  TempDir t;
  const std::string path = t / "SL200.SL2";
  const std::string original = NameOrderDirectory(100);
  WriteFileBytes(path, original);
  HostHandle h = kNoHandle;
  ASSERT_EQ(Host.Open(path, HostOpenMode::ReadWrite, &h), kDosOk);
  ASSERT_EQ(Host.LockRange(h, HostLockMode::Lock, 0, 12), kDosOk);
  ChildRun run = RunRebalance({path});
  Host.LockRange(h, HostLockMode::Unlock, 0, 12);
  Host.Close(h);
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_NE(run.Output.find("LOCK Error 33 on file " + path), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("refused: its lock is held by another node"), std::string::npos)
      << run.Output;
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_FALSE(PathExists(path + ".BAK"));
}

// --- the binary -------------------------------------------------------------------

TEST(RebalanceCommand, BinaryExplainsItselfDryRunsAndTakesADosPath) {
  ChildRun help = RunProgram({ToolBinary(), "rebalance", "--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Output.find("maintenance for a quiet BBS"), std::string::npos) << help.Output;
  EXPECT_NE(help.Output.find("nodes' lookups take no lock and may\nmiss an entry"),
            std::string::npos)
      << help.Output;
  ChildRun all = RunProgram({ToolBinary(), "--help"});
  EXPECT_NE(all.Output.find("rebalance"), std::string::npos) << all.Output;

  TempDir t;
  const std::string original = NameOrderDirectory(100);
  WriteFileBytes(t / "SL200.SL2", original);
  ChildRun dry = RunProgram({ToolBinary(), "rebalance", "SL200.SL2", "--dry-run"}, t.Path);
  EXPECT_EQ(dry.ExitCode, 0) << dry.Output;
  EXPECT_NE(dry.Output.find("dry run: would rebalance the name tree, depth 100 -> 7"),
            std::string::npos)
      << dry.Output;
  EXPECT_EQ(ReadFileBytes(t / "SL200.SL2"), original);

  ChildRun real = RunProgram({ToolBinary(), "rebalance", "sl200.sl2"}, t.Path);
  EXPECT_EQ(real.ExitCode, 0) << real.Output;
  EXPECT_LE(WalkTree(ReadFileBytes(t / "SL200.SL2")).Depth, 7);
  EXPECT_FALSE(PathExists(t / "SL200.SL2.BAK"));
  ChildRun check = RunProgram({ToolBinary(), "check", "SL200.SL2"}, t.Path);
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
  ChildRun twice = RunProgram({ToolBinary(), "rebalance", "SL200.SL2"}, t.Path);
  EXPECT_EQ(twice.ExitCode, 0) << twice.Output;
  EXPECT_NE(twice.Output.find("already the least possible"), std::string::npos) << twice.Output;
}

}  // namespace

// The protocol's rename and folder syncs, failed or cut through the host
// table itself: the rename refused leaves the directory and its folder as
// they were; a folder sync that fails is only lost durability; a run cut at
// the first sync (right after the rename) leaves the whole backup and an
// untouched directory.
namespace renamefault {
std::vector<std::string> Synced;
int RefuseRename(const std::string&, const std::string&) { return kDosAccessDenied; }
int FailSync(const std::string& dosPath) {
  Synced.push_back(dosPath);
  return kDosWriteFault;
}
int CutAtSync(const std::string&) { _exit(77); }

// ToolRebalance on `path`, written anew with `original`, in a child with
// `swap` applied to the host table and the table put back afterwards; the
// folders synced follow the output.
ChildRun RunSwapped(const std::string& path, const std::string& original,
                    const std::function<void()>& swap) {
  WriteFileBytes(path, original);
  return RunInChild([&] {
    NoLockWaitsInThisChild();
    const HostServices saved = Host;
    swap();
    std::string a0 = "rebalance", a1 = path;
    char* argv[] = {a0.data(), a1.data()};
    const int rc = ToolRebalance(2, argv);
    Host = saved;
    ConsoleFlush();
    std::printf("\nsyncs:");
    for (const std::string& s : Synced) std::printf(" [%s]", s.c_str());
    std::printf("\n");
    std::fflush(stdout);
    _exit(rc);
  });
}
}  // namespace renamefault

TEST(RebalanceInterrupted, RenameAndFolderSyncGoThroughTheHost) {
  const std::string original = NameOrderDirectory(50);
  {
    TempDir t;
    const std::string path = t / "SL200.SL2";
    ChildRun run =
        renamefault::RunSwapped(path, original, [] { Host.Rename = renamefault::RefuseRename; });
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(
        run.Output.find(path + ": refused: the copy " + path + ".BAK.TMP cannot be renamed to " +
                        path + ".BAK (DOS error 5); nothing changed."),
        std::string::npos)
        << run.Output;
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_FALSE(PathExists(path + ".BAK"));
    EXPECT_FALSE(PathExists(path + ".BAK.TMP"));
  }
  {
    TempDir t;
    const std::string path = t / "SL200.SL2";
    ChildRun run =
        renamefault::RunSwapped(path, original, [] { Host.SyncFolder = renamefault::FailSync; });
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("rebalanced the name tree"), std::string::npos) << run.Output;
    // After the rename of the copy and after its removal, both in its folder.
    EXPECT_NE(run.Output.find("syncs: [" + t.Path + "] [" + t.Path + "]\n"), std::string::npos)
        << run.Output;
    EXPECT_FALSE(PathExists(path + ".BAK"));
    EXPECT_LE(WalkTree(ReadFileBytes(path)).Depth, LeastDepth(50));
  }
  {
    TempDir t;
    const std::string path = t / "SL200.SL2";
    ChildRun run =
        renamefault::RunSwapped(path, original, [] { Host.SyncFolder = renamefault::CutAtSync; });
    EXPECT_EQ(run.ExitCode, 77) << run.Output;
    EXPECT_EQ(ReadFileBytes(path), original);
    ASSERT_TRUE(PathExists(path + ".BAK"));
    EXPECT_EQ(ReadFileBytes(path + ".BAK"), original);
    EXPECT_FALSE(PathExists(path + ".BAK.TMP"));
    ChildRun refused = RunRebalance({path});
    EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
    EXPECT_NE(refused.Output.find("restoring it loses nothing"), std::string::npos)
        << refused.Output;
  }
}
