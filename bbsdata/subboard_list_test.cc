/*
 * Exercises the loading of both subboard list files, the searches over a loaded list, the refresh
 * of a node, and the wording for damage and unknown names. Fixture tests write list bytes into a
 * temporary folder that stands behind drive Q, call LoadSubboardList on that drive, then look at
 * the nodes, the count and the damage left in Subs. The write has to come before the load, and a
 * later load replaces what Subs held. Host is a process-wide table of functions, so any test or
 * fixture step that swaps one in has to put the real one back. Lists that no sound file would hold
 * are built directly in memory.
 */
#include "bbsdata/subboard_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "testing/bbs_fixture.h"
#include "testing/record_test_files.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;

// Drive numbers count from 1 = A, so 3 is C. It is a global because Host.CurrentDrive is a plain
// function pointer, which cannot carry state of its own.
int FakeDrive = 3;
int FakeCurrentDrive() { return FakeDrive; }

// Gives each test its own data folder, configuration and empty list, with a fixed current drive,
// so that results do not depend on the machine that runs them.
class SubboardListTest : public ::testing::Test {
 protected:
  BbsConfig Config;
  SharedFiles Shared;
  void SetUp() override {
    fs::create_directories(T / "DATA");
    SetConfigSystemDataPath(Config.ConfigRecord, "Q:\\DATA\\");
    SavedCurrentDrive = Host.CurrentDrive;
    Host.CurrentDrive = FakeCurrentDrive;
    // One test changes this to 5, so it is set again before each test rather than only where it is
    // defined.
    FakeDrive = 3;
  }
  // The table outlives the test object; without this the fake drive would leak into later tests.
  void TearDown() override { Host.CurrentDrive = SavedCurrentDrive; }

  // Record numbers follow the order of subs, counted from 1, and that order also shapes the name
  // tree: names given in ascending order become a chain of right links. A file of the same name is
  // replaced. For SUBBOARD.SL2 both options.Kind and name must be given, as the defaults are for
  // FILEDIR.SL2.
  void WriteList(const std::vector<FixtureSubboard>& subs, FixtureListOptions options = {},
                 const char* name = "FILEDIR.SL2") {
    WriteFileBytes(T / ("DATA/" + std::string(name)), MakeSubboardListBytes(subs, options));
  }
  // Taken from the vector alone, so SubboardCount has to be checked separately.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const SubboardNode& n : Subs.SubboardList) names.push_back(n.Name);
    return names;
  }
  Subboards Subs;
  // The default path already has a drive and a closing backslash, so loading leaves it as it is.
  static FixtureSubboard Sub(const std::string& name, const std::string& filePath = "C:\\F\\") {
    FixtureSubboard s;
    s.Name = name;
    s.FilePath = filePath;
    return s;
  }

  TempDir T;
  FakeEnvironment Env{{{"QUILLON_DRIVE_Q", T.Path}}};
  BbsStateGuard State;
  int (*SavedCurrentDrive)() = nullptr;
};

// The five names are given out of order, so both left and right links are walked, and the values
// have distinct bytes so that a wrong offset or byte order shows.
TEST_F(SubboardListTest, FileDirLoadsInNameOrderWithEveryField) {
  std::vector<FixtureSubboard> subs;
  for (const char* name : {"MID", "CAT", "XRAY", "ALPHA", "ECHO"}) subs.push_back(Sub(name));
  FixtureSubboard& echo = subs[4];
  echo.DataPath = "Q:\\DATA\\";
  echo.Title = "Echo files";
  echo.FilePath = "d:\\files\\echo";
  echo.Level = 0x1234;
  echo.FlagSet = 0x89ABCDEF;
  echo.OptionFlag = 7;
  echo.DirByteA = 0xA1;
  echo.DirByteB = 0xB2;
  echo.DirWordA = 0xC3D4;
  echo.DirWordB = 0xE5F6;
  FixtureListOptions options;
  options.FillUnused = true;  // every byte not read is non-zero
  // Neither value is the usual 160 and 24, so records are found only if the header's own numbers
  // are used: record 5 starts at 40 + 4 * 200 = 840.
  options.RecordSize = 200;
  options.FirstRecordOffset = 40;
  WriteList(subs, options);

  LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(Config.ConfigRecord), Shared);
  EXPECT_EQ(Names(), (std::vector<std::string>{"ALPHA", "CAT", "ECHO", "MID", "XRAY"}));
  EXPECT_EQ(Subs.SubboardCount, 5);
  SubboardNode* n = FindSubboard(Subs, "ECHO");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->DataPath, "Q:\\DATA\\");
  EXPECT_EQ(n->Title, "Echo files");
  EXPECT_EQ(n->Level, 0x1234);
  EXPECT_EQ(n->FlagSet, 0x89ABCDEFu);
  EXPECT_EQ(n->OptionFlag, 1);  // reduced to on/off
  // The position in the file, where ECHO was written fifth, not its place in the sorted list,
  // where it is third.
  EXPECT_EQ(n->RecordNo, 5);
  EXPECT_EQ(n->FilePath, "d:\\files\\echo\\");
  // The letter is uppercased only for the calculation, 'D' (68) - 64 = 4; the path above keeps its
  // small d.
  EXPECT_EQ(n->Drive, 4);
  EXPECT_EQ(n->PathDiffers, 1);
  EXPECT_EQ(n->DirByteA, 0xA1);
  EXPECT_EQ(n->DirByteB, 0xB2);
  EXPECT_EQ(n->DirWordA, 0xC3D4);
  EXPECT_EQ(n->DirWordB, 0xE5F6);
  EXPECT_EQ(FindSubboard(Subs, "MID")->OptionFlag, 0);

  // Loading again replaces the list.
  WriteList({Sub("ONLY")});
  // n points into the vector that this load clears, so it must not be used from here on.
  LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(Config.ConfigRecord), Shared);
  EXPECT_EQ(Names(), std::vector<std::string>{"ONLY"});
  EXPECT_EQ(Subs.SubboardCount, 1);
}

// Bytes 114 to 159 mean different things in the two files, and the kind passed to the load decides
// which fields are filled from them.
TEST_F(SubboardListTest, SubboardLayoutKeepsItsOwnFields) {
  FixtureSubboard s = Sub("MAIN");
  s.SubText = "Main board";
  s.SubByte = 0x42;
  s.SubFlagSet = 0x01020304;
  s.OptionFlag = 7;
  FixtureListOptions options;
  // Has to agree with the file name and with the kind given to LoadSubboardList, or the bytes
  // would be written in one layout and read in the other.
  options.Kind = SubboardFile;
  options.FillUnused = true;
  WriteList({s, Sub("AAA")}, options, "SUBBOARD.SL2");
  LoadSubboardList(Subs, SubboardFile, ConfigSystemDataPath(Config.ConfigRecord), Shared);
  EXPECT_EQ(Names(), (std::vector<std::string>{"AAA", "MAIN"}));
  SubboardNode* n = FindSubboard(Subs, "MAIN");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->SubText, "Main board");
  EXPECT_EQ(n->SubByte, 0x42);
  EXPECT_EQ(n->SubFlagSet, 0x01020304u);
  EXPECT_EQ(n->OptionFlag, 7);  // unchanged in this layout
}

TEST_F(SubboardListTest, MissingEmptyOrForeignListsGiveAnEmptyList) {
  // Loads a one-node list first, so that a result of 0 proves the old nodes were dropped and not
  // merely that nothing was added.
  auto loads = [&](const std::vector<FixtureSubboard>& subs, uint16_t recordSize) {
    FixtureListOptions options;
    options.RecordSize = recordSize;
    WriteList(subs, options);
    WriteList({Sub("OLD")});
    LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(Config.ConfigRecord),
                     Shared);  // a list that was there goes first
    WriteList(subs, options);
    LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(Config.ConfigRecord), Shared);
    return Subs.SubboardCount;
  };
  EXPECT_EQ(loads({}, 160), 0);
  // 159 and 313 lie one byte outside the accepted range of 160 to 312 on either side. The next but
  // one, 312, fills the walk's record buffer exactly and must still load.
  EXPECT_EQ(loads({Sub("A"), Sub("B")}, 159), 0);
  EXPECT_EQ(loads({Sub("A"), Sub("B")}, 313), 0);
  EXPECT_EQ(loads({Sub("A"), Sub("B")}, 312), 2);
  fs::remove(T / "DATA/FILEDIR.SL2");
  // The load before left two nodes, so this also shows that the list is cleared before the file is
  // opened.
  LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(Config.ConfigRecord), Shared);
  EXPECT_EQ(Subs.SubboardCount, 0);
  EXPECT_TRUE(Subs.SubboardList.empty());
}

// Guards the walk's explicit stack: with descending names it holds 4,999 pending records by the
// time it reaches S0000, a depth that recursion would put on the call stack.
TEST_F(SubboardListTest, DegenerateTreesOfFiveThousandLoadInNameOrder) {
  std::vector<FixtureSubboard> subs;
  std::vector<std::string> sorted;
  for (int i = 0; i < 5000; ++i) {
    char name[9];
    // The zero padding makes byte order agree with number order: S0999 sorts before S1000, where
    // S999 would sort after it.
    std::snprintf(name, sizeof name, "S%04d", i);
    subs.push_back(Sub(name));
    sorted.push_back(name);
  }
  // Ascending: a chain of right links. Descending: a chain of left links,
  // as deep as it is long, every record read twice.
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    std::vector<FixtureSubboard> order = subs;
    if (descending) std::reverse(order.begin(), order.end());
    WriteList(order);
    LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(Config.ConfigRecord), Shared);
    EXPECT_EQ(Subs.SubboardCount, 5000);
    EXPECT_EQ(Names(), sorted);
  }
}

// Each damage ends the load as the run has always ended on it (the READ
// report with its code, or an empty list) and is named by one value, the
// nodes met before it kept.
TEST_F(SubboardListTest, DamageIsNamedAndEndsTheLoadWithItsReport) {
  // B is record 1 (the root), A record 2 (B.Left), C record 3 (B.Right).
  const std::string list = MakeSubboardListBytes({Sub("B"), Sub("A"), Sub("C")});
  // Overwrites one link of a record in place; field 1 is Left and 5 is Right. link(3, 5, 1) writes
  // at 24 + 2 * 160 + 5 = 349, the Right link of C.
  auto link = [](int record, int field, int32_t value) {
    return [=](std::string& f) {
      PutI32(reinterpret_cast<uint8_t*>(f.data()), 24 + (record - 1) * 160 + field, value);
    };
  };
  // Offsets from the start of the file: 4 holds FirstRecordOffset and 12 the tree's root.
  auto header32 = [](int at, int32_t value) {
    return [=](std::string& f) { PutI32(reinterpret_cast<uint8_t*>(f.data()), at, value); };
  };
  auto header16 = [](int at, uint16_t value) {
    return [=](std::string& f) { PutU16(reinterpret_cast<uint8_t*>(f.data()), at, value); };
  };
  // The cut to 24 + 2 * 160 + 80 = 424 bytes leaves two whole records and half of C. The half does
  // not count as a record, so B's link to 3 leads outside the file.
  auto cut = [](size_t size) { return [=](std::string& f) { f.resize(size); }; };
  const struct {
    const char* What;
    std::function<void(std::string&)> Damage;
    // What the load returns. It is true for a refused layout, which gives an empty list without a
    // read failure, so a caller that wants to know about it must look at Damage too.
    bool Loads;
    // Past the end, the code depends on how many records were met. A.Right = 4 is the third record
    // met in a file of three, giving 100; C.Right = 4 is the fourth, giving 13. Record 2000000000
    // is also the third met, but its offset does not fit in 32 bits, so it gives 13.
    int Code;  // of the READ report; 0: none
    const char* Text;
    // A node is added only after its left subtree is done. With A.Left pointing to itself, B and A
    // have both been read but neither is in the list yet.
    std::vector<std::string> Met;
  } cases[] = {
      {"C.Right back to the root",
       link(3, 5, 1),
       false,
       13,
       "record 1 is reached twice (a cycle)",
       {"A", "B", "C"}},
      {"A.Left to itself", link(2, 1, 2), false, 13, "record 2 is reached twice (a cycle)", {}},
      {"C.Left shares A",
       link(3, 1, 2),
       false,
       13,
       "record 2 is reached twice (a cycle)",
       {"A", "B"}},
      {"a root below 1",
       header32(12, -3),
       false,
       13,
       "a link names record -3, outside the file",
       {}},
      {"A.Right past the end",
       link(2, 5, 4),
       false,
       100,
       "a link names record 4, outside the file",
       {"A"}},
      {"C.Right past the end, every record met",
       link(3, 5, 4),
       false,
       13,
       "a link names record 4, outside the file",
       {"A", "B", "C"}},
      {"a position beyond 32 bits",
       link(2, 1, 2000000000),
       false,
       13,
       "a link names record 2000000000, outside the file",
       {}},
      {"C cut in the middle",
       cut(24 + 2 * 160 + 80),
       false,
       13,
       "a link names record 3, outside the file",
       {"A", "B"}},
      {"inside the IndexHeader", cut(20), false, 100, "too short for its headers (20 bytes)", {}},
      {"inside the FileHeader", cut(8), false, 100, "too short for its headers (8 bytes)", {}},
      {"RecordSize 400",
       header16(2, 400),
       true,
       0,
       "no usable record layout (RecordSize 400, FirstRecordOffset 24)",
       {}},
      {"FirstRecordOffset 8",
       header32(4, 8),
       true,
       0,
       "no usable record layout (RecordSize 160, FirstRecordOffset 8)",
       {}},
      {"RecordSize 0 in a short file",
       [](std::string& f) {
         // With RecordSize zeroed the load ends without a failure, unlike the plain cuts to 20 and
         // 8 bytes, which report code 100. The text still names the size of the file, not the
         // zero.
         f.resize(22);
         f[2] = f[3] = 0;
       },
       true,
       0,
       "too short for its headers (22 bytes)",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Each row damages a fresh copy, so no damage carries over into the next one.
    std::string bytes = list;
    c.Damage(bytes);
    WriteFileBytes(T / "DATA/FILEDIR.SL2", bytes);
    FileFailure failure;
    EXPECT_EQ(LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(Config.ConfigRecord), Shared,
                               &failure),
              c.Loads);
    EXPECT_EQ(ListDamageText(Subs.Damage), c.Text);
    EXPECT_EQ(Names(), c.Met);
    if (c.Code != 0) {
      EXPECT_TRUE(failure.Stops);
      EXPECT_EQ(ShownReport(failure), "READ Error " + std::to_string(c.Code) + " on file " +
                                          ReportedPath("Q:\\DATA\\FILEDIR.SL2") + "\n");
    }
  }
  // A sound list after a damaged one names nothing.
  WriteFileBytes(T / "DATA/FILEDIR.SL2", list);
  // Subs still carries the damage of the last row; the load resets it before it opens the file.
  EXPECT_TRUE(
      LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(Config.ConfigRecord), Shared));
  EXPECT_EQ(Subs.Damage.Kind, DamageKind::None);
  EXPECT_EQ(ListDamageText(Subs.Damage), "");
}

// The calls a load makes on the host: the open's mode, the locks.
std::vector<HostOpenMode> OpenModes;
int LockCalls = 0;
int (*RealOpen)(const std::string&, HostOpenMode, HostHandle*) = nullptr;
int (*RealLockRange)(HostHandle, HostLockMode, int64_t, int64_t) = nullptr;
// Records the mode and passes the call on, so RealOpen must be set before this is put into Host.
int CountingOpen(const std::string& path, HostOpenMode mode, HostHandle* out) {
  OpenModes.push_back(mode);
  return RealOpen(path, mode, out);
}
// Counts every call whatever its mode, then lets the real function do the work.
int CountingLockRange(HostHandle h, HostLockMode mode, int64_t at, int64_t length) {
  ++LockCalls;
  return RealLockRange(h, mode, at, length);
}

// Loads one file in both access modes and compares what reached the host as well as the names that
// came back.
TEST_F(SubboardListTest, AReadOnlyLoadOpensForReadingAndLocksNothing) {
  WriteList({Sub("MID", "D:\\M"), Sub("ALPHA"), Sub("ZED")});
  Shared = TestSharing(true);  // the run would lock the header's read
  RealOpen = Host.Open;
  RealLockRange = Host.LockRange;
  Host.Open = CountingOpen;
  Host.LockRange = CountingLockRange;
  std::vector<std::vector<std::string>> lists;
  for (FileAccess access : {FileAccess::Shared, FileAccess::ReadOnly}) {
    OpenModes.clear();
    LockCalls = 0;
    // LoadSubboardList hands this to the file before opening it, so it has to be set ahead of each
    // load.
    Subs.Access = access;
    EXPECT_TRUE(
        LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(Config.ConfigRecord), Shared));
    lists.push_back(Names());
    const bool readOnly = access == FileAccess::ReadOnly;
    EXPECT_EQ(OpenModes, std::vector<HostOpenMode>{readOnly ? HostOpenMode::ReadOnly
                                                            : HostOpenMode::ReadWrite});
    EXPECT_EQ(LockCalls, readOnly ? 0 : 2);
  }
  // Only EXPECT checks stand between the swap and this point: a failing ASSERT would leave the
  // function early and skip the restore.
  Host.Open = RealOpen;
  Host.LockRange = RealLockRange;
  EXPECT_EQ(lists[0], lists[1]);
  // The stored FilePath beside the completed one.
  const SubboardNode* mid = FindSubboard(Subs, "MID");
  ASSERT_NE(mid, nullptr);
  EXPECT_EQ(mid->RawFilePath, "D:\\M");
  EXPECT_EQ(mid->FilePath, "D:\\M\\");

  // Nothing is ever written through a read-only file.
  RecordFile rf;
  rf.File.Access = FileAccess::ReadOnly;
  rf.File.Path = "Q:\\DATA\\FILEDIR.SL2";
  ASSERT_TRUE(OpenRecordFile(rf, Shared));
  const uint8_t zero[4] = {};
  // If this write went through, it would overwrite the first bytes of the list's header,
  // RecordSize among them.
  EXPECT_FALSE(WriteBytesAt(rf.File, zero, 0, sizeof zero));
  EXPECT_EQ(ShownReport(rf.File.Failure),
            "WRITE Error 5 on file " + ReportedPath("Q:\\DATA\\FILEDIR.SL2") + "\n");
  CloseRecordFile(rf);
}

// Covers both passes of the search, including names that match in more than one way.
TEST_F(SubboardListTest, FindSubboardTakesExactThenFirstPrefixThenSubstring) {
  WriteList({Sub("FILESNEW"), Sub("FILES"), Sub("AB"), Sub("A1")});
  LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(Config.ConfigRecord), Shared);
  // The cases below depend on this order, since the first prefix or substring match wins; if it is
  // wrong, their results mean nothing.
  ASSERT_EQ(Names(), (std::vector<std::string>{"A1", "AB", "FILES", "FILESNEW"}));
  const struct {
    const char* Name;
    const char* Found;  // null: none
  } cases[] = {
      {"FILES", "FILES"},      // exact, though FILESNEW begins with it too
      {"FILESN", "FILESNEW"},  // the one prefix match
      {"NEW", "FILESNEW"},     // substring pass
      {"LES", "FILES"},        // substring pass: the first that holds it
      {"files", nullptr},      // case counts
      {"A", "A1"},             // first prefix match, neither exact
      {"", "A1"},              // every name begins with the empty one
      {"FILESNEWX", nullptr},  // longer than any name
      {"B", "AB"},
  };
  for (const auto& c : cases) {
    SubboardNode* n = FindSubboard(Subs, c.Name);
    if (c.Found == nullptr) {
      EXPECT_EQ(n, nullptr) << c.Name;
    } else {
      ASSERT_NE(n, nullptr) << c.Name;
      EXPECT_EQ(n->Name, c.Found) << c.Name;
    }
  }
}

// A name that finds nothing: what the list holds, and a name one or two
// edits away as the likely one meant.
TEST(SubboardWords, NoSuchSubboardNamesTheListAndACloseName) {
  // Filled by hand without touching SubboardCount; the wording goes by the size of the vector.
  Subboards list;
  for (const char* name : {"ANSI", "SL200", "UTILS"}) {
    SubboardNode n;
    n.Name = name;
    list.SubboardList.push_back(n);
  }
  const std::string held = " (it holds ANSI, SL200 and UTILS)";
  // Up to three typed letters allow one edit, longer names two. SL2OO needs two changes to become
  // SL200 and is suggested; XSLX00X needs three, two letters dropped and one changed, and is not.
  // ZZ allows one edit, and each name held is at least two letters longer.
  const struct {
    const char* Typed;
    std::string Words;
  } cases[] = {
      {"UTLIS", ": did you mean UTILS?" + held},  // two letters swapped
      {"UTIS", ": did you mean UTILS?" + held},   // one dropped
      {"UTILSX", ": did you mean UTILS?" + held},
      {"SL2OO", ": did you mean SL200?" + held},  // two changed
      {"ASNI", ": did you mean ANSI?" + held},
      {"GAMES", held},
      {"ZZ", held},  // short: only one edit counts as close
      {"XSLX00X", held},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoSuchSubboardWords(list, c.Typed),
              std::string("no file directory ") + c.Typed + " in FILEDIR.SL2" + c.Words)
        << c.Typed;
  }
  // Twelve copies of ANSI bring the list to 15. Twelve names are shown, the three originals and
  // nine copies, which leaves "and 3 more"; the last name shown is joined by a comma because it is
  // not the last one held.
  list.SubboardList.resize(15, list.SubboardList[0]);
  const std::string many = NoSuchSubboardWords(list, "GAMES");
  EXPECT_NE(many.find("UTILS, ANSI, ANSI, ANSI, ANSI, ANSI, ANSI, ANSI, ANSI, ANSI and 3 more)"),
            std::string::npos)
      << many;
  // An empty list has nothing to suggest or to enumerate, so the sentence stops after the file
  // name.
  EXPECT_EQ(NoSuchSubboardWords(Subboards{}, "GAMES"), "no file directory GAMES in FILEDIR.SL2");
}

TEST_F(SubboardListTest, AmongEqualNamesTheLastExactMatchWins) {
  // Only a damaged list holds a name twice; build one by hand.
  const char* names[] = {"AB", "", "AB", "", "ABC"};
  Subs.SubboardList.resize(5);
  for (int i = 0; i < 5; ++i) {
    Subs.SubboardList[i].Name = names[i];
    Subs.SubboardList[i].RecordNo = i + 1;
  }
  // Set by hand because resizing the vector bypasses the loader's counting; otherwise the check
  // for 0 at the end would prove nothing.
  Subs.SubboardCount = 5;
  // Compared by address, as the equal names could not tell the nodes apart. Node 0 matches first,
  // node 2 replaces it as an exact match, and ABC at the end is only a prefix match, so it
  // replaces nothing.
  EXPECT_EQ(FindSubboard(Subs, "AB"), &Subs.SubboardList[2]);
  EXPECT_EQ(FindSubboard(Subs, ""), &Subs.SubboardList[3]);
  EXPECT_EQ(FindSubboard(Subs, "ABC"), &Subs.SubboardList[4]);
  FreeSubboardList(Subs);
  EXPECT_EQ(Subs.SubboardCount, 0);
}

TEST_F(SubboardListTest, LoadingCompletesFilePathAndSetsTheDrive) {
  // 3 + 35 = 38 characters, the longest path a record holds. The added backslash makes 39 and is
  // cut off again.
  const std::string long38 = "D:\\" + std::string(35, 'P');
  const struct {
    const char* Name;
    std::string DataPath;
    std::string FilePath;
    std::string WantPath;
    uint16_t WantDrive;
    uint8_t WantDiffers;
  } cases[] = {
      {"A", "", "D:\\FILES", "D:\\FILES\\", 4, 1},
      {"B", "", "d:\\x\\", "d:\\x\\", 4, 1},
      {"C", "", "\\FILES\\", "C:\\FILES\\", 3, 1},
      {"D", "", "", "C:", 3, 0},  // empty equals the empty DataPath
      {"E", "C:\\BBS\\FILES\\", "C:\\BBS\\FILES\\", "C:\\BBS\\FILES\\", 3, 0},
      // Compared before the drive is added: differs, though equal afterwards.
      {"F", "C:\\BBS\\FILES\\", "\\BBS\\FILES\\", "C:\\BBS\\FILES\\", 3, 1},
      {"G", "", long38, long38, 4, 1},    // the backslash does not fit
      {"H", "", ":X\\", "C::X\\", 3, 1},  // a colon first: no drive letter
      {"I", "", "FILES\\" + std::string(32, 'Q'), "C:FILES\\" + std::string(30, 'Q'), 3, 1},
  };
  std::vector<FixtureSubboard> subs;
  for (const auto& c : cases) {
    FixtureSubboard s = Sub(c.Name, c.FilePath);
    s.DataPath = c.DataPath;
    subs.push_back(s);
  }
  WriteList(subs);
  LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(Config.ConfigRecord), Shared);
  for (const auto& c : cases) {
    SubboardNode* n = FindSubboard(Subs, c.Name);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->FilePath, c.WantPath) << c.Name;
    EXPECT_EQ(n->Drive, c.WantDrive) << c.Name;
    EXPECT_EQ(n->PathDiffers, c.WantDiffers) << c.Name;
  }

  // SetNodeDrive on its own, on another current drive.
  FakeDrive = 5;
  SubboardNode node;
  node.FilePath = "\\X\\";
  // No load is running, so the drive found during the last load is ignored and the host is asked
  // again: 5 + 64 is 'E'.
  SetNodeDrive(Subs, node);
  EXPECT_EQ(node.FilePath, "E:\\X\\");
  EXPECT_EQ(node.Drive, 5);
  EXPECT_EQ(CurrentDrive(Subs), 5);
}

TEST_F(SubboardListTest, RefreshCopiesTheDirectoryHeaderIntoTheNode) {
  FixtureSubboard s = Sub("SL200", "C:\\FILES\\");
  s.DataPath = "C:\\FILES\\";
  WriteList({s});
  LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(Config.ConfigRecord), Shared);
  // Stays valid to the end of the test, because a refresh changes the node in place and never
  // resizes the vector.
  SubboardNode* n = FindSubboard(Subs, "SL200");
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->PathDiffers, 0);

  DirectoryHeader h;
  // A pattern goes into the whole header first, so a field copied from the wrong offset does not
  // pass by finding a zero.
  for (int i = 0; i < kDirectoryHeaderSize; ++i) h.Bytes[i] = FillByte(i);
  SetDirTitle(h, "New title");
  SetDirFilePath(h, "C:\\FILES");  // copied as is: no backslash added
  h.Bytes[kDirLevelAt] = 0xF0;
  // A refresh copies this value unchanged, whereas loading FILEDIR.SL2 reduces it to 0 or 1.
  h.Bytes[kDirOptionFlagAt] = 7;
  PutU32(h.Bytes, kDirFlagSetAt, 0x11223344);
  h.Bytes[kDirByteAAt] = 1;
  h.Bytes[kDirByteBAt] = 2;
  PutU16(h.Bytes, kDirWordAAt, 0x0304);
  PutU16(h.Bytes, kDirWordBAt, 0x0506);

  // SL2 reaches SL200 because the node is looked up with FindSubboard, which accepts a prefix.
  RefreshSubboardNode(Subs, "SL2", h, "Q:\\ELSEWHERE\\");
  EXPECT_EQ(n->Title, "New title");
  EXPECT_EQ(n->Level, 0xF0);  // widened without sign
  EXPECT_EQ(n->OptionFlag, 7);
  EXPECT_EQ(n->FlagSet, 0x11223344u);
  EXPECT_EQ(n->FilePath, "C:\\FILES");
  EXPECT_EQ(n->DirByteA, 1);
  EXPECT_EQ(n->DirByteB, 2);
  EXPECT_EQ(n->DirWordA, 0x0304);
  EXPECT_EQ(n->DirWordB, 0x0506);
  // The flag is worked out before the override replaces DataPath: "C:\FILES" lacks the closing
  // backslash of the stored "C:\FILES\", so the two differ.
  EXPECT_EQ(n->PathDiffers, 1);  // against the old DataPath
  EXPECT_EQ(n->DataPath, "Q:\\ELSEWHERE\\");
  EXPECT_EQ(n->Name, "SL200");
  // Drive and RecordNo keep the values from the load; a refresh does not write them.
  EXPECT_EQ(n->Drive, 3);
  EXPECT_EQ(n->RecordNo, 1);

  SetDirFilePath(h, "Q:\\ELSEWHERE\\");
  // An empty override leaves DataPath as the previous refresh set it, and the header's path now
  // equals it, so the flag falls back to 0.
  RefreshSubboardNode(Subs, "SL200", h, "");
  EXPECT_EQ(n->PathDiffers, 0);
  EXPECT_EQ(n->DataPath, "Q:\\ELSEWHERE\\");
  RefreshSubboardNode(Subs, "NOSUCH", h, "X");  // no node: nothing happens
  EXPECT_EQ(n->DataPath, "Q:\\ELSEWHERE\\");
}

}  // namespace
