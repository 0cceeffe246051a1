/*
 * Checks how the BBS home is found and how CONFIG.SL2, NODES.SL2 and CHAT.SL2 are opened, sized,
 * reread and refused. Apart from the plain AddBackslash check, the tests write their files under a
 * temporary folder whose QROOT serves as DOS drive Q, step into one of its folders and call
 * OpenConfigFiles on the fixture's state. Results are then taken from that state, from the bytes
 * left on disk or from the failure as shown. The host's directory search is swapped for a
 * recording one during each test, so the places looked in, and their order, can be compared as
 * well.
 */
#include "bbsdata/config_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/error_report.h"
#include "testing/bbs_fixture.h"
#include "testing/fault_host.h"
#include "testing/record_test_files.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;

// Every pattern the directory search is asked for, passed on to the host.
std::vector<std::string> SearchedPatterns;
// Host takes a plain function pointer, which cannot carry captured state, so the saved host
// function and the pattern list both live at namespace scope.
int (*RealFindFirst)(const std::string&, HostFoundEntry*) = nullptr;
int RecordingFindFirst(const std::string& pattern, HostFoundEntry* found) {
  SearchedPatterns.push_back(pattern);
  return RealFindFirst(pattern, found);
}

// SetUp gives the tests three places to start from: a data folder on drive Q, CUR for a current
// folder that may hold a CONFIG.SL2, and EMPTY, which holds none and so sends the search on to
// DIZER.
class ConfigFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(T / "QROOT/DATA");
    fs::create_directories(T / "CUR");
    fs::create_directories(T / "EMPTY");
    // The host's own function has to be saved before the recorder goes in; in the other order
    // RealFindFirst would point at the recorder, which would then call itself without end.
    RealFindFirst = Host.FindFirst;
    Host.FindFirst = RecordingFindFirst;
    SearchedPatterns.clear();
  }
  // Host outlives the fixture. Without this the next SetUp would save the recorder as the real
  // function and the first search would recurse.
  void TearDown() override { Host.FindFirst = RealFindFirst; }

  // A CONFIG.SL2 with every uninterpreted byte non-zero.
  void WriteConfig(const std::string& path, int16_t nodeCount, int size = 6858,
                   int16_t version = 200, const std::string& dataPath = "Q:\\DATA\\") {
    FixtureConfig c;
    c.NodeCount = nodeCount;
    c.Size = size;
    c.Version = version;
    c.SystemDataPath = dataPath;
    // Seven differs from the 0 that the hand-over test puts in shared.WaitMethod beforehand, so a
    // value that was never copied from the record shows up.
    c.WaitMethod = 7;
    c.FillUnused = true;
    WriteFileBytes(path, MakeConfigBytes(c));
  }
  // Each byte is computed from its position, so a test can work out what a kept byte must be at
  // any offset, and a record read from the wrong place does not pass as the right one by being all
  // zeros.
  void WriteNodes(const std::string& path, size_t bytes) {
    std::string b(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) b[i] = static_cast<char>(FillByte(static_cast<int>(i)));
    WriteFileBytes(path, b);
  }

  // Members are built in this order: T must exist before Env, whose drive mapping is made from T's
  // path, and it is destroyed after it.
  TempDir T;
  FakeEnvironment Env{{{"QUILLON_DRIVE_Q", T / "QROOT"}}};
  BbsStateGuard State;
};

// The colon case stays bare because C:NAME counts from the drive's current folder while C:\NAME
// counts from its root. Only ':' and '\' end the name as far as AddBackslash is concerned, so
// "DATA/" still gets a backslash.
TEST_F(ConfigFilesTest, AddBackslashCompletesFolderNames) {
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {{"", ""},
               {"C:", "C:"},
               {"C:\\BBS", "C:\\BBS\\"},
               {"C:\\BBS\\", "C:\\BBS\\"},
               {"DATA/", "DATA/\\"},
               {"X", "X\\"}};
  for (const auto& c : cases) {
    std::string path = c.In;
    AddBackslash(path);
    EXPECT_EQ(path, c.Out) << "for '" << c.In << "'";
  }
}

// The three CONFIG.SL2 files differ in their node count (2, 3 and 4), so NodeCount tells which one
// was read. NODES.SL2 has 1024 / 128 = 8 records, more than the 5 that the largest count needs, so
// no case has to grow it.
TEST_F(ConfigFilesTest, HomeSearchPrefersTheCurrentFolderThenDizer) {
  WriteConfig(T / "CUR/CONFIG.SL2", 2);
  fs::create_directories(T / "QROOT/BBS");
  WriteConfig(T / "QROOT/BBS/CONFIG.SL2", 3);
  WriteConfig(T / "QROOT/CONFIG.SL2", 4);
  WriteNodes(T / "QROOT/DATA/NODES.SL2", 1024);

  // 3 + 57 characters fill the 60 that are kept, so the cut removes exactly TAIL and the backslash
  // becomes character 61.
  const std::string longDizer = "Q:\\" + std::string(57, 'L') + "TAIL";  // 64 characters
  const struct {
    const char* Folder;
    const char* Dizer;  // null: not set
    bool Found;
    const char* Home;
    int16_t Nodes;
    std::vector<std::string> Patterns;
  } cases[] = {
      {"CUR", "Q:\\BBS", true, "", 2, {"CONFIG.SL2"}},
      {"EMPTY", "Q:\\BBS", true, "Q:\\BBS\\", 3, {"CONFIG.SL2", "Q:\\BBS\\CONFIG.SL2"}},
      {"EMPTY", "Q:\\BBS\\", true, "Q:\\BBS\\", 3, {"CONFIG.SL2", "Q:\\BBS\\CONFIG.SL2"}},
      {"EMPTY", "Q:\\", true, "Q:\\", 4, {"CONFIG.SL2", "Q:\\CONFIG.SL2"}},
      // No backslash after a colon: Q:CONFIG.SL2 is searched (and, the
      // current folder not being on Q, found at Q's root).
      {"EMPTY", "Q:", true, "Q:", 4, {"CONFIG.SL2", "Q:CONFIG.SL2"}},
      // C: is the current drive here: C:CONFIG.SL2 is the current folder's.
      {"EMPTY", "C:", false, "C:", 0, {"CONFIG.SL2", "C:CONFIG.SL2"}},
      {"EMPTY", nullptr, false, "", 0, {"CONFIG.SL2", "CONFIG.SL2"}},
      {"EMPTY",
       "Q:\\NOWHERE",
       false,
       "Q:\\NOWHERE\\",
       0,
       {"CONFIG.SL2", "Q:\\NOWHERE\\CONFIG.SL2"}},
      {"EMPTY", longDizer.c_str(), false, nullptr, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Folder) + " DIZER=" + (c.Dizer ? c.Dizer : "(unset)"));
    // Clears the home and the DIZER result of the case before, so that a case which finds nothing
    // cannot be judged by old values.
    InitConfigFiles(State.Config);
    SearchedPatterns.clear();
    if (c.Dizer) {
      Env.Set("DIZER", c.Dizer);
    } else {
      Env.Unset("DIZER");
    }
    CurrentFolderGuard cwd(T / c.Folder);
    EXPECT_EQ(OpenConfigFiles(State.Config, State.Shared,
                              {ConfigFileKind::Config, ConfigFileKind::Nodes}),
              c.Found);
    // A null Home marks the overlong DIZER: its expected home is computed from the string below
    // instead of standing in the table, and its patterns are not compared.
    if (c.Home) {
      EXPECT_EQ(State.Config.HomePath, c.Home);
      EXPECT_EQ(SearchedPatterns, c.Patterns);
    } else {
      EXPECT_EQ(State.Config.HomePath, longDizer.substr(0, 60) + "\\");
    }
    if (c.Found) {
      EXPECT_EQ(State.Config.NodeCount, c.Nodes);
      EXPECT_TRUE(State.Config.ConfigFileOpen && State.Config.NodesFileOpen);
    } else {
      EXPECT_FALSE(State.Config.ConfigFileOpen || State.Config.NodesFileOpen);
    }
    CloseConfigFiles(State.Config);
  }
}

// The report of the failure that ends the run, as the program's top prints it.
std::string ShownConfigFailure(const BbsConfig& config) {
  // A missing failure becomes a text of its own, so a test that expected a report fails with a
  // readable difference instead of following a null pointer.
  const FileFailure* failure = ConfigFailure(config);
  if (failure == nullptr) return "no failure";
  ConsoleCapture console;
  ShowTestReport(*failure);
  return console.Text();
}

// The sizes lie one byte to either side of 6858 and the versions one to either side of 200.
// InitConfigFiles is not called between the cases, so the first accepted row, which follows three
// refused ones, also shows that a successful open leaves no earlier failure behind.
TEST_F(ConfigFilesTest, WrongSizeOrOldVersionEndsWithVersionMismatch) {
  const struct {
    int Size;
    int16_t Version;
    bool Accepted;
  } cases[] = {{6857, 200, false},
               {6859, 200, false},
               {6858, 199, false},
               {6858, 200, true},
               {6858, 201, true}};
  WriteNodes(T / "QROOT/DATA/NODES.SL2", 256);
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.Size) + " version " + std::to_string(c.Version));
    WriteConfig(T / "CUR/CONFIG.SL2", 1, c.Size, c.Version);
    CurrentFolderGuard cwd(T / "CUR");
    const bool ok = OpenConfigFiles(State.Config, State.Shared,
                                    {ConfigFileKind::Config, ConfigFileKind::Nodes});
    EXPECT_EQ(ok, c.Accepted);
    if (c.Accepted) {
      EXPECT_EQ(ConfigFailure(State.Config), nullptr);
    } else {
      // ASSERT rather than EXPECT, because the lines after it follow the pointer.
      ASSERT_NE(ConfigFailure(State.Config), nullptr);
      EXPECT_TRUE(ConfigFailure(State.Config)->Stops);
      // The message says what is wrong (exit 1): no table line after it.
      EXPECT_EQ(ConfigFailure(State.Config)->End, FailureEnd::Message);
      EXPECT_EQ(ShownConfigFailure(State.Config),
                "Version mismatch -- Please run CONFIG program\n");
      // NODES.SL2 is present and large enough here, so its staying closed comes from the refused
      // CONFIG.SL2 alone.
      EXPECT_FALSE(State.Config.ConfigFileOpen);
      EXPECT_FALSE(State.Config.NodesFileOpen);
    }
    CloseConfigFiles(State.Config);
  }
}

// MultiNode needs more than one node. The count is signed: -1 must give false, whereas read as
// unsigned it would be 65535 and switch multi-node on.
TEST_F(ConfigFilesTest, NodeCountDecidesMultiNodeAndWaitMethodIsHandedOn) {
  WriteNodes(T / "QROOT/DATA/NODES.SL2", 128 * 4);
  for (int16_t nodes : {-1, 0, 1, 2, 3}) {
    SCOPED_TRACE(nodes);
    WriteConfig(T / "CUR/CONFIG.SL2", nodes);
    InitConfigFiles(State.Config);
    // Starts from the opposite of the expected answer, so the check passes only if OpenConfigFiles
    // really sets the flag; WaitMethod starts at 0 for the same reason.
    State.Shared.MultiNode = !(nodes > 1);
    State.Shared.WaitMethod = 0;
    CurrentFolderGuard cwd(T / "CUR");
    ASSERT_TRUE(OpenConfigFiles(State.Config, State.Shared, {ConfigFileKind::Config}));
    EXPECT_EQ(State.Shared.MultiNode, nodes > 1);
    // The run's waits, and those of NODES.SL2 and CHAT.SL2, as the BBS says.
    EXPECT_EQ(State.Shared.WaitMethod, 7);
    EXPECT_EQ(State.Config.NodesFile.WaitMethod, 7);
    EXPECT_EQ(State.Config.ChatFile.WaitMethod, 7);
    EXPECT_EQ(State.Config.NodeCount, nodes);
    EXPECT_EQ(State.Config.NodeNumber, 1);
    EXPECT_FALSE(State.Config.NodesFileOpen);
    CloseConfigFiles(State.Config);
  }
}

// Records are numbered from 0, so a count of N needs (N + 1) * 128 bytes: 5 nodes give 6 * 128 =
// 768. Only whole records count as present: 300 bytes hold two, so writing resumes at byte 256 and
// the 44 bytes after it are lost.
TEST_F(ConfigFilesTest, NodesFileGrowsWithZeroRecordsToNodeCountPlusOne) {
  const struct {
    size_t Before;
    int16_t Nodes;
    size_t After;
    size_t Kept;  // leading bytes that stay as they were
  } cases[] = {
      {384, 5, 768, 384},  // records 3, 4, 5 written
      {300, 3, 512, 256},  // the partial record 2 overwritten by zeros
      {640, 3, 640, 640},  // already 5 records: nothing written
      {512, 3, 512, 512},  // exactly NodeCount + 1
      {0, 300, 38528, 0},  // 301 records, the last at byte 38400
      // More records than a 16-bit count holds: none is missing, none rewritten.
      {32768 * 128, 32767, 32768 * 128, 32768 * 128},
  };
  const std::string nodes = T / "QROOT/DATA/NODES.SL2";
  for (const auto& c : cases) {
    SCOPED_TRACE("before " + std::to_string(c.Before) + " nodes " + std::to_string(c.Nodes));
    WriteConfig(T / "CUR/CONFIG.SL2", c.Nodes);
    WriteNodes(nodes, c.Before);
    // The node count changes from row to row, so each row starts with nothing open and no values
    // from the row before.
    InitConfigFiles(State.Config);
    CurrentFolderGuard cwd(T / "CUR");
    ASSERT_TRUE(OpenConfigFiles(State.Config, State.Shared,
                                {ConfigFileKind::Config, ConfigFileKind::Nodes}));
    CloseConfigFiles(State.Config);
    const std::string after = ReadFileBytes(nodes);
    ASSERT_EQ(after.size(), c.After);
    for (size_t i = 0; i < after.size(); ++i) {
      // Below Kept the byte must still be the one WriteNodes put there; from Kept on it must be a
      // zero of a new record.
      const char want = i < c.Kept ? static_cast<char>(FillByte(static_cast<int>(i))) : '\0';
      ASSERT_EQ(after[i], want) << "byte " << i;
    }
  }
}

TEST_F(ConfigFilesTest, NodeRecordIsReadAndNodesFileFallsBackToTheHome) {
  // NODES.SL2 only in the home (the current folder): used and grown there;
  // record NodeNumber (1) is read into NodeRecord.
  WriteConfig(T / "CUR/CONFIG.SL2", 2);
  // 256 bytes are records 0 and 1. The folder named in the record, Q:\DATA, exists but holds no
  // NODES.SL2, which is what sends the open on to the home.
  WriteNodes(T / "CUR/NODES.SL2", 256);
  {
    CurrentFolderGuard cwd(T / "CUR");
    ASSERT_TRUE(OpenConfigFiles(State.Config, State.Shared,
                                {ConfigFileKind::Config, ConfigFileKind::Nodes}));
    EXPECT_EQ(State.Config.NodesFile.Path, "NODES.SL2");
    // Record 1 begins at byte 128, hence the offset in the expected pattern.
    for (int i = 0; i < 128; ++i) ASSERT_EQ(State.Config.NodeRecord[i], FillByte(128 + i)) << i;
    CloseConfigFiles(State.Config);
  }
  // Two nodes need three records, 3 * 128 = 384 bytes, so the fallback file was grown by one.
  EXPECT_EQ(ReadFileBytes(T / "CUR/NODES.SL2").size(), 384u);

  // Nowhere: false, and CONFIG.SL2 is closed again. NODES.SL2 is never created.
  fs::remove(T / "CUR/NODES.SL2");
  InitConfigFiles(State.Config);
  CurrentFolderGuard cwd(T / "CUR");
  EXPECT_FALSE(
      OpenConfigFiles(State.Config, State.Shared, {ConfigFileKind::Config, ConfigFileKind::Nodes}));
  EXPECT_FALSE(State.Config.ConfigFileOpen || State.Config.NodesFileOpen);
  EXPECT_FALSE(PathExists(T / "CUR/NODES.SL2"));
  EXPECT_FALSE(PathExists(T / "QROOT/DATA/NODES.SL2"));
}

TEST_F(ConfigFilesTest, ChatFileIsCreatedWhereAskedAndFilled) {
  FixtureConfig c;
  c.NodeCount = 3;
  c.SystemDataPath = "Q:\\DATA\\";
  WriteNodes(T / "QROOT/DATA/NODES.SL2", 512);
  fs::create_directories(T / "QROOT/CHAT");
  // An empty chat path means the system data folder; a path that is given is used instead.
  for (const char* chatPath : {"", "Q:\\CHAT\\"}) {
    SCOPED_TRACE(chatPath);
    c.ChatPath = chatPath;
    WriteFileBytes(T / "CUR/CONFIG.SL2", MakeConfigBytes(c));
    const std::string chat =
        std::string(chatPath).empty() ? T / "QROOT/DATA/CHAT.SL2" : T / "QROOT/CHAT/CHAT.SL2";
    InitConfigFiles(State.Config);
    CurrentFolderGuard cwd(T / "CUR");
    ASSERT_TRUE(OpenConfigFiles(State.Config, State.Shared,
                                {ConfigFileKind::Config, ConfigFileKind::Chat}));
    EXPECT_TRUE(State.Config.ChatFileOpen);
    CloseConfigFiles(State.Config);
    // Three nodes need four records of 512 bytes. The file did not exist before, so all 2048 bytes
    // come from the growth and must be zero.
    EXPECT_EQ(ReadFileBytes(chat), std::string(4 * 512, '\0'));
  }
  // Not asked for: not touched.
  fs::remove(T / "QROOT/DATA/CHAT.SL2");
  InitConfigFiles(State.Config);
  CurrentFolderGuard cwd(T / "CUR");
  ASSERT_TRUE(
      OpenConfigFiles(State.Config, State.Shared, {ConfigFileKind::Config, ConfigFileKind::Nodes}));
  EXPECT_FALSE(PathExists(T / "QROOT/DATA/CHAT.SL2"));
}

// There is no CloseConfigFiles or InitConfigFiles between the two opens: the second asks for Nodes
// only and relies on the CONFIG.SL2 still open from the first. The record is read again from it,
// so the count goes from 1 to 3 and MultiNode follows, without a new search.
TEST_F(ConfigFilesTest, ReopeningWithoutConfigRereadsTheOpenFile) {
  WriteConfig(T / "CUR/CONFIG.SL2", 1);
  WriteNodes(T / "QROOT/DATA/NODES.SL2", 512);
  CurrentFolderGuard cwd(T / "CUR");
  ASSERT_TRUE(OpenConfigFiles(State.Config, State.Shared, {ConfigFileKind::Config}));
  EXPECT_EQ(State.Config.NodeCount, 1);
  WriteConfig(T / "CUR/CONFIG.SL2", 3);  // rewritten in place: the same file
  SearchedPatterns.clear();
  ASSERT_TRUE(OpenConfigFiles(State.Config, State.Shared, {ConfigFileKind::Nodes}));
  EXPECT_TRUE(SearchedPatterns.empty());
  EXPECT_EQ(State.Config.NodeCount, 3);
  EXPECT_TRUE(State.Shared.MultiNode);
  EXPECT_TRUE(State.Config.ConfigFileOpen && State.Config.NodesFileOpen);
}

// Why the open failed, in words and with the Linux paths: where CONFIG.SL2
// was looked for, or which file could not be opened.
TEST_F(ConfigFilesTest, AFailedOpenSaysWhereAndWhy) {
  struct Case {
    const char* What;
    std::function<void()> Prepare;
    std::string Problem;
  } cases[] = {
      {"no CONFIG.SL2, DIZER unset", [&] { Env.Unset("DIZER"); },
       "CONFIG.SL2 not found in the current folder (" + T / "EMPTY" + ") (DIZER is not set)"},
      {"no CONFIG.SL2 in DIZER either", [&] { Env.Set("DIZER", "Q:\\NOBBS"); },
       "CONFIG.SL2 not found in the current folder (" + T / "EMPTY" +
           ") nor in DIZER Q:\\NOBBS\\ (folder " + T / "QROOT/NOBBS" + " does not exist)"},
      {"DIZER on an unmapped drive", [&] { Env.Set("DIZER", "D:\\BBS"); },
       "CONFIG.SL2 not found in the current folder (" + T / "EMPTY" +
           ") nor in DIZER D:\\BBS\\ (drive D: not mapped: set QUILLON_DRIVE_D)"},
      {"NODES.SL2 in neither folder",
       [&] {
         // The home has a CONFIG.SL2, but its data path names a folder that does not exist. The
         // two places tried for NODES.SL2 thus fail for different reasons, path not found and then
         // file not found, and the message must give both in that order.
         Env.Set("DIZER", "Q:\\");
         WriteConfig(T / "QROOT/CONFIG.SL2", 1, 6858, 200, "Q:\\NODATA\\");
       },
       "NODES.SL2 could not be opened: Q:\\NODATA\\NODES.SL2 (folder " + T / "QROOT/NODATA" +
           " does not exist): path not found; Q:\\NODES.SL2 (" + T / "QROOT/NODES.SL2" +
           "): file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ChildRun run = RunInChild([&] {
      // EMPTY has no CONFIG.SL2, so in every case the search goes past the current folder to
      // DIZER.
      CurrentFolderGuard cwd(T / "EMPTY");
      c.Prepare();
      const bool ok = OpenConfigFiles(State.Config, State.Shared,
                                      {ConfigFileKind::Config, ConfigFileKind::Nodes});
      ConsoleWriteLine(ok ? "open" : "not open: " + State.Config.ConfigOpenProblem);
    });
    EXPECT_EQ(run.Output, "not open: " + c.Problem + "\n");
  }
}

// DOS takes a seek position unsigned: a negative NodeNumber reads far past
// the end of NODES.SL2, not at a negative position.
TEST_F(ConfigFilesTest, NegativeNodeNumberReadsPastTheEnd) {
  FixtureConfig c;
  c.NodeCount = 1;
  c.NodeNumber = -1;
  c.SystemDataPath = "Q:\\DATA\\";
  WriteFileBytes(T / "CUR/CONFIG.SL2", MakeConfigBytes(c));
  // Two records are exactly what one node needs, so nothing has to be grown and the failure is
  // that of reading the node's record. Record -1 would start at -128, which as an unsigned 32-bit
  // position is 4294967168, far beyond these 256 bytes.
  WriteNodes(T / "QROOT/DATA/NODES.SL2", 256);
  CurrentFolderGuard cwd(T / "CUR");
  EXPECT_FALSE(
      OpenConfigFiles(State.Config, State.Shared, {ConfigFileKind::Config, ConfigFileKind::Nodes}));
  ASSERT_NE(ConfigFailure(State.Config), nullptr);
  EXPECT_TRUE(ConfigFailure(State.Config)->Stops);
  EXPECT_EQ(ConfigFailure(State.Config)->Code, 100);  // the line in words is 100's
  EXPECT_EQ(ShownConfigFailure(State.Config),
            "READ Error 100 on file " + ReportedPath("Q:\\DATA\\NODES.SL2") + "\n");
}

// The file on disk has the right size and version, so the failure must be reported as a fault of
// the read and not as a version mismatch. A read that fails outright gives 30; one that ends early
// gives 100.
TEST_F(ConfigFilesTest, FailedConfigReadIsARunTimeFault) {
  WriteConfig(T / "CUR/CONFIG.SL2", 1);
  const struct {
    FaultRule Rule;
    int Exit;
  } cases[] = {{FailCalls(HostOp::ReadAt, kDosReadFault), 30},
               {ShortTransfer(HostOp::ReadAt, 100), 100}};
  for (const auto& c : cases) {
    CurrentFolderGuard cwd(T / "CUR");
    // Set up after WriteConfig and inside the loop, so each rule applies to the open of its own
    // case.
    FaultGuard faults({c.Rule});
    EXPECT_FALSE(OpenConfigFiles(State.Config, State.Shared, {ConfigFileKind::Config}));
    ASSERT_NE(ConfigFailure(State.Config), nullptr);
    EXPECT_TRUE(ConfigFailure(State.Config)->Stops);
    EXPECT_EQ(ConfigFailure(State.Config)->Code, c.Exit);  // the fault's number, its exit code
    EXPECT_EQ(ConfigFailure(State.Config)->End, FailureEnd::Fault);
    EXPECT_FALSE(State.Config.ConfigFileOpen);
  }
}

}  // namespace
