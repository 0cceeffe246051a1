#include "bbsdata/record_alloc.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/program_exit.h"
#include "testing/fault_host.h"
#include "testing/record_test_files.h"
#include "testing/test_support.h"

namespace {

class RecordAllocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Layout.RecordSize = 32;
    Layout.FirstRecordOffset = 24;
  }
  void TearDown() override { CloseRecordFile(Rf); }

  // Records 1..count in use, then what the test puts on top.
  void UsedRecords(int count) {
    for (int i = 1; i <= count; ++i)
      Layout.Records.push_back(UsedTestRecord("in use " + std::to_string(i), i, -i));
  }
  void Open() {
    WriteTestFile(Path, Layout);
    ASSERT_TRUE(OpenTestRecordFile(Rf, Path));
  }
  // The stamp of record n as the file holds it now.
  void ExpectStamp(const std::string& bytes, int32_t n, uint8_t status, uint8_t reserved,
                   int32_t next) {
    SCOPED_TRACE("record " + std::to_string(n));
    const size_t at = TestRecordAt(Layout, n);
    EXPECT_EQ(ByteAt(bytes, at), status);
    EXPECT_EQ(ByteAt(bytes, at + 1), reserved);
    EXPECT_EQ(I32At(bytes, at + 2), next);
  }

  TempDir Dir;
  std::string Path = Dir / "DIR.SL2";
  TestFileLayout Layout;
  RecordFile Rf;
};

// Host.Commit stand-in that notes how many writes had been made when the
// file was committed.
HostServices SavedHost;
int WritesAtCommit = -1;
int NotingCommit(HostHandle h) {
  WritesAtCommit = CallCount(HostOp::WriteAt);
  return SavedHost.Commit(h);
}

TEST_F(RecordAllocTest, AnEmptyChainGrowsTheFileBySixteenRecords) {
  UsedRecords(5);
  Open();
  const std::string before = ReadFileBytes(Path);
  Rf.Shared.MultiNode = true;
  ASSERT_EQ(LockRecordFile(Rf), Outcome::Done);
  SavedHost = Host;
  Host.Commit = NotingCommit;
  int32_t n = 0;
  {
    FaultGuard counting;
    AllocateRecord(Rf, n);
    EXPECT_EQ(CallCount(HostOp::LockRange), 0);  // the header operations nest in our lock
    EXPECT_EQ(WritesAtCommit, 1);                // the new run is committed before any header write
    EXPECT_EQ(CallCount(HostOp::Commit), 1);
    EXPECT_EQ(CallCount(HostOp::WriteAt), 3);  // the run, then FreeHead 6, then 7
  }
  Host = SavedHost;
  UnlockRecordFile(Rf);
  EXPECT_EQ(n, 6);
  const std::string bytes = ReadFileBytes(Path);
  ASSERT_EQ(bytes.size(), TestRecordAt(Layout, 22));
  EXPECT_EQ(bytes.substr(0, 8), before.substr(0, 8));
  EXPECT_EQ(I32At(bytes, 8), 7);  // FreeHead
  EXPECT_EQ(bytes.substr(12, TestRecordAt(Layout, 6) - 12),
            before.substr(12, TestRecordAt(Layout, 6) - 12));
  for (int32_t r = 6; r <= 20; ++r) ExpectStamp(bytes, r, 255, 0, r + 1);
  ExpectStamp(bytes, 21, 255, 0, 0);
  // Nothing but the stamps: the rest of every new record is zero.
  for (int32_t r = 6; r <= 21; ++r)
    EXPECT_EQ(bytes.substr(TestRecordAt(Layout, r) + 6, 26), std::string(26, '\0')) << r;
  EXPECT_EQ(Rf.Header.FreeHead, 7);
  EXPECT_EQ(Rf.Header.Reserved, 0xA55A);
}

TEST_F(RecordAllocTest, GrowthWritesTheRunInOneWriteBeforeTheHeaderNamesIt) {
  UsedRecords(5);
  Open();
  int32_t n = 0;
  ChildRun run = RunInChild([&] {
    // The run write is the first write; the process dies right after it.
    FaultGuard faults({StopAfterCall(HostOp::WriteAt, 1)});
    AllocateRecord(Rf, n);
  });
  EXPECT_EQ(run.ExitCode, StopExitCode);
  const std::string bytes = ReadFileBytes(Path);
  EXPECT_EQ(bytes.size(), TestRecordAt(Layout, 22));
  EXPECT_EQ(I32At(bytes, 8), 0);  // the header does not name the run yet
}

TEST_F(RecordAllocTest, TakesTheHeadOfTheFreeChain) {
  UsedRecords(8);
  Layout.Records.push_back(FreeTestRecord(12, 0x77));  // 9
  UsedRecords(2);                                      // 10, 11 (copies of 1, 2)
  Layout.Records.push_back(FreeTestRecord(0));         // 12
  Layout.Records.push_back(FreeTestRecord(0));         // 13: a spare beyond the chain
  Layout.FreeHead = 9;
  Open();
  const std::string before = ReadFileBytes(Path);
  int32_t n = 0;
  FaultGuard counting;
  AllocateRecord(Rf, n);
  EXPECT_EQ(n, 9);
  const std::string bytes = ReadFileBytes(Path);
  ASSERT_EQ(bytes.size(), before.size());  // no growth
  EXPECT_EQ(I32At(bytes, 8), 12);
  ExpectStamp(bytes, 9, 0, 0x77, 12);        // Status 0; reserved and NextFree as read
  EXPECT_EQ(CallCount(HostOp::WriteAt), 2);  // the stamp and the header
  EXPECT_EQ(bytes.substr(TestRecordAt(Layout, 9) + 6), before.substr(TestRecordAt(Layout, 9) + 6));
}

TEST_F(RecordAllocTest, TakingTheLastFreeRecordGrowsAtOnce) {
  UsedRecords(8);
  Layout.Records.push_back(FreeTestRecord(0));  // 9
  UsedRecords(3);                               // 10..12
  Layout.FreeHead = 9;
  Open();
  int32_t n = 0;
  AllocateRecord(Rf, n);
  EXPECT_EQ(n, 9);
  const std::string bytes = ReadFileBytes(Path);
  ASSERT_EQ(bytes.size(), TestRecordAt(Layout, 29));
  ExpectStamp(bytes, 9, 0, 0, 0);
  EXPECT_EQ(I32At(bytes, 8), 13);  // the first record of the new run
  ExpectStamp(bytes, 13, 255, 0, 14);
  ExpectStamp(bytes, 28, 255, 0, 0);
}

TEST_F(RecordAllocTest, APartialRecordAtTheEndIsOverwrittenByTheRun) {
  UsedRecords(5);
  Layout.Tail = std::string(20, 'P');
  Open();
  int32_t n = 0;
  AllocateRecord(Rf, n);
  EXPECT_EQ(n, 6);
  const std::string bytes = ReadFileBytes(Path);
  ASSERT_EQ(bytes.size(), TestRecordAt(Layout, 22));
  ExpectStamp(bytes, 6, 255, 0, 7);
  EXPECT_EQ(bytes.find('P'), std::string::npos);
}

TEST_F(RecordAllocTest, GrowthLeadsTheNewRunToTheOldHead) {
  UsedRecords(2);
  Layout.Records.push_back(FreeTestRecord(0));  // 3
  UsedRecords(2);
  Layout.FreeHead = 3;
  Open();
  GrowRecordFile(Rf, kGrowthRecords);
  const std::string bytes = ReadFileBytes(Path);
  ASSERT_EQ(bytes.size(), TestRecordAt(Layout, 22));
  EXPECT_EQ(I32At(bytes, 8), 6);
  ExpectStamp(bytes, 6, 255, 0, 7);
  ExpectStamp(bytes, 21, 255, 0, 3);
  ExpectStamp(bytes, 3, 255, 0, 0);
  // The stamps read back through the layer itself.
  const RecordStamp last = ReadRecordStamp(Rf, 21);
  EXPECT_EQ(last.Status, kFreeStatus);
  EXPECT_EQ(last.NextFree, 3);
}

TEST_F(RecordAllocTest, DamagedFreeChainsAreReportedWithoutWriting) {
  struct Case {
    const char* Name;
    int32_t FreeHead;
    int32_t NextFreeOf9;
    bool Grow;  // call GrowRecordFile instead of AllocateRecord
  } cases[] = {
      {"FreeHead below 0", -1, 0, false},
      {"FreeHead below 0 when growing", -7, 0, true},
      {"NextFree below 0", 9, -5, false},
      {"FreeHead beyond 32-bit positions", 100000000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Layout = TestFileLayout{};
    UsedRecords(8);
    Layout.Records.push_back(FreeTestRecord(c.NextFreeOf9));
    Layout.FreeHead = c.FreeHead;
    Open();
    const std::string before = ReadFileBytes(Path);
    FaultGuard counting;
    int32_t n = 0;
    const bool done = c.Grow ? GrowRecordFile(Rf, kGrowthRecords) : AllocateRecord(Rf, n);
    EXPECT_FALSE(done);
    EXPECT_EQ(CallCount(HostOp::WriteAt), 0);
    EXPECT_TRUE(Rf.File.Failure.Stops);
    EXPECT_EQ(ShownReport(Rf.File.Failure), "READ Error 13 on file " + Path + "\n");
    EXPECT_EQ(ReadFileBytes(Path), before);
    CloseRecordFile(Rf);
  }
}

}  // namespace
