/*
 * Runs the text and file helpers over tables of inputs and expected results, partly on real files
 * in a temporary folder and partly with entries of the global Host table replaced by fakes. A test
 * that assigns to Host first declares a HostRestore, whose destructor puts the table back even
 * when an assertion ends the test early. Fakes that are steered or observed do so through
 * variables of the namespace, which a test sets before the call and may read after it. FaultGuard
 * serves the tests that count host calls or make one of them fail.
 */
#include "app/text_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "testing/fault_host.h"
#include "testing/test_support.h"

using namespace std::string_literals;

namespace {

// Restores the host table after tests that swap entries.
struct HostRestore {
  // Copied when the object is created, so it must be declared before the first assignment to Host;
  // declared later, it would save and restore the fake.
  HostServices Saved = Host;
  ~HostRestore() { Host = Saved; }
};

int DateCalls = 0;
HostDate FakeDate() {
  ++DateCalls;
  // Year, month, day, weekday: four different values, so a helper that returned the wrong part
  // would fail.
  return HostDate{1994, 3, 7, 1};
}

TEST(TextHelpers, DatePartsEachAskTheHostAnew) {
  HostRestore restore;
  Host.GetDate = FakeDate;
  // The counter outlives a test, so a repeated run in the same process must start from zero again.
  DateCalls = 0;
  EXPECT_EQ(TodayWeekday(), 1);
  EXPECT_EQ(TodayMonth(), 3);
  EXPECT_EQ(TodayDay(), 7);
  EXPECT_EQ(TodayYear(), 1994);
  EXPECT_EQ(DateCalls, 4);
}

TEST(TextHelpers, FormatThousandsKeepsNumbersOfOneWidthAligned) {
  // The width pads the digits before the separators go in, so results can be wider than it. 1000
  // at width 6 is first "  1000"; the separator in front of position 4 follows the '1' and is a
  // comma, giving seven characters. 12 at width 6 gets a blank there and stays aligned.
  struct Case {
    int32_t value;
    uint8_t width;
    const char* text;
  } cases[] = {
      {0, 6, "      0"},
      {12, 6, "     12"},
      {999, 6, "    999"},
      {1000, 6, "  1,000"},
      {12345, 6, " 12,345"},
      {100000, 6, "100,000"},
      {999999, 6, "999,999"},
      {1234567, 6, "1,234,567"},
      {2147483647, 6, "2,147,483,647"},
      {1000, 0, "1,000"},
      {5, 0, "5"},
      {12, 1, "12"},
      {1000, 10, "        1,000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatThousands(c.value, c.width), c.text) << c.value << " width " << int{c.width};
  }
  // Padding to 255 makes room for 84 separators, 339 characters in all, before the cut.
  EXPECT_EQ(FormatThousands(1, 255).size(), 255u);  // held to 255 characters
}

TEST(TextHelpers, TrimmingRemovesBlanksOnly) {
  struct Case {
    const char* in;
    const char* left;
    const char* right;
  } cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {" a ", "a ", " a"},
      {"a b", "a b", "a b"},
      {"\tx\t", "\tx\t", "\tx\t"},
      {"  \t x \t  ", "\t x \t  ", "  \t x \t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimLeft(c.in), c.left) << '"' << c.in << '"';
    EXPECT_EQ(TrimRight(c.in), c.right) << '"' << c.in << '"';
  }
}

// Whole ANSI sequences go; what is not one keeps its bytes, the ESC and
// other controls blanked.
TEST(TextHelpers, CleanDescriptionTextRemovesWholeControlSequences) {
  // Held as std::string because one row contains a NUL: its "s suffix keeps the bytes behind it,
  // where a char pointer would end.
  struct Case {
    std::string In;
    std::string Out;
  };
  // The literal with \x07 is split because the hex escape would otherwise take the following b as
  // another digit. In the row with two ESCs the first is not followed by "[" and becomes a blank;
  // the second starts a whole four-byte sequence and vanishes, leaving " x".
  const std::vector<Case> cases = {
      {"\x1b[5mblinking \x1b[0m", "blinking "},
      {"\x1b[2J\x1b[1;31mred", "red"},
      {"a\x1b[?25lb", "ab"},  // private parameter byte
      {"a\x1b[1 qb", "ab"},   // intermediate byte before the final one
      {"a\x1b]0;title\x07"
       "b",
       "a ]0;title b"},             // no "[": only the controls go
      {"cut \x1b[12", "cut  [12"},  // no final byte: not a sequence
      {"a\x1b[1\x07m", "a [1 m"},   // a control where the final byte goes
      {"\x1b\x1b[0mx", " x"},
      {"bell\x07 nul\x00 del\x7f"s, "bell  nul  del "},
      {"\\whbright \xb0\xdb", "\\whbright \xb0\xdb"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanDescriptionText(c.In), c.Out) << c.In;
}

TEST(TextHelpers, PadToColumnFillsUpToTheColumn) {
  // A negative length adds to the distance: from -5 to column 0 is 5 blanks.
  struct Case {
    int16_t length, column;
    size_t blanks;
  } cases[] = {{7, 12, 5},  {0, 12, 12}, {11, 12, 1}, {12, 12, 0},
               {13, 12, 0}, {40, 0, 0},  {-5, 0, 5},  {0, 300, 255}};
  for (const Case& c : cases) {
    EXPECT_EQ(PadToColumn(c.length, c.column), std::string(c.blanks, ' '))
        << c.length << " to " << c.column;
  }
}

TEST(TextHelpers, FileExistsFindsFilesFoldersAndWildcardsInAnyCase) {
  TempDir dir;
  WriteFileBytes(dir / "files.bbs", "x");
  ASSERT_EQ(mkdir((dir / "Sub").c_str(), 0755), 0);
  const std::string base = dir.Path + "\\";
  EXPECT_TRUE(FileExists(base + "FILES.BBS"));
  EXPECT_TRUE(FileExists(base + "*.BBS"));
  EXPECT_TRUE(FileExists(base + "FILE?.*"));
  EXPECT_TRUE(FileExists(base + "sub"));
  EXPECT_FALSE(FileExists(base + "*.DSC"));
  EXPECT_FALSE(FileExists(base + "NONE.BBS"));
  EXPECT_FALSE(FileExists(base + "NOFOLDER\\FILES.BBS"));
}

int FindAnswer = 0;
// FileExists passes null for the entry, so the fake must not write to it.
int FakeFind(const std::string&, HostFoundEntry*) { return FindAnswer; }

TEST(TextHelpers, FileExistsCountsOnlyNotFoundErrorsAsMissing) {
  HostRestore restore;
  Host.FindFirst = FakeFind;
  struct Case {
    int code;
    bool exists;
  } cases[] = {{0, true}, {2, false}, {3, false}, {18, false},
               {5, true}, {15, true}, {21, true}, {87, true}};
  for (const Case& c : cases) {
    FindAnswer = c.code;
    EXPECT_EQ(FileExists("X:\\ANY"), c.exists) << "DOS error " << c.code;
  }
}

TEST(TextHelpers, MeasureFileSizeMeasuresThroughOneOpenAndClose) {
  TempDir dir;
  WriteFileBytes(dir / "empty.zip", "");
  WriteFileBytes(dir / "Some.Zip", std::string(1234, 'z'));
  FaultGuard counting;
  // Starts at -1 so that the 0 for the empty file can only come from the call.
  int32_t size = -1;
  EXPECT_EQ(MeasureFileSize(dir.Path + "\\EMPTY.ZIP", &size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(MeasureFileSize(dir.Path + "\\SOME.ZIP", &size), 0);
  EXPECT_EQ(size, 1234);
  EXPECT_EQ(CallCount(HostOp::Open), 2);
  EXPECT_EQ(CallCount(HostOp::Close), 2);
}

int OpenModeSeen = -1;
// The handle is made up, so a test using this fake replaces Size and Close too.
int RecordOpenMode(const std::string&, HostOpenMode mode, HostHandle* out) {
  OpenModeSeen = static_cast<int>(mode);
  *out = 3;
  return 0;
}
// 3221225472 bytes, above the 2147483647 that int32_t holds, which leads to the 201 expected
// below; the shift is done in 64 bits because an int would overflow.
int HugeSize(HostHandle, int64_t* size) {
  *size = int64_t{3} << 30;  // 3 GiB
  return 0;
}
int CloseOk(HostHandle) { return 0; }

TEST(TextHelpers, MeasureFileSizeAnswersTheDosErrorOfEachStep) {
  TempDir dir;
  WriteFileBytes(dir / "a.zip", "abc");
  const std::string present = dir.Path + "/A.ZIP";
  struct Case {
    const char* what;
    std::string path;
    std::vector<FaultRule> rules;
    int code;
  } cases[] = {
      {"missing file", dir.Path + "/GONE.ZIP", {}, 2},
      {"missing folder", dir.Path + "/NO/A.ZIP", {}, 3},
      {"open refused", present, {FailCalls(HostOp::Open, kDosAccessDenied)}, 5},
      {"size fails", present, {FailCalls(HostOp::Size, kDosInvalidHandle)}, 6},
      {"close fails", present, {FailCalls(HostOp::Close, kDosGeneralFailure)}, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultGuard faults(c.rules);
    int32_t size = -1;
    EXPECT_EQ(MeasureFileSize(c.path, &size), c.code);
  }
}

TEST(TextHelpers, MeasureFileSizeAnswersTheDosErrorInsteadOfEnding) {
  TempDir dir;
  WriteFileBytes(dir / "a.zip", "abc");
  int32_t size = -1;
  EXPECT_EQ(MeasureFileSize(dir.Path + "/A.ZIP", &size), 0);
  EXPECT_EQ(size, 3);
  // The 3 from the call before must not survive a failure: *size is zeroed ahead of the open.
  EXPECT_EQ(MeasureFileSize(dir.Path + "/GONE.ZIP", &size), 2);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(MeasureFileSize(dir.Path + "/NO/A.ZIP", &size), 3);
  EXPECT_EQ(MeasureFileSize(dir.Path, &size), 5);  // a folder, as DOS refuses it
  HostRestore restore;
  Host.Open = RecordOpenMode;
  Host.Size = HugeSize;
  Host.Close = CloseOk;
  EXPECT_EQ(MeasureFileSize("C:\\BIG.ISO", &size), 201);
}

// Measuring needs no write permission: a file the BBS user may only read
// (the mail tosser runs as another user) is measured all the same.
TEST(TextHelpers, MeasureFileSizeOpensReadOnly) {
  HostRestore restore;
  Host.Open = RecordOpenMode;
  Host.Size = [](HostHandle, int64_t* size) {
    *size = 77;
    return 0;
  };
  Host.Close = CloseOk;
  // Cleared so that a mode recorded by an earlier test cannot satisfy the last check.
  OpenModeSeen = -1;
  int32_t size = -1;
  EXPECT_EQ(MeasureFileSize("C:\\X.ZIP", &size), 0);
  EXPECT_EQ(size, 77);
  EXPECT_EQ(OpenModeSeen, static_cast<int>(HostOpenMode::ReadOnly));
}

}  // namespace
