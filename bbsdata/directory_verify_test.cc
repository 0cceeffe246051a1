// The verifier's verdict on sound, damaged and interrupted directories:
// every kind of damage and of leftover, and real cut insertions.
#include "bbsdata/directory_verify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/multitasker.h"
#include "testing/bbs_fixture.h"
#include "testing/directory_bytes.h"
#include "testing/directory_probe.h"
#include "testing/fault_host.h"
#include "testing/scan_fixture.h"
#include "testing/test_support.h"

namespace {

using namespace directory_bytes;

// Offsets into the raw file bytes. Records start at 268 and take 256 bytes each; the index header
// at 12 holds Root, then ChainHead at 16 and Count at 20. The tests patch these places directly,
// so a change of the stored layout must be repeated here and in the bare numbers below.
constexpr int64_t kFirst = 268;
constexpr int64_t kCountPos = 12 + 8;
constexpr int64_t kChainHeadPos = 12 + 4;

// Grows the file by one record, numbered one past the last: 11 on the small fixture. Bytes other
// than the status keep the 0x5a fill, so a caller that wants a believable free record must also
// write its reserved byte and its NextFree.
void AppendRecord(std::string& f, uint8_t status) {
  std::string r(256, '\x5a');
  r[0] = static_cast<char>(status);
  f += r;
}

// Pins the fixture that the tables below patch by number: entries in records 1 to 6, the free ones
// in 7 to 10. The two orders differ, so a walk that followed the wrong links would show up here.
TEST(CheckScan, SmallFixtureIsCleanAndWalkedInBothOrders) {
  const ScanReport r = Scan(SmallDirectory());
  ASSERT_TRUE(r.Readable);
  EXPECT_EQ(ScanExitStatus(r), 0) << Dump(r);
  EXPECT_EQ(r.Records, 10);
  EXPECT_EQ(r.NameOrder, (std::vector<int32_t>{4, 2, 5, 1, 3, 6}));
  EXPECT_EQ(r.DateOrder, (std::vector<int32_t>{3, 5, 6, 1, 2, 4}));
  EXPECT_EQ(r.FreeOnChain, 4);
  EXPECT_EQ(r.Title, "Small one");
  EXPECT_EQ(r.FilePath, "C:\\FILES\\");
}

// Two ways of holding no entries: no records at all, and 16 records that are all on the free
// chain. Both must give exit status 0.
TEST(CheckScan, EmptyAndEntrylessDirectoriesAreClean) {
  FixtureDirectory none;
  none.FillUnused = true;
  const ScanReport empty = Scan(MakeDirectoryBytes(none));
  EXPECT_EQ(ScanExitStatus(empty), 0) << Dump(empty);
  EXPECT_EQ(empty.Records, 0);
  none.FreeRecords = 16;
  const ScanReport freeOnly = Scan(MakeDirectoryBytes(none));
  EXPECT_EQ(ScanExitStatus(freeOnly), 0) << Dump(freeOnly);
  EXPECT_EQ(freeOnly.FreeOnChain, 16);
}

// One way to spoil a fresh copy of the small fixture in place. Kind has to be among the damage
// reported, but other kinds may come with it, since one bad link can break several rules.
struct Breakage {
  const char* What;
  void (*Break)(std::string& f);
  const char* Kind;  // a damage kind that must be reported
};

// The rows rely on the fixture's numbers. Record 1 is the root, record 6 has the last name, the
// date chain runs 3, 5, 6, 1, 2, 4 and the free chain 7, 8, 9, 10. Within an entry, Left is at 1,
// Right at 5, ChainPrev at 9 and ChainNext at 13; a free record keeps NextFree at 2. Status 0
// means in use and 255 free.
const Breakage kDamage[] = {
    {"cycle in the name tree", [](std::string& f) { Put32(f, At(6, 1), 1); }, "tree-cycle"},
    {"record linked twice in the tree", [](std::string& f) { Put32(f, At(6, 1), 2); },
     "tree-shared"},
    {"name out of order", [](std::string& f) { SetName(f, 5, "ZEBRA.ZIP"); }, "tree-order"},
    {"name twice in the tree", [](std::string& f) { SetName(f, 5, "BETA.ZIP"); }, "tree-order"},
    {"tree link outside the file", [](std::string& f) { Put32(f, At(6, 5), 99); },
     "tree-link-outside"},
    {"negative Root", [](std::string& f) { Put32(f, 12, -3); }, "tree-link-outside"},
    {"free record in the tree", [](std::string& f) { f[static_cast<size_t>(At(6, 0))] = '\xff'; },
     "tree-free-record"},
    {"Count too high", [](std::string& f) { Put32(f, kCountPos, 7); }, "count-high"},
    {"Count low without a cut insertion", [](std::string& f) { Put32(f, kCountPos, 5); },
     "count-low"},
    {"cycle in the date chain", [](std::string& f) { Put32(f, At(4, 13), 3); }, "chain-cycle"},
    {"chain link to a free record", [](std::string& f) { Put32(f, At(4, 13), 8); },
     "chain-stranger"},
    {"chain link outside the file", [](std::string& f) { Put32(f, At(4, 13), 50); },
     "chain-link-outside"},
    {"ChainPrev naming an older record", [](std::string& f) { Put32(f, At(5, 9), 2); },
     "chain-prev"},
    {"head with a ChainPrev", [](std::string& f) { Put32(f, At(3, 9), 4); }, "chain-prev"},
    {"chain not newest first", [](std::string& f) { f[static_cast<size_t>(At(6, 206))] = 16; },
     "chain-order"},
    {"chain cut in the middle", [](std::string& f) { Put32(f, At(6, 13), 0); }, "chain-cut"},
    {"cycle in the free chain", [](std::string& f) { Put32(f, At(10, 2), 7); }, "free-cycle"},
    {"free chain into an entry", [](std::string& f) { Put32(f, At(8, 2), 5); }, "free-linked"},
    {"free chain link outside the file", [](std::string& f) { Put32(f, 8, 99); },
     "free-link-outside"},
    {"FreeHead on a record of unknown Status",
     [](std::string& f) { f[static_cast<size_t>(At(7, 0))] = 5; }, "free-in-use"},
    {"free chain through a record in use",
     [](std::string& f) {
       // The new record is number 11 with Status 0, and record 10, the end of the free chain, is
       // made to name it. The link is within the file, so the record's status is what is wrong.
       AppendRecord(f, 0);
       Put32(f, At(10, 2), 11);
     },
     "free-in-use"},
    {"record of unknown Status linked nowhere", [](std::string& f) { AppendRecord(f, 7); },
     "stray-record"},
    {"truncated file", [](std::string& f) { f.resize(f.size() - 100); }, "truncated"},
    {"truncated before its first record",
     [](std::string& f) {
       // The file ends at 268 while its header puts the first record at 300, so it is 32 bytes
       // short before any record begins.
       f.resize(kFirst);
       Put32(f, 4, 300);
     },
     "truncated"},
    {"RecordSize not 256",
     [](std::string& f) {
       // RecordSize is two bytes, low byte first: 128 and 0 read as 128 instead of 256.
       f[2] = static_cast<char>(128);
       f[3] = 0;
     },
     "header"},
    {"FirstRecordOffset over the header", [](std::string& f) { Put32(f, 4, 200); }, "header"},
    {"FilePath cut by a NUL",
     [](std::string& f) {
       const std::string path("\x05C:\\X\0Y", 6);
       f.replace(kDirectoryHeaderPosition + kDirFilePathAt, path.size(), path);
     },
     "header-path"},
    {"Count two above with one unlinked record",
     [](std::string& f) {
       // The tree holds six entries and one written record is linked nowhere. That record could
       // explain a Count of 7, which the leftover table expects as count-ahead, but not a Count of
       // 8.
       TakeFreeAndWrite(f, "NEW.ZIP", 3, 30);
       Put32(f, kCountPos, 8);
     },
     "count-high"},
    {"ChainPrev naming an entry off the chain that leads elsewhere",
     [](std::string& f) {
       // Near twin of the leftover in which the older neighbour was linked back first. There the
       // new entry's ChainNext is 1, which explains why record 1's ChainPrev names it. Here
       // ChainNext is 2, a state no insertion between 6 and 1 passes through, so it has to count
       // as damage.
       const int32_t n = TakeFreeAndWrite(f, "ZZTOP.ZIP", 3, 11);
       Put32(f, At(6, 5), n);
       Put32(f, kCountPos, 7);
       Put32(f, At(n, 9), 6);
       Put32(f, At(n, 13), 2);  // not record 1, whose ChainPrev names it
       Put32(f, At(1, 9), n);
     },
     "chain-prev"},
};

// Each row starts from a new fixture, so damage does not carry over from one to the next. Exit
// status 1 stands for damage.
TEST(CheckScan, FindsEachKindOfDamage) {
  for (const Breakage& b : kDamage) {
    std::string f = SmallDirectory();
    b.Break(f);
    const ScanReport r = Scan(f);
    EXPECT_EQ(ScanExitStatus(r), 1) << b.What << "\n" << Dump(r);
    EXPECT_EQ(Kinds(r, ProblemClass::Damage).count(b.Kind), 1u) << b.What << "\n" << Dump(r);
    for (const ScanProblem& p : r.Problems) {
      // A message has to stay on one line, because problems are reported as lines.
      EXPECT_EQ(p.Message.find('\n'), std::string::npos) << p.Message;
    }
  }
}

TEST(CheckScan, ProblemLinesNameTheRecords) {
  std::string f = SmallDirectory();
  // Record 6 is reached from the root, so this link closes a loop. It must give one problem,
  // naming the record that holds the link first and its target second.
  Put32(f, At(6, 1), 1);  // ZULU's Left back to the root
  const ScanReport r = Scan(f);
  ASSERT_EQ(r.DamageCount, 1) << Dump(r);
  EXPECT_EQ(r.Problems[0].Records, (std::vector<int32_t>{6, 1}));
  EXPECT_NE(r.Problems[0].Message.find("record 6's Left leads back to record 1"), std::string::npos)
      << r.Problems[0].Message;
  // Everything is still walked once: the tree and chain are whole otherwise.
  EXPECT_EQ(r.NameOrder.size(), 6u);
  EXPECT_EQ(r.DateOrder.size(), 6u);
}

// A state that a stopped insertion can leave behind, built by hand on the small fixture. Unlike
// Breakage, the reported kinds must match exactly, so an extra leftover fails the row too.
struct Interruption {
  const char* What;
  void (*Make)(std::string& f);
  std::set<std::string> Kinds;  // exactly these leftovers, no damage
};

const Interruption kLeftovers[] = {
    {"growth cut before the header named its run",
     [](std::string& f) {
       // Sixteen free records, 11 to 26, are chained among themselves: 11 names 12, and so on
       // until 26 names 0. FreeHead still names 7, so the run cannot be reached from the header.
       for (int i = 0; i < 16; ++i) {
         AppendRecord(f, 255);
         Put32(f, At(11 + i, 2), i < 15 ? 12 + i : 0);
         f[static_cast<size_t>(At(11 + i, 1))] = 0;
       }
     },
     {"free-orphan"}},
    {"allocation cut after stamping its record",
     [](std::string& f) { f[static_cast<size_t>(At(7, 0))] = 0; },
     {"freehead-taken"}},
    {"allocation cut after moving FreeHead",
     [](std::string& f) {
       // Record 7 is in use and FreeHead, at offset 8, has moved on to record 8. Nothing names
       // record 7 any more, while the rest of the free chain is whole.
       f[static_cast<size_t>(At(7, 0))] = 0;
       Put32(f, 8, 8);
     },
     {"unlinked-record"}},
    {"entry written, never linked",
     [](std::string& f) { TakeFreeAndWrite(f, "NEW.ZIP", 3, 30); },
     {"unlinked-record"}},
    {"linked by name, not counted, not in the chain",
     [](std::string& f) {
       // ZZTOP sorts after record 6's name, the last in the tree, so hanging it on 6's Right keeps
       // the name order. The tree now holds seven entries while Count still says 6.
       const int32_t n = TakeFreeAndWrite(f, "ZZTOP.ZIP", 3, 30);
       Put32(f, At(6, 5), n);
     },
     {"not-in-chain", "count-low"}},
    {"counted, not in the chain",
     [](std::string& f) {
       const int32_t n = TakeFreeAndWrite(f, "ZZTOP.ZIP", 3, 11);
       Put32(f, At(6, 5), n);
       Put32(f, kCountPos, 7);
       Put32(f, At(n, 9), 6);  // its own chain links written: 6 and 1
       Put32(f, At(n, 13), 1);
     },
     {"not-in-chain"}},
    {"older neighbour not yet pointed at the new entry",
     [](std::string& f) {
       // Followed by ChainNext, the chain is already complete: 3, 5, 6, n, 1, 2, 4. The one link
       // behind is record 1's ChainPrev, which an insertion writes last.
       const int32_t n = TakeFreeAndWrite(f, "ZZTOP.ZIP", 3, 11);
       Put32(f, At(6, 5), n);
       Put32(f, kCountPos, 7);
       Put32(f, At(n, 9), 6);
       Put32(f, At(n, 13), 1);
       Put32(f, At(6, 13), n);  // record 1's ChainPrev still names 6
     },
     {"stale-chain-prev"}},
    {"new head, old head not pointed at it",
     [](std::string& f) {
       // The same gap at the head of the chain: ChainHead names n and n names 3, but record 3
       // still has the ChainPrev of 0 that belongs to a head.
       const int32_t n = TakeFreeAndWrite(f, "ZZTOP.ZIP", 3, 25);
       Put32(f, At(6, 5), n);
       Put32(f, kCountPos, 7);
       Put32(f, At(n, 13), 3);
       Put32(f, kChainHeadPos, n);  // record 3's ChainPrev still 0
     },
     {"stale-chain-prev"}},
    // A power cut keeps any of the writes made since the last commit.
    {"power cut: counted, the link under its parent lost",
     [](std::string& f) {
       // The new record is on disk but no parent names it, so the tree has six entries against a
       // Count of 7. The one unlinked record accounts for the difference, which keeps this a
       // leftover rather than count-high.
       TakeFreeAndWrite(f, "ZZTOP.ZIP", 3, 11);
       Put32(f, kCountPos, 7);
     },
     {"unlinked-record", "count-ahead"}},
    {"power cut: the older neighbour linked back, the newer one's link lost",
     [](std::string& f) {
       // Writes that reached the disk out of order: record 1 names n as its newer neighbour
       // although the chain still goes straight from 6 to 1. It is accepted because n's own
       // ChainNext names 1.
       const int32_t n = TakeFreeAndWrite(f, "ZZTOP.ZIP", 3, 11);
       Put32(f, At(6, 5), n);
       Put32(f, kCountPos, 7);
       Put32(f, At(n, 9), 6);
       Put32(f, At(n, 13), 1);
       Put32(f, At(1, 9), n);  // record 6's ChainNext still names 1
     },
     {"not-in-chain", "chain-prev-ahead"}},
    {"power cut: the old head linked back, ChainHead lost",
     [](std::string& f) {
       const int32_t n = TakeFreeAndWrite(f, "ZZTOP.ZIP", 3, 25);
       Put32(f, At(6, 5), n);
       Put32(f, kCountPos, 7);
       Put32(f, At(n, 13), 3);
       Put32(f, At(3, 9), n);  // ChainHead still names 3
     },
     {"not-in-chain", "chain-prev-ahead"}},
};

// Exit status 3 stands for leftovers without damage. The kinds are compared as sets, so a missing
// kind and a surplus one both fail.
TEST(CheckScan, ClassesEachLeftoverOfAnInterruptedInsertion) {
  for (const Interruption& l : kLeftovers) {
    std::string f = SmallDirectory();
    l.Make(f);
    const ScanReport r = Scan(f);
    EXPECT_EQ(ScanExitStatus(r), 3) << l.What << "\n" << Dump(r);
    EXPECT_EQ(Kinds(r, ProblemClass::Leftover), l.Kinds) << l.What << "\n" << Dump(r);
    EXPECT_TRUE(Kinds(r, ProblemClass::Damage).empty()) << l.What << "\n" << Dump(r);
  }
}

// Damage decides the exit status, 1 over 3, but must not hide the leftover: both lists are still
// filled. The two faults sit in separate chains, so neither causes the other.
TEST(CheckScan, LeftoverPlusDamageIsDamage) {
  std::string f = SmallDirectory();
  f[static_cast<size_t>(At(7, 0))] = 0;  // freehead-taken
  Put32(f, At(4, 13), 3);                // chain cycle
  const ScanReport r = Scan(f);
  EXPECT_EQ(ScanExitStatus(r), 1) << Dump(r);
  EXPECT_EQ(Kinds(r, ProblemClass::Leftover), (std::set<std::string>{"freehead-taken"}));
  EXPECT_EQ(Kinds(r, ProblemClass::Damage), (std::set<std::string>{"chain-cycle"}));
}

TEST(CheckScan, ShorterThanItsHeadersIsUnreadable) {
  std::string f = SmallDirectory();
  // One byte less than the 268 that precede the first record. Such a file gets exit status 2 and
  // an error text instead of a list of problems, and so does an empty one.
  f.resize(267);
  const ScanReport r = Scan(f);
  EXPECT_FALSE(r.Readable);
  EXPECT_EQ(ScanExitStatus(r), 2);
  EXPECT_FALSE(r.Error.empty());
  EXPECT_EQ(ScanExitStatus(Scan(std::string())), 2);
}

// Every prefix of a damaged file and a file of links pointing everywhere:
// the scan ends, within bounds (ASan), whatever the bytes say.
TEST(CheckScan, SurvivesArbitraryLinks) {
  std::string f = SmallDirectory();
  Put32(f, At(6, 1), 1);
  Put32(f, At(4, 13), 3);
  Put32(f, At(10, 2), 7);
  // 37 shares no factor with the record size of 256, so the cuts land at shifting offsets within
  // records and not just on their borders.
  for (size_t cut = 0; cut <= f.size(); cut += 37) Scan(f.substr(0, cut));
  std::string wild = SmallDirectory();
  // A fixed seed makes the wild links the same in each run, so a failure can be repeated.
  uint32_t seed = 12345;
  for (int32_t n = 1; n <= 10; ++n) {
    for (int field : {1, 5, 9, 13}) {
      seed = seed * 1103515245u + 12345u;
      // The values run from -1 to 11: a negative link, 0 for none, the ten real records and one
      // past the end. On the free records, the writes at 1 and 5 overlap NextFree, so the free
      // chain is scrambled as well.
      Put32(wild, At(n, field), static_cast<int32_t>(seed % 13) - 1);
    }
  }
  const ScanReport r = Scan(wild);
  // More than ten would mean that some record had been walked twice.
  EXPECT_LE(r.NameOrder.size(), 10u);
  EXPECT_LE(r.DateOrder.size(), 10u);
}

// --- directories written by the program ---------------------------------------------

FileEntry NewEntry(const std::string& name, uint8_t year, uint8_t month, uint8_t day) {
  FileEntry e;
  SetEntryFileName(e, name);
  SetEntryDescLine1(e, "about " + name);
  SetEntrySizeBlocks(e, 12);
  // The stored year counts from 1900, so 124 is 2024.
  SetEntryAddedDate(e, PackedDate{year, month, day});
  return e;
}

// Name and date of an entry to add. The year is left to the code that adds it, so dates in one
// directory are ordered by month and day.
struct Planned {
  std::string Name;
  uint8_t Month, Day;
};

// A new directory file holding `entries`, added through AddFileEntry.
void BuildWithProgram(const std::string& path, const std::vector<Planned>& entries) {
  // The work runs in a child process whose exit code tells which step failed: 51 for creating the
  // file, 52 for an entry that was not added. The directory is handed back through the file at
  // `path`.
  ChildRun run = RunInChild([&] {
    DirectoryHeader h;
    for (int i = 0; i < kDirectoryHeaderSize; ++i) h.Bytes[i] = FillByte(i);
    SetDirTitle(h, "Built by the program");
    SetDirFilePath(h, "C:\\FILES\\");  // the fill's bytes would be refused there
    if (CreateDirectoryFile(path, h) != 0) _exit(51);
    DirectoryFile dir = OpenTestDirectory(path);
    for (const Planned& p : entries) {
      FileEntry e = NewEntry(p.Name, 124, p.Month, p.Day);
      int32_t n = 0;
      if (AddFileEntry(dir, e, n) != Outcome::Added) _exit(52);
    }
    CloseDirectory(dir);
  });
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
}

// Repeatable pseudo-random entries: the same count gives the same list, and a shorter list is the
// start of a longer one. Days stay within 1 to 28, so they exist in any month. The names must come
// out distinct, as the callers insist on Outcome::Added for each of them.
std::vector<Planned> Spread(int count) {
  std::vector<Planned> out;
  uint32_t seed = 7;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    char name[16];
    std::snprintf(name, sizeof name, "F%05u.ZIP", (seed >> 8) % 100000);
    out.push_back({name, static_cast<uint8_t>(1 + (seed >> 4) % 12),
                   static_cast<uint8_t>(1 + (seed >> 12) % 28)});
  }
  return out;
}

TEST(CheckScan, DirectoriesBuiltByTheProgramAreClean) {
  TempDir t;
  const std::string path = t / "BUILT.SL2";
  std::vector<Planned> entries = Spread(40);  // grows the file three times
  BuildWithProgram(path, entries);
  const ScanReport r = Scan(ReadFileBytes(path));
  EXPECT_EQ(ScanExitStatus(r), 0) << Dump(r);
  EXPECT_EQ(r.NameOrder.size(), 40u);
  // The file grows by 16 records at a time: three growths give 48, and 40 entries leave 8 on the
  // free chain.
  EXPECT_EQ(r.Records, 48);
  EXPECT_EQ(r.FreeOnChain, 8);
  EXPECT_EQ(r.Count, 40);
}

// Checks the directory that the tool itself creates, first as it comes from init and again after
// 20 insertions, so a header written by init has to suit AddFileEntry too.
TEST(CheckScan, InitThenAddFileEntryIsClean) {
  TempDir t;
  ChildRun init = RunProgram({ToolBinary(), "init", t.Path, "--dir", "SL200"});
  ASSERT_EQ(init.ExitCode, 0) << init.Output;
  const std::string path = t.Path + "/DATA/SL200.SL2";
  const ScanReport fresh = Scan(ReadFileBytes(path));
  EXPECT_EQ(ScanExitStatus(fresh), 0) << Dump(fresh);
  ChildRun add = RunInChild([&] {
    DirectoryFile dir = OpenTestDirectory(path);
    for (const Planned& p : Spread(20)) {
      FileEntry e = NewEntry(p.Name, 123, p.Month, p.Day);
      int32_t n = 0;
      if (AddFileEntry(dir, e, n) != Outcome::Added) _exit(52);
    }
  });
  ASSERT_EQ(add.ExitCode, 0) << add.Output;
  const ScanReport r = Scan(ReadFileBytes(path));
  EXPECT_EQ(ScanExitStatus(r), 0) << Dump(r);
  EXPECT_EQ(r.NameOrder.size(), 20u);
}

// --- real interrupted runs ------------------------------------------------------------

struct CutScenario {
  // AfterWrite holds one set more than the insertion makes writes. Index 0 is the state before the
  // first write, which the test checks separately.
  const char* What;
  std::vector<Planned> Before;  // entries already in the directory
  Planned Added;                // the insertion that is cut
  // Leftover kinds after a stop right after write N (index N); the last
  // index is the complete insertion.
  std::vector<std::set<std::string>> AfterWrite;
};

// Gives days 2, 4, 6 and so on, which leaves the odd days free for an insertion between two
// neighbours. Count may be at most 15, or the days pass 30, and must not be a multiple of 7, or
// names repeat. For 15 the names run E00, E07, E14, E06 and so on, each number once.
std::vector<Planned> EvenDays(int count) {
  std::vector<Planned> out;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "E%02d.ZIP", (i * 7) % count);  // a bushy tree
    out.push_back({name, 3, static_cast<uint8_t>(2 * (i + 1))});
  }
  return out;
}

// No leftovers expected; the test also takes an empty set to mean exit status 0 instead of 3.
const std::set<std::string> kClean;

// The expected sets follow the order of AddFileEntry's writes, so a change of that order must be
// carried over here. The third list is the second with two sets added at indexes 3 and 4, for the
// growth: its new run is an orphan until the header names it. The first list has no
// stale-chain-prev, because an empty chain has no older neighbour to point back. K.ZIP's day 15
// falls between C.ZIP's 20 and M.ZIP's 10.
std::vector<CutScenario> CutScenarios() {
  return {
      {"first entry: growth from an empty free chain",
       {},
       {"FIRST.ZIP", 3, 15},
       {kClean,
        {"free-orphan"},
        kClean,
        {"free-orphan"},
        {"unlinked-record"},
        {"not-in-chain"},
        {"not-in-chain"},
        kClean}},
      {"fourth entry: taken from the free chain, between two chain neighbours",
       {{"M.ZIP", 3, 10}, {"C.ZIP", 3, 20}, {"T.ZIP", 3, 5}},
       {"K.ZIP", 3, 15},
       {kClean,
        {"freehead-taken"},
        {"unlinked-record"},
        {"unlinked-record"},
        {"not-in-chain", "count-low"},
        {"not-in-chain"},
        {"not-in-chain"},
        {"stale-chain-prev"},
        kClean}},
      {"sixteenth entry: takes the last free record and grows the file",
       EvenDays(15),
       {"E07A.ZIP", 3, 15},
       {kClean,
        {"freehead-taken"},
        {"unlinked-record"},
        {"unlinked-record", "free-orphan"},
        {"unlinked-record"},
        {"unlinked-record"},
        {"not-in-chain", "count-low"},
        {"not-in-chain"},
        {"not-in-chain"},
        {"stale-chain-prev"},
        kClean}},
  };
}

// Reads the names of the walked records straight from the bytes, independent of the program's own
// lookup. The result is a set, so it tells which names were reached but not in what order.
std::set<std::string> NamesInOrder(const std::string& f, const std::vector<int32_t>& order) {
  std::set<std::string> names;
  for (int32_t n : order) {
    // A name is stored as a length byte at offset 17 followed by its characters. The length goes
    // through uint8_t so that a high byte is not read as negative.
    const int64_t at = At(n, 17);
    names.insert(
        f.substr(static_cast<size_t>(at + 1), static_cast<uint8_t>(f[static_cast<size_t>(at)])));
  }
  return names;
}

// Names FindFileEntry does not find, through the program's own lookup.
int MissingByLookup(const std::string& path, const std::vector<Planned>& entries) {
  std::vector<std::string> names;
  for (const Planned& p : entries) names.push_back(p.Name);
  // The leading :: is needed: inside this namespace the plain name finds the overload for Planned
  // and hides the one that takes strings.
  return ::MissingByLookup(path, names);
}

TEST(CheckInterrupted, EveryCutOfAnInsertionLeavesOnlyLeftovers) {
  for (const CutScenario& sc : CutScenarios()) {
    TempDir t;
    const std::string path = t / "CUT.SL2";
    BuildWithProgram(path, sc.Before);
    const std::string before = ReadFileBytes(path);
    ASSERT_EQ(ScanExitStatus(Scan(before)), 0) << sc.What;

    // A first, uncut insertion counts its writes and returns the number as the exit code, with 100
    // for a failed one. The guard is set up after the directory is opened, as in the cut runs
    // below, so write N means the same write in both.
    ChildRun counted = RunInChild([&] {
      DirectoryFile dir = OpenTestDirectory(path);
      FaultGuard counting;
      FileEntry e = NewEntry(sc.Added.Name, 124, sc.Added.Month, sc.Added.Day);
      int32_t n = 0;
      const bool added = AddFileEntry(dir, e, n) == Outcome::Added;
      _exit(added ? CallCount(HostOp::WriteAt) : 100);
    });
    const int writes = counted.ExitCode;
    // Fails when the insertion gains or loses a write, before the loop could compare states with
    // the wrong sets. The failure code 100 is caught here too, as no list has 101 sets.
    ASSERT_EQ(writes + 1, static_cast<int>(sc.AfterWrite.size())) << sc.What;

    // The last round stops after the final write, when the insertion is already complete on disk,
    // and therefore expects no leftovers.
    for (int cut = 1; cut <= writes; ++cut) {
      SCOPED_TRACE(std::string(sc.What) + ", stopped after write " + std::to_string(cut));
      // Puts back the state before the insertion, undoing the counting run or the previous round.
      WriteFileBytes(path, before);
      ChildRun stopped = RunInChild([&] {
        DirectoryFile dir = OpenTestDirectory(path);
        FaultGuard stop({StopAfterCall(HostOp::WriteAt, cut)});
        FileEntry e = NewEntry(sc.Added.Name, 124, sc.Added.Month, sc.Added.Day);
        int32_t n = 0;
        (void)AddFileEntry(dir, e, n);  // cut inside: never answers
      });
      // Proves that the child ended at the planned write and did not finish or fail in another
      // way.
      ASSERT_EQ(stopped.ExitCode, StopExitCode);

      const std::string after = ReadFileBytes(path);
      const ScanReport r = Scan(after);
      EXPECT_TRUE(Kinds(r, ProblemClass::Damage).empty()) << Dump(r);
      EXPECT_EQ(Kinds(r, ProblemClass::Leftover), sc.AfterWrite[static_cast<size_t>(cut)])
          << Dump(r);
      EXPECT_EQ(ScanExitStatus(r), sc.AfterWrite[static_cast<size_t>(cut)].empty() ? 0 : 3);
      std::set<std::string> inTree = NamesInOrder(after, r.NameOrder);
      std::set<std::string> inChain = NamesInOrder(after, r.DateOrder);
      // Entries that were there before must stay reachable by both orders at each cut, whatever
      // becomes of the new one.
      for (const Planned& p : sc.Before) {
        EXPECT_EQ(inTree.count(p.Name), 1u) << p.Name;
        EXPECT_EQ(inChain.count(p.Name), 1u) << p.Name;
      }
      EXPECT_EQ(MissingByLookup(path, sc.Before), 0);

      // A later run completes the import; the leftovers stay harmless.
      ChildRun again = RunInChild([&] {
        DirectoryFile dir = OpenTestDirectory(path);
        FileEntry e = NewEntry(sc.Added.Name, 124, sc.Added.Month, sc.Added.Day);
        int32_t n = 0;
        // The cut entry may be in the name tree already.
        const Outcome first = AddFileEntry(dir, e, n);
        // Present is a valid answer when the cut came after the name was linked. The second entry,
        // one day newer, then has to go into a directory that may still hold leftovers.
        if (first != Outcome::Added && first != Outcome::Present) _exit(54);
        FileEntry later = NewEntry("LATER.ZIP", 124, 3, 16);
        _exit(AddFileEntry(dir, later, n) == Outcome::Added ? 0 : 53);
      });
      ASSERT_EQ(again.ExitCode, 0);
      const ScanReport r2 = Scan(ReadFileBytes(path));
      // Leftovers may remain after the retry, so exit status 3 is allowed here and only damage is
      // ruled out.
      EXPECT_NE(ScanExitStatus(r2), 1) << Dump(r2);
      std::vector<Planned> all = sc.Before;
      all.push_back(sc.Added);
      all.push_back({"LATER.ZIP", 3, 16});
      EXPECT_EQ(MissingByLookup(path, all), 0);
    }
  }
}

// Kills add up: stop several insertions in a row at different writes.
TEST(CheckInterrupted, LeftoversOfSeveralKillsAddUp) {
  TempDir t;
  const std::string path = t / "MANY.SL2";
  BuildWithProgram(path, {{"M.ZIP", 3, 10}, {"C.ZIP", 3, 20}});
  // The cut points repeat and go up and down, so an insertion meets leftovers of both earlier and
  // later stages.
  const int cuts[] = {1, 4, 3, 6, 2, 7, 5, 1, 4};
  std::vector<Planned> kept = {{"M.ZIP", 3, 10}, {"C.ZIP", 3, 20}};
  // The file is not restored between rounds, so each insertion works on what the previous kills
  // left. Names K00 to K08 and days 11 to 19 keep the new entries distinct.
  for (int i = 0; i < static_cast<int>(std::size(cuts)); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "K%02d.ZIP", i);
    RunInChild([&] {
      DirectoryFile dir = OpenTestDirectory(path);
      FaultGuard stop({StopAfterCall(HostOp::WriteAt, cuts[i])});
      FileEntry e = NewEntry(name, 124, 3, static_cast<uint8_t>(11 + i));
      int32_t n = 0;
      (void)AddFileEntry(dir, e, n);  // cut inside: never answers
    });
    const ScanReport r = Scan(ReadFileBytes(path));
    EXPECT_TRUE(Kinds(r, ProblemClass::Damage).empty()) << "after cut " << i << "\n" << Dump(r);
    // `kept` holds just the two entries added before the first kill; whether a cut entry can be
    // found depends on its cut and is not checked.
    EXPECT_EQ(MissingByLookup(path, kept), 0);
  }
}

}  // namespace
