// quillon-tool newfiles: which blocks a trim takes, what it keeps of the
// file, and a trim while import runs append to NewFiles.Txt.
#include "tools/newfiles_trim.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "testing/new_files_text.h"
#include "testing/process_runner.h"
#include "testing/test_support.h"

namespace {

// The test's own table instead of the program's MonthNames, so that a wrong name there would make
// these tests fail. The empty first entry lets months 1 to 12 index it directly.
const char* const kMonths[] = {"",        "January",  "February", "March",  "April",
                               "May",     "June",     "July",     "August", "September",
                               "October", "November", "December"};

// Builds the header as a run writes it, colour codes included. The weekday is passed in and need
// not fit the date, as the parser skips it.
std::string Header(const char* weekday, int month, int day, int year) {
  return std::string("\\gyThe following were received on \\wh") + weekday + " " + kMonths[month] +
         " " + std::to_string(day) + "\\gy,\\wh " + std::to_string(year) + "\\gy.\r\n\r\n";
}
std::string Trailer(int count, long bytes) {
  return "\\gr-- \\wh" + std::to_string(count) + "\\gy files totalling \\wh" +
         std::to_string(bytes) + " \\gybytes\\bk -- Quillon v2.03 by Orwyn\\no\r\n\r\n";
}
// A whole block whose date and size vary with `i`: 13 gives February 14 and 113 bytes. Days stop
// at 28, so each month has them and the header can always be read. With a year such as 2099 it
// serves as a recent block as well.
std::string OldBlock(int year, int i) {
  return Header("Monday", 1 + i % 12, 1 + i % 28, year) +
         live::Paragraph("OLD" + std::to_string(i) + ".ZIP", 100 + i, "an old file", "SL200") +
         Trailer(1, 100 + i);
}

int32_t DaysOf(int y, unsigned m, unsigned d) {
  namespace chr = std::chrono;
  return static_cast<int32_t>(
      chr::sys_days(chr::year_month_day{chr::year(y), chr::month(m), chr::day(d)})
          .time_since_epoch()
          .count());
}

TEST(NewFilesTrim, HeaderDates) {
  struct Case {
    std::string Text;
    bool Dated;
    int32_t Day;
  } cases[] = {
      {Header("Monday", 6, 10, 2024), true, DaysOf(2024, 6, 10)},
      {Header("Wednesday", 12, 31, 1999), true, DaysOf(1999, 12, 31)},
      {Header("Friday", 2, 29, 2024), true, DaysOf(2024, 2, 29)},
      {Header("Friday", 2, 30, 2024), false, 0},  // no such day
      {"\\gyThe following were received on \\whMonday Juni 10\\gy,\\wh 2024\\gy.\r\n", false, 0},
      {"\\gyThe following were received on \\whMonday June 10\\gy,\\wh \\gy.\r\n", false, 0},
      {"\\gy    File: \\yeA.ZIP\\gy, \\wh3\\gy bytes", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    int32_t day = 0;
    EXPECT_EQ(NewFilesHeaderDay(c.Text, 0, &day), c.Dated);
    // The day is compared only for dated headers, because the parser leaves it unset when it
    // returns false.
    if (c.Dated) {
      EXPECT_EQ(day, c.Day);
    }
  }
}

TEST(NewFilesTrim, BlocksRunFromHeaderToHeaderAfterAPreamble) {
  const std::string preamble = "Welcome to the new files!\r\n\r\n";
  const std::string a = OldBlock(2020, 1), b = OldBlock(2021, 2);
  // A header's words inside a description start no block.
  const std::string c = Header("Monday", 6, 10, 2024) +
                        live::Paragraph("X.ZIP", 1, "The following were received on", "SL200") +
                        Trailer(1, 1) + "\x1a";
  size_t pre = 0;
  const std::vector<NewFilesBlock> blocks = SplitNewFilesBlocks(preamble + a + b + c, &pre);
  // Stops the test here if the count is wrong, since the lines below index all three blocks.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(pre, preamble.size());
  EXPECT_EQ(blocks[0].Start, preamble.size());
  EXPECT_EQ(blocks[1].Start, preamble.size() + a.size());
  EXPECT_EQ(blocks[2].Start, preamble.size() + a.size() + b.size());
  // The last block has to take in the 0x1A byte after its trailer, or a trim would lose it.
  EXPECT_EQ(blocks[2].End, preamble.size() + a.size() + b.size() + c.size());
  EXPECT_TRUE(blocks[0].Dated && blocks[1].Dated && blocks[2].Dated);

  pre = 0;
  EXPECT_TRUE(SplitNewFilesBlocks("no blocks at all\r\n", &pre).empty());
  // 16 characters and the line's CR and LF: without a header the whole text is preamble.
  EXPECT_EQ(pre, 18u);
}

// A BBS home laid out by quillon-tool init, and the trim run as a sysop
// runs it.
struct TrimHome {
  // Must stay the first member: the paths below are initialised from it, in the order of
  // declaration.
  TempDir Dir;
  std::string Home = Dir / "bbs";
  std::string Text = Home + "/TEXT/NewFiles.Txt";
  std::string Files = Home + "/FILES/SL200";
  TrimHome() {
    ChildRun init = RunProgram({ToolBinary(), "init", Home, "--dir", "SL200", "--nodes", "4"});
    // EXPECT and not ASSERT, as gtest's ASSERT macros return from the function and cannot be used
    // in a constructor.
    EXPECT_EQ(init.ExitCode, 0) << init.Output;
  }
  // Started in the home folder, because the tool finds the BBS through its working directory.
  ChildRun Trim(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ToolBinary(), "newfiles"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, Home, {{"QUILLON_STAY_ROOT", "1"}, {"-DIZER", ""}}, 120);
  }
};

TEST(NewFilesTrim, TakesTheLeadingOldBlocksAndKeepsTheRestAsItWas) {
  TrimHome h;
  const std::string preamble = "\\whNew files\r\n\r\n";
  // Blocks in the order runs wrote them; an undated header stops the trim,
  // and so does the first recent block (an old one after it stays).
  const std::string old1 = OldBlock(2020, 1), old2 = OldBlock(2020, 2);
  const std::string undated =
      "\\gyThe following were received on \\whMonday Smarch 1\\gy,\\wh 2020\\gy.\r\n\r\n" +
      Trailer(0, 0);
  struct Case {
    std::string What;
    std::string Before, After;
    std::string Says;
  } cases[] = {
      {"old blocks after a preamble", preamble + old1 + old2 + OldBlock(2099, 3) + "\x1a",
       preamble + OldBlock(2099, 3) + "\x1a", "2 blocks older than 30 days removed"},
      {"an undated header stops it", old1 + undated + old2, undated + old2,
       "1 block older than 30 days removed"},
      {"a recent block stops it", OldBlock(2099, 4) + old1, OldBlock(2099, 4) + old1,
       "no block older than 30 days"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WriteFileBytes(h.Text, c.Before);
    // A mode set on purpose, so the check below shows that the new file took it over from the old
    // one.
    ASSERT_EQ(chmod(h.Text.c_str(), 0640), 0);
    // The dry run comes first, on the same text: the file must be unchanged after it, and the real
    // run then still has all the old blocks to take.
    ChildRun dry = h.Trim({"--keep-days", "30", "--dry-run"});
    EXPECT_EQ(dry.ExitCode, 0) << dry.Output;
    EXPECT_EQ(ReadFileBytes(h.Text), c.Before);
    ChildRun run = h.Trim({"--keep-days", "30"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find(c.Says), std::string::npos) << run.Output;
    EXPECT_EQ(ReadFileBytes(h.Text), c.After);
    struct stat st {};
    // lstat, so that a link standing in the file's place would be seen as a link and not followed.
    ASSERT_EQ(lstat(h.Text.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The temporary file must be gone whether it was renamed or, in the last case, never made.
    EXPECT_FALSE(PathExists(h.Home + "/TEXT/NEWFILES.$TR"));
  }
}

TEST(NewFilesTrim, RefusesWhatIsNoRegularFileAndBadArguments) {
  TrimHome h;
  const std::string target = h.Dir / "elsewhere.txt";
  WriteFileBytes(target, OldBlock(2020, 1));
  // Succeeds only while no NewFiles.Txt exists in the new home, as symlink does not replace a
  // file.
  ASSERT_EQ(symlink(target.c_str(), h.Text.c_str()), 0);
  ChildRun link = h.Trim({"--keep-days", "1"});
  EXPECT_EQ(link.ExitCode, 1) << link.Output;
  EXPECT_NE(link.Output.find("not a regular file"), std::string::npos) << link.Output;
  // The target's only block is from 2020, old enough to go, so an unchanged file shows that the
  // refusal came before any rewrite.
  EXPECT_EQ(ReadFileBytes(target), OldBlock(2020, 1));

  // No option at all, an option without its value, a value that is no number, and a stray
  // argument. Each is refused while the arguments are read, before the configuration is opened.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--keep-days"}, {"--keep-days", "x"}, {"SL200"}}) {
    ChildRun bad = h.Trim(args);
    EXPECT_EQ(bad.ExitCode, 1) << bad.Output;
    EXPECT_NE(bad.Output.find("usage: quillon-tool newfiles"), std::string::npos) << bad.Output;
  }
}

// Import runs append to NewFiles.Txt while a trim waits for them and then
// replaces the file: every run's block arrives whole in the new file, the
// old blocks are gone. A trim that renamed while a run was appending would
// leave that run's later paragraphs and trailer in the old, unlinked file.
TEST(NewFilesTrim, ATrimBesideImportRunsLosesNothingAndTearsNoBlock) {
  TrimHome h;
  // The import runs are started without an environment of their own, so this is set in the test
  // process for them to inherit.
  setenv("QUILLON_STAY_ROOT", "1", 1);
  constexpr int kRuns = 4, kFilesPerRun = 40, kRounds = 3;
  std::map<std::string, std::string> paragraphs;
  std::vector<std::string> names;
  int runsSoFar = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Quiet: old blocks put at the front of what the runs left.
    std::string oldPart;
    // The numbers are 0 to 4, 10 to 14 and 20 to 24 over the three rounds, so no old block appears
    // twice.
    for (int i = 0; i < 5; ++i) oldPart += OldBlock(2019, round * 10 + i);
    // The present text is read before the write begins, as an argument of the call, so the blocks
    // of earlier rounds are kept behind the old ones.
    WriteFileBytes(h.Text, oldPart + (PathExists(h.Text) ? ReadFileBytes(h.Text) : ""));

    std::vector<pid_t> runs;
    for (int r = 0; r < kRuns; ++r) {
      std::string list;
      for (int f = 0; f < kFilesPerRun; ++f) {
        const std::string name = "R" + std::to_string(round) + "N" + std::to_string(r) + "F" +
                                 std::to_string(f) + ".ZIP";
        const std::string description =
            "file " + std::to_string(f) + " of run " + std::to_string(r);
        WriteFileBytes(h.Files + "/" + name, std::string(50 + f, 'x'));
        list += name + "/" + description + "\r\n";
        // What the file must contain for this name; the splitter below checks the text against it.
        paragraphs[name] = live::Paragraph(name, 50 + f, description, "SL200");
        names.push_back(name);
      }
      const std::string listName = "LIST" + std::to_string(r) + ".BBS";
      WriteFileBytes(h.Files + "/" + listName, list);
      // Does not wait for the run to end, so all four append at the same time and the trim has to
      // get in among them.
      runs.push_back(Spawn({QuillonBinary(), "SL200", listName}, h.Home, "/dev/null"));
    }
    // The trim starts once the runs are appending (their headers are out).
    const std::string headerStart = "\\gyThe following were received on";
    for (int wait = 0; wait < 2000; ++wait) {
      // Five old headers, those of earlier rounds and four new ones: 9, 13 and 17 in the three
      // rounds. If they don't show up within 2000 sleeps of a millisecond, the test goes on
      // regardless.
      if (CountOf(ReadFileBytes(h.Text), headerStart) >= 5 + runsSoFar + kRuns) break;
      usleep(1000);
    }
    ChildRun trim = h.Trim({"--keep-days", "1"});
    const std::vector<Ended> ended = WaitAll(runs, 120);
    for (const Ended& e : ended) EXPECT_EQ(e.ExitCode, 0);
    runsSoFar += kRuns;
    EXPECT_EQ(trim.ExitCode, 0) << trim.Output;
    // Exactly five: blocks from earlier rounds must stay. Keeping one day instead of none means a
    // test that runs past midnight does not lose them.
    EXPECT_NE(trim.Output.find("5 blocks older than 1 day removed"), std::string::npos)
        << trim.Output;

    const std::string text = ReadFileBytes(h.Text);
    std::vector<live::NewFilesPiece> pieces;
    std::string error;
    ASSERT_TRUE(live::SplitNewFiles(text, paragraphs, pieces, &error)) << error;
    std::map<std::string, int> seen;
    int headers = 0, trailers = 0;
    for (const live::NewFilesPiece& p : pieces) {
      if (p.What == live::NewFilesPiece::Header) ++headers;
      if (p.What == live::NewFilesPiece::Trailer) ++trailers;
      if (p.What == live::NewFilesPiece::File) ++seen[p.Name];
    }
    // One header and one trailer for each run so far, 4, 8 and then 12. A run whose end went to
    // the replaced file would leave the trailers short.
    EXPECT_EQ(headers, runsSoFar);
    EXPECT_EQ(trailers, runsSoFar);
    // Only the old blocks' file names contain "OLD", so no piece of them may be left, not even a
    // torn one.
    EXPECT_EQ(CountOf(text, "OLD"), 0);
    // Looking up a name that was not seen yields 0, so a lost paragraph fails here just as a
    // doubled one does. The list grows over the rounds, so earlier runs are checked again after
    // every later trim.
    for (const std::string& name : names) EXPECT_EQ(seen[name], 1) << name;
  }
}

}  // namespace
