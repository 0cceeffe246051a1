// Power cuts at every moment of an import (testing/crash_host.h): after
// each write, truncate, commit, create and erase of a run, the files a power
// cut could leave are rebuilt (every page written since its file's last
// commit new or old, sizes and erases either way), several random choices
// and the worst ones per moment, and each rebuilt state must keep the
// promises of a power loss:
//   - the directory sound or holding only leftovers (check's 0 or 3);
//   - every entry held before the run found by name and in the date chain;
//   - a list that is gone: every file of it in the directory, found by name
//     and in the date chain, and its paragraph whole in NewFiles.Txt;
//   - a list still there: the next run adds whatever is missing, and leaves
//     no damage.
// Each run goes in a child, so the program's signal handlers and module
// state never reach the test process.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/list_import.h"
#include "app/program_run.h"
#include "bbsdata/byte_fields.h"
#include "bbsdata/directory_repair.h"
#include "bbsdata/directory_verify.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/subboard_list.h"
#include "platform/host.h"
#include "platform/host_forward.h"
#include "platform/program_exit.h"
#include "testing/bbs_fixture.h"
#include "testing/crash_host.h"
#include "testing/live_use.h"
#include "testing/memory_host.h"
#include "testing/new_files_text.h"
#include "testing/test_support.h"

namespace {

// Paths as the memory host matches them: upper case, backslashes.
const std::string kDirPath = "DATA\\SL200.SL2";
const std::string kListPath = "FILES\\SL200\\FILES.BBS";
const std::string kNewFilesPath = "TEXT\\NEWFILES.TXT";

std::string Key(const std::string& dosPath) { return MemoryPathKey(dosPath); }

// The rebuilt state with its paths as keys.
CrashState Keyed(const CrashState& state) {
  CrashState out;
  for (const auto& [path, bytes] : state) out[Key(path)] = bytes;
  return out;
}
const std::string kOldBlock = "\\gyan earlier block\r\n\r\n";

struct Scenario {
  int OldEntries = 40;
  int FreeRecords = 0;
  int NewLines = 30;
  int PresentLines = 2;
  bool Erase = false;
  bool OldNewFiles = false;  // NewFiles.Txt there before, ending in a Ctrl-Z
  int RefuseFrom = -1;       // additions granted before a node keeps the lock
  int RefuseCount = 0;       // additions refused then
  int RandomPicks = 4;
  unsigned Seed = 1;
  bool InOrder = false;  // the new lines in name order, not shuffled
};

struct Home {
  std::map<std::string, std::string> Files;  // the whole BBS in memory
  std::vector<std::string> OldNames, NewNames;
  std::map<std::string, std::string> Paragraphs;
};

Home MakeHome(const Scenario& s) {
  std::mt19937 rng(s.Seed);
  Home h;
  FixtureConfig config;
  config.NodeCount = 2;  // every addition takes the lock
  config.WaitMethod = 3;
  config.SystemDataPath = "DATA\\";
  config.TextPath = "TEXT\\";
  h.Files["CONFIG.SL2"] = MakeConfigBytes(config);
  h.Files["DATA\\NODES.SL2"] = std::string(3 * 128, '\x11');
  FixtureSubboard sub;
  sub.Name = "SL200";
  sub.DataPath = "DATA\\";
  sub.Title = "SL200";
  sub.FilePath = "FILES\\SL200\\";
  h.Files["DATA\\FILEDIR.SL2"] = MakeSubboardListBytes({sub});

  // Every fifth lies after today, so new entries go into the middle of the
  // chain, between two neighbours.
  const FixtureDirectory dir =
      live::OldEntriesDirectory(s.OldEntries, 5, s.FreeRecords, rng, &h.OldNames);
  h.Files[kDirPath] = MakeDirectoryBytes(dir);

  std::string list;
  for (int i = 0; i < s.PresentLines; ++i)
    list += h.OldNames[static_cast<size_t>(i)] + "/present already\r\n";
  std::vector<int> fresh(static_cast<size_t>(s.NewLines));
  for (int i = 0; i < s.NewLines; ++i) fresh[static_cast<size_t>(i)] = i;
  if (!s.InOrder) std::shuffle(fresh.begin(), fresh.end(), rng);
  for (int i : fresh) {
    const live::FreshListLine f = live::MakeFreshListLine(i, rng);
    h.Files[Key("FILES\\SL200\\" + f.Name)] = std::string(f.Size, 'n');
    h.Paragraphs[f.Name] =
        live::Paragraph(f.Name, static_cast<long>(f.Size), f.Description, "SL200");
    list += f.Line();
    h.NewNames.push_back(f.Name);
  }
  h.Files[kListPath] = list;
  if (s.OldNewFiles) h.Files[kNewFilesPath] = kOldBlock + "\x1a";
  return h;
}

// A node holding the directory's lock for a stretch of the run: from the
// addition `RefuseFrom` on, every lock call on the directory is refused
// until `RefuseCount` additions have given up (46 attempts each).
struct LockRefusal {
  HostServices Kept{};
  std::set<HostHandle> DirHandles;
  int Granted = 0, Refused = 0, From = -1, Count = 0;
};
LockRefusal Refusal;

int RefusingOpen(const std::string& dosPath, HostOpenMode mode, HostHandle* out) {
  const int rc = HostForward<LockRefusal>::Below.Open(dosPath, mode, out);
  if (rc == kDosOk && Key(dosPath) == kDirPath) Refusal.DirHandles.insert(*out);
  return rc;
}

int RefusingLock(HostHandle h, HostLockMode mode, int64_t pos, int64_t len) {
  if (mode == HostLockMode::Lock && Refusal.DirHandles.count(h)) {
    // The first granted lock is the one of the directory's opening.
    if (Refusal.From >= 0 && Refusal.Granted >= Refusal.From + 1 &&
        Refusal.Refused < Refusal.Count * 46) {
      ++Refusal.Refused;
      return kDosLockViolation;
    }
    ++Refusal.Granted;
  }
  return HostForward<LockRefusal>::Below.LockRange(h, mode, pos, len);
}

void InstallLockRefusal(int from, int count) {
  Refusal = LockRefusal{};
  Refusal.Kept = Host;
  Refusal.From = from;
  Refusal.Count = count;
  Host = HostForward<LockRefusal>::Over(Host, {.Open = RefusingOpen, .LockRange = RefusingLock});
}

void RemoveLockRefusal() { Host = Refusal.Kept; }

void PutFiles(const std::map<std::string, std::string>& files) {
  ClearMemoryHost();
  for (const auto& [path, bytes] : files) PutMemoryFile(path, bytes);
}

// The whole run, in memory: the program's state as at a start, then
// ProgramRun, which ends with the exit code.
int RunImport(const Scenario& s) {
  ClearExitHandlers();
  ExitCode = 0;
  FaultPending = false;
  std::vector<std::string> args = {"quillon", "SL200", "FILES.BBS"};
  if (s.Erase) args.push_back("ERASE");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return RunUntilExit([&] { ProgramRun(static_cast<int>(args.size()), argv.data()); });
}

struct Dir {
  ScanReport Report;
  std::set<std::string> Tree, Chain;
  std::string Problems;
};

Dir ScanOf(const std::string& bytes) {
  Dir d;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  ScanDirectory(data, bytes.size(), d.Report);
  auto name = [&](int32_t n) {
    return GetPString(ScanRecordBytes(data, d.Report, n), kEntryFileNameAt, kEntryFileNameMax);
  };
  for (int32_t n : d.Report.NameOrder) d.Tree.insert(name(n));
  for (int32_t n : d.Report.DateOrder) d.Chain.insert(name(n));
  for (const ScanProblem& p : d.Report.Problems)
    d.Problems += std::string(p.Class == ProblemClass::Damage ? "  damage " : "  leftover ") +
                  p.Kind + ": " + p.Message + "\n";
  return d;
}

bool Sound(const Dir& d) {
  const int status = ScanExitStatus(d.Report);
  return status == 0 || status == 3;
}

std::string Missing(const Dir& d, const std::vector<std::string>& names, bool chainToo) {
  std::string out;
  for (const std::string& n : names) {
    if (!d.Tree.count(n)) out += " " + n + " not found by name;";
    if (chainToo && !d.Chain.count(n)) out += " " + n + " not in the date chain;";
  }
  return out;
}

long Repaired = 0;  // distinct leftover states that repair's plan reclaimed

struct Figures {
  long Moments = 0, Tried = 0, Distinct = 0, Bad = 0;
  std::map<std::string, long> Why;  // broken promise -> states
  std::vector<std::string> Examples;
  std::map<std::string, long> Leftovers;  // kinds seen in sound states
};

// Every broken promise of one rebuilt state, empty when it keeps them all.
std::vector<std::pair<std::string, std::string>> Judge(const Scenario& s, const Home& home,
                                                       const CrashState& state) {
  std::vector<std::pair<std::string, std::string>> broken;
  auto dirIt = state.find(kDirPath);
  const std::string dirBytes =
      dirIt != state.end() && dirIt->second ? *dirIt->second : home.Files.at(kDirPath);
  const Dir d = ScanOf(dirBytes);
  if (!Sound(d)) broken.push_back({"directory damaged", d.Problems});
  const std::string lost = Missing(d, home.OldNames, true);
  if (!lost.empty()) broken.push_back({"an old entry lost", lost});
  // `quillon-tool repair` reclaims the leftovers: every one of its writes
  // leaves the file sound, and the end is clean with every entry of the
  // tree in the date chain.
  if (ScanExitStatus(d.Report) == 3) {
    const std::vector<uint8_t> bytes(dirBytes.begin(), dirBytes.end());
    RepairPlan plan;
    PlanRepair(bytes.data(), bytes.size(), d.Report, plan);
    std::vector<uint8_t> image;
    std::string why;
    if (!PlannedRepairChecksOut(bytes, d.Report, plan, true, image, &why)) {
      broken.push_back({"repair does not reclaim it", " " + why + "\n" + d.Problems});
    } else {
      const Dir repaired = ScanOf(std::string(image.begin(), image.end()));
      const std::string gone =
          Missing(repaired, home.OldNames, true) +
          Missing(repaired, std::vector<std::string>(d.Tree.begin(), d.Tree.end()), true);
      if (!gone.empty()) broken.push_back({"repair loses an entry", gone});
      ++Repaired;
    }
  }

  auto listIt = state.find(kListPath);
  const bool erased = listIt != state.end() && !listIt->second;
  if (erased) {
    const std::string missing = Missing(d, home.NewNames, true);
    if (!missing.empty()) broken.push_back({"list erased, files missing", missing});
    auto textIt = state.find(kNewFilesPath);
    std::string text = textIt != state.end() && textIt->second ? *textIt->second : std::string();
    std::string why;
    if (s.OldNewFiles) {
      if (text.compare(0, kOldBlock.size(), kOldBlock) != 0) why = "the earlier block is gone";
      text.erase(0, kOldBlock.size());
    }
    std::vector<live::NewFilesPiece> pieces;
    std::string error;
    if (why.empty() && !live::SplitNewFiles(text, home.Paragraphs, pieces, &error)) why = error;
    std::set<std::string> announced;
    for (const live::NewFilesPiece& p : pieces)
      if (p.What == live::NewFilesPiece::File) announced.insert(p.Name);
    for (const std::string& n : home.NewNames)
      if (why.empty() && !announced.count(n)) why = n + " has no paragraph";
    if (!why.empty()) broken.push_back({"list erased, NewFiles.Txt not whole", why});
    return broken;
  }

  // The list is still there: the next run adds whatever is missing.
  std::map<std::string, std::string> files = home.Files;
  for (const auto& [path, bytes] : state) {
    if (bytes) {
      files[path] = *bytes;
    } else {
      files.erase(path);
    }
  }
  PutFiles(files);
  const int code = RunImport(s);
  const Dir after = ScanOf(MemoryFileBytes(kDirPath));
  std::string why;
  if (code != 0) why += " the next run ended with " + std::to_string(code) + ";";
  if (!Sound(after)) why += " the next run left damage:\n" + after.Problems;
  why += Missing(after, home.OldNames, true) + Missing(after, home.NewNames, false);
  if (s.Erase && MemoryFileExists(kListPath)) why += " the next run did not erase the list;";
  if (!why.empty()) broken.push_back({"the next run does not mend it", why});
  return broken;
}

Figures Simulate(const Scenario& s) {
  const Home home = MakeHome(s);
  PutFiles(home.Files);
  if (s.RefuseFrom >= 0) InstallLockRefusal(s.RefuseFrom, s.RefuseCount);
  InstallCrashHost();
  const int code = RunImport(s);
  const CrashRecording rec = RemoveCrashHost();
  if (s.RefuseFrom >= 0) RemoveLockRefusal();

  Figures f;
  // The run itself: complete; the list erased when asked, unless a refused
  // lock kept a file out.
  const bool refused =
      MemoryConsoleText().find("LOCK Error 33 on file " + kDirPath) != std::string::npos;
  const bool listKept = MemoryFileExists(kListPath);
  if (code != 0 || refused != (s.RefuseFrom >= 0) || listKept != (!s.Erase || refused)) {
    f.Bad = 1;
    f.Examples.push_back("the recorded run ended with " + std::to_string(code) + "\n" +
                         MemoryConsoleText());
    return f;
  }
  std::mt19937 rng(s.Seed * 7919u + 17u);
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> seen;
  ForEachCrashMoment(rec, [&](const CrashMoment& m) {
    ++f.Moments;
    for (const CrashPick& pick : CrashPicks(m, rng, s.RandomPicks)) {
      const CrashState state = Keyed(RebuildCrashState(m, pick));
      std::string key;
      for (const auto& [path, bytes] : state) key += path + (bytes ? "=" + *bytes : "-") + "|";
      ++f.Tried;
      auto it = seen.find(key);
      if (it == seen.end()) {
        ++f.Distinct;
        it = seen.emplace(key, Judge(s, home, state)).first;
        auto dir = state.find(kDirPath);
        if (it->second.empty() && dir != state.end() && dir->second) {
          for (const ScanProblem& p : ScanOf(*dir->second).Report.Problems) ++f.Leftovers[p.Kind];
        }
      }
      if (it->second.empty()) continue;
      ++f.Bad;
      for (const auto& [why, detail] : it->second) {
        // The first two of each broken promise are shown.
        if (++f.Why[why] <= 2)
          f.Examples.push_back("after " + m.What + ", " + pick.What + ": " + why + ":" + detail);
      }
    }
  });
  return f;
}

// Runs the simulation in a child; its report is the child's output.
void Expect(const char* name, const Scenario& s) {
  ChildRun r = RunInChild([&] {
    MemoryHostGuard memory;
    const Figures f = Simulate(s);
    std::string why;
    for (const auto& [what, n] : f.Why) why += " " + what + " " + std::to_string(n) + ";";
    std::string kinds;
    for (const auto& [kind, n] : f.Leftovers) kinds += " " + kind + " " + std::to_string(n);
    std::printf(
        "[ figures  ] %s: %ld moments, %ld states tried (%ld distinct), %ld broken:%s"
        " (leftovers in distinct sound states:%s; %ld reclaimed by repair)\n",
        name, f.Moments, f.Tried, f.Distinct, f.Bad, why.c_str(), kinds.c_str(), Repaired);
    for (const std::string& e : f.Examples) std::printf("%s\n", e.c_str());
    std::fflush(stdout);
    _exit(f.Bad == 0 && Repaired > 0 ? 0 : 1);
  });
  std::printf("%s", r.Output.substr(0, r.Output.find('\n') + 1).c_str());
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
}

TEST(PowerLoss, ImportThatGrowsTheDirectory) {
  Scenario s;
  s.FreeRecords = 0;  // the first addition grows the file, the 17th again
  s.Seed = 11;
  Expect("growing import", s);
}

TEST(PowerLoss, ImportThatErasesTheList) {
  Scenario s;
  s.FreeRecords = 3;
  s.Erase = true;
  s.OldNewFiles = true;
  s.Seed = 23;
  Expect("import with erase", s);
}

// Names in order past depth 16, on the tree's left edge: the additions
// splice in above the entries they sort past, with the leaf's writes.
TEST(PowerLoss, ImportInNameOrder) {
  Scenario s;
  s.FreeRecords = 2;
  s.NewLines = 34;
  s.InOrder = true;
  s.Seed = 41;
  Expect("import in name order", s);
}

TEST(PowerLoss, ImportWithARefusedLock) {
  Scenario s;
  s.FreeRecords = 5;
  s.NewLines = 20;
  s.Erase = true;  // asked for, but a refused addition keeps the list
  s.RefuseFrom = 8;
  s.RefuseCount = 3;
  s.Seed = 37;
  Expect("refused lock", s);
}

}  // namespace
