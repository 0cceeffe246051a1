// quillon-tool repair: every leftover that a cut insertion leaves (each
// write of real additions, growth writes torn at a page, and what a power
// cut keeps of the writes since a commit) reclaimed to a clean directory,
// sound after every single planned write; refusals; interrupted runs and
// their restore; the lock held for the whole rewrite.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/import_run.h"
#include "bbsdata/directory_repair.h"
#include "bbsdata/directory_verify.h"
#include "bbsdata/entry_removal.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "platform/host.h"
#include "testing/bbs_fixture.h"
#include "testing/directory_bytes.h"
#include "testing/directory_probe.h"
#include "testing/fault_host.h"
#include "testing/lock_holder.h"
#include "testing/record_test_files.h"
#include "testing/scan_fixture.h"
#include "testing/test_support.h"
#include "testing/tool_runs.h"
#include "tools/tool_commands.h"

namespace {

using namespace directory_bytes;

std::vector<uint8_t> Bytes(const std::string& f) {
  return std::vector<uint8_t>(f.begin(), f.end());
}

std::set<std::string> NamesIn(const std::string& f, const std::vector<int32_t>& records) {
  std::set<std::string> out;
  for (int32_t n : records) out.insert(NameOf(f, n));
  return out;
}

// A directory of `count` entries in scrambled name order, dates spread so
// that additions land at the head, in the middle and at the end of the chain.
std::string BaseDirectory(int count, int freeRecords) {
  FixtureDirectory d;
  d.Title = "Repair";
  d.FilePath = "C:\\FILES\\";
  d.FreeRecords = freeRecords;
  d.FillUnused = true;
  for (int i = 0; i < count; ++i) {
    FixtureEntry e;
    char name[16];
    std::snprintf(name, sizeof name, "OLD%03d.ZIP", (i * 37) % count);
    e.FileName = name;
    e.DescLine1 = "old file";
    e.Year = static_cast<uint8_t>(100 + (i * 7) % 20);
    e.Month = static_cast<uint8_t>(1 + i % 12);
    e.Day = static_cast<uint8_t>(1 + i % 28);
    d.Entries.push_back(e);
  }
  return MakeDirectoryBytes(d);
}

// --- the writes of real additions -------------------------------------------------

struct LoggedWrite {
  int64_t Position = 0;
  std::string Bytes;
};

namespace writelog {
int (*Below)(HostHandle, const void*, int64_t, uint32_t, uint32_t*) = nullptr;
FILE* Out = nullptr;
int WriteAt(HostHandle h, const void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  std::fwrite(&pos, sizeof pos, 1, Out);
  std::fwrite(&count, sizeof count, 1, Out);
  std::fwrite(buf, 1, count, Out);
  return Below(h, buf, pos, count, done);
}
}  // namespace writelog

// Adds `names` to the directory at `path` (with their days, year 2010) and
// answers every positioned write the additions made, in order.
std::vector<LoggedWrite> LogAdditions(const std::string& path,
                                      const std::vector<std::pair<std::string, int>>& names) {
  const std::string log = path + ".writes";
  ChildRun run = RunInChild([&] {
    DirectoryFile dir = OpenTestDirectory(path, true);
    writelog::Out = std::fopen(log.c_str(), "wb");
    writelog::Below = Host.WriteAt;
    Host.WriteAt = writelog::WriteAt;
    for (const auto& [name, day] : names) {
      FileEntry e;
      SetEntryFileName(e, name);
      SetEntryDescLine1(e, "new file");
      SetEntryAddedDate(e, PackedDate{110, static_cast<uint8_t>(1 + day / 28),
                                      static_cast<uint8_t>(1 + day % 28)});
      int32_t n = 0;
      if (AddFileEntry(dir, e, n) != Outcome::Added) _exit(51);
    }
    std::fclose(writelog::Out);
    _exit(0);
  });
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  std::vector<LoggedWrite> out;
  const std::string bytes = ReadFileBytes(log);
  size_t at = 0;
  while (at + 12 <= bytes.size()) {
    LoggedWrite w;
    uint32_t count = 0;
    std::memcpy(&w.Position, bytes.data() + at, 8);
    std::memcpy(&count, bytes.data() + at + 8, 4);
    w.Bytes = bytes.substr(at + 12, count);
    at += 12 + count;
    out.push_back(std::move(w));
  }
  return out;
}

void Apply(std::string& f, const LoggedWrite& w, size_t count) {
  const size_t end = static_cast<size_t>(w.Position) + count;
  if (f.size() < end) f.resize(end, '\0');
  f.replace(static_cast<size_t>(w.Position), count, w.Bytes.substr(0, count));
}

struct Candidate {
  std::string What;
  std::string File;
  bool Kill = false;  // a state a kill leaves (every write before it on the file)
};

// What the additions can leave: the end after every write (a kill), a
// growth's write cut at a page boundary, and every state after write k with
// one of the five writes before it lost (a power cut keeping all pages but
// one since a commit; subsets that a commit rules out scan as damage and
// are left out by the caller).
std::vector<Candidate> CutStates(const std::string& before,
                                 const std::vector<LoggedWrite>& writes) {
  std::vector<std::string> states = {before};
  for (const LoggedWrite& w : writes) {
    std::string s = states.back();
    Apply(s, w, w.Bytes.size());
    states.push_back(std::move(s));
  }
  std::vector<Candidate> out;
  for (size_t k = 1; k <= writes.size(); ++k) {
    const LoggedWrite& w = writes[k - 1];
    out.push_back({"after write " + std::to_string(k), states[k], true});
    if (w.Bytes.size() == 16u * kFileEntrySize) {
      std::string torn = states[k - 1];
      Apply(torn, w, static_cast<size_t>(4096 - w.Position % 4096));
      out.push_back({"write " + std::to_string(k) + " torn at a page", torn, true});
    }
    for (size_t j = k >= 6 ? k - 5 : 1; j < k; ++j) {
      const LoggedWrite& lost = writes[j - 1];
      const size_t end = static_cast<size_t>(lost.Position) + lost.Bytes.size();
      if (end > states[j - 1].size()) continue;  // a growth: committed before it is named
      std::string s = states[k];
      for (size_t b = static_cast<size_t>(lost.Position); b < end; ++b) {
        bool later = false;
        for (size_t i = j + 1; i <= k && !later; ++i) {
          const LoggedWrite& o = writes[i - 1];
          later = b >= static_cast<size_t>(o.Position) &&
                  b < static_cast<size_t>(o.Position) + o.Bytes.size();
        }
        if (!later) s[b] = states[j - 1][b];
      }
      if (s != states[k]) {
        out.push_back(
            {"after write " + std::to_string(k) + " without write " + std::to_string(j), s, false});
      }
    }
  }
  return out;
}

const std::vector<std::pair<std::string, int>> kAdditions = {
    {"NEW010.ZIP", 5},  {"AAA000.ZIP", 300}, {"NEW005.ZIP", 5},  {"ZZZ999.ZIP", 0},
    {"NEW020.ZIP", 40}, {"MID500.ZIP", 150}, {"NEW015.ZIP", 40}, {"NEW001.ZIP", 200},
    {"OLD0055.ZIP", 1}, {"NEW030.ZIP", 7},   {"NEW031.ZIP", 7},  {"NEW032.ZIP", 90},
    {"NEW033.ZIP", 91}, {"NEW034.ZIP", 92},  {"NEW035.ZIP", 93}, {"NEW036.ZIP", 94},
    {"NEW037.ZIP", 95}, {"NEW038.ZIP", 96},  {"NEW039.ZIP", 97}, {"NEW040.ZIP", 98},
};

struct Collected {
  std::vector<Candidate> Leftovers;  // states that scan as leftovers only
  std::vector<Candidate> Clean;
  int Damaged = 0;
};

// The states of additions to a directory with `freeRecords` free records
// (2: allocation from the chain, its last record, then growth; 0: growth
// on an empty chain).
Collected Collect(int freeRecords) {
  TempDir t;
  const std::string path = t / "CUT.SL2";
  const std::string before = BaseDirectory(60, freeRecords);
  WriteFileBytes(path, before);
  const std::vector<LoggedWrite> writes = LogAdditions(path, kAdditions);
  EXPECT_GT(writes.size(), kAdditions.size() * 5);
  Collected c;
  for (Candidate& s : CutStates(before, writes)) {
    const int status = ScanExitStatus(Scan(s.File));
    if (status == 3) {
      c.Leftovers.push_back(std::move(s));
    } else if (status == 0) {
      c.Clean.push_back(std::move(s));
    } else {
      EXPECT_FALSE(s.Kill) << s.What << " damaged\n" << Dump(Scan(s.File));
      ++c.Damaged;
    }
  }
  return c;
}

// --- the plan ---------------------------------------------------------------------

// Every leftover state is planned, the plan applied write by write and
// scanned after each: sound or only leftovers, no entry lost from the tree
// or the chain; at the end clean, every entry of the tree in the chain.
TEST(RepairPlan, EveryCutStateIsReclaimedWithEveryWriteSound) {
  std::map<std::string, int> kinds;
  int states = 0, writesChecked = 0;
  for (int freeRecords : {2, 0}) {
    SCOPED_TRACE(std::to_string(freeRecords) + " free records");
    const Collected c = Collect(freeRecords);
    for (const Candidate& s : c.Clean) {
      RepairPlan plan;
      const ScanReport r = Scan(s.File);
      PlanRepair(reinterpret_cast<const uint8_t*>(s.File.data()), s.File.size(), r, plan);
      EXPECT_TRUE(plan.Writes.empty()) << s.What;
    }
    for (const Candidate& s : c.Leftovers) {
      SCOPED_TRACE(s.What);
      const ScanReport r = Scan(s.File);
      for (const ScanProblem& p : r.Problems) ++kinds[p.Kind];
      RepairPlan plan;
      PlanRepair(reinterpret_cast<const uint8_t*>(s.File.data()), s.File.size(), r, plan);
      ASSERT_FALSE(plan.Writes.empty()) << Dump(r);
      // Independently of the planner's own check.
      const std::set<std::string> tree = NamesIn(s.File, r.NameOrder);
      const std::set<std::string> chain = NamesIn(s.File, r.DateOrder);
      std::vector<uint8_t> image = Bytes(s.File);
      for (size_t i = 0; i < plan.Writes.size(); ++i) {
        ApplyPlannedWrites(image, {plan.Writes[i]}, 1);
        const std::string now(image.begin(), image.end());
        const ScanReport after = Scan(now);
        ASSERT_TRUE(ScanExitStatus(after) == 0 || ScanExitStatus(after) == 3)
            << "after write " << i + 1 << " of " << plan.Writes.size() << "\n"
            << Dump(after);
        ASSERT_EQ(NamesIn(now, after.NameOrder), tree) << "after write " << i + 1;
        const std::set<std::string> dated = NamesIn(now, after.DateOrder);
        for (const std::string& n : chain)
          ASSERT_TRUE(dated.count(n)) << n << " after write " << i + 1;
        ++writesChecked;
      }
      const std::string end(image.begin(), image.end());
      const ScanReport done = Scan(end);
      ASSERT_EQ(ScanExitStatus(done), 0) << Dump(done);
      EXPECT_EQ(done.NameOrder, r.NameOrder);
      EXPECT_EQ(NamesIn(end, done.DateOrder), tree);
      EXPECT_EQ(done.Count, static_cast<int32_t>(tree.size()));
      std::vector<uint8_t> checked;
      std::string why;
      EXPECT_TRUE(PlannedRepairChecksOut(Bytes(s.File), r, plan, true, checked, &why)) << why;
      EXPECT_EQ(checked, image);
      EXPECT_TRUE(DiffersOnlyInRepair(Bytes(s.File), image));
      ++states;
    }
  }
  std::string seen;
  for (const auto& [kind, n] : kinds) seen += " " + kind + " " + std::to_string(n);
  std::printf(
      "[ figures  ] %d leftover states reclaimed, %d planned writes scanned (leftovers:%s)\n",
      states, writesChecked, seen.c_str());
  for (const char* kind :
       {"free-orphan", "torn-growth", "unlinked-record", "freehead-taken", "count-low",
        "not-in-chain", "stale-chain-prev", "count-ahead", "chain-prev-ahead"}) {
    EXPECT_GT(kinds[kind], 0) << kind << " never met:" << seen;
  }
}

// --- whole runs -------------------------------------------------------------------

ChildRun RunRepair(const std::vector<std::string>& args,
                   const std::function<void()>& before = nullptr) {
  return RunToolInChild(ToolRepair, "repair", args, [&] {
    NoLockWaitsInThisChild();  // a refused lock is retried without waiting
    if (before) before();
  });
}

// Every kind of leftover at once: FreeHead's record taken, the chain behind
// it cut (orphans), one of those in use (unlinked), an entry out of the date
// chain with Count one below, a stale ChainPrev, a record torn at the end.
std::string ManyLeftovers() {
  std::string f = BaseDirectory(60, 5);
  const int32_t head = Get32(f, 8);
  f[static_cast<size_t>(At(head, 0))] = 0;
  Put32(f, At(head + 1, 2), 0);
  f[static_cast<size_t>(At(head + 3, 0))] = 0;
  SetName(f, head + 3, "HALF.ZIP");
  const ScanReport r = Scan(f);
  const int32_t prev = r.DateOrder[19];
  const int32_t next = r.DateOrder[21];
  Put32(f, At(prev, 13), next);
  Put32(f, At(next, 9), prev);
  Put32(f, 20, Get32(f, 20) - 1);
  Put32(f, At(r.DateOrder[40], 9), r.DateOrder[30]);
  std::string torn(100, '\0');
  torn[0] = static_cast<char>(255);
  f += torn;
  return f;
}

TEST(RepairCommand, ReclaimsEveryKindAtOnceAndCheckFindsItClean) {
  TempDir t;
  const std::string path = t / "SL200.SL2";
  const std::string before = ManyLeftovers();
  const ScanReport r = Scan(before);
  ASSERT_EQ(ScanExitStatus(r), 3) << Dump(r);
  EXPECT_EQ(
      Kinds(r, ProblemClass::Leftover),
      (std::set<std::string>{"freehead-taken", "free-orphan", "unlinked-record", "not-in-chain",
                             "count-low", "stale-chain-prev", "torn-growth"}));
  WriteFileBytes(path, before);
  const std::set<std::string> tree = NamesIn(before, r.NameOrder);

  ChildRun dry = RunRepair({path, "--dry-run"});
  EXPECT_EQ(dry.ExitCode, 0) << dry.Output;
  EXPECT_NE(dry.Output.find(path + ": dry run: would reclaim " + std::to_string(r.LeftoverCount) +
                            " leftovers"),
            std::string::npos)
      << dry.Output;
  EXPECT_EQ(ReadFileBytes(path), before);

  ChildRun run = RunRepair({path});
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  for (const char* line :
       {"  Count 59 -> 60, the entries of the name tree", "linked into the date chain",
        "'s ChainPrev ", "back on the free chain (record ",
        "the record cut short at the end of the file made whole",
        "backup removed; 'quillon-tool check' finds it clean."}) {
    EXPECT_NE(run.Output.find(line), std::string::npos) << line << "\n" << run.Output;
  }
  const std::string after = ReadFileBytes(path);
  const ScanReport done = Scan(after);
  EXPECT_EQ(ScanExitStatus(done), 0) << Dump(done);
  EXPECT_EQ(done.NameOrder, r.NameOrder);
  EXPECT_EQ(NamesIn(after, done.DateOrder), tree);
  EXPECT_EQ(done.FreeOnChain, 6);  // the five records after the entries and the torn one
  EXPECT_EQ((after.size() - kDirectoryFirstRecordOffset) % kFileEntrySize, 0u);
  EXPECT_EQ(MissingByLookup(path, tree), 0);
  EXPECT_FALSE(PathExists(path + ".BAK"));
  EXPECT_FALSE(PathExists(path + ".BAK.TMP"));
  // Every entry's content is as it was.
  for (int32_t n : r.NameOrder) {
    EXPECT_EQ(after.substr(static_cast<size_t>(At(n, 17)), 239),
              before.substr(static_cast<size_t>(At(n, 17)), 239));
  }

  ChildRun check = RunProgram({ToolBinary(), "check", path});
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
  ChildRun again = RunRepair({path});
  EXPECT_EQ(again.ExitCode, 0) << again.Output;
  EXPECT_NE(again.Output.find("clean, no leftovers to reclaim; nothing written"), std::string::npos)
      << again.Output;
  EXPECT_EQ(ReadFileBytes(path), after);

  // A node adds afterwards: the reclaimed records are allocated again.
  ChildRun add = RunInChild([&] {
    DirectoryFile dir = OpenTestDirectory(path, true);
    for (int i = 0; i < 6; ++i) {
      FileEntry e;
      SetEntryFileName(e, "AFTER" + std::to_string(i) + ".ZIP");
      SetEntryAddedDate(e, PackedDate{125, 1, 1});
      int32_t n = 0;
      if (AddFileEntry(dir, e, n) != Outcome::Added ||
          static_cast<size_t>(At(n, 0)) >= after.size())
        _exit(10 + i);
    }
    _exit(0);
  });
  EXPECT_EQ(add.ExitCode, 0) << add.Output;
  EXPECT_EQ(ScanExitStatus(Scan(ReadFileBytes(path))), 0);
}

// The states real additions leave, repaired through the command on disk.
TEST(RepairCommand, RealCutStatesOnDisk) {
  const Collected c = Collect(2);
  int repaired = 0;
  for (size_t i = 0; i < c.Leftovers.size(); i += 3) {
    const Candidate& s = c.Leftovers[i];
    SCOPED_TRACE(s.What);
    TempDir t;
    const std::string path = t / "CUT.SL2";
    WriteFileBytes(path, s.File);
    const ScanReport r = Scan(s.File);
    ChildRun run = RunRepair({path});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::string after = ReadFileBytes(path);
    const ScanReport done = Scan(after);
    ASSERT_EQ(ScanExitStatus(done), 0) << Dump(done);
    EXPECT_EQ(NamesIn(after, done.DateOrder), NamesIn(s.File, r.NameOrder));
    EXPECT_EQ(MissingByLookup(path, NamesIn(s.File, r.NameOrder)), 0);
    ++repaired;
  }
  EXPECT_GT(repaired, 10);
}

// The states a removal leaves when its writes stop at each step in turn
// (the successor two levels down), repaired through the command on disk:
// clean, every other entry found by name and in the chain, the removed one
// either finished or (cut before the tree was touched) back in the chain.
TEST(RepairCommand, FinishesACutRemoval) {
  const std::string base = BaseDirectory(60, 0);
  const ScanReport r = Scan(base);
  std::string name;
  for (int32_t n : r.NameOrder) {
    const int32_t right = Get32(base, At(n, kRightAt));
    if (Get32(base, At(n, kLeftAt)) != 0 && right != 0 && Get32(base, At(right, kLeftAt)) != 0) {
      name = NameOf(base, n);
      break;
    }
  }
  ASSERT_FALSE(name.empty());
  std::set<std::string> others = NamesIn(base, r.NameOrder);
  others.erase(name);
  std::set<std::string> kinds;
  for (int stopAt = 1;; ++stopAt) {
    SCOPED_TRACE("writes stop at " + std::to_string(stopAt));
    TempDir t;
    const std::string path = t / "CUT.SL2";
    WriteFileBytes(path, base);
    ChildRun cut = RunInChild([&] {
      DirectoryFile dir = OpenTestDirectory(path, true);
      InstallFaults(FaultPlan{{FailCalls(HostOp::WriteAt, kDosWriteFault, stopAt, kForever)}});
      FileEntry was;
      int32_t n = 0;
      RemoveResult result = RemoveResult::Absent;
      _exit(RemoveFileEntryNamed(dir, name, was, n, result) == Outcome::Done ? 0 : 7);
    });
    if (cut.ExitCode == 0) break;  // the removal got through: every stop tried
    ASSERT_EQ(cut.ExitCode, 7) << cut.Output;
    ASSERT_LT(stopAt, 30);
    const std::string left = ReadFileBytes(path);
    const ScanReport before = Scan(left);
    ASSERT_TRUE(ScanExitStatus(before) == 0 || ScanExitStatus(before) == 3) << Dump(before);
    for (const ScanProblem& p : before.Problems) kinds.insert(p.Kind);
    ChildRun run = RunRepair({path});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::string after = ReadFileBytes(path);
    const ScanReport done = Scan(after);
    ASSERT_EQ(ScanExitStatus(done), 0) << Dump(done);
    std::set<std::string> tree = NamesIn(after, done.NameOrder);
    EXPECT_EQ(NamesIn(after, done.DateOrder), tree);
    tree.erase(name);
    EXPECT_EQ(tree, others);
    EXPECT_EQ(MissingByLookup(path, others), 0);
  }
  for (const char* kind : {"removal-copy", "removal-successor-out", "not-in-chain"}) {
    EXPECT_EQ(kinds.count(kind), 1u) << kind;
  }
}

TEST(RepairCommand, DamagedOrUnreadableIsRefusedUntouched) {
  struct Case {
    const char* What;
    std::function<void(std::string&)> Harm;
    int Exit;
    const char* Says;
  };
  const Case cases[] = {
      {"a Left back to the root", [](std::string& f) { Put32(f, At(40, 1), Get32(f, 12)); }, 1,
       "refused: the directory is damaged"},
      {"a date chain cycle", [](std::string& f) { Put32(f, At(30, 13), 31); }, 1, "damage:"},
      {"Count far above the tree", [](std::string& f) { Put32(f, 20, 90); }, 1, "damage:"},
      {"a free chain through an entry", [](std::string& f) { Put32(f, 8, 5); }, 1, "damage:"},
      {"shorter than its headers", [](std::string& f) { f.resize(200); }, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir t;
    const std::string path = t / "BAD.SL2";
    std::string f = ManyLeftovers();
    c.Harm(f);
    WriteFileBytes(path, f);
    ChildRun run = RunRepair({path});
    EXPECT_EQ(run.ExitCode, c.Exit) << run.Output;
    EXPECT_NE(run.Output.find(c.Says), std::string::npos) << run.Output;
    EXPECT_EQ(ReadFileBytes(path), f);
    EXPECT_FALSE(PathExists(path + ".BAK"));
    EXPECT_FALSE(PathExists(path + ".BAK.TMP"));
  }
  TempDir t;
  EXPECT_EQ(RunRepair({t / "NONE.SL2"}).ExitCode, 2);
  EXPECT_EQ(RunRepair({}).ExitCode, 2);
  EXPECT_EQ(RunRepair({t / "NONE.SL2", "--bogus"}).ExitCode, 2);
}

TEST(RepairCommand, ALockHeldByANodeRefuses) {
  TempDir t;
  const std::string path = t / "SL200.SL2";
  const std::string original = ManyLeftovers();
  WriteFileBytes(path, original);
  HostHandle h = kNoHandle;
  ASSERT_EQ(Host.Open(path, HostOpenMode::ReadWrite, &h), kDosOk);
  ASSERT_EQ(Host.LockRange(h, HostLockMode::Lock, 0, 12), kDosOk);
  ChildRun run = RunRepair({path});
  Host.LockRange(h, HostLockMode::Unlock, 0, 12);
  Host.Close(h);
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_NE(run.Output.find("LOCK Error 33 on file " + path), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("refused: its lock is held by another node"), std::string::npos)
      << run.Output;
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_FALSE(PathExists(path + ".BAK"));
}

// As in the import's report, the refusal names who holds the lock.
TEST(RepairCommand, ALockHeldByAnotherProcessIsNamed) {
  TempDir t;
  const std::string path = t / "SL200.SL2";
  WriteFileBytes(path, ManyLeftovers());
  LockHolder node;
  ASSERT_TRUE(node.Start(path, LockHolderKind::Classic, 0, 12));
  const pid_t holder = node.Pid;
  ChildRun run = RunRepair({path});
  node.Stop();
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_NE(run.Output.find("LOCK Error 33 on file " + path + "\nlock held by PID " +
                            std::to_string(holder)),
            std::string::npos)
      << run.Output;
}

// A write that fails for good: the DOS code said, the backup kept with the
// restore advice, exit 2; a failure while copying changes nothing.
TEST(RepairCommand, AFailedWriteSaysSoAndKeepsTheBackup) {
  TempDir t;
  const std::string path = t / "SL200.SL2";
  const std::string original = ManyLeftovers();
  WriteFileBytes(path, original);
  ChildRun copying = RunRepair({path}, [] {
    FaultPlan plan;
    plan.Rules = {FailCalls(HostOp::WriteAt, kIoDiskFull, 1, kForever)};
    InstallFaults(plan);
  });
  EXPECT_EQ(copying.ExitCode, 2) << copying.Output;
  EXPECT_NE(copying.Output.find("WRITE Error 101 on file " + path +
                                ".BAK.TMP\nrepair stopped while copying " + path +
                                ": nothing in it was changed."),
            std::string::npos)
      << copying.Output;
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_FALSE(PathExists(path + ".BAK.TMP"));
  EXPECT_FALSE(PathExists(path + ".BAK"));

  ChildRun midway = RunRepair({path}, [] {
    FaultPlan plan;
    plan.Rules = {FailCalls(HostOp::WriteAt, kDosWriteFault, 4, kForever)};
    InstallFaults(plan);
  });
  EXPECT_EQ(midway.ExitCode, 2) << midway.Output;
  EXPECT_NE(midway.Output.find("WRITE Error 29 on file " + path +
                               "\nrepair stopped before it finished: " + path +
                               " may hold a half-finished repair"),
            std::string::npos)
      << midway.Output;
  EXPECT_NE(midway.Output.find("stop every BBS node"), std::string::npos) << midway.Output;
  EXPECT_EQ(ReadFileBytes(path + ".BAK"), original);
  const int status = ScanExitStatus(Scan(ReadFileBytes(path)));
  EXPECT_TRUE(status == 0 || status == 3);
}

// --- interrupted runs -------------------------------------------------------------

TEST(RepairInterrupted, ACutLeavesASoundFileAndABackupWhoseRestoreGivesBackTheOriginal) {
  const std::string original = ManyLeftovers();
  const ScanReport r = Scan(original);
  const std::set<std::string> tree = NamesIn(original, r.NameOrder);
  const std::set<std::string> chain = NamesIn(original, r.DateOrder);
  int total = 0;
  {
    TempDir t;
    WriteFileBytes(t / "SL200.SL2", original);
    const CountedToolRun counted = RunToolCountingWrites(ToolRepair, "repair", t / "SL200.SL2");
    ASSERT_EQ(counted.Run.ExitCode, 0) << counted.Run.Output;
    total = counted.Writes;
  }
  ASSERT_GT(total, 8);

  for (int cut = 1; cut <= total; ++cut) {
    SCOPED_TRACE("stopped after write " + std::to_string(cut) + " of " + std::to_string(total));
    TempDir t;
    const std::string path = t / "SL200.SL2";
    WriteFileBytes(path, original);
    ChildRun stopped = RunRepair({path}, [&] {
      FaultPlan plan;
      plan.Rules = {StopAfterCall(HostOp::WriteAt, cut)};
      InstallFaults(plan);
    });
    ASSERT_EQ(stopped.ExitCode, StopExitCode) << stopped.Output;
    const std::string left = ReadFileBytes(path);
    if (cut == 1) {
      EXPECT_EQ(CheckCutInTheCopy(RunRepair, path, original), "");
      continue;
    }
    // Cut anywhere, the directory is sound and has lost nothing.
    const ScanReport now = Scan(left);
    ASSERT_TRUE(ScanExitStatus(now) == 0 || ScanExitStatus(now) == 3) << Dump(now);
    EXPECT_EQ(NamesIn(left, now.NameOrder), tree);
    for (const std::string& n : chain) EXPECT_TRUE(NamesIn(left, now.DateOrder).count(n)) << n;
    EXPECT_EQ(MissingByLookup(path, tree), 0);
    EXPECT_EQ(CheckCutAfterTheCopy(RunRepair, path, original), "");
  }

  // A node's change after a cut: the refusal says a restore undoes it.
  TempDir t;
  const std::string path = t / "SL200.SL2";
  WriteFileBytes(path, original);
  ChildRun stopped = RunRepair({path}, [] {
    FaultPlan plan;
    plan.Rules = {StopBeforeCall(HostOp::Erase, 1)};
    InstallFaults(plan);
  });
  ASSERT_EQ(stopped.ExitCode, StopExitCode) << stopped.Output;
  std::string changed = ReadFileBytes(path);
  changed[static_cast<size_t>(At(7, 31))] ^= 0x20;
  WriteFileBytes(path, changed);
  ChildRun differs = RunRepair({path});
  EXPECT_EQ(differs.ExitCode, 1) << differs.Output;
  EXPECT_NE(differs.Output.find("changed since the copy was made"), std::string::npos)
      << differs.Output;
}

// --- the lock ---------------------------------------------------------------------

namespace lockprobe {
int (*HostWriteAt)(HostHandle, const void*, int64_t, uint32_t, uint32_t*) = nullptr;
std::string Path;
int Writes = 0;
bool InProbe = false;
std::vector<int> Results;

// A second process between two planned writes: the lock cannot be had and
// a node's addition is refused without a byte changed. The probe's own
// writes are not counted.
int Probe() {
  InProbe = true;
  const int rc = ProbeHeldDirectory(Path, "PROBE.ZIP");
  InProbe = false;
  return rc;
}

int WriteAt(HostHandle h, const void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  const int rc = HostWriteAt(h, buf, pos, count, done);
  if (!InProbe && ++Writes >= 2 && Writes <= 4) Results.push_back(Probe());
  return rc;
}
}  // namespace lockprobe

TEST(RepairLock, HeldForTheWholeRewrite) {
  TempDir t;
  const std::string path = t / "SL200.SL2";
  WriteFileBytes(path, ManyLeftovers());
  ChildRun probed = RunInChild([&] {
    NoLockWaitsInThisChild();
    lockprobe::Path = path;
    lockprobe::HostWriteAt = Host.WriteAt;
    Host.WriteAt = lockprobe::WriteAt;
    std::string a0 = "repair", a1 = path;
    char* argv[] = {a0.data(), a1.data()};
    const int rc = ToolRepair(2, argv);
    if (rc != 0) _exit(100 + rc);
    _exit(lockprobe::Results == std::vector<int>{0, 0, 0} ? 0 : 90);
  });
  EXPECT_EQ(probed.ExitCode, 0) << probed.Output;
  EXPECT_EQ(ScanExitStatus(Scan(ReadFileBytes(path))), 0);
}

TEST(RepairCommand, BinaryExplainsItselfAndTakesADosPath) {
  ChildRun help = RunProgram({ToolBinary(), "repair", "--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(
      help.Output.find("usage: quillon-tool repair [DIRFILE|DIRNAME] [--dry-run | --restore]"),
      std::string::npos)
      << help.Output;
  ChildRun all = RunProgram({ToolBinary(), "--help"});
  EXPECT_NE(all.Output.find("repair"), std::string::npos) << all.Output;

  TempDir t;
  WriteFileBytes(t / "SL200.SL2", ManyLeftovers());
  ChildRun real = RunProgram({ToolBinary(), "repair", "sl200.sl2"}, t.Path);
  EXPECT_EQ(real.ExitCode, 0) << real.Output;
  EXPECT_EQ(real.Output.rfind("sl200.sl2: reclaimed ", 0), 0u) << real.Output;
  ChildRun check = RunProgram({ToolBinary(), "check", "SL200.SL2"}, t.Path);
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
  EXPECT_FALSE(PathExists(t / "SL200.SL2.BAK"));
}

}  // namespace
