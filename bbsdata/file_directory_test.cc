/*
 * Checks opening, lookup, insertion, ordering and creation of directory files on real files in a
 * temporary folder. Most cases follow one path: the fixture loads a subboard list, the test writes
 * the bytes of a directory file, runs the code under test on it, then reads the file back raw and
 * compares record links, header fields and untouched bytes. Record numbers start at 1 and, in
 * files laid out from entries, follow the order in which those were given. Cases that print
 * reports or may end the run do their work in a child process, whose exit code and output are then
 * checked.
 */
#include "bbsdata/file_directory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "bbsdata/config_files.h"
#include "bbsdata/subboard_list.h"
#include "platform/console.h"
#include "testing/bbs_fixture.h"
#include "testing/fault_host.h"
#include "testing/lock_holder.h"
#include "testing/record_test_files.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;

// The non-zero filling goes in first and the named fields are written over it, so the bytes the
// program does not interpret keep a recognisable pattern. The pattern shifts with the day, so
// entries of different days differ there too. The record prefix stays zero, which lets a lone
// stored record be compared whole.
FileEntry MakeEntry(const std::string& name, uint8_t day, uint8_t month = 5,
                    const std::string& desc = "a file") {
  FileEntry e;
  for (int i = kRecordPrefixSize; i < kFileEntrySize; ++i) e.Bytes[i] = FillByte(i + day);
  SetEntryFileName(e, name);
  SetEntryDescLine1(e, desc);
  SetEntryDescLine2(e, "");
  SetEntryDescLine3(e, "");
  SetEntrySizeBlocks(e, 42);
  SetEntryAddedDate(e, PackedDate{124, month, day});
  return e;
}

// For entries laid out on disk before the test starts; MakeEntry instead builds the raw record
// that is handed to AddFileEntry.
FixtureEntry E(const std::string& name) {
  FixtureEntry e;
  e.FileName = name;
  e.DescLine1 = "about " + name;
  return e;
}

// Holds a loaded list of two subboards, SL200 and OTHER, sharing one data path. No directory file
// exists after SetUp: a test writes the ones it needs, and a missing file is itself one of the
// cases.
class FileDirectoryTest : public ::testing::Test {
 protected:
  Subboards Subs;
  BbsConfig Config;
  SharedFiles Shared;
  void SetUp() override {
    fs::create_directories(T / "DATA");
    InitRecordFiles(Shared);
    Shared.Notice = TestFileNotice();
    SetConfigSystemDataPath(Config.ConfigRecord, "Q:\\DATA\\");
    FixtureSubboard s;
    s.Name = "SL200";
    s.DataPath = "Q:\\DATA\\";
    // Differs on purpose from the title Filled puts in the directory file, so a test can tell
    // whether opening refreshed the list's node.
    s.Title = "from the list";
    s.FilePath = "Q:\\FILES\\SL200\\";
    FixtureSubboard other = s;
    other.Name = "OTHER";
    WriteFileBytes(T / "DATA/FILEDIR.SL2", MakeSubboardListBytes({s, other}));
    LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(Config.ConfigRecord), Shared);
  }
  // Does nothing when the test has already closed the directory or a refusal did; otherwise it
  // closes the file before the temporary folder goes away.
  void TearDown() override { CloseDirectory(Directory); }

  void WriteDirectory(const FixtureDirectory& d, const char* name = "SL200") {
    WriteFileBytes(T / ("DATA/" + std::string(name) + ".SL2"), MakeDirectoryBytes(d));
  }
  // FillUnused puts non-zero bytes where the program interprets nothing, so a write that strays
  // there shows up in a comparison.
  static FixtureDirectory Filled(std::vector<FixtureEntry> entries = {}, int freeRecords = 0) {
    FixtureDirectory d;
    d.Title = "Files of SL200";
    d.FilePath = "Q:\\FILES\\SL200\\";
    d.Entries = std::move(entries);
    d.FreeRecords = freeRecords;
    d.FillUnused = true;
    return d;
  }
  std::string FileBytes() { return ReadFileBytes(T / "DATA/SL200.SL2"); }
  // Works on the raw bytes, not through ReadFileEntry, so it checks the code under test
  // independently. Record 1 starts at byte 268 and record 5 at 268 + 4 * 256 = 1292. It fits only
  // files whose first record is at 268, and n must be a record the file holds, since nothing is
  // checked here.
  static FileEntry RecordOf(const std::string& file, int32_t n) {
    FileEntry e;
    std::memcpy(e.Bytes, file.data() + 268 + (n - 1) * 256, 256);
    return e;
  }
  // `at` counts from the start of the DirectoryHeader, so the root, at offset 0 there, is read
  // from file byte 12.
  static int32_t HeaderField(const std::string& file, int at) {
    return GetI32(reinterpret_cast<const uint8_t*>(file.data()), kDirectoryHeaderPosition + at);
  }

  // Must be declared before Env, whose initialiser takes its path to place drive Q in this folder;
  // members are built in order of declaration.
  TempDir T;
  FakeEnvironment Env{{{"QUILLON_DRIVE_Q", T.Path}}};
  BbsStateGuard State;
  DirectoryFile Directory;
};

// The list accepts an abbreviation, but the file name is built from the name as typed, so SL2 and
// SL200 lead to different files through the same node.
TEST_F(FileDirectoryTest, OpenDirectoryOpensDataPathPlusTheNameAsGiven) {
  WriteDirectory(Filled());
  // The abbreviation finds SL200 but names its own file, which is missing.
  EXPECT_FALSE(OpenDirectory(Subs, "SL2", Shared, Directory));
  EXPECT_FALSE(Directory.Records.IsOpen);
  WriteDirectory(Filled(), "SL2");
  ASSERT_TRUE(OpenDirectory(Subs, "SL2", Shared, Directory));
  EXPECT_EQ(Directory.Records.File.Path, "Q:\\DATA\\SL2.SL2");
  EXPECT_EQ(Directory.DirName, "SL2");
  EXPECT_EQ(Directory.Drive, 17);  // Q

  // Opening again closes first; the header is read whole and the node takes
  // the directory file's own settings.
  ASSERT_TRUE(OpenDirectory(Subs, "SL200", Shared, Directory));
  EXPECT_EQ(Directory.Records.File.Path, "Q:\\DATA\\SL200.SL2");
  const std::string file = FileBytes();
  EXPECT_EQ(std::memcmp(Directory.DirHeader.Bytes, file.data() + 12, 256), 0);
  EXPECT_EQ(DirTitle(Directory.DirHeader), "Files of SL200");
  // The node began with the title "from the list"; the new value can only come from the header
  // read at opening.
  EXPECT_EQ(FindSubboard(Subs, "SL200")->Title, "Files of SL200");
  EXPECT_EQ(Directory.Records.RecordSize, 256);

  // No such subboard: false, and the open directory is closed all the same.
  EXPECT_FALSE(OpenDirectory(Subs, "NOSUCH", Shared, Directory));
  // OpenDirectory closes what is open before it searches the list, so a caller cannot go on using
  // the old directory after a failed opening.
  EXPECT_FALSE(Directory.Records.IsOpen);
}

TEST_F(FileDirectoryTest, OpenDirectoryRefusesFilesOfAnotherLayout) {
  // Both bad files are copies of this valid one with a single field one below what is accepted, so
  // the refusal can be put down to that field.
  const std::string good = MakeDirectoryBytes(Filled({E("A.ZIP")}));
  std::string wrongSize = good;
  PutU16(reinterpret_cast<uint8_t*>(wrongSize.data()), 2, 255);
  std::string lowFirst = good;
  PutI32(reinterpret_cast<uint8_t*>(lowFirst.data()), 4, 267);
  for (const std::string& bytes : {wrongSize, lowFirst}) {
    WriteFileBytes(T / "DATA/SL200.SL2", bytes);
    EXPECT_FALSE(OpenDirectory(Subs, "SL200", Shared, Directory));
    EXPECT_FALSE(Directory.Records.IsOpen);
  }
  // Room between the header and record 1 is allowed.
  std::string roomy = good.substr(0, 268) + std::string(32, 'x') + good.substr(268);
  // The 32 inserted bytes move record 1 from 268 to 300, and the header field has to say so. The
  // lookup below then succeeds only if records are located by this field and not by the constant.
  PutI32(reinterpret_cast<uint8_t*>(roomy.data()), 4, 300);
  WriteFileBytes(T / "DATA/SL200.SL2", roomy);
  ASSERT_TRUE(OpenDirectory(Subs, "SL200", Shared, Directory));
  int32_t n = 0;
  FileEntry e;
  FindFileEntry(Directory, "A.ZIP", e, n);
  EXPECT_EQ(n, 1);

  // Too short for its DirectoryHeader: the READ report.
  CloseDirectory(Directory);
  // Of the 100 bytes, 12 are the FileHeader, leaving 88 of the 256 the DirectoryHeader needs.
  WriteFileBytes(T / "DATA/SL200.SL2", good.substr(0, 100));
  EXPECT_FALSE(OpenDirectory(Subs, "SL200", Shared, Directory));
  EXPECT_FALSE(Directory.Records.IsOpen);
  // The failure stays readable after the refused file has been closed, so a caller can still
  // report it; the next opening starts with a fresh record file and drops it.
  EXPECT_TRUE(Directory.Records.File.Failure.Stops);
  EXPECT_EQ(ShownReport(Directory.Records.File.Failure),
            "READ Error 100 on file " + ReportedPath("Q:\\DATA\\SL200.SL2") + "\n");
}

// The 15 characters of LONGNAME1234XYZ are cut to their first 12 and so find record 4, while
// alpha.zip finds nothing because bytes are compared without folding case.
TEST_F(FileDirectoryTest, FindFileEntryLooksUpTheNameCutToTwelve) {
  WriteDirectory(Filled({E("BETA.ZIP"), E("ALPHA.ZIP"), E("GAMMA.ARJ"), E("LONGNAME1234")}));
  ASSERT_TRUE(OpenDirectory(Subs, "SL200", Shared, Directory));
  const std::string file = FileBytes();
  const struct {
    const char* Name;
    int32_t Want;
  } cases[] = {{"ALPHA.ZIP", 2},
               {"BETA.ZIP", 1},
               {"LONGNAME1234", 4},
               {"LONGNAME1234XYZ", 4},
               {"alpha.zip", 0},
               {"DELTA", 0},
               {"", 0}};
  for (const auto& c : cases) {
    FileEntry e;
    // A marker to show that a miss writes nothing to the caller's entry. Likewise n starts at -1,
    // so a 0 afterwards was really set by the call.
    std::memset(e.Bytes, 0x77, sizeof e.Bytes);
    int32_t n = -1;
    FindFileEntry(Directory, c.Name, e, n);
    EXPECT_EQ(n, c.Want) << c.Name;
    if (c.Want != 0) {
      EXPECT_EQ(std::memcmp(e.Bytes, RecordOf(file, c.Want).Bytes, 256), 0) << c.Name;
    } else {
      EXPECT_EQ(e.Bytes[100], 0x77) << "left alone for " << c.Name;
    }
  }
}

// Adds four names in an order that exercises both links of the root, a second tree level, and the
// front, middle and end of the date chain.
TEST_F(FileDirectoryTest, AddFileEntryLinksByNameAndNewestFirst) {
  WriteDirectory(Filled());
  ASSERT_TRUE(OpenDirectory(Subs, "SL200", Shared, Directory));

  FileEntry x = MakeEntry("XENON.ZIP", 10);
  // Copied beforehand because AddFileEntry takes the entry by reference and writes links into it.
  const FileEntry xAsGiven = x;
  int32_t n = -1;
  ASSERT_EQ(AddFileEntry(Directory, x, n), Outcome::Added);
  ASSERT_EQ(n, 1);
  std::string file = FileBytes();
  EXPECT_EQ(HeaderField(file, kDirRootAt), 1);
  EXPECT_EQ(HeaderField(file, kDirChainHeadAt), 1);
  EXPECT_EQ(HeaderField(file, kDirCountAt), 1);
  // Stored as given but for the four links.
  FileEntry stored = RecordOf(file, 1);
  // The comparison can cover the prefix as well: the only record has no children and no
  // neighbours, so its four links are 0, just as MakeEntry left them.
  EXPECT_EQ(std::memcmp(stored.Bytes, xAsGiven.Bytes, 256), 0);

  FileEntry y = MakeEntry("YAK.ZIP", 10);  // same day: in front
  ASSERT_EQ(AddFileEntry(Directory, y, n), Outcome::Added);
  ASSERT_EQ(n, 2);
  FileEntry w = MakeEntry("WAVE.ZIP", 3);  // older: at the end
  ASSERT_EQ(AddFileEntry(Directory, w, n), Outcome::Added);
  ASSERT_EQ(n, 3);
  FileEntry z = MakeEntry("ZULU.ZIP", 20);  // newest: the head
  ASSERT_EQ(AddFileEntry(Directory, z, n), Outcome::Added);
  ASSERT_EQ(n, 4);

  file = FileBytes();
  // The root is still the first name added: later names hang below it and the tree is not
  // rebalanced.
  EXPECT_EQ(HeaderField(file, kDirRootAt), 1);
  EXPECT_EQ(HeaderField(file, kDirChainHeadAt), 4);
  EXPECT_EQ(HeaderField(file, kDirCountAt), 4);
  // Name tree: XENON with WAVE left and YAK right, ZULU under YAK.
  EXPECT_EQ(EntryLeft(RecordOf(file, 1)), 3);
  EXPECT_EQ(EntryRight(RecordOf(file, 1)), 2);
  EXPECT_EQ(EntryRight(RecordOf(file, 2)), 4);
  // Date chain: ZULU(20), YAK(10), XENON(10), WAVE(3).
  std::vector<int32_t> chain;
  int32_t prev = 0;
  for (int32_t at = HeaderField(file, kDirChainHeadAt); at != 0;
       at = EntryChainNext(RecordOf(file, at))) {
    // Following ChainNext alone would miss a wrong back link, so each record must also name the
    // one just visited; the head must name 0.
    EXPECT_EQ(EntryChainPrev(RecordOf(file, at)), prev);
    chain.push_back(at);
    prev = at;
  }
  // Days 20, 10, 10, 3. Of the two entries of day 10, record 2 was added later and stands first.
  EXPECT_EQ(chain, (std::vector<int32_t>{4, 2, 1, 3}));

  // A name already present: Present, the stored entry in the buffer, nothing written.
  FileEntry again = MakeEntry("YAK.ZIP", 25, 6, "another description");
  // The new date and description are discarded: the buffer comes back with the stored record, and
  // n, still 4 from the last addition, is reset to 0.
  EXPECT_EQ(AddFileEntry(Directory, again, n), Outcome::Present);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(std::memcmp(again.Bytes, RecordOf(file, 2).Bytes, 256), 0);
  EXPECT_EQ(FileBytes(), file);

  FileEntry found;
  FindFileEntry(Directory, "WAVE.ZIP", found, n);
  EXPECT_EQ(n, 3);
}

// A tool's directory: a failed write is answered, not fatal, and the
// directory passed in is the one used (not the import's).
TEST_F(FileDirectoryTest, ReportedFailuresEndTheAdditionWithoutEndingTheProgram) {
  WriteDirectory(Filled({E("ALPHA.ZIP")}));
  // Runs in a child so that a failure that did end the program would show in the exit code instead
  // of taking the test run with it.
  ChildRun run = RunCaptured([&] {
    DirectoryFile dir;
    // Has to be set before the opening, which resets the record file but carries the policy over.
    dir.Records.File.Policy = FailurePolicy::Report;
    if (!OpenDirectory(Subs, "SL200", Shared, dir)) return;
    FileEntry e = MakeEntry("BETA.ZIP", 10);
    int32_t n = -1;
    Outcome added = Outcome::Done;
    {
      // The guard covers the addition only. The lookup further down runs with writes working
      // again.
      FaultGuard faults({FailCalls(HostOp::WriteAt, kDosWriteFault)});
      added = AddFileEntry(dir, e, n);
    }
    ConsoleWriteLine(std::string(added == Outcome::Stopped ? "stopped" : "not stopped") + " n " +
                     std::to_string(n) +
                     (dir.Records.File.Failure.Stops ? " stops " : " goes on ") +
                     dir.Records.File.Failure.Text);
    FileEntry found;
    // ALPHA.ZIP is in the file and no injected failure is active, yet the lookup answers false:
    // once a failure has stopped the directory, later calls on it fail too.
    const bool done = FindFileEntry(dir, "ALPHA.ZIP", found, n);
    ConsoleWriteLine(std::string(done ? "found" : "stopped") + " open " +
                     (Directory.Records.IsOpen ? "import" : "tool only"));
  });
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(
      run.Output,
      "stopped n 0 stops WRITE Error 29 on file Q:\\DATA\\SL200.SL2\nstopped open tool only\n");
}

TEST_F(FileDirectoryTest, AddFileEntryKeepsEveryByteItDoesNotLink) {
  // A populated directory as the BBS leaves it: non-zero bytes in every
  // unused field, two free records waiting.
  WriteDirectory(Filled({E("MM.ZIP"), E("GG.ZIP"), E("TT.ZIP"), E("AA.ZIP")}, 2));
  const std::string before = FileBytes();
  ASSERT_TRUE(OpenDirectory(Subs, "SL200", Shared, Directory));
  FileEntry e = MakeEntry("HH.ZIP", 1, 2);
  const FileEntry given = e;
  int32_t n = 0;
  ASSERT_EQ(AddFileEntry(Directory, e, n), Outcome::Added);
  // Records 1 to 4 hold entries, 5 and 6 are free. The insertion takes 5 from the free list, which
  // is why the file size does not change.
  ASSERT_EQ(n, 5);  // the first free record
  const std::string after = FileBytes();
  ASSERT_EQ(after.size(), before.size());

  // Lists the old bytes an insertion may touch; a difference anywhere else fails the test. In the
  // four old records these are bytes 1 to 16, the links, so even their status byte has to stay as
  // it was.
  std::vector<bool> mayChange(before.size(), false);
  for (int i = 8; i < 12; ++i) mayChange[i] = true;   // FreeHead
  for (int i = 12; i < 24; ++i) mayChange[i] = true;  // Root, ChainHead, Count
  for (int32_t r = 1; r <= 4; ++r) {
    for (int i = 1; i < 17; ++i) mayChange[268 + (r - 1) * 256 + i] = true;
  }
  for (size_t i = 0; i < before.size(); ++i) {
    if (i >= 268 + 4 * 256 && i < 268 + 5 * 256) continue;  // the new record
    if (!mayChange[i]) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
  FileEntry stored = RecordOf(after, 5);
  EXPECT_EQ(std::memcmp(stored.Bytes + kRecordPrefixSize, given.Bytes + kRecordPrefixSize,
                        256 - kRecordPrefixSize),
            0);
  // FreeHead, at file byte 8, has moved on to the other free record.
  EXPECT_EQ(GetI32(reinterpret_cast<const uint8_t*>(after.data()), 8), 6);
  EXPECT_EQ(HeaderField(after, kDirCountAt), 5);
  // HH sorts before MM, so the walk goes left to GG; it sorts after GG, whose right link was
  // empty.
  EXPECT_EQ(EntryRight(RecordOf(after, 2)), 5);  // GG.Right = HH
}

// The lock is refused at two different moments: first while the directory is being opened, then,
// with the directory already open, when AddFileEntry asks for it.
TEST_F(FileDirectoryTest, HeldLockRefusesTheOpeningAndTheAddition) {
  WriteDirectory(Filled({E("A.ZIP")}));
  const std::string before = FileBytes();
  ChildRun run = RunCaptured([&] {
    Shared.MultiNode = true;
    Shared.WaitMethod = 3;  // the 46 attempts do not wait
    {
      LockHolder holder;
      ASSERT_TRUE(holder.Start(T / "DATA/SL200.SL2"));
      ConsoleWriteLine(OpenDirectory(Subs, "SL200", Shared, Directory) ? "opened" : "not opened");
      ConsoleWriteLine("holder " + std::to_string(holder.Pid));
    }
    // The first holder went out of scope with the block above, so this opening can get the lock.
    // The second holder starts only afterwards, which leaves the refusal to the addition.
    ASSERT_TRUE(OpenDirectory(Subs, "SL200", Shared, Directory));
    LockHolder holder;
    ASSERT_TRUE(holder.Start(T / "DATA/SL200.SL2"));
    ConsoleWriteLine("holder " + std::to_string(holder.Pid));
    FileEntry e = MakeEntry("B.ZIP", 1);
    int32_t n = -1;
    const Outcome added = AddFileEntry(Directory, e, n);
    ConsoleWriteLine(std::string(added == Outcome::Refused ? "refused" : "not refused") + " n " +
                     std::to_string(n) + " lock count " +
                     std::to_string(Directory.Records.LockCount));
  });
  EXPECT_EQ(run.ExitCode, 0);
  // Each LOCK report names the process that holds the lock.
  std::smatch m;
  // A pattern is needed because the process numbers change from run to run. Groups 1 and 4 are
  // those named in the reports, 2 and 3 those the test printed itself.
  ASSERT_TRUE(
      std::regex_match(run.Output, m,
                       std::regex("LOCK Error 33 on file Q:\\\\DATA\\\\SL200\\.SL2 \\([^)]*\\)\n"
                                  "lock held by PID (\\d+) \\(bbsdata_test\\)\n"
                                  "not opened\nholder (\\d+)\nholder (\\d+)\n"
                                  "LOCK Error 33 on file Q:\\\\DATA\\\\SL200\\.SL2 \\([^)]*\\)\n"
                                  "lock held by PID (\\d+) \\(bbsdata_test\\)\n"
                                  "refused n 0 lock count 0\n")))
      << run.Output;
  // The first report comes before its printed holder and the second after it, hence the pairs 1
  // with 2 and 3 with 4.
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(m[3], m[4]);
  EXPECT_EQ(FileBytes(), before);
}

// A share error of the unlock after an insertion stops the directory: the
// addition answers Stopped and no record number, so nothing announces it.
TEST_F(FileDirectoryTest, AShareErrorOfTheUnlockStopsTheAddition) {
  WriteDirectory(Filled({E("A.ZIP")}));
  Shared.MultiNode = true;
  ASSERT_TRUE(OpenDirectory(Subs, "SL200", Shared, Directory));
  // Lets the first LockRange call through and refuses from the second on. Set after the opening,
  // so the calls counted are those of the addition alone.
  FaultGuard faults({FailCalls(HostOp::LockRange, kDosInvalidHandle, 2, kForever)});
  FileEntry e = MakeEntry("B.ZIP", 1);
  int32_t n = -1;
  // The insertion has already run when the unlock is refused, and AddFileEntry does not take it
  // back: Stopped here means the entry is not announced, not that the file is unchanged.
  EXPECT_EQ(AddFileEntry(Directory, e, n), Outcome::Stopped);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(CallCount(HostOp::LockRange), 2);  // the lock, then the refused unlock
  EXPECT_TRUE(Directory.Records.File.Failure.Stops);
  EXPECT_EQ(ShownReport(Directory.Records.File.Failure), "\nInvalid file handle\n");
}

// Host.WriteAt is replaced by a plain function, which can capture nothing, so the real one is kept
// here for it to call.
int (*RealWriteAt)(HostHandle, const void*, int64_t, uint32_t, uint32_t*) = nullptr;
// Sends SIGTERM to its own process just before the first write and then lets that write and the
// later ones proceed. The flag lasts as long as the process, so this serves one insertion per
// child.
int StoppingWriteAt(HostHandle h, const void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  static bool raised = false;
  if (!raised) {
    raised = true;
    kill(getpid(), SIGTERM);
  }
  return RealWriteAt(h, buf, pos, count, done);
}

TEST_F(FileDirectoryTest, StopSignalWaitsForTheWholeInsertion) {
  WriteDirectory(Filled({E("A.ZIP")}, 3));
  ChildRun run = RunInChild([&] {
    InstallSignalHandlers();
    // A status of its own, so a failed opening cannot be mistaken for the 255 expected from the
    // signal.
    if (!OpenDirectory(Subs, "SL200", Shared, Directory)) _exit(99);
    // Saved before the replacement, or StoppingWriteAt would call itself. Both lines come after
    // the opening, so the first write seen belongs to the insertion.
    RealWriteAt = Host.WriteAt;
    Host.WriteAt = StoppingWriteAt;  // SIGTERM at the insertion's first write
    FileEntry e = MakeEntry("B.ZIP", 1);
    int32_t n = 0;
    (void)AddFileEntry(Directory, e, n);  // the signal ends the run inside
    ConsoleWriteLine("went on after the step");
  });
  EXPECT_EQ(run.ExitCode, 255);
  EXPECT_EQ(run.Output.find("went on"), std::string::npos);
  // B.ZIP (record 2) is in the name tree and at the head of the date chain.
  const std::string file = FileBytes();
  // Tree link, chain head, both chain directions and the count are checked, since a step cut short
  // could leave some of them set and others not.
  EXPECT_EQ(EntryRight(RecordOf(file, 1)), 2);
  EXPECT_EQ(HeaderField(file, kDirChainHeadAt), 2);
  EXPECT_EQ(EntryChainNext(RecordOf(file, 2)), 1);
  EXPECT_EQ(EntryChainPrev(RecordOf(file, 1)), 2);
  EXPECT_EQ(HeaderField(file, kDirCountAt), 2);
}

// Names compare as unsigned bytes, so 0x80 sorts after z (0x7A) and a (0x61) after B (0x42); when
// one name begins the other, the shorter is Less.
TEST_F(FileDirectoryTest, ComparisonsOrderByNameBytesAndByDay) {
  const struct {
    const char* A;
    const char* B;
    CompareResult Want;
  } names[] = {{"A", "B", Less},     {"B", "A", Greater}, {"AB", "AB", Equal},    {"A", "AB", Less},
               {"AB", "A", Greater}, {"a", "B", Greater}, {"\x80", "z", Greater}, {"", "A", Less}};
  for (const auto& c : names) {
    // The two entries differ in date and filling, so Equal for AB against AB shows that only the
    // name is compared.
    FileEntry a = MakeEntry(c.A, 1);
    FileEntry b = MakeEntry(c.B, 2);
    EXPECT_EQ(CompareFileNames(a.Bytes, b.Bytes), c.Want) << c.A << " vs " << c.B;
  }
  FileEntry older = MakeEntry("X", 31, 12);
  FileEntry newer = MakeEntry("X", 1, 12);
  // Neighbouring days across a year's end: comparing day or month before year would put 31
  // December after 1 January.
  SetEntryAddedDate(older, PackedDate{123, 12, 31});
  SetEntryAddedDate(newer, PackedDate{124, 1, 1});
  FileEntry same = MakeEntry("Y", 1);
  SetEntryAddedDate(same, PackedDate{124, 1, 1});
  EXPECT_EQ(CompareAddedDates(newer.Bytes, older.Bytes), Greater);
  EXPECT_EQ(CompareAddedDates(older.Bytes, newer.Bytes), Less);
  EXPECT_EQ(CompareAddedDates(same.Bytes, newer.Bytes), Equal);
}

TEST_F(FileDirectoryTest, CreateDirectoryFileWritesAnEmptyDirectory) {
  DirectoryHeader h;
  // Non-zero in every header byte, so the zeros expected in the root, chain head and count must
  // have been written by CreateDirectoryFile.
  for (int i = 0; i < kDirectoryHeaderSize; ++i) h.Bytes[i] = FillByte(i);
  SetDirTitle(h, "SL200");
  SetDirFilePath(h, "FILES\\SL200\\");
  ASSERT_EQ(CreateDirectoryFile("Q:\\DATA\\NEW.SL2", h), 0);
  const std::string file = ReadFileBytes(T / "DATA/NEW.SL2");
  ASSERT_EQ(file.size(), 268u);
  const auto* p = reinterpret_cast<const uint8_t*>(file.data());
  EXPECT_EQ(GetU16(p, 0), 0);
  EXPECT_EQ(GetU16(p, 2), 256);
  EXPECT_EQ(GetI32(p, 4), 268);
  EXPECT_EQ(GetI32(p, 8), 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(p[12 + i], 0) << i;
  // The header from its byte 12 on, 256 - 12 = 244 bytes, is stored as given.
  EXPECT_EQ(std::memcmp(p + 24, h.Bytes + 12, 244), 0);
  // With no such folder the file cannot be created, and the error code of the opening is returned
  // before anything is written.
  EXPECT_NE(CreateDirectoryFile("Q:\\NOFOLDER\\NEW.SL2", h), 0);
}

}  // namespace

// The fixture's whole home, non-zero bytes in every unused field, opens the
// way the run opens a BBS.
TEST(BbsFixtureHome, OpensThroughConfigListAndDirectory) {
  TempDir t;
  FixtureHome home;
  home.Config.NodeCount = 2;
  home.Config.TextPath = "TEXT\\";
  home.FillUnused = true;
  FixtureEntry e;
  e.FileName = "HELLO.ZIP";
  e.DescLine1 = "hello";
  home.Directories.push_back({"SL200", "FILES\\SL200\\", {e}, ""});
  home.Directories.push_back({"ALPHA", "FILES\\ALPHA\\", {}, ""});
  LayOutBbsHome(t.Path, home);
  EXPECT_TRUE(fs::is_directory(t / "FILES/SL200"));

  FakeEnvironment env;
  BbsStateGuard state;
  // The paths in this home carry no drive, so they resolve against the current folder, which has
  // to be the temporary one before any file is opened.
  CurrentFolderGuard cwd(t.Path);
  ASSERT_TRUE(
      OpenConfigFiles(state.Config, state.Shared, {ConfigFileKind::Config, ConfigFileKind::Nodes}));
  EXPECT_EQ(state.Config.NodeCount, 2);
  EXPECT_EQ(ConfigTextPath(state.Config.ConfigRecord), "TEXT\\");
  Subboards Subs;
  LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(state.Config.ConfigRecord),
                   state.Shared);
  ASSERT_EQ(Subs.SubboardCount, 2);
  // ALPHA comes first although SL200 was laid out first, so list positions do not follow the order
  // of creation.
  EXPECT_EQ(Subs.SubboardList[0].Name, "ALPHA");
  DirectoryFile dir;
  ASSERT_TRUE(OpenDirectory(Subs, "SL200", state.Shared, dir));
  EXPECT_EQ(dir.Records.File.Path, "DATA\\SL200.SL2");
  EXPECT_EQ(DirFilePath(dir.DirHeader), "FILES\\SL200\\");
  FileEntry found;
  int32_t n = 0;
  FindFileEntry(dir, "HELLO.ZIP", found, n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(EntryDescLine1(found), "hello");
  // There is no fixture TearDown here, so the directory is closed by hand before the temporary
  // folder is removed.
  CloseDirectory(dir);
}
