#include "bbsdata/entry_removal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/byte_fields.h"
#include "bbsdata/directory_repair.h"
#include "bbsdata/directory_verify.h"
#include "bbsdata/record_alloc.h"
#include "platform/host.h"
#include "testing/bbs_fixture.h"
#include "testing/crash_host.h"
#include "testing/fault_host.h"
#include "testing/memory_host.h"

namespace {

const std::string kDirPath = "DATA\\SL200.SL2";
const std::string kOtherPath = "DATA\\SL300.SL2";

// Inserted in this order, the names give this tree:
//            M
//        D       T
//      A   F   P   W
//             N Q
//              O
// so M has two children and its successor N sits two levels down with a
// right child (O), D's successor F is its own right child, A is a leaf and
// N has one child. The days put the chain's head, middle and end on
// entries of every shape.
// With `fillers`, that many entries named Z... follow each of them, so the
// records of interest lie on different pages of the file (a power cut
// keeps pages, not records); they sort after all ten and change the tree
// above only in that M's right subtree hangs under the first of them.
FixtureDirectory TreeFixture(int freeRecords = 0, int fillers = 0) {
  const std::vector<std::pair<const char*, uint8_t>> entries = {
      {"M.ZIP", 20}, {"D.ZIP", 28}, {"T.ZIP", 3},  {"P.ZIP", 14}, {"N.ZIP", 9},
      {"O.ZIP", 9},  {"Q.ZIP", 1},  {"W.ZIP", 25}, {"A.ZIP", 12}, {"F.ZIP", 20}};
  FixtureDirectory d;
  d.Title = "SL200";
  d.FilePath = "FILES\\SL200\\";
  d.FreeRecords = freeRecords;
  d.FillUnused = true;
  for (const auto& [name, day] : entries) {
    FixtureEntry e;
    e.FileName = name;
    e.DescLine1 = std::string("about ") + name;
    e.DescLine2 = "second line";
    e.SizeBlocks = day * 3;
    e.Month = 5;
    e.Day = day;
    d.Entries.push_back(e);
    for (int i = 0; i < fillers; ++i) {
      FixtureEntry f = e;
      f.FileName = "Z" + std::to_string(100 + d.Entries.size()) + ".DAT";
      f.Day = 15;
      d.Entries.push_back(f);
    }
  }
  return d;
}

struct Scanned {
  ScanReport Report;
  std::vector<std::string> Tree, Chain;  // names in name and in date order
  std::map<std::string, int32_t> RecordOf;
  std::string Problems;
};

Scanned ScanBytes(const std::string& bytes) {
  Scanned s;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  ScanDirectory(data, bytes.size(), s.Report);
  auto name = [&](int32_t n) {
    return GetPString(ScanRecordBytes(data, s.Report, n), kEntryFileNameAt, kEntryFileNameMax);
  };
  for (int32_t n : s.Report.NameOrder) {
    s.Tree.push_back(name(n));
    s.RecordOf[name(n)] = n;
  }
  for (int32_t n : s.Report.DateOrder) s.Chain.push_back(name(n));
  for (const ScanProblem& p : s.Report.Problems) {
    s.Problems += std::string(p.Class == ProblemClass::Damage ? "damage " : "leftover ") + p.Kind +
                  ": " + p.Message + "\n";
  }
  return s;
}

std::vector<std::string> Without(std::vector<std::string> names, const std::string& name) {
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
  return names;
}

class EntryRemovalTest : public ::testing::Test {
 protected:
  MemoryHostGuard Memory;
  SharedFiles Shared;
  DirectoryFile Dir;

  void Open(const FixtureDirectory& d, const std::string& path = kDirPath,
            DirectoryFile* dir = nullptr) {
    PutMemoryFile(path, MakeDirectoryBytes(d));
    DirectoryFile& into = dir != nullptr ? *dir : Dir;
    into.Records.File.Policy = FailurePolicy::Report;
    ASSERT_TRUE(OpenDirectoryFile(into, path, "SL200", Shared));
  }
  void SetUp() override { InitRecordFiles(Shared); }
  void TearDown() override { CloseDirectory(Dir); }
  std::string Bytes() const { return MemoryFileBytes(kDirPath); }
};

// Every shape an entry can have in the tree and every place in the chain:
// the others keep their records and both orders, the record goes on the
// free chain as a zeroed free record.
TEST_F(EntryRemovalTest, TakesEachShapeOutOfTreeAndChain) {
  const struct {
    const char* Name;
    const char* Shape;
  } cases[] = {
      {"M.ZIP", "two children, successor two levels down with a right child"},
      {"D.ZIP", "two children, successor its own right child; the chain's head"},
      {"A.ZIP", "a leaf"},
      {"N.ZIP", "one child"},
      {"Q.ZIP", "a leaf at the chain's end"},
      {"T.ZIP", "two children, successor a leaf two levels down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + ": " + c.Shape);
    Open(TreeFixture(2));
    const Scanned before = ScanBytes(Bytes());
    ASSERT_EQ(ScanExitStatus(before.Report), 0) << before.Problems;
    const int32_t n = before.RecordOf.at(c.Name);
    FileEntry was;
    RemoveResult result = RemoveResult::Absent;
    ASSERT_EQ(Outcome::Done, RemoveFileEntry(Dir, n, c.Name, was, result));
    EXPECT_EQ(result, RemoveResult::Removed);
    EXPECT_EQ(EntryFileName(was), c.Name);

    const std::string after = Bytes();
    const Scanned s = ScanBytes(after);
    EXPECT_EQ(ScanExitStatus(s.Report), 0) << s.Problems;
    EXPECT_EQ(s.Tree, Without(before.Tree, c.Name));
    EXPECT_EQ(s.Chain, Without(before.Chain, c.Name));
    EXPECT_EQ(s.Report.Count, before.Report.Count - 1);
    for (const auto& [name, record] : s.RecordOf) EXPECT_EQ(record, before.RecordOf.at(name));
    EXPECT_EQ(s.Report.FreeHead, n);
    EXPECT_EQ(s.Report.FreeOnChain, before.Report.FreeOnChain + 1);
    const uint8_t* rec =
        ScanRecordBytes(reinterpret_cast<const uint8_t*>(after.data()), s.Report, n);
    EXPECT_EQ(rec[kStatusAt], kFreeStatus);
    EXPECT_EQ(GetI32(rec, 2), before.Report.FreeHead);
    EXPECT_TRUE(std::all_of(rec + 6, rec + kFileEntrySize, [](uint8_t b) { return b == 0; }));
    CloseDirectory(Dir);
  }
}

// Every entry of a random directory taken out in random order, down to an
// empty one: sound after each removal, the rest in both orders as before,
// and at the end no Root, no ChainHead, Count 0, every record free.
TEST_F(EntryRemovalTest, RemovesEveryEntryInTurnDownToAnEmptyDirectory) {
  std::mt19937 rng(11);
  FixtureDirectory d;
  d.Title = "SL200";
  d.FilePath = "FILES\\SL200\\";
  for (int i = 0; i < 60; ++i) {
    FixtureEntry e;
    e.FileName = "F" + std::to_string(1000 + (i * 37) % 60) + ".ZIP";
    e.Month = static_cast<uint8_t>(1 + rng() % 12);
    e.Day = static_cast<uint8_t>(1 + rng() % 28);
    d.Entries.push_back(e);
  }
  Open(d);
  Scanned s = ScanBytes(Bytes());
  std::vector<std::string> order = s.Tree;
  std::shuffle(order.begin(), order.end(), rng);
  for (const std::string& name : order) {
    SCOPED_TRACE(name);
    FileEntry was;
    int32_t n = 0;
    RemoveResult result = RemoveResult::Absent;
    ASSERT_EQ(Outcome::Done, RemoveFileEntryNamed(Dir, name, was, n, result));
    ASSERT_EQ(result, RemoveResult::Removed);
    const Scanned after = ScanBytes(Bytes());
    ASSERT_EQ(ScanExitStatus(after.Report), 0) << after.Problems;
    EXPECT_EQ(after.Tree, Without(s.Tree, name));
    EXPECT_EQ(after.Chain, Without(s.Chain, name));
    s = after;
  }
  EXPECT_EQ(s.Report.Root, 0);
  EXPECT_EQ(s.Report.ChainHead, 0);
  EXPECT_EQ(s.Report.Count, 0);
  EXPECT_EQ(s.Report.FreeOnChain, s.Report.Records);
}

TEST_F(EntryRemovalTest, NothingWrittenForAnEntryThatIsNotThere) {
  Open(TreeFixture());
  const std::string before = Bytes();
  const Scanned s = ScanBytes(before);
  FileEntry was;
  RemoveResult result = RemoveResult::Removed;
  // A record that holds another name (reused since it was listed), a name
  // that is not there, a record number beyond the file, a name in the
  // wrong case.
  ASSERT_EQ(Outcome::Done, RemoveFileEntry(Dir, s.RecordOf.at("M.ZIP"), "D.ZIP", was, result));
  EXPECT_EQ(result, RemoveResult::Absent);
  int32_t n = 7;
  ASSERT_EQ(Outcome::Done, RemoveFileEntryNamed(Dir, "X.ZIP", was, n, result));
  EXPECT_EQ(result, RemoveResult::Absent);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(Outcome::Done, RemoveFileEntry(Dir, 500, "M.ZIP", was, result));
  EXPECT_EQ(result, RemoveResult::Absent);
  ASSERT_EQ(Outcome::Done, RemoveFileEntryNamed(Dir, "m.zip", was, n, result));
  EXPECT_EQ(result, RemoveResult::Absent);
  EXPECT_EQ(Bytes(), before);

  ASSERT_EQ(Outcome::Done, RemoveFileEntryNamed(Dir, "P.ZIP", was, n, result));
  EXPECT_EQ(result, RemoveResult::Removed);
  EXPECT_EQ(n, s.RecordOf.at("P.ZIP"));
  // The freed record is taken by the next addition.
  FileEntry fresh;
  SetEntryFileName(fresh, "B.ZIP");
  SetEntryAddedDate(fresh, PackedDate{124, 6, 1});
  int32_t added = 0;
  ASSERT_EQ(AddFileEntry(Dir, fresh, added), Outcome::Added);
  EXPECT_EQ(added, n);
  EXPECT_EQ(ScanExitStatus(ScanBytes(Bytes()).Report), 0) << ScanBytes(Bytes()).Problems;
}

TEST_F(EntryRemovalTest, ListsAndMatchesInNameAndDateOrder) {
  Open(TreeFixture());
  std::vector<NumberedEntry> all, dated, matched;
  ASSERT_TRUE(ListFileEntries(Dir, all));
  ASSERT_TRUE(ListEntriesByDate(Dir, dated));
  const Scanned s = ScanBytes(Bytes());
  ASSERT_EQ(all.size(), s.Tree.size());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(EntryFileName(all[i].Entry), s.Tree[i]);
    EXPECT_EQ(all[i].Record, s.RecordOf.at(s.Tree[i]));
  }
  ASSERT_EQ(dated.size(), s.Chain.size());
  for (size_t i = 0; i < dated.size(); ++i) EXPECT_EQ(EntryFileName(dated[i].Entry), s.Chain[i]);
  const struct {
    const char* Pattern;
    std::vector<std::string> Names;
  } cases[] = {
      {"?.ZIP", s.Tree}, {"n.zip", {"N.ZIP"}}, {"[N].ZIP", {}}, {"*.ARJ", {}}, {"P*", {"P.ZIP"}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(FindMatchingEntries(Dir, c.Pattern, matched));
    std::vector<std::string> names;
    for (const NumberedEntry& e : matched) names.push_back(EntryFileName(e.Entry));
    EXPECT_EQ(names, c.Names) << c.Pattern;
  }
}

// The bytes of the file that differ between two images, as [first, last].
std::vector<std::pair<size_t, size_t>> ChangedRuns(const std::string& a, const std::string& b) {
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (!runs.empty() && runs.back().second + 1 == i) {
      runs.back().second = i;
    } else {
      runs.push_back({i, i});
    }
  }
  return runs;
}

TEST_F(EntryRemovalTest, ChangesOnlyTheFieldsAskedFor) {
  Open(TreeFixture());
  const std::string before = Bytes();
  const Scanned s = ScanBytes(before);
  const int32_t n = s.RecordOf.at("P.ZIP");
  const size_t at = static_cast<size_t>(s.Report.FirstRecordOffset) + (n - 1) * 256u;
  EntryChange change;
  change.SetSize = true;
  change.SizeBlocks = 0x0102;
  change.SetDescription = true;
  change.DescLine1 = "about P.ZIP";  // as it was
  change.DescLine2 = "a new second line";
  change.DescLine3 = "";
  FileEntry now;
  ChangeResult result = ChangeResult::Absent;
  ASSERT_EQ(Outcome::Done, ChangeFileEntry(Dir, n, "P.ZIP", change, now, result));
  EXPECT_EQ(result, ChangeResult::Changed);
  EXPECT_EQ(EntrySizeBlocks(now), 0x0102);
  EXPECT_EQ(EntryDescLine2(now), "a new second line");
  const std::string after = Bytes();
  for (const auto& [first, last] : ChangedRuns(before, after)) {
    ASSERT_GE(first, at);
    const size_t from = first - at, to = last - at;
    const bool inSize = from >= kEntrySizeBlocksAt && to < kEntrySizeBlocksAt + 4u;
    const bool inLine2 = from >= kEntryDescLine2At && to <= kEntryDescLine2At + 60u;
    EXPECT_TRUE(inSize || inLine2) << "bytes " << from << "-" << to << " of the record changed";
  }
  EXPECT_EQ(ScanBytes(after).Chain, s.Chain);
  ASSERT_EQ(Outcome::Done, ChangeFileEntry(Dir, n, "P.ZIP", change, now, result));
  EXPECT_EQ(result, ChangeResult::Unchanged);
  EXPECT_EQ(Bytes(), after);
  ASSERT_EQ(Outcome::Done, ChangeFileEntry(Dir, n, "Q.ZIP", change, now, result));
  EXPECT_EQ(result, ChangeResult::Absent);
}

// A new date puts the entry where an insertion of that date goes: before
// the entries of its day and after the newer ones.
TEST_F(EntryRemovalTest, NewDateMovesEntryToTheHeadOfItsDay) {
  const struct {
    const char* Name;
    uint8_t Day;
    std::vector<std::string> Chain;
  } cases[] = {
      {"Q.ZIP",
       30,
       {"Q.ZIP", "D.ZIP", "W.ZIP", "F.ZIP", "M.ZIP", "P.ZIP", "A.ZIP", "O.ZIP", "N.ZIP", "T.ZIP"}},
      {"D.ZIP",
       9,
       {"W.ZIP", "F.ZIP", "M.ZIP", "P.ZIP", "A.ZIP", "D.ZIP", "O.ZIP", "N.ZIP", "T.ZIP", "Q.ZIP"}},
      {"M.ZIP",
       21,
       {"D.ZIP", "W.ZIP", "M.ZIP", "F.ZIP", "P.ZIP", "A.ZIP", "O.ZIP", "N.ZIP", "T.ZIP", "Q.ZIP"}},
      {"A.ZIP",
       1,
       {"D.ZIP", "W.ZIP", "F.ZIP", "M.ZIP", "P.ZIP", "O.ZIP", "N.ZIP", "T.ZIP", "A.ZIP", "Q.ZIP"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Open(TreeFixture());
    const Scanned s = ScanBytes(Bytes());
    EntryChange change;
    change.SetDate = true;
    change.AddedDate = PackedDate{124, 5, c.Day};
    FileEntry now;
    ChangeResult result = ChangeResult::Absent;
    ASSERT_EQ(Outcome::Done,
              ChangeFileEntry(Dir, s.RecordOf.at(c.Name), c.Name, change, now, result));
    EXPECT_EQ(result, ChangeResult::Changed);
    const Scanned after = ScanBytes(Bytes());
    EXPECT_EQ(ScanExitStatus(after.Report), 0) << after.Problems;
    EXPECT_EQ(after.Chain, c.Chain);
    EXPECT_EQ(after.Tree, s.Tree);
    CloseDirectory(Dir);
  }
}

// --- power cuts and kills ------------------------------------------------------

struct CrashCase {
  const char* What;
  // The work on the open directories (the second one for a move).
  void (*Work)(DirectoryFile& dir, DirectoryFile& other);
  std::string Gone;          // the entry the work takes out of kDirPath ("" none)
  std::string Moved;         // the entry the work adds to kOtherPath ("" none)
  std::string Changed = "";  // the entry whose date changes: in the tree, maybe off the chain
};

void RemoveNamed(DirectoryFile& dir, const char* name) {
  FileEntry was;
  int32_t n = 0;
  RemoveResult result = RemoveResult::Absent;
  ASSERT_EQ(Outcome::Done, RemoveFileEntryNamed(dir, name, was, n, result));
  ASSERT_EQ(result, RemoveResult::Removed);
}

void MoveNamed(DirectoryFile& from, DirectoryFile& to, const char* name) {
  FileEntry entry;
  int32_t n = 0;
  ASSERT_TRUE(FindFileEntry(from, name, entry, n));
  ASSERT_NE(n, 0);
  int32_t added = 0;
  ASSERT_EQ(AddFileEntry(to, entry, added), Outcome::Added);
  // On disk in the target before the source lets go of it.
  CommitRecordFile(to.Records);
  RemoveNamed(from, name);
}

// A new date in 2024 (and a new first description line when given).
void RedateNamed(DirectoryFile& dir, const char* name, uint8_t month, uint8_t day,
                 const char* line1) {
  FileEntry e;
  int32_t n = 0;
  ASSERT_TRUE(FindFileEntry(dir, name, e, n));
  EntryChange change;
  change.SetDate = true;
  change.AddedDate = PackedDate{124, month, day};
  if (line1 != nullptr) {
    change.SetDescription = true;
    change.DescLine1 = line1;
    change.DescLine2 = EntryDescLine2(e);
    change.DescLine3 = EntryDescLine3(e);
  }
  ChangeResult result = ChangeResult::Absent;
  ASSERT_EQ(Outcome::Done, ChangeFileEntry(dir, n, name, change, e, result));
  ASSERT_EQ(result, ChangeResult::Changed);
}

const CrashCase kCrashCases[] = {
    {"removal, successor two levels down",
     [](DirectoryFile& d, DirectoryFile&) { RemoveNamed(d, "M.ZIP"); }, "M.ZIP", ""},
    {"removal, successor the right child",
     [](DirectoryFile& d, DirectoryFile&) { RemoveNamed(d, "D.ZIP"); }, "D.ZIP", ""},
    {"removal of a one-child entry",
     [](DirectoryFile& d, DirectoryFile&) { RemoveNamed(d, "N.ZIP"); }, "N.ZIP", ""},
    {"change of date to the chain's head, and of description",
     [](DirectoryFile& d, DirectoryFile&) { RedateNamed(d, "T.ZIP", 6, 1, "sent again"); }, "", "",
     "T.ZIP"},
    {"change of date into the middle",
     [](DirectoryFile& d, DirectoryFile&) { RedateNamed(d, "D.ZIP", 5, 10, nullptr); }, "", "",
     "D.ZIP"},
    {"move of an entry with two children",
     [](DirectoryFile& d, DirectoryFile& o) { MoveNamed(d, o, "M.ZIP"); }, "M.ZIP", "M.ZIP"},
};

// Names in the tree and in the chain of a rebuilt directory file.
struct Held {
  std::multiset<std::string> Tree, Chain;
};
Held HeldIn(const std::string& bytes, const ScanReport& r) {
  Held h;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (int32_t n : r.NameOrder)
    h.Tree.insert(GetPString(ScanRecordBytes(data, r, n), kEntryFileNameAt, kEntryFileNameMax));
  for (int32_t n : r.DateOrder)
    h.Chain.insert(GetPString(ScanRecordBytes(data, r, n), kEntryFileNameAt, kEntryFileNameMax));
  return h;
}

// Every moment of the work and every page subset the crash host draws:
// each directory sound or holding only listed leftovers, every entry but
// the one taken out still in the tree and the chain (and a moved one in at
// least one of the two directories), and repair mending it all, step by
// step without loss.
TEST_F(EntryRemovalTest, EveryCutLeavesSoundOrListedLeftoversThatRepairMends) {
  std::set<std::string> leftoversSeen;
  for (const CrashCase& c : kCrashCases) {
    SCOPED_TRACE(c.What);
    ClearMemoryHost();
    const FixtureDirectory fixture = TreeFixture(0, 16);
    DirectoryFile other;
    FixtureDirectory empty = TreeFixture();  // the target of a move: D.ZIP and T.ZIP
    empty.Entries.resize(3);
    empty.Entries.erase(empty.Entries.begin());
    std::set<std::string> all, kept;
    for (const FixtureEntry& e : fixture.Entries) all.insert(e.FileName);
    for (const FixtureEntry& e : empty.Entries) kept.insert(e.FileName);

    InstallCrashHost();  // both files followed from their opening
    Open(fixture);
    Open(empty, kOtherPath, &other);
    c.Work(Dir, other);
    const CrashRecording rec = RemoveCrashHost();
    CloseDirectory(Dir);
    CloseDirectory(other);

    std::mt19937 rng(7);
    int states = 0;
    ForEachCrashMoment(rec, [&](const CrashMoment& m) {
      for (const CrashPick& pick : CrashPicks(m, rng, 6)) {
        const CrashState state = RebuildCrashState(m, pick);
        const std::string where = m.What + " (" + pick.What + ")";
        bool heldMoved = c.Moved.empty();
        for (const auto& [path, bytes] : state) {
          ASSERT_TRUE(bytes.has_value()) << where;
          const bool source = MemoryPathKey(path) == MemoryPathKey(kDirPath);
          ScanReport r;
          ScanDirectory(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), r);
          const Scanned s = ScanBytes(*bytes);
          ++states;
          ASSERT_TRUE(ScanExitStatus(r) == 0 || ScanExitStatus(r) == 3)
              << where << " in " << path << "\n"
              << s.Problems;
          for (const ScanProblem& p : r.Problems) leftoversSeen.insert(p.Kind);
          const Held held = HeldIn(*bytes, r);
          for (const std::string& name : source ? all : kept) {
            if (source && name == c.Gone) continue;
            // Twice while a successor moves (removal-copy), never missing.
            EXPECT_GE(held.Tree.count(name), 1u) << where << ": " << name << "\n" << s.Problems;
            if (name != c.Changed) {
              EXPECT_EQ(held.Chain.count(name), 1u) << where << ": " << name << " off the chain\n"
                                                    << s.Problems;
            }
          }
          if (!c.Moved.empty() && held.Tree.count(c.Moved) != 0) heldMoved = true;

          RepairPlan plan;
          PlanRepair(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), r, plan);
          std::vector<uint8_t> image;
          std::string why;
          const std::vector<uint8_t> v(bytes->begin(), bytes->end());
          ASSERT_TRUE(PlannedRepairChecksOut(v, r, plan, true, image, &why))
              << where << " in " << path << ": " << why << "\n"
              << s.Problems;
          ScanReport mended;
          ScanDirectory(image.data(), image.size(), mended);
          const Held after = HeldIn(std::string(image.begin(), image.end()), mended);
          for (const std::string& name : source ? all : kept) {
            if (source && name == c.Gone) continue;
            EXPECT_EQ(after.Tree.count(name), 1u) << where << ": " << name;
            EXPECT_EQ(after.Chain.count(name), 1u) << where << ": " << name;
          }
        }
        EXPECT_TRUE(heldMoved) << where << ": the moved entry in neither directory";
        if (HasFailure()) return;
      }
    });
    EXPECT_GT(states, 20);
  }
  // The patterns the write orders leave, all met.
  for (const char* kind : {"removal-shared-branch", "removal-copy", "removal-successor-out",
                           "not-in-chain", "unlinked-record", "free-orphan", "count-ahead"}) {
    EXPECT_EQ(leftoversSeen.count(kind), 1u) << kind;
  }
}

// A write that fails for good at any step of a removal: the failure is
// reported back, and what is on file is what a kill there leaves, with no
// other entry lost.
TEST_F(EntryRemovalTest, AFailedWriteAtAnyStepLosesNoOtherEntry) {
  for (const char* name : {"M.ZIP", "D.ZIP", "N.ZIP"}) {
    for (int call = 1;; ++call) {
      SCOPED_TRACE(std::string(name) + ", write " + std::to_string(call) + " fails");
      ClearMemoryHost();
      Open(TreeFixture());
      const Scanned before = ScanBytes(Bytes());
      InstallFaults(FaultPlan{{FailCalls(HostOp::WriteAt, kDosWriteFault, call, kForever)}});
      FileEntry was;
      int32_t n = 0;
      RemoveResult result = RemoveResult::Absent;
      const bool done = RemoveFileEntryNamed(Dir, name, was, n, result) == Outcome::Done;
      const int writes = CallCount(HostOp::WriteAt);
      RemoveFaults();
      const FileFailure failure = Dir.Records.File.Failure;
      CloseDirectory(Dir);
      if (done) {
        EXPECT_EQ(result, RemoveResult::Removed);
        EXPECT_LT(writes, call);
        break;
      }
      EXPECT_TRUE(failure.Failed);
      EXPECT_EQ(failure.Op, FileOp::Write);
      EXPECT_TRUE(failure.Stops);
      const Scanned s = ScanBytes(Bytes());
      ASSERT_TRUE(ScanExitStatus(s.Report) == 0 || ScanExitStatus(s.Report) == 3) << s.Problems;
      for (const std::string& other : Without(before.Tree, name)) {
        // Twice while the successor moves (removal-copy), never missing.
        EXPECT_GE(std::count(s.Tree.begin(), s.Tree.end(), other), 1) << other;
        EXPECT_EQ(std::count(s.Chain.begin(), s.Chain.end(), other), 1) << other;
      }
      ASSERT_LT(call, 40) << "the removal never got through";
    }
  }
}

}  // namespace
