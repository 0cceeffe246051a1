/*
 * Checks the day numbers made from three-byte dates and the newest-first chain that
 * ChainInsertByDate builds from records carrying such dates. The date tests compare fixed values
 * and then a long run of calendar days. The chain tests write a small record file, insert through
 * the fixture's Insert and read the links back from the bytes on disk, so they judge what was
 * stored and not what is held in memory. Injected host faults show the state after an interrupted
 * insert, a refused lock and a damaged chain.
 */
#include "bbsdata/date_chain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bbsdata/record_alloc.h"
#include "platform/console.h"
#include "platform/program_exit.h"
#include "testing/fault_host.h"
#include "testing/record_test_files.h"
#include "testing/test_support.h"

namespace {

// Takes the full year. One byte counted from 1900 reaches 2155; a year outside 1900 to 2155 would
// wrap round.
PackedDate Date(int year, int month, int day) {
  return PackedDate{static_cast<uint8_t>(year - 1900), static_cast<uint8_t>(month),
                    static_cast<uint8_t>(day)};
}

// The leap term (month + 12 * y + 33) / 48 steps up in March of a leap year: for February 1988 it
// is 47 / 48 = 0, for March 48 / 48 = 1, which gives 425 and 426. Dates before 1987 all give 0.
TEST(DayNumberTest, MatchesTheKnownDays) {
  struct Case {
    int Year, Month, Day;
    uint16_t Number;
  } cases[] = {
      {1987, 1, 1, 1},   {1987, 12, 31, 365},   {1988, 2, 29, 425}, {1988, 3, 1, 426},
      {1989, 1, 1, 732}, {2155, 12, 31, 61727}, {1986, 12, 31, 0},  {1900, 1, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DayNumber(Date(c.Year, c.Month, c.Day)), c.Number)
        << c.Year << "-" << c.Month << "-" << c.Day;
  }
}

// The formula adds a leap day every fourth year, 2100 included, while the calendar has none in
// 2100, so the comparison ends with 2099.
TEST(DayNumberTest, CountsTheDaysSince31December1986Until2099) {
  using namespace std::chrono;
  const sys_days origin = sys_days{year{1986} / December / 31};
  const sys_days end = sys_days{year{2099} / December / 31};
  int mismatches = 0;
  for (sys_days d = origin + days{1}; d <= end; d += days{1}) {
    const year_month_day ymd{d};
    const PackedDate p =
        Date(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
             static_cast<int>(static_cast<unsigned>(ymd.day())));
    const int expected = static_cast<int>((d - origin).count());
    // Every mismatch is counted but only the first five are printed, so a broken formula does not
    // flood the output with thousands of lines.
    if (DayNumber(p) != expected && ++mismatches <= 5)
      ADD_FAILURE() << 1900 + p.Year << "-" << int(p.Month) << "-" << int(p.Day) << ": "
                    << DayNumber(p) << " != " << expected;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(DayNumberTest, AMonthOutsideTheTableCountsAsJanuary) {
  for (uint8_t month : {0, 13, 255}) {
    EXPECT_EQ(DayNumber(PackedDate{88, month, 5}), DayNumber(Date(1988, 1, 5))) << int(month);
  }
  // 365 days for 1987, nothing before January, day 5 and a leap term of 46 / 48 = 0 make 370.
  EXPECT_EQ(DayNumber(PackedDate{88, 0, 5}), 370);
}

// 61726 does not fit a signed 16-bit number and the reverse needs a sign, hence the 32-bit result.
// Two dates before 1987 are both day 0, so they count as the same day.
TEST(DaysBetweenTest, IsSignedAndWideEnough) {
  EXPECT_EQ(DaysBetween(Date(1989, 1, 1), Date(1988, 12, 31)), 1);
  EXPECT_EQ(DaysBetween(Date(1988, 12, 31), Date(1989, 1, 1)), -1);
  EXPECT_EQ(DaysBetween(Date(1980, 5, 1), Date(1901, 2, 3)), 0);
  EXPECT_EQ(DaysBetween(Date(2155, 12, 31), Date(1987, 1, 1)), 61726);
  EXPECT_EQ(DaysBetween(Date(1987, 1, 1), Date(2155, 12, 31)), -61726);
}

constexpr uint16_t kSize = 24;
constexpr int kDateAt = 17;
constexpr int kTagAt = 20;  // tells records of one date apart

PackedDate DateOf(const uint8_t* r) {
  return PackedDate{r[kDateAt], r[kDateAt + 1], r[kDateAt + 2]};
}

// Newest first: a record sorts before (Less) when its date is earlier.
CompareResult CompareDates(const uint8_t* first, const uint8_t* second) {
  const int32_t d = DaysBetween(DateOf(first), DateOf(second));
  return d < 0 ? Less : d == 0 ? Equal : Greater;
}

std::vector<uint8_t> DatedRecord(int day, char tag) {
  std::vector<uint8_t> r(kSize, 0);
  const PackedDate d = Date(1994, 5, day);
  r[kDateAt] = d.Year;
  r[kDateAt + 1] = d.Month;
  r[kDateAt + 2] = d.Day;
  r[kTagAt] = static_cast<uint8_t>(tag);
  return r;
}

// The last 24 - 17 = 7 bytes of a record, from its date on; the links are passed to UsedTestRecord
// separately.
std::string DatedData(int day, char tag) {
  std::vector<uint8_t> r = DatedRecord(day, tag);
  return std::string(r.begin() + kDateAt, r.end());
}

class DateChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Layout.RecordSize = kSize;
    Layout.FirstRecordOffset = 24;
    Layout.Count = 42;  // tree count: the chain never changes it
  }
  void TearDown() override { CloseRecordFile(Rf); }
  void Open() {
    WriteTestFile(Path, Layout);
    ASSERT_TRUE(OpenTestRecordFile(Rf, Path));
  }
  int32_t Insert(int day, char tag, int32_t n = 0) {
    std::vector<uint8_t> r = DatedRecord(day, tag);
    // A number no insert hands out, so a call that leaves `placed` unset is noticed.
    int32_t placed = -77;
    // A refusal or a stop still places n: the tests see it in `placed`.
    LastOutcome = ChainInsertByDate(Rf, r.data(), CompareDates, n, placed);
    return placed;
  }
  // The chain from its head as "day+tag" items, checking the back links.
  std::string Chain() {
    const std::string bytes = ReadFileBytes(Path);
    std::string out;
    int32_t previous = 0;
    // The length limit ends the loop if a faulty insert has closed the chain into a ring.
    for (int32_t n = I32At(bytes, 16); n != 0 && out.size() < 100;) {
      const size_t at = TestRecordAt(Layout, n);
      EXPECT_EQ(I32At(bytes, at + kChainPrevAt), previous) << "record " << n;
      out += std::to_string(ByteAt(bytes, at + kDateAt + 2)) + bytes[at + kTagAt] + " ";
      previous = n;
      n = I32At(bytes, at + kChainNextAt);
    }
    return out;
  }

  TempDir Dir;
  std::string Path = Dir / "CHAIN.SL2";
  TestFileLayout Layout;
  RecordFile Rf;
  Outcome LastOutcome = Outcome::Done;
};

TEST_F(DateChainTest, RecordsGoInNewestFirstAndSameDaysLastInsertedFirst) {
  Open();
  EXPECT_EQ(Insert(10, 'a'), 1);  // allocated
  EXPECT_EQ(Chain(), "10a ");
  EXPECT_EQ(Insert(3, 'b'), 2);
  EXPECT_EQ(Chain(), "10a 3b ");
  EXPECT_EQ(Insert(5, 'c'), 3);
  EXPECT_EQ(Chain(), "10a 5c 3b ");
  // Newer than the head: there is no older link to change, so the header's ChainHead is rewritten
  // instead.
  EXPECT_EQ(Insert(12, 'd'), 4);
  EXPECT_EQ(Chain(), "12d 10a 5c 3b ");
  EXPECT_EQ(Insert(1, 'e'), 5);
  EXPECT_EQ(Chain(), "12d 10a 5c 3b 1e ");
  // Same day as b: the walk stops at b and f goes in before it.
  EXPECT_EQ(Insert(3, 'f'), 6);
  EXPECT_EQ(Chain(), "12d 10a 5c 3f 3b 1e ");
  IndexHeader h;
  ReadIndexHeader(Rf, h);
  EXPECT_EQ(h.Count, 42);
  EXPECT_EQ(h.Root, 0);
}

TEST_F(DateChainTest, AGivenNumberIsUsedAndTheNewRecordIsWrittenBeforeItIsLinked) {
  // 10 May (1) -> 3 May (2); records 3 and 4 stand free.
  Layout.Records = {UsedTestRecord(DatedData(10, 'a'), 0, 0, 0, 2),
                    UsedTestRecord(DatedData(3, 'b'), 0, 0, 1, 0), FreeTestRecord(4),
                    FreeTestRecord(0)};
  Layout.ChainHead = 1;
  Layout.FreeHead = 3;
  Open();
  // Interrupted after the first write: the new record is in place, unlinked.
  ChildRun cut = RunInChild([&] {
    // Ends the child right after its first write. The new record goes out before its neighbours
    // change, so the old chain must still read whole.
    FaultGuard faults({StopAfterCall(HostOp::WriteAt, 1)});
    Insert(5, 'c', 4);
  });
  EXPECT_EQ(cut.ExitCode, StopExitCode);
  EXPECT_EQ(Chain(), "10a 3b ");
  EXPECT_EQ(ByteAt(ReadFileBytes(Path), TestRecordAt(Layout, 4) + kTagAt), 'c');

  FaultGuard counting;
  EXPECT_EQ(Insert(5, 'c', 4), 4);
  EXPECT_EQ(LastOutcome, Outcome::Done);
  EXPECT_EQ(Chain(), "10a 5c 3b ");
  // Record 4 goes between 1 and 2, so ChainHead stays as it is and the header is not written.
  EXPECT_EQ(CallCount(HostOp::WriteAt), 3);     // the record, then its two neighbours
  EXPECT_EQ(I32At(ReadFileBytes(Path), 8), 3);  // nothing allocated
}

TEST_F(DateChainTest, ARefusedLockStillAnswersTheGivenNumber) {
  Open();
  Rf.Shared.MultiNode = true;
  ChildRun run = RunCaptured([&] {
    FaultGuard faults({FailCalls(HostOp::LockRange, kDosLockViolation, 1, kForever)});
    // ChainInsertByDate sets `placed` to the given number before it tries the lock, so 7 comes
    // back even though nothing is written.
    const int32_t placed = Insert(5, 'c', 7);
    ConsoleWriteLine(std::string(LastOutcome == Outcome::Refused ? "refused" : "not refused") +
                     " placed " + std::to_string(placed) + " writes " +
                     std::to_string(CallCount(HostOp::WriteAt)));
  });
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, "LOCK Error 33 on file " + Path + "\nrefused placed 7 writes 0\n");
}

// Each kind of damage is met during the walk, which comes before a record is allocated or written.
// That is why the file must be byte for byte the same afterwards, even with n = 0.
TEST_F(DateChainTest, DamagedChainsStopTheFileInsteadOfLooping) {
  struct Case {
    const char* Name;
    int32_t Head;
    int32_t NextOf1;
    int32_t NextOf2;
  } cases[] = {
      {"cycle", 1, 2, 1},
      {"link below 0", 1, -2, 0},
      {"head below 0", -4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Layout.Records = {UsedTestRecord(DatedData(20, 'a'), 0, 0, 0, c.NextOf1),
                      UsedTestRecord(DatedData(15, 'b'), 0, 0, 1, c.NextOf2)};
    Layout.ChainHead = c.Head;
    Open();
    const std::string before = ReadFileBytes(Path);
    FaultGuard counting;
    std::vector<uint8_t> r = DatedRecord(1, 'z');  // older than every record: walks to the end
    int32_t placed = 0;
    EXPECT_EQ(ChainInsertByDate(Rf, r.data(), CompareDates, 0, placed), Outcome::Stopped);
    EXPECT_EQ(CallCount(HostOp::WriteAt), 0);
    EXPECT_TRUE(Rf.File.Failure.Stops);
    EXPECT_EQ(ShownReport(Rf.File.Failure), "READ Error 13 on file " + Path + "\n");
    EXPECT_EQ(ReadFileBytes(Path), before);
    CloseRecordFile(Rf);
  }
}

}  // namespace
