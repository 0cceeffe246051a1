/*
 * Runs the announcement steps against real files in a temporary folder and compares the bytes left
 * there. The fixture saves the Host table in Real, then puts wrappers in it that record each write
 * and each open mode and answer a fixed date; the wrappers pass their calls on through Real, so
 * that copy must be made before they go in. Most tests open, write some pieces and close on the
 * fixture's Run. The locking tests bring in a second process as holder or prober, and the failure
 * test gives each case an ImportRun of its own under injected host faults.
 */
#include "app/announce.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/file_failure.h"
#include "app/program_run.h"
#include "app/text_helpers.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/multitasker.h"
#include "testing/fault_host.h"
#include "testing/lock_holder.h"
#include "testing/test_support.h"

namespace {

// Every piece handed to Host.Write, passed on to the real host.
std::vector<std::string> Pieces;
// The table as it was before SetUp changed it. It is both what the wrappers call and what TearDown
// puts back.
HostServices Real;

// One entry per call, not per byte, so a test can tell a header sent in one write from one sent in
// two. The entry is made before the real write, so a refused write is listed too.
int CapturingWrite(HostHandle h, const void* buf, uint32_t count, uint32_t* done) {
  Pieces.emplace_back(static_cast<const char*>(buf), count);
  return Real.Write(h, buf, count, done);
}

// The modes in call order. A search for the file leaves no entry here, and an open that fails
// does.
std::vector<HostOpenMode> OpenModes;
int RecordingOpen(const std::string& path, HostOpenMode mode, HostHandle* out) {
  OpenModes.push_back(mode);
  return Real.Open(path, mode, out);
}

// On the first grant of NewFiles.Txt's end lock, a new file (a trim's) is
// renamed over the name first, as if it happened while the run waited.
std::string ReplaceOnLock;  // the folder; empty: nothing replaced
// Clearing the folder makes this happen once: the second round of OpenNewFilesText locks the new
// file undisturbed and its loop ends. The lock asked for still goes to `h`, which by then is open
// on a file that no longer has the name. Locks at other positions, such as the writers' range,
// pass straight through.
int ReplacingLock(HostHandle h, HostLockMode mode, int64_t pos, int64_t len) {
  if (!ReplaceOnLock.empty() && mode == HostLockMode::Lock && pos == kNewFilesEndLock) {
    WriteFileBytes(ReplaceOnLock + "/NEW.TMP", "trimmed\r\n\x1a");
    std::filesystem::rename(ReplaceOnLock + "/NEW.TMP", ReplaceOnLock + "/NewFiles.Txt");
    ReplaceOnLock.clear();
  }
  return Real.LockRange(h, mode, pos, len);
}

// Year, month, day, weekday with 0 for Sunday: this is Monday, March 7, 1994. The weekday is taken
// as given, not worked out from the date.
HostDate Today{1994, 3, 7, 1};
HostDate FakeDate() { return Today; }

// The whole trailer piece for no files and no bytes. Tests that only need a known block after the
// old contents write this one, as it holds no date.
const std::string kTrailerZero =
    "\\gr-- \\wh0\\gy files totalling \\wh0 \\gybytes\\bk -- Quillon v2.03 by Orwyn\\no\r\n\r\n";

class AnnounceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the next three lines. Saved after them, Real would hold the wrappers, and
    // CapturingWrite would call itself without end.
    Real = Host;
    Host.Write = CapturingWrite;
    Host.Open = RecordingOpen;
    Host.GetDate = FakeDate;
    Pieces.clear();
    OpenModes.clear();
    Today = {1994, 3, 7, 1};
    Run.AddedCount = 0;
    Run.AddedBytes = 0;
    // OpenNewFilesText joins the file name directly to this text, so the separator has to be part
    // of it.
    textPath_ = dir_.Path + "\\";
  }
  void TearDown() override {
    // Also takes out a LockRange wrapper that a test put in, so a test need not restore the table
    // itself.
    Host = Real;
    Run.AddedCount = 0;
    Run.AddedBytes = 0;
  }

  // Names of the files in the text folder.
  std::vector<std::string> Names() const {
    // The directory gives its entries in no fixed order. The tests compare with a list of one
    // name, where that does not matter; a test expecting more names would have to sort them.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path))
      names.push_back(e.path().filename().string());
    return names;
  }

  // One paragraph as AnnounceNewFile writes it, through a fresh file.
  std::string Paragraph(const std::string& name, const std::string& desc, int32_t size,
                        const std::string& dirName = "SL200") {
    // No header is written here, so the end lock lasts until CloseNewFilesText lets it go. Each
    // call also raises Run.AddedCount by one, and nothing here resets it.
    OpenNewFilesText(Run, textPath_);
    Pieces.clear();
    AnnounceNewFile(Run, name, desc, FormatThousands(size, 6), dirName);
    CloseNewFilesText(Run);
    // Removed so that the next call starts from a missing file again, not behind this paragraph.
    std::filesystem::remove(dir_ / "NewFiles.Txt");
    // An ASSERT would not compile in a function that returns a value, hence the check for an empty
    // list below.
    EXPECT_EQ(Pieces.size(), 1u);
    return Pieces.empty() ? std::string() : Pieces[0];
  }

  ImportRun Run;
  TempDir dir_;
  std::string textPath_;
};

TEST_F(AnnounceTest, WholeBlockOfARunInExactBytes) {
  OpenNewFilesText(Run, textPath_);
  WriteRunHeader(Run);
  AnnounceNewFile(Run, "FIRST.ZIP", "A first file", FormatThousands(1000, 6), "SL200");
  AnnounceNewFile(Run, "SECOND.ARJ", "Second", FormatThousands(2345, 6), "SL200");
  Run.AddedBytes = 3345;  // counted by the list import
  WriteRunTrailer(Run);
  CloseNewFilesText(Run);

  const std::string header =
      "\\gyThe following were received on \\whMonday March 7\\gy,\\wh 1994\\gy.\r\n\r\n";
  const std::string first =
      "\\gy    File: \\yeFIRST.ZIP\\gy, \\wh1,000\\gy bytes, File Subboard: \\whSL200\r\n"
      "\\gy    Desc: \\grA first file\r\n\r\n";
  const std::string second =
      "\\gy    File: \\yeSECOND.ARJ\\gy, \\wh2,345\\gy bytes, File Subboard: \\whSL200\r\n"
      "\\gy    Desc: \\grSecond\r\n\r\n";
  // The total is 1000 + 2345 and prints as plain 3345: the trailer uses std::to_string, while the
  // paragraphs show sizes with a thousands comma.
  const std::string trailer =
      "\\gr-- \\wh2\\gy files totalling \\wh3345 \\gybytes\\bk -- Quillon v2.03 by "
      "Orwyn\\no\r\n\r\n";
  EXPECT_EQ(Run.AddedCount, 2);
  // Checks where the writes are split, which the file's bytes alone cannot show: four pieces, four
  // writes.
  EXPECT_EQ(Pieces, (std::vector<std::string>{header, first, second, trailer}));
  EXPECT_EQ(ReadFileBytes(dir_ / "NewFiles.Txt"), header + first + second + trailer);
  EXPECT_EQ(Names(), std::vector<std::string>{"NewFiles.Txt"});
}

TEST_F(AnnounceTest, HeaderNamesTheDayWithoutLeadingZero) {
  struct Case {
    HostDate date;
    const char* line;
  } cases[] = {
      {{1993, 1, 1, 5}, "\\whFriday January 1\\gy,\\wh 1993\\gy."},
      {{2001, 12, 31, 1}, "\\whMonday December 31\\gy,\\wh 2001\\gy."},
      {{1992, 9, 6, 0}, "\\whSunday September 6\\gy,\\wh 1992\\gy."},
      {{1999, 5, 19, 3}, "\\whWednesday May 19\\gy,\\wh 1999\\gy."},
      {{1999, 11, 20, 6}, "\\whSaturday November 20\\gy,\\wh 1999\\gy."},
  };
  OpenNewFilesText(Run, textPath_);
  // Several headers go through one open file. The first releases the end lock; for the later ones
  // ReleaseCutLock finds no handle and does nothing.
  for (const Case& c : cases) {
    Today = c.date;
    Pieces.clear();
    WriteRunHeader(Run);
    ASSERT_EQ(Pieces.size(), 1u);
    EXPECT_EQ(Pieces[0], std::string("\\gyThe following were received on ") + c.line + "\r\n\r\n");
  }
  CloseNewFilesText(Run);
}

TEST_F(AnnounceTest, RunWithoutFilesWritesHeaderAndZeroTrailer) {
  OpenNewFilesText(Run, textPath_);
  WriteRunHeader(Run);
  WriteRunTrailer(Run);
  CloseNewFilesText(Run);
  EXPECT_EQ(ReadFileBytes(dir_ / "NewFiles.Txt"),
            "\\gyThe following were received on \\whMonday March 7\\gy,\\wh 1994\\gy.\r\n\r\n" +
                kTrailerZero);
  EXPECT_EQ(Pieces.size(), 2u);
}

// FormatThousands pads to six places, so 0 and 999 arrive with blanks in front. 1,234,567 is wider
// than six and must come through whole.
TEST_F(AnnounceTest, SizesAppearWithoutLeadingBlanks) {
  struct Case {
    int32_t size;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Paragraph("A.ZIP", "d", c.size),
              std::string("\\gy    File: \\yeA.ZIP\\gy, \\wh") + c.text +
                  "\\gy bytes, File Subboard: \\whSL200\r\n\\gy    Desc: \\grd\r\n\r\n");
  }
}

TEST_F(AnnounceTest, DescriptionIsWrappedOnceAtTheLastBlankWithin50) {
  const std::string text40 = "The quick brown fox jumps over the lazy.";  // 40
  const std::string noBlank60(60, 'x');
  // The blank is the 50th character, the last place the search looks: the first part is the 49
  // characters before it and the rest begins at the 51st.
  const std::string blankAt50 = std::string(49, 'a') + " " + "bcd efg";
  // 45 + 1 + 154 = 200 characters. The break falls at position 46, and the 154 after it stay on
  // one line, as there is no second wrap.
  const std::string long200 = std::string(45, 'w') + " " + std::string(154, 'r');
  ASSERT_EQ(text40.size(), 40u);
  struct Case {
    const char* what;
    std::string desc;
    std::string line2;  // after "Desc: \gr"
    std::string line3;  // after the ten blanks; empty: no line 3
  } cases[] = {
      {"empty", "", "", ""},
      {"short", "Short one", "Short one", ""},
      {"50 characters ending in blanks", text40 + std::string(10, ' '), text40, ""},
      {"padded to 160, text shorter than 50", text40 + std::string(120, ' '), text40, ""},
      {"50th character a blank", blankAt50, std::string(49, 'a'), "bcd efg"},
      {"60 without a blank", noBlank60, std::string(50, 'x'), std::string(10, 'x')},
      {"rest written whole", long200, std::string(45, 'w'), std::string(154, 'r')},
      {"blanks around the break trimmed", std::string(45, 'm') + "   next  ", std::string(45, 'm'),
       "next"},
  };
  // For the text padded to 160, the break is at 50, leaving 110 blanks as the rest; these trim to
  // nothing, so no third line appears. In the last case the blanks are at 46 to 48, the break is
  // at 48, and trimming removes the two left before it and the two at the end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected =
        "\\gy    File: \\yeF.ZIP\\gy, \\wh1\\gy bytes, File Subboard: \\whSL200\r\n"
        "\\gy    Desc: \\gr" +
        c.line2 + "\r\n";
    if (!c.line3.empty()) expected += "          " + c.line3 + "\r\n";
    expected += "\r\n";
    EXPECT_EQ(Paragraph("F.ZIP", c.desc, 1), expected);
  }
  // One for each case, counted by AnnounceNewFile through Paragraph. A new case in the table
  // changes this number.
  EXPECT_EQ(Run.AddedCount, 8);
}

// Here the parts are seen raw, before NewFileParagraph trims them. With 49 letters and two blanks,
// the blank at 50 is dropped and the one at 51 is the whole rest. With a leading blank and 55
// letters, the break is at 1 and the first part is empty.
TEST(AnnounceWrap, WrapDescriptionSplitsBeforeTrimming) {
  struct Case {
    std::string desc, first, rest;
  } cases[] = {
      {"", "", ""},
      {std::string(50, 'a'), std::string(50, 'a'), ""},
      {std::string(49, 'a') + "  ", std::string(49, 'a'), " "},  // 51 characters
      {std::string(10, 'a') + " " + std::string(45, 'b'), std::string(10, 'a'),
       std::string(45, 'b')},
      {std::string(49, 'a') + " " + "cd", std::string(49, 'a'), "cd"},
      {std::string(50, 'a') + " cd", std::string(50, 'a'),
       " cd"},  // blank at 51: no blank within 50
      {" " + std::string(55, 'a'), "", std::string(55, 'a')},
  };
  for (const Case& c : cases) {
    // Old contents in both strings show that each is overwritten, also when the description is
    // short and the rest must end up empty.
    std::string first = "junk", rest = "junk";
    WrapDescription(c.desc, first, rest);
    EXPECT_EQ(first, c.first) << '"' << c.desc << '"';
    EXPECT_EQ(rest, c.rest) << '"' << c.desc << '"';
  }
}

// Positions count from 1, so 0 can mean none. In "a b c" the blanks are at 2 and 4: column 5 finds
// 4, column 3 finds 2, column 1 finds nothing. A column past the end, as 99 for "ab ", starts at
// the last character.
TEST(AnnounceWrap, FindLastBlankLooksOnlyUpToTheColumn) {
  struct Case {
    const char* desc;
    int column;
    int position;
  } cases[] = {{"a b c", 5, 4}, {"a b c", 3, 2}, {"a b c", 1, 0}, {"a b c", 0, 0},
               {"abc", 10, 0},  {" abc", 10, 1}, {"ab ", 99, 3},  {"", 50, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(FindLastBlank(c.desc, c.column), c.position) << '"' << c.desc << "\" " << c.column;
  }
}

TEST(AnnounceTables, DayAndMonthNames) {
  EXPECT_STREQ(DayNames[0], "Sunday");
  EXPECT_STREQ(DayNames[6], "Saturday");
  EXPECT_STREQ(MonthNames[1], "January");
  EXPECT_STREQ(MonthNames[9], "September");
  EXPECT_STREQ(MonthNames[12], "December");
}

// --- opening ---------------------------------------------------------------

TEST_F(AnnounceTest, CreatesNewFilesTxtWithAppendCreate) {
  OpenNewFilesText(Run, textPath_);
  CloseNewFilesText(Run);
  EXPECT_EQ(Names(), std::vector<std::string>{"NewFiles.Txt"});
  // Created, then opened as an existing file: the end lock's handle and
  // the appending handle.
  EXPECT_EQ(OpenModes,
            (std::vector<HostOpenMode>{HostOpenMode::AppendCreate, HostOpenMode::ReadWrite,
                                       HostOpenMode::AppendCreate}));
}

TEST_F(AnnounceTest, AppendsToAnExistingFileInAnyLetterCaseKeepingItsName) {
  WriteFileBytes(dir_ / "newfiles.txt", "old block\r\n");
  OpenNewFilesText(Run, textPath_);
  WriteRunHeader(Run);
  CloseNewFilesText(Run);
  // Where names differ by letter case, opening under the fixed spelling would leave a second file
  // beside this one.
  EXPECT_EQ(Names(), std::vector<std::string>{"newfiles.txt"});
  EXPECT_EQ(ReadFileBytes(dir_ / "newfiles.txt"), "old block\r\n" + Pieces[0]);
  // Two opens, not three: the extra round that creates and closes the file is only for a missing
  // one.
  EXPECT_EQ(OpenModes,
            (std::vector<HostOpenMode>{HostOpenMode::ReadWrite, HostOpenMode::AppendCreate}));
}

// The run locked the old file; it opens the new one and cuts that one's
// end mark, so its block never lies behind a Ctrl-Z.
TEST_F(AnnounceTest, AFileReplacedWhileTheRunWaitedIsOpenedAgain) {
  WriteFileBytes(dir_ / "NewFiles.Txt", "old block\r\n");
  Host.LockRange = ReplacingLock;
  ReplaceOnLock = dir_.Path;
  // The first round locks the old file while the new one takes its name, sees that the locked
  // handle and the path differ, and closes both handles with nothing written. The second round
  // cuts the new file's Ctrl-Z, and the header follows "trimmed".
  ASSERT_TRUE(OpenNewFilesText(Run, textPath_) && WriteRunHeader(Run) && CloseNewFilesText(Run));
  ASSERT_EQ(Pieces.size(), 1u);
  EXPECT_EQ(ReadFileBytes(dir_ / "NewFiles.Txt"), "trimmed\r\n" + Pieces[0]);
  EXPECT_EQ(Names(), std::vector<std::string>{"NewFiles.Txt"});
}

TEST_F(AnnounceTest, EndMarkAmongTheLast128BytesIsCutBeforeAppending) {
  const std::string pad(126, 'p');
  // The literals with a mark before letters are split because a hex escape takes in every hex
  // digit after it: "\x1adef" would be one escape. For the window edge, "x", the mark and 127
  // letters make 129 bytes, so reading starts at offset 1, right on the mark; with 128 letters it
  // starts at offset 2 and misses it.
  struct Case {
    const char* what;
    std::string before;
    std::string after;  // what is left of it
  } cases[] = {
      {"mark at the end", "old\r\n\x1a", "old\r\n"},
      {"first of two marks",
       "abc\x1a"
       "def\x1a"
       "ghi",
       "abc"},
      {"mark first of the last 128", "x\x1a" + std::string(127, 'y'), "x"},
      {"mark 129 bytes from the end", "x\x1a" + std::string(128, 'y'),
       "x\x1a" + std::string(128, 'y')},
      {"mark only before the window", "\x1a" + pad + pad, "\x1a" + pad + pad},
      {"no mark", "plain\r\n", "plain\r\n"},
      {"empty file", "", ""},
      {"only a mark", "\x1a", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir_ / "NEWFILES.TXT", c.before);
    OpenNewFilesText(Run, textPath_);
    Run.AddedCount = 0;
    WriteRunTrailer(Run);
    CloseNewFilesText(Run);
    EXPECT_EQ(ReadFileBytes(dir_ / "NEWFILES.TXT"), c.after + kTrailerZero);
    EXPECT_EQ(Names(), std::vector<std::string>{"NEWFILES.TXT"});
    std::filesystem::remove(dir_ / "NEWFILES.TXT");
  }
}

// A second run starting at the same moment must not cut away what the first
// wrote: the cut and the header that follows are done under a lock of one
// byte far beyond the file's end.
TEST_F(AnnounceTest, EndMarkCutIsLockedAgainstAnotherRun) {
  const std::string path = dir_ / "NewFiles.Txt";
  Run.Shared.WaitMethod = 3;  // the refused lock's waits return at once
  {
    // Another run holds the lock: the mark stays and this block follows it.
    WriteFileBytes(path, "old\x1a");
    LockHolder other;
    // The number is kNewFilesEndLock written out, so moving that byte means changing these tests
    // too. The holder must be gone before the next block, which needs the lock free to cut the
    // mark.
    ASSERT_TRUE(other.Start(path, LockHolderKind::Platform, 0x7FFFFFFE, 1));
    // A lock refused through every try is no failure: CutEndMark closes its handle and answers
    // success, and the run appends without the cut.
    OpenNewFilesText(Run, textPath_);
    WriteRunTrailer(Run);
    CloseNewFilesText(Run);
    EXPECT_EQ(ReadFileBytes(path), "old\x1a" + kTrailerZero);
  }
  {
    // Our cut holds the lock until the header is out, then lets go.
    WriteFileBytes(path, "old\x1a");
    OpenNewFilesText(Run, textPath_);
    EXPECT_EQ(ReadFileBytes(path), "old");
    // Asked from another process, as a second run would. The open has returned, yet the lock is
    // still held through CutLockHandle; only the written header releases it.
    EXPECT_EQ(LockCodeInOtherProcess(path, LockHolderKind::Platform, 0x7FFFFFFE, 1),
              kDosLockViolation);
    WriteRunHeader(Run);
    EXPECT_EQ(LockCodeInOtherProcess(path, LockHolderKind::Platform, 0x7FFFFFFE, 1), kDosOk);
    CloseNewFilesText(Run);
  }
}

// Waiting for another run's cut lock says so once, about 2 s in, naming
// the holder, as every lock wait does.
TEST_F(AnnounceTest, AWaitForTheCutLockSaysForWhom) {
  const std::string path = dir_ / "NewFiles.Txt";
  WriteFileBytes(path, "old\x1a");
  LockHolder other;
  ASSERT_TRUE(other.Start(path, LockHolderKind::Platform, 0x7FFFFFFE, 1));
  // The child's console output comes back as text, so the notice and the count of waits can be
  // compared word for word.
  ChildRun run = RunInChild([&] {
    BindConsole();
    FaultGuard counting;
    CountedWaits waits;  // waits by a clock, counted, none made
    Run.Shared.WaitMethod = WaitByClockCounter;
    Run.Shared.Notice = ProgramFileNotice();  // as every run of the program has it
    OpenNewFilesText(Run, textPath_);
    CloseNewFilesText(Run);
    ConsoleWriteLine("waits " + std::to_string(waits.Waits()));
  });
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  // The notice stands once although the lock is refused to the end. The 46 depends on the shared
  // retry rule, so a change to its tries or pauses shows up here.
  EXPECT_EQ(run.Output, "waiting for the lock on " + textPath_ + "NewFiles.Txt, held by PID " +
                            std::to_string(other.Pid) + " (app_test)...\nwaits 46\n");
}

// --- failures --------------------------------------------------------------

TEST_F(AnnounceTest, FailuresEndTheRunWithTheirCode) {
  struct Case {
    const char* what;
    std::vector<FaultRule> rules;
    bool existing;
    int exitCode;
  } cases[] = {
      {"write refused", {FailCalls(HostOp::Write, kDosWriteFault)}, false, 29},
      {"short write", {ShortTransfer(HostOp::Write, 10)}, false, 101},
      {"create refused", {FailCalls(HostOp::Open, kDosAccessDenied)}, false, 5},
      {"existing file not opened", {FailCalls(HostOp::Open, kDosAccessDenied)}, true, 5},
      {"tail not read", {FailCalls(HostOp::ReadAt, kDosReadFault)}, true, 30},
      {"tail read short", {ShortTransfer(HostOp::ReadAt, 1)}, true, 100},
      {"cut refused", {FailCalls(HostOp::Truncate, kDosAccessDenied)}, true, 5},
      {"append open refused", {FailCalls(HostOp::Open, kDosTooManyOpenFiles, 2)}, true, 4},
      {"close fails", {FailCalls(HostOp::Close, kDosGeneralFailure, 2)}, true, 31},
  };
  // A rule's last number picks the call. For an existing file the first open is the cut's and the
  // second the append's; the first close drops the end lock, its result ignored, and the second is
  // the one whose failure is reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_ / "NewFiles.Txt");
    // Ends in a mark so that the existing-file cases get as far as the tail read and the
    // truncation. The tail is 4 bytes, so a transfer of 1 counts as short.
    if (c.existing) WriteFileBytes(dir_ / "NewFiles.Txt", "old\x1a");
    ImportRun run;
    {
      FaultGuard faults(c.rules);
      // The chain stops at the first step that fails, so run.Failure is that step's and no later
      // one replaces it.
      EXPECT_FALSE(OpenNewFilesText(run, textPath_) && WriteRunHeader(run) &&
                   CloseNewFilesText(run));
    }
    EXPECT_EQ(FailureExitCode(run.Failure), c.exitCode);
    // Tells a run-time fault from the orderly stop with exit code 1 that a link or folder in the
    // file's place gives. A plain access refusal must stay a fault with code 5.
    EXPECT_EQ(run.Failure.End, FailureEnd::Fault);
    // After a failed write the appending handle is still open, as the program would end there.
    // CloseNewFilesText clears the field before it closes, so a failed close does not lead to a
    // second one here.
    if (run.NewFiles.Handle != kNoHandle) Host.Close(run.NewFiles.Handle);
  }

  // A folder that does not exist cannot take the new file.
  ImportRun nowhere;
  EXPECT_FALSE(OpenNewFilesText(nowhere, dir_.Path + "\\NOWHERE\\"));
  EXPECT_EQ(FailureExitCode(nowhere.Failure), 3);
  // Writing after the close is a fault, not a lost block.
  ImportRun closed;
  // A new ImportRun has no handle, so WritePiece answers 103 before any host call is made.
  EXPECT_FALSE(WriteRunTrailer(closed));
  EXPECT_EQ(FailureExitCode(closed.Failure), 103);
}

}  // namespace
