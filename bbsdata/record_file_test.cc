/*
 * Exercises the record file layer: opening, nested locking, retried transfers, resynchronising a
 * stale end of file, growth, commit and failure reporting. Tests of the fixture start from a
 * freshly written three-record file, open it through the layer, and install a FaultGuard that
 * makes chosen host calls fail and counts the calls that reach the host. Expected results are call
 * counts, the recorded failure, and the exact text a captured run prints. The order inside a test
 * matters: a guard set up after the open leaves the open's own header read and lock out of the
 * counts. Host, the table of host services, is shared by the whole process, so tests that replace
 * its entries put back the earlier ones or do so under a guard.
 */
#include "bbsdata/record_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bbsdata/record_alloc.h"
#include "platform/console.h"
#include "platform/host_linux.h"
#include "platform/program_exit.h"
#include "testing/fault_host.h"
#include "testing/lock_holder.h"
#include "testing/ofd_refusal.h"
#include "testing/process_runner.h"
#include "testing/record_test_files.h"
#include "testing/test_support.h"

namespace {

// Spells an outcome as a word so that a captured run can put it in its output, where the test
// compares it as text. An outcome other than these three gets a phrase no expectation contains, so
// the comparison fails.
std::string LockWord(Outcome locked) {
  switch (locked) {
    case Outcome::Done:
      return "locked";
    case Outcome::Refused:
      return "refused";
    case Outcome::Stopped:
      return "stopped";
    default:
      return "not a lock's answer";
  }
}

// Waits are taken from the count of DesqViewRelease calls, so a pause shows up here without any
// clock being read.
void PrintTransferCounts() {
  ConsoleWriteLine("reads " + std::to_string(CallCount(HostOp::ReadAt)) + " writes " +
                   std::to_string(CallCount(HostOp::WriteAt)) + " opens " +
                   std::to_string(CallCount(HostOp::Open)) + " waits " +
                   std::to_string(CallCount(HostOp::DesqViewRelease)));
}

// Builds the line PrintTransferCounts prints, final newline included. The two must keep the same
// wording and order, or the comparisons in the tests below fail together.
std::string Counts(int reads, int writes, int opens, int waits) {
  return "reads " + std::to_string(reads) + " writes " + std::to_string(writes) + " opens " +
         std::to_string(opens) + " waits " + std::to_string(waits) + "\n";
}

// What the program's top prints for the file's failure, then the counts;
// the failure is cleared for the next case.
std::string ShownFailure(BinaryFile& file, bool counts = true) {
  // The capture has to exist before the report is shown, and the text is read after the failure is
  // cleared, so clearing must print nothing either. A caller that wants counts calls this while
  // its guard is still in place.
  ConsoleCapture console;
  ShowTestReport(file.Failure);
  if (counts) PrintTransferCounts();
  ClearFileFailure(file);
  return console.Text();
}

// Gives its tests a file of 136 bytes: 40 bytes before the first record, then three records of 32
// bytes. Record 3 therefore starts at 104, and a record 4 would start exactly at the end of the
// file.
class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Layout.RecordSize = 32;
    Layout.FirstRecordOffset = 40;
    for (int i = 1; i <= 3; ++i)
      Layout.Records.push_back(UsedTestRecord("record " + std::to_string(i)));
    // A test that changes Layout afterwards must write the file again, since the bytes on disk are
    // fixed here.
    WriteTestFile(Path, Layout);
  }
  // Closing an already closed file does nothing, so tests may close Rf themselves.
  void TearDown() override { CloseRecordFile(Rf); }

  TempDir Dir;
  // Initialised from Dir, so it must stay declared after it; members are initialised in the order
  // of their declaration.
  std::string Path = Dir / "DATA.SL2";
  TestFileLayout Layout;
  RecordFile Rf;
};

TEST_F(RecordFileTest, OpenCachesTheHeaderAndCountsWholeRecords) {
  // The file becomes 152 bytes: 152 - 40 leaves 112, which is three and a half records, and the
  // count must round down to 3.
  Layout.Tail = std::string(16, 'x');  // half a record
  WriteTestFile(Path, Layout);
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path));
  EXPECT_TRUE(Rf.IsOpen);
  EXPECT_EQ(Rf.LockCount, 0);
  EXPECT_EQ(Rf.RecordSize, 32);
  EXPECT_EQ(Rf.FirstRecordOffset, 40);
  EXPECT_EQ(Rf.Header.Reserved, 0xA55A);
  EXPECT_EQ(Rf.Header.FreeHead, 0);
  EXPECT_EQ(RecordCount(Rf), 3);
  // Record numbers start at 1, so record 1 lies at the first record offset itself, with nothing
  // added.
  EXPECT_EQ(RecordOffset(Rf, 1), 40);

  uint8_t buf[32];
  ReadRecord(Rf, 2, buf);
  // The test record's text begins at byte 17 of the record, and "record 2" is 8 characters long.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 17, 8), "record 2");

  // This file is not opened; the offset follows from the two sizes alone. Record 70000 is past
  // what 16 bits hold, and 24 + 69999 * 400 gives 27,999,624.
  RecordFile big;
  big.RecordSize = 400;
  big.FirstRecordOffset = 24;
  EXPECT_EQ(RecordOffset(big, 70000), 24 + 69999LL * 400);
}

TEST_F(RecordFileTest, OpenFailsQuietlyForMissingOrUnusableFiles) {
  // The header's fields take bytes 0 to 11, so a first record at 11 would overlap the last of them
  // by one byte. A record size of 0 would leave no way to tell how many records there are.
  struct Case {
    const char* Name;
    uint16_t RecordSize;
    int32_t FirstRecordOffset;
    bool Missing;
  } cases[] = {
      {"missing", 32, 40, true},
      {"record size 0", 0, 40, false},
      {"first record inside the file header", 32, 11, false},
      {"negative first record offset", 32, -4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Layout.RecordSize = c.RecordSize;
    Layout.FirstRecordOffset = c.FirstRecordOffset;
    const std::string path = c.Missing ? Dir / "NONE.SL2" : Path;
    if (!c.Missing) WriteTestFile(path, Layout);
    ChildRun run = RunCaptured([&] {
      // A guard without rules lets the calls through and just counts them.
      FaultGuard counting;
      RecordFile rf;
      rf.File.Path = path;
      const bool opened = OpenRecordFile(rf, TestSharing());
      ConsoleWriteLine(std::string(opened ? "open" : "closed") + (rf.IsOpen ? " IsOpen" : "") +
                       " closes " + std::to_string(CallCount(HostOp::Close)));
    });
    EXPECT_EQ(run.ExitCode, 0);
    // A missing file yields no handle, so there is nothing to close. The unusable ones are opened
    // to read the header, and that handle must be closed again when the header is rejected. The
    // whole output is compared, so a message from the open would fail the test as well.
    EXPECT_EQ(run.Output, c.Missing ? "closed closes 0\n" : "closed closes 1\n");
  }
}

TEST_F(RecordFileTest, LockNestsWithoutAnyLockCallOnASingleNode) {
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path));
  Rf.Shared.DosVersion = {3, 20};  // no version test either while MultiNode is false
  FaultGuard counting;
  EXPECT_EQ(LockRecordFile(Rf), Outcome::Done);
  EXPECT_EQ(LockRecordFile(Rf), Outcome::Done);
  UnlockRecordFile(Rf);
  EXPECT_EQ(Rf.LockCount, 1);
  UnlockRecordFile(Rf);
  EXPECT_EQ(Rf.LockCount, 0);
  EXPECT_EQ(CallCount(HostOp::LockRange), 0);
}

TEST_F(RecordFileTest, OnlyTheOutermostLockAndUnlockCallTheHost) {
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path, TestSharing(true)));
  FaultGuard counting;
  EXPECT_EQ(LockRecordFile(Rf), Outcome::Done);
  // Opening a multinode file takes the lock too, to read the header, but that happened before the
  // guard was installed. The 1 is this lock alone.
  EXPECT_EQ(CallCount(HostOp::LockRange), 1);
  EXPECT_EQ(LockRecordFile(Rf), Outcome::Done);
  UnlockRecordFile(Rf);
  EXPECT_EQ(CallCount(HostOp::LockRange), 1);
  UnlockRecordFile(Rf);
  // Unlocking goes through the same host operation as locking, so the total becomes 2: one lock
  // and one unlock for two nested pairs.
  EXPECT_EQ(CallCount(HostOp::LockRange), 2);
  EXPECT_EQ(Rf.LockCount, 0);
  UnlockRecordFile(Rf);  // one too many: nothing happens
  EXPECT_EQ(Rf.LockCount, 0);
  EXPECT_EQ(CallCount(HostOp::LockRange), 2);
  EXPECT_EQ(LockCodeInOtherProcess(Path), 0);

  // Three nested locks add one host call to the two already counted. The close must then release
  // the lock with a single unlock, whatever the nesting depth, which makes 4.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(LockRecordFile(Rf), Outcome::Done);
  EXPECT_EQ(Rf.LockCount, 3);
  EXPECT_EQ(LockCodeInOtherProcess(Path), kDosLockViolation);
  CloseRecordFile(Rf);
  EXPECT_EQ(CallCount(HostOp::LockRange), 4);  // one lock, one unlock
  EXPECT_EQ(CallCount(HostOp::Close), 1);
  EXPECT_FALSE(Rf.IsOpen);
  CloseRecordFile(Rf);  // closed already: nothing
  EXPECT_EQ(CallCount(HostOp::Close), 1);
  EXPECT_EQ(LockCodeInOtherProcess(Path), 0);
}

// Multinode use needs DOS 3.30, and that is checked in two places: at initialisation, which
// quietly switches MultiNode off, and at the lock, which stops the file with a message.
TEST_F(RecordFileTest, InitReadsTheDosVersionAndMultinodeNeedsDos330) {
  SharedFiles shared;
  {
    FaultPlan plan;
    plan.FakeDosMajor = 3;
    plan.FakeDosMinor = 20;
    FaultGuard faults(plan);
    shared.MultiNode = true;
    InitRecordFiles(shared);
    EXPECT_EQ(shared.DosVersion.Major, 3);
    EXPECT_EQ(shared.DosVersion.Minor, 20);
    EXPECT_FALSE(shared.MultiNode);
  }
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path, shared));
  // The open went through because initialisation had turned MultiNode off. Turning it on by hand
  // brings the lock's own version check into play.
  Rf.Shared.MultiNode = true;
  EXPECT_EQ(LockRecordFile(Rf), Outcome::Stopped);
  EXPECT_TRUE(Rf.File.Failure.Stops);
  EXPECT_EQ(Rf.File.Failure.End, FailureEnd::Silent);  // the message says all
  EXPECT_EQ(ShownFailure(Rf.File, false),
            "DOS 3.3 or higher is required for running multinode systems.\n");

  // 4.0 shows that the major number decides first: its minor number 0 is below 30, yet the version
  // is new enough.
  for (DosVersionNumber v :
       {DosVersionNumber{3, 30}, DosVersionNumber{4, 0}, DosVersionNumber{7, 10}}) {
    SCOPED_TRACE(std::to_string(v.Major) + "." + std::to_string(v.Minor));
    Rf.Shared.DosVersion = v;
    Rf.Shared.MultiNode = true;
    EXPECT_EQ(LockRecordFile(Rf), Outcome::Done);
    UnlockRecordFile(Rf);
    // Cleared after the unlock, because on a single node lock and unlock make no host call and a
    // real lock has to be released by one.
    Rf.Shared.MultiNode = false;
  }
}

TEST_F(RecordFileTest, ShareErrorsStopTheFileWithTheirMessage) {
  struct Case {
    int Code;
    const char* Message;
  } cases[] = {
      {1, "Share not detected.  Load SHARE.EXE or equivalent."},
      {6, "Invalid file handle"},
      {36, "SHARE buffer overflow"},
  };
  // Opened as a single node, so the open takes no lock and the first lock call made is the one
  // that fails.
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    // The arguments after the code are the first call to fail and how many calls fail from there
    // on.
    FaultGuard faults({FailCalls(HostOp::LockRange, c.Code, 1, kForever)});
    Rf.Shared.MultiNode = true;
    ConsoleCapture console;
    EXPECT_EQ(LockRecordFile(Rf), Outcome::Stopped);
    // These codes mean that locking itself does not work, so they end the attempt after one call,
    // unlike a lock violation, which is retried 46 times.
    EXPECT_EQ(CallCount(HostOp::LockRange), 1);
    EXPECT_EQ(console.Text(), "");  // no LOCK report besides
    EXPECT_TRUE(Rf.File.Failure.Stops);
    EXPECT_EQ(Rf.File.Failure.Code, c.Code);  // the line in words is the code's
    EXPECT_EQ(Rf.File.Failure.End, FailureEnd::Stop);
    // Besides checking the text, this clears the failure, so the next code starts with a file that
    // is not stopped.
    EXPECT_EQ(ShownFailure(Rf.File, false), std::string("\n") + c.Message + "\n");
  }
}

TEST_F(RecordFileTest, LockRetriesFortySixTimes) {
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path, TestSharing(true, WaitByClockCounter)));
  {
    // Calls 1 to 45 are refused and the 46th is served, which is the last attempt there is. A wait
    // follows each refusal, hence 45 waits for 46 calls.
    FaultGuard faults({FailCalls(HostOp::LockRange, kDosLockViolation, 1, 45)});
    CountedWaits waits;
    EXPECT_EQ(LockRecordFile(Rf), Outcome::Done);
    EXPECT_EQ(CallCount(HostOp::LockRange), 46);
    EXPECT_EQ(waits.Waits(), 45);
    UnlockRecordFile(Rf);
  }
  ChildRun refused = RunCaptured([&] {
    // With the 46th call refused too, the lock is given up. The wait count is 46 because the last
    // refusal is also followed by a wait, although no attempt comes after it.
    FaultGuard faults({FailCalls(HostOp::LockRange, kDosLockViolation, 1, 46)});
    CountedWaits waits;
    const Outcome locked = LockRecordFile(Rf);
    ConsoleWriteLine(LockWord(locked) + " calls " + std::to_string(CallCount(HostOp::LockRange)) +
                     " waits " + std::to_string(waits.Waits()) + " count " +
                     std::to_string(Rf.LockCount));
  });
  // About 2 s into the refusals (4 waits) the wait says so, once.
  EXPECT_EQ(refused.Output, "waiting for the lock on " + Path + "...\nLOCK Error 33 on file " +
                                Path + "\nrefused calls 46 waits 46 count 0\n");
}

// Refused through all its retries once, a file's lock is not tried again
// until the file is opened again: a stuck node costs one wait per run.
TEST_F(RecordFileTest, ALockRefusedOnceIsGivenUpUntilTheFileOpensAgain) {
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path, TestSharing(true)));
  ChildRun run = RunInChild([&] {
    {
      FaultGuard faults({FailCalls(HostOp::LockRange, kDosLockViolation, 1, 46)});
      const Outcome first = LockRecordFile(Rf);
      const Outcome again = LockRecordFile(Rf);
      // Both answers must be Refused while the count stays at 46: the second lock call answers
      // from what the file remembers and does not reach the host.
      const bool refusedTwice = first == Outcome::Refused && again == Outcome::Refused;
      ConsoleWriteLine(std::string(refusedTwice ? "refused twice" : "not refused twice") +
                       " calls " + std::to_string(CallCount(HostOp::LockRange)));
    }
    CloseRecordFile(Rf);
    // Returning early leaves out the last output line, so a failed reopen is noticed by the
    // comparison below.
    if (!OpenTestRecordFile(Rf, Path, TestSharing(true))) return;
    // Installed after the reopen, so the one call counted belongs to LockRecordFile and not to the
    // open.
    FaultGuard counting;
    const Outcome reopened = LockRecordFile(Rf);
    ConsoleWriteLine(LockWord(reopened) + " calls " + std::to_string(CallCount(HostOp::LockRange)));
  });
  EXPECT_EQ(run.ExitCode, 0);
  // Compares just the end of the output, because the refusal's own report is printed before these
  // lines.
  EXPECT_TRUE(EndsWith(run.Output, "\nrefused twice calls 46\nlocked calls 1\n")) << run.Output;
}

// How long a run waits for a lock a node keeps: 46 waits of 9 ticks, or
// nothing where the wait method does not wait.
TEST(LockRetryWait, FollowsTheWaitMethod) {
  // 46 attempts times 9 ticks make 414. The method is converted to int for the message since a
  // uint8_t would be printed as a character.
  for (uint8_t method : {0, 1, 2}) EXPECT_EQ(LockRetryWaitTicks(method), 414) << int{method};
  for (uint8_t method : {3, 4, 255}) EXPECT_EQ(LockRetryWaitTicks(method), 0) << int{method};
}

// The run's WaitMethod, taken by each file at its open, decides every wait
// of it: the lock's retries and a transfer's.
TEST_F(RecordFileTest, LocksAndTransfersWaitAsTheRunsWaitMethodSays) {
  const struct {
    uint8_t Method;
    int Waits;  // of 3 refused locks and 5 refused reads
  } cases[] = {{WaitByClockCounter, 8}, {WaitByTickCount, 8}, {3, 0}, {255, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.Method});
    // The file is opened anew for each method, because a file takes its wait method at the open;
    // the faults come afterwards so that the header read does not use them up.
    ASSERT_TRUE(OpenTestRecordFile(Rf, Path, TestSharing(true, c.Method)));
    FaultGuard faults({FailCalls(HostOp::LockRange, kDosLockViolation, 1, 3),
                       FailCalls(HostOp::ReadAt, kDosLockViolation, 1, 5)});
    CountedWaits waits;
    ASSERT_EQ(LockRecordFile(Rf), Outcome::Done);
    uint8_t buf[32];
    EXPECT_TRUE(ReadRecord(Rf, 2, buf));
    UnlockRecordFile(Rf);
    // Five refused reads and one served. The count is the same for every method: a method that
    // does not wait drops the pauses and keeps the attempts.
    EXPECT_EQ(CallCount(HostOp::ReadAt), 6);
    EXPECT_EQ(waits.Waits(), c.Waits);
    CloseRecordFile(Rf);
  }
}

// A run that reads no CONFIG.SL2 starts with WaitMethod 0; the test suite's
// variable may only turn the waiting off (3 to 255), never pick a clock.
const char* WaitMethodValue = nullptr;

TEST(InitRecordFiles, TheTestWaitMethodOnlyTurnsWaitingOff) {
  // The accepted values are plain decimal numbers from 3 to 255. 1 and 2 would pick a clock, 256
  // is past the range, and a trailing letter, a minus sign or leading zeros make the value count
  // as not set, giving 0.
  const struct {
    const char* Value;  // null: not set
    uint8_t Method;
  } cases[] = {{nullptr, 0}, {"3", 3},   {"255", 255}, {"7", 7}, {"0", 0},  {"2", 0},
               {"1", 0},     {"256", 0}, {"3x", 0},    {"", 0},  {"-3", 0}, {"0003", 0}};
  const HostServices saved = Host;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value ? c.Value : "unset");
    WaitMethodValue = c.Value;
    // The lambda captures nothing, so the case's value reaches it through the variable above. It
    // answers for this one name and reports other variables as not set.
    Host.GetEnv = [](const char* name, std::string* value) {
      if (std::string(name) != kWaitMethodVariable || WaitMethodValue == nullptr) return false;
      *value = WaitMethodValue;
      return true;
    };
    SharedFiles shared;
    // A value that no case expects, so a result of 0 proves that InitRecordFiles stored it and did
    // not leave the field alone.
    shared.WaitMethod = 9;
    InitRecordFiles(shared);
    EXPECT_EQ(shared.WaitMethod, c.Method);
  }
  // Put back for the tests that follow. The loop uses only EXPECT checks, which do not leave the
  // function, so this line is reached even when a case fails.
  Host = saved;
}

TEST_F(RecordFileTest, ALockHeldByAnotherProcessRefusesOursUntilItLetsGo) {
  LockHolder holder;
  ASSERT_TRUE(holder.Start(Path));
  ChildRun run = RunCaptured([&] {
    FaultGuard counting;
    RecordFile rf;
    rf.File.Path = Path;
    // The open reads the header under the lock; refused, the open fails.
    const bool opened = OpenRecordFile(rf, TestSharing(true));
    ConsoleWriteLine(std::string(opened ? "opened" : "not opened") + " calls " +
                     std::to_string(CallCount(HostOp::LockRange)) + " closes " +
                     std::to_string(CallCount(HostOp::Close)));
    // Opened as a single node, the file needs no lock for its header, so the open succeeds
    // although the other process still holds the lock.
    if (!OpenRecordFile(rf, TestSharing(false))) return;
    rf.Shared.MultiNode = true;
    // Starts the count at zero, so the 46 printed below are the attempts of this lock and not
    // those of the failed open.
    ResetCallCounts();
    const Outcome locked = LockRecordFile(rf);
    ConsoleWriteLine(LockWord(locked) + " calls " + std::to_string(CallCount(HostOp::LockRange)));
  });
  // The report is followed by one line naming the holder, a process with a
  // classic lock: its PID and program name.
  const std::string lockLine = "LOCK Error 33 on file " + Path + "\nlock held by PID " +
                               std::to_string(holder.Pid) + " (bbsdata_test)\n";
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output,
            lockLine + "not opened calls 46 closes 1\n" + lockLine + "refused calls 46\n");

  // With the holder gone the lock is free. Rf has not been refused before, so it still tries, and
  // the other process now meets our lock.
  holder.Stop();
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path, TestSharing(true)));
  EXPECT_EQ(LockRecordFile(Rf), Outcome::Done);
  EXPECT_EQ(LockCodeInOtherProcess(Path), kDosLockViolation);
}

TEST_F(RecordFileTest, AFailedUnlockIsReportedAndTheProgramGoesOn) {
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path, TestSharing(true)));
  ASSERT_EQ(LockRecordFile(Rf), Outcome::Done);
  ChildRun run = RunCaptured([&] {
    // Installed after the lock was really taken, so the calls that fail are those of the unlock.
    FaultGuard faults({FailCalls(HostOp::LockRange, kDosAccessDenied, 1, kForever)});
    UnlockRecordFile(Rf);
    ConsoleWriteLine("count " + std::to_string(Rf.LockCount) + " calls " +
                     std::to_string(CallCount(HostOp::LockRange)));
  });
  EXPECT_EQ(run.ExitCode, 0);
  // The unlock is retried as often as a lock, 46 times. The count drops to 0 even though the host
  // refused, so the file does not go on believing it is locked.
  EXPECT_EQ(run.Output, "UNLOCK Error 5 on file " + Path + "\ncount 0 calls 46\n");
}

TEST_F(RecordFileTest, SharingRefusalsAreWaitedOutUpTo121Attempts) {
  // Transfers are retried on a single node too; MultiNode decides about locks and not about this.
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path, TestSharing(false, WaitByClockCounter)));
  uint8_t buf[32];
  for (int code : {kDosLockViolation, kDosAccessDenied}) {
    SCOPED_TRACE(code);
    FaultGuard faults({FailCalls(HostOp::ReadAt, code, 1, 5)});
    CountedWaits waits;
    // Cleared for each code, so the record read in the previous round cannot make the comparison
    // below succeed.
    std::memset(buf, 0, sizeof buf);
    ReadRecord(Rf, 3, buf);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 17, 8), "record 3");
    EXPECT_EQ(CallCount(HostOp::ReadAt), 6);
    EXPECT_EQ(waits.Waits(), 5);
  }
  {
    // 120 refusals: the 121st attempt is served.
    FaultGuard faults({FailCalls(HostOp::ReadAt, kDosLockViolation, 1, 120)});
    CountedWaits waits;
    ReadRecord(Rf, 1, buf);
    // The limit for transfers is 121 attempts, separate from the 46 of a lock.
    EXPECT_EQ(CallCount(HostOp::ReadAt), 121);
  }
  // 121 refusals: no 122nd attempt.
  FaultGuard faults({FailCalls(HostOp::ReadAt, kDosLockViolation, 1, 121)});
  CountedWaits waits;
  EXPECT_FALSE(ReadRecord(Rf, 1, buf));
  EXPECT_TRUE(Rf.File.Failure.Stops);
  // 121 reads and 121 waits: as with the lock, the last refusal is followed by a wait before the
  // failure is recorded. Opens stay at 0, since a refusal does not start a resynchronisation.
  EXPECT_EQ(ShownFailure(Rf.File), "READ Error 33 on file " + Path + "\n" + Counts(121, 0, 0, 121));
}

TEST_F(RecordFileTest, WritesAreRetriedLikeReadsButNeverResynchronised) {
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path, TestSharing(false, WaitByClockCounter)));
  uint8_t buf[32] = {};
  {
    FaultGuard faults({FailCalls(HostOp::WriteAt, kDosLockViolation, 1, 5)});
    CountedWaits waits;
    WriteRecord(Rf, 2, buf);
    EXPECT_EQ(CallCount(HostOp::WriteAt), 6);
    EXPECT_EQ(waits.Waits(), 5);
  }
  // Only a refusal is worth repeating: access denied runs through all 121 attempts, while a write
  // cut short at 7 of 32 bytes and a write fault stop the file after one call. The 0 opens show
  // that a short write brings in no second handle.
  struct Case {
    FaultRule Rule;
    std::string Output;
  } cases[] = {
      {FailCalls(HostOp::WriteAt, kDosAccessDenied, 1, kForever),
       "WRITE Error 5 on file " + Path + "\n" + Counts(0, 121, 0, 121)},
      {ShortTransfer(HostOp::WriteAt, 7),
       "WRITE Error 101 on file " + Path + "\n" + Counts(0, 1, 0, 0)},
      {FailCalls(HostOp::WriteAt, kDosWriteFault),
       "WRITE Error 29 on file " + Path + "\n" + Counts(0, 1, 0, 0)},
  };
  for (const Case& c : cases) {
    FaultGuard faults({c.Rule});
    CountedWaits waits;
    EXPECT_FALSE(WriteRecord(Rf, 2, buf));
    EXPECT_TRUE(Rf.File.Failure.Stops);
    EXPECT_EQ(ShownFailure(Rf.File), c.Output);
  }
}

TEST_F(RecordFileTest, AShortReadIsResynchronisedOnceOnTheFirstAttemptOnly) {
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path, TestSharing(false, WaitByClockCounter)));
  uint8_t buf[32];
  // Record 4 begins at 40 + 3 * 32 = 136, the real end of the file. The second handle finds no
  // newer end, so there is no tail to copy: two reads, one open, no write. In the next case the
  // first read is refused and the second returns 3 bytes, which counts as attempt two and is
  // reported at once.
  struct Case {
    const char* Name;
    std::vector<FaultRule> Rules;
    int32_t Record;
    std::string Output;
  } cases[] = {
      // Past the real end: one resync through a second handle, then the report.
      {"past the end", {}, 4, "READ Error 100 on file " + Path + "\n" + Counts(2, 0, 1, 0)},
      // Short after a refusal: no longer the first attempt, no resync.
      {"short after a refusal",
       {FailCalls(HostOp::ReadAt, kDosLockViolation), ShortTransfer(HostOp::ReadAt, 3, 2)},
       1,
       "READ Error 100 on file " + Path + "\n" + Counts(2, 0, 0, 1)},
      {"other error",
       {FailCalls(HostOp::ReadAt, kDosReadFault)},
       1,
       "READ Error 30 on file " + Path + "\n" + Counts(1, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultGuard faults(c.Rules);
    CountedWaits waits;
    EXPECT_FALSE(ReadRecord(Rf, c.Record, buf));
    EXPECT_TRUE(Rf.File.Failure.Stops);
    EXPECT_EQ(ShownFailure(Rf.File), c.Output);
  }
}

// Size through one chosen handle answers less than the truth, once: the
// stale end of file another node's append leaves behind on DOS.
HostServices RealHost;
HostHandle StaleHandle = kNoHandle;
int64_t StaleBy = 0;
// Stands in for the host's Size. Handles other than the chosen one get the true size, which is how
// the second handle finds out where the file really ends.
int StaleSize(HostHandle h, int64_t* size) {
  const int rc = RealHost.Size(h, size);
  // A failed call leaves the size untouched and does not use up the one stale answer.
  if (h == StaleHandle && rc == 0) {
    *size -= StaleBy;
    // Forgetting the handle makes later calls truthful, as they would be once the
    // resynchronisation has worked.
    StaleHandle = kNoHandle;
  }
  return rc;
}

TEST_F(RecordFileTest, AStaleEndOfFileIsBroughtUpToDateThroughASecondHandle) {
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path));
  const std::string before = ReadFileBytes(Path);
  // Saved before Size is replaced; the other way round StaleSize would call itself without end.
  RealHost = Host;
  Host.Size = StaleSize;
  StaleHandle = Rf.File.Handle;
  // 136 - 32 = 104, the offset at which record 3 starts, so to this handle the file ends just
  // before that record.
  StaleBy = 32;  // this handle has not seen record 3 yet
  uint8_t buf[32];
  {
    FaultGuard faults({ShortTransfer(HostOp::ReadAt, 10)});
    ReadRecord(Rf, 3, buf);
    // Short, the tail read through a second handle, the retry.
    EXPECT_EQ(CallCount(HostOp::ReadAt), 3);
    EXPECT_EQ(CallCount(HostOp::WriteAt), 1);  // the tail, written back in place
    EXPECT_EQ(CallCount(HostOp::Open), 1);
    EXPECT_EQ(CallCount(HostOp::Close), 1);
  }
  // The guard's block has ended by now, so nothing it installed is still in use when the real
  // services return.
  Host = RealHost;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 17, 8), "record 3");
  // The tail written back consists of the bytes just read from the same place, so the file must
  // not differ in a single byte.
  EXPECT_EQ(ReadFileBytes(Path), before);
}

TEST_F(RecordFileTest, ClosingTheResyncHandleKeepsTheLock) {
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path, TestSharing(true)));
  ASSERT_EQ(LockRecordFile(Rf), Outcome::Done);
  {
    FaultGuard counting;
    GrowRecordFile(Rf, 16);  // resynchronises first
    EXPECT_EQ(CallCount(HostOp::Open), 1);
    EXPECT_EQ(CallCount(HostOp::Close), 1);
  }
  EXPECT_EQ(RecordCount(Rf), 19);
  // Under classic POSIX locks, closing any handle of a file drops the process's locks on it. The
  // second handle has been closed here, so only a question from another process shows whether the
  // lock survived.
  EXPECT_EQ(LockCodeInOtherProcess(Path), kDosLockViolation);
  UnlockRecordFile(Rf);
  EXPECT_EQ(LockCodeInOtherProcess(Path), 0);
}

TEST_F(RecordFileTest, TheHeaderIsWrittenBackWithItsReservedBytes) {
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path));
  Rf.Header.FreeHead = 0x01020304;
  ASSERT_EQ(WriteFileHeader(Rf, Rf.Header), Outcome::Done);
  const std::string bytes = ReadFileBytes(Path);
  // The reserved word 0xA55A is stored low byte first, so 5A comes before A5.
  EXPECT_EQ(ByteAt(bytes, 0), 0x5A);
  EXPECT_EQ(ByteAt(bytes, 1), 0xA5);
  EXPECT_EQ(I32At(bytes, 8), 0x01020304);
  // Read into a separate header, so the values come from the file and not from the copy cached in
  // Rf.
  FileHeader again;
  ASSERT_EQ(ReadFileHeader(Rf, again), Outcome::Done);
  EXPECT_EQ(again.Reserved, 0xA55A);
  EXPECT_EQ(again.RecordSize, 32);
  EXPECT_EQ(again.FirstRecordOffset, 40);
  EXPECT_EQ(again.FreeHead, 0x01020304);
}

TEST_F(RecordFileTest, CommitDuplicatesAndClosesBeforeDos330) {
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path));
  // From DOS 3.30 on there is a commit call. Before it, duplicating the handle and closing the
  // duplicate makes DOS write the file out, which is why the older versions expect one of each.
  // MultiNode is varied to show that it plays no part.
  struct Case {
    DosVersionNumber Version;
    bool Multi;
    int Commits, Duplicates, Closes;
  } cases[] = {
      {{3, 30}, false, 1, 0, 0},
      {{7, 10}, true, 1, 0, 0},
      {{3, 20}, false, 0, 1, 1},
      {{2, 11}, true, 0, 1, 1},
  };
  for (const Case& c : cases) {
    Rf.Shared.DosVersion = c.Version;
    Rf.Shared.MultiNode = c.Multi;
    FaultGuard counting;
    CommitRecordFile(Rf);
    EXPECT_EQ(CallCount(HostOp::Commit), c.Commits);
    EXPECT_EQ(CallCount(HostOp::Duplicate), c.Duplicates);
    EXPECT_EQ(CallCount(HostOp::Close), c.Closes);
  }
  Rf.Shared.MultiNode = false;
  // Errors of either way are ignored.
  FaultGuard faults({FailCalls(HostOp::Commit, kDosWriteFault), FailCalls(HostOp::Duplicate, 4)});
  Rf.Shared.DosVersion = {7, 10};
  CommitRecordFile(Rf);
  Rf.Shared.DosVersion = {3, 0};
  CommitRecordFile(Rf);
  // The failed duplicate gave no handle, so nothing may be closed; a close here could hit the
  // file's own handle.
  EXPECT_EQ(CallCount(HostOp::Close), 0);
}

TEST_F(RecordFileTest, PositionsOutsideTheFileRangeAreDamage) {
  Layout.RecordSize = 400;
  Layout.FirstRecordOffset = 24;
  // SetUp wrote the file with 32-byte records, so it is written again with the new sizes before
  // the open.
  WriteTestFile(Path, Layout);
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path));
  uint8_t buf[400];
  struct Case {
    const char* Name;
    std::function<void()> Body;
    // A bad record number is reported as READ even when a write was asked for, because it is the
    // record's position that is rejected. Only a bad position handed directly to WriteBytesAt is
    // reported as WRITE.
    const char* Word;
  } cases[] = {
      {"record 0", [&] { ReadRecord(Rf, 0, buf); }, "READ"},
      {"negative record", [&] { WriteRecord(Rf, -2, buf); }, "READ"},
      // 24 + 5,400,000 * 400 is past 2^31: it must not wrap to a small position.
      {"record beyond 32 bits", [&] { ReadRecord(Rf, 5400001, buf); }, "READ"},
      {"largest record number", [&] { WriteRecord(Rf, INT32_MAX, buf); }, "READ"},
      {"negative read position", [&] { ReadBytesAt(Rf.File, buf, -1, 4); }, "READ"},
      {"write position beyond 32 bits", [&] { WriteBytesAt(Rf.File, buf, 1LL << 32, 4); }, "WRITE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultGuard counting;
    c.Body();
    EXPECT_TRUE(Rf.File.Failure.Stops);
    // All counts are 0: the position is checked before any host call, so a damaged link can
    // neither read nor overwrite another part of the file.
    EXPECT_EQ(ShownFailure(Rf.File),
              std::string(c.Word) + " Error 13 on file " + Path + "\n" + Counts(0, 0, 0, 0));
  }
}

TEST(FileNameOfTest, IsThePathUpToItsEndAndAtMost255Characters) {
  BinaryFile f;
  // The length is given because a plain literal would end at its zero byte. The 17 characters are
  // 12 of path, the zero and 4 of junk, and the name must stop after the 12.
  f.Path = std::string("C:\\BBS\\X.SL2\0junk", 17);
  EXPECT_EQ(FileNameOf(f), "C:\\BBS\\X.SL2");
  f.Path = std::string(300, 'A');
  EXPECT_EQ(FileNameOf(f), std::string(255, 'A'));
}

TEST(ReportFileErrorTest, LockAndUnlockReportsGoOnReadAndWriteStopTheFile) {
  BinaryFile f;
  f.Path = "C:\\X\\Y.SL2";
  {
    // Watches for text printed by the layer itself. ShownFailure opens a capture of its own, so
    // the report it shows does not end up in this one.
    ConsoleCapture console;
    ReportFileError(f, FileOp::Lock, 33);
    EXPECT_FALSE(FileStopped(f));
    EXPECT_EQ(ShownFailure(f, false),
              "LOCK Error 33 on file " + ReportedPath("C:\\X\\Y.SL2") + "\n");
    ClearFileFailure(f);
    ReportFileError(f, FileOp::Unlock, 6);
    EXPECT_FALSE(FileStopped(f));
    EXPECT_EQ(ShownFailure(f, false),
              "UNLOCK Error 6 on file " + ReportedPath("C:\\X\\Y.SL2") + "\n");
    EXPECT_EQ(console.Text(), "");  // the layer prints nothing
  }
  for (FileOp op : {FileOp::Read, FileOp::Write}) {
    // Clears what the previous operation left, so the code and file checked below come from this
    // report.
    ClearFileFailure(f);
    ConsoleCapture console;
    ReportFileError(f, op, 101);
    EXPECT_EQ(console.Text(), "");  // the program's top prints it
    EXPECT_TRUE(f.Failure.Stops);
    EXPECT_EQ(f.Failure.Code, 101);
    EXPECT_EQ(f.Failure.File, "C:\\X\\Y.SL2");
    EXPECT_EQ(ShownFailure(f, false), std::string(op == FileOp::Read ? "READ" : "WRITE") +
                                          " Error 101 on file " + ReportedPath("C:\\X\\Y.SL2") +
                                          "\n");
  }
}

// A tool's files report their failures back: nothing printed, the program
// goes on, and the import's report text and exit code come with the code.
TEST_F(RecordFileTest, ReportedFailuresCarryTheImportsReportAndStopTheFile) {
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path));
  Rf.File.Policy = FailurePolicy::Report;
  struct Case {
    const char* Name;
    FaultRule Rule;
    bool Write;
    std::string Text;
  } cases[] = {
      {"read refused", FailCalls(HostOp::ReadAt, kDosLockViolation, 1, kForever), false,
       "READ Error 33 on file " + Path},
      {"write fault", FailCalls(HostOp::WriteAt, kDosWriteFault), true,
       "WRITE Error 29 on file " + Path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ChildRun run = RunCaptured([&] {
      FaultGuard faults({c.Rule});
      uint8_t buffer[32] = {};
      // Both kinds of transfer answer false on failure, and the details are then found in the
      // file's Failure.
      const bool done = c.Write ? WriteRecord(Rf, 1, buffer) : ReadRecord(Rf, 1, buffer);
      const FileFailure& f = Rf.File.Failure;
      ConsoleWriteLine(std::string(done ? "done" : "failed") + " code " + std::to_string(f.Code) +
                       (f.Stops ? " stops" : " goes on") + " text " + f.Text);
      // The file is stopped: nothing more reaches the host until cleared.
      const int calls = CallCount(HostOp::ReadAt) + CallCount(HostOp::WriteAt);
      // Asks for a good record. In the write case no rule stands in the way of a read, so it is
      // the stopped file that refuses.
      const bool again = ReadRecord(Rf, 2, buffer);
      ConsoleWriteLine(
          std::string(again ? "read" : "refused") + " calls " +
          std::to_string(CallCount(HostOp::ReadAt) + CallCount(HostOp::WriteAt) - calls));
    });
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, std::string("failed code ") + (c.Write ? "29" : "33") + " stops text " +
                              c.Text + "\nrefused calls 0\n");
    ClearFileFailure(Rf.File);
  }
  // Damaged links are reported back the same way.
  uint8_t buffer[32] = {};
  EXPECT_FALSE(ReadRecord(Rf, 0, buffer));
  EXPECT_EQ(Rf.File.Failure.Code, kDosInvalidData);
  EXPECT_TRUE(Rf.File.Failure.Stops);
  ClearFileFailure(Rf.File);
  // Clearing the failure is enough to use the file again; it need not be reopened.
  EXPECT_TRUE(ReadRecord(Rf, 1, buffer));
}

TEST_F(RecordFileTest, ReportedLockFailuresLeaveTheFileUsable) {
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path, TestSharing(true)));
  Rf.File.Policy = FailurePolicy::Report;
  ChildRun run = RunCaptured([&] {
    {
      FaultGuard faults({FailCalls(HostOp::LockRange, kDosLockViolation, 1, kForever)});
      const Outcome locked = LockRecordFile(Rf);
      // A refused lock leaves a text behind but does not set Stops, and that flag is what blocks
      // later transfers.
      ConsoleWriteLine(LockWord(locked) + " text " + Rf.File.Failure.Text +
                       (Rf.File.Failure.Stops ? " stops" : " goes on"));
    }
    uint8_t buffer[32] = {};
    // The guard's block has ended, so this read meets no faults and shows that the refusal did not
    // stop the file.
    ConsoleWriteLine(ReadRecord(Rf, 1, buffer) ? "read" : "stopped");
    // Opened again: its lock is tried again.
    CloseRecordFile(Rf);
    if (!OpenTestRecordFile(Rf, Path, TestSharing(true))) return;
    Rf.File.Policy = FailurePolicy::Report;
    // This code is not retried and stops the file, in contrast to the refusal above: one call, and
    // a text that explains it in words.
    FaultGuard faults({FailCalls(HostOp::LockRange, kDosInvalidFunction, 1, kForever)});
    const Outcome locked = LockRecordFile(Rf);
    std::string text = Rf.File.Failure.Text;
    std::replace(text.begin(), text.end(), '\n', '|');  // the console takes one line at a time
    ConsoleWriteLine(LockWord(locked) + " calls " + std::to_string(CallCount(HostOp::LockRange)) +
                     " text " + text);
  });
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output,
            "refused text LOCK Error 33 on file " + Path +
                " goes on\nread\nstopped calls 1 text |Share not detected.  Load SHARE.EXE or "
                "equivalent.\n");
}

// A tool's own lock: real whatever MultiNode says, with the same retries.
TEST_F(RecordFileTest, AlwaysLockTakesARealLockOnASingleNode) {
  ASSERT_TRUE(OpenTestRecordFile(Rf, Path, TestSharing(false, WaitByClockCounter)));
  // Set after the open, so it affects the lock below and not the one the open might take.
  Rf.AlwaysLock = true;
  {
    FaultGuard faults({FailCalls(HostOp::LockRange, kDosLockViolation, 1, 3)});
    CountedWaits waits;
    EXPECT_EQ(LockRecordFile(Rf), Outcome::Done);
    EXPECT_EQ(CallCount(HostOp::LockRange), 4);
    EXPECT_EQ(waits.Waits(), 3);
  }
  EXPECT_EQ(LockCodeInOtherProcess(Path), kDosLockViolation);
  // The unlock has to follow AlwaysLock as well; if it went by MultiNode alone, the lock would
  // stay until the close.
  UnlockRecordFile(Rf);
  EXPECT_EQ(LockCodeInOtherProcess(Path), kDosOk);
}

TEST_F(RecordFileTest, LockRangeWithRetriesWorksOnAnyHandle) {
  BinaryFile file;
  file.Path = Path;
  // Opened straight through the host, without a RecordFile, so there is no nesting count and no
  // record of an earlier refusal.
  ASSERT_EQ(Host.Open(Path, HostOpenMode::ReadWrite, &file.Handle), kDosOk);
  file.Policy = FailurePolicy::Report;
  {
    FaultGuard faults({FailCalls(HostOp::LockRange, kDosLockViolation, 1, kForever)});
    CountedWaits waits;
    // Locks although MultiNode is false: the decision whether a lock is needed belongs to the
    // caller. The result is the host's error code and not an Outcome.
    EXPECT_EQ(LockRangeWithRetries(TestSharing(false, WaitByClockCounter), HostLockMode::Lock, file,
                                   0, kFileHeaderSize),
              kDosLockViolation);
    EXPECT_EQ(CallCount(HostOp::LockRange), 46);
    EXPECT_EQ(waits.Waits(), 46);
  }
  // After 46 refusals the same handle may try again at once. Giving up until the next open is a
  // rule of LockRecordFile, not of this function.
  EXPECT_EQ(LockRangeWithRetries(TestSharing(), HostLockMode::Lock, file, 0, kFileHeaderSize),
            kDosOk);
  EXPECT_EQ(LockRangeWithRetries(TestSharing(), HostLockMode::Unlock, file, 0, kFileHeaderSize),
            kDosOk);
  // Closed by hand, since TearDown knows only Rf.
  Host.Close(file.Handle);
}

// The test suite's short wait: InitRecordFiles takes 1 to 46 attempts from
// QUILLON_TEST_LOCK_TRIES; any other value, or none, leaves the full 46.
const char* LockTriesValue = nullptr;

TEST_F(RecordFileTest, TheShortWaitOnlyShortensTheRetries) {
  BinaryFile file;
  file.Path = Path;
  ASSERT_EQ(Host.Open(Path, HostOpenMode::ReadWrite, &file.Handle), kDosOk);
  file.Policy = FailurePolicy::Report;
  // Numbers from 1 to 46 are taken as they are. 47 would lengthen the wait and 0 would mean no
  // attempt at all, so both fall back to 46, as does text that is not a plain number.
  const struct {
    const char* Value;  // null: not set
    int Attempts;
  } cases[] = {{nullptr, 46}, {"6", 6},   {"1", 1},   {"46", 46}, {"47", 46},
               {"0", 46},     {"-3", 46}, {"6x", 46}, {"", 46}};
  for (const auto& c : cases) {
    LockTriesValue = c.Value;
    // Refuses without end, so the number of calls shows where the retries stop by themselves.
    FaultGuard faults({FailCalls(HostOp::LockRange, kDosLockViolation, 1, kForever)});
    // Has to be in place before InitRecordFiles, which is where the variable is read.
    Host.GetEnv = [](const char* name, std::string* value) {
      if (std::string(name) != kLockTriesVariable || LockTriesValue == nullptr) return false;
      *value = LockTriesValue;
      return true;
    };
    CountedWaits waits;
    SharedFiles shared;
    InitRecordFiles(shared);
    EXPECT_EQ(shared.LockAttempts, c.Attempts) << (c.Value ? c.Value : "unset");
    EXPECT_EQ(LockRangeWithRetries(shared, HostLockMode::Lock, file, 0, kFileHeaderSize),
              kDosLockViolation);
    // The setting is checked twice: as the stored number and here as the calls really made, so a
    // value that is stored but not used would be noticed.
    EXPECT_EQ(CallCount(HostOp::LockRange), c.Attempts) << (c.Value ? c.Value : "unset");
    EXPECT_EQ(waits.Waits(), c.Attempts);
  }
  Host.Close(file.Handle);
}

// On a file system without OFD locks (the host falls back to classic locks)
// the record layer opens and closes a second handle while it holds the file
// lock: in the end-of-file resynchronisation, and in every growth (which
// resynchronises first). With classic locks either close would unlock.
TEST(RecordFileLockFallback, TheFileLockHoldsAcrossResynchronisationAndGrowth) {
  TempDir dir;
  const std::string path = dir / "DIR.SL2";
  // RecordSize 32, records from byte 40, three records.
  std::string bytes(40 + 3 * 32, '\0');
  uint8_t* b = reinterpret_cast<uint8_t*>(bytes.data());
  // The record size goes to byte 2 and the first record offset to byte 4; the rest of the header
  // stays zero, so the free list starts empty.
  PutU16(b, 2, 32);
  PutI32(b, 4, 40);
  WriteFileBytes(path, bytes);
  // Turns the refusal off in its destructor, so a failed ASSERT, which returns from the test
  // early, does not leave later tests on classic locks. It must exist before the file is opened
  // and locked.
  struct Refusal {
    Refusal() { SetOfdLocksRefused(true); }
    ~Refusal() { SetOfdLocksRefused(false); }
  } refusal;
  SharedFiles shared;
  InitRecordFiles(shared);  // the DOS version the lock needs
  // Set after the initialisation, which would switch it off again under a DOS version below 3.30.
  shared.MultiNode = true;
  RecordFile rf;
  rf.File.Path = path;
  ASSERT_TRUE(OpenRecordFile(rf, shared));
  ASSERT_EQ(LockRecordFile(rf), Outcome::Done);
  // A classic lock is reported with its owner's process ID, while an OFD lock has none to report,
  // so finding our own PID proves which kind is held.
  EXPECT_EQ(LookFromOtherProcess(path, kFileHeaderSize).HolderPid, getpid())
      << "not a classic lock: the fallback was not taken";

  ResyncFileSize(rf.File);
  // The second handle is not closed yet: its close is put off while the lock is held, because
  // closing it would drop the classic lock.
  EXPECT_EQ(DeferredCloseCount(), 1);
  EXPECT_EQ(LookFromOtherProcess(path, kFileHeaderSize).Code, kDosLockViolation);

  GrowRecordFile(rf, 16);
  // 3 records plus 16 new ones. The growth resynchronises again, so the lock is looked at a second
  // time.
  EXPECT_EQ(RecordCount(rf), 19);
  EXPECT_EQ(LookFromOtherProcess(path, kFileHeaderSize).Code, kDosLockViolation);

  UnlockRecordFile(rf);
  // The unlock also carries out the closes that were put off, so no handles pile up from one lock
  // to the next.
  EXPECT_EQ(DeferredCloseCount(), 0);
  EXPECT_EQ(LookFromOtherProcess(path, kFileHeaderSize).Code, 0);
  CloseRecordFile(rf);
}

}  // namespace
