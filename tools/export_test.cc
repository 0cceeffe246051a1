// quillon-tool export against the real binaries on a BBS home: each format's
// output, the HTML parsed and compared with the entries, the files-bbs list
// imported again by quillon, and the date and order selections.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bbsdata/display_text.h"
#include "platform/console.h"
#include "platform/host.h"
#include "testing/directory_bytes.h"
#include "testing/file_base_fixture.h"
#include "testing/lock_holder.h"
#include "testing/new_files_text.h"
#include "testing/process_runner.h"
#include "testing/test_support.h"
#include "tools/export_page.h"
#include "tools/tool_commands.h"
#include "tools/tool_json.h"

namespace {

namespace fs = std::filesystem;

// LC_ALL is the one value that differs between the two maps: under C.UTF-8 the text export is
// expected with the UTF-8 title, under C with kReportTitle.
const std::map<std::string, std::string> kUtf8 = {
    {"-DIZER", ""}, {"NO_COLOR", "1"}, {"LC_ALL", "C.UTF-8"}};
const std::map<std::string, std::string> kPlainC = {
    {"-DIZER", ""}, {"NO_COLOR", "1"}, {"LC_ALL", "C"}};

// Written is empty both for a missing file and for a file of no bytes, so tests look at
// Run.ExitCode before they compare it.
struct Exported {
  ChildRun Run;         // its Output: standard error (and nothing else)
  std::string Written;  // the file --output wrote
};

// Export(home, {"SL200"}) runs the tool as: export SL200 --output home/export.out. Tests that need
// the file itself can open that path until the next call.
Exported Export(const std::string& home, std::vector<std::string> args,
                const std::map<std::string, std::string>& env = kUtf8) {
  const std::string out = home + "/export.out";
  // Every call uses the same path, so a file left by the last run would pass for this run's output
  // if the tool failed before writing.
  fs::remove(out);
  args.insert(args.begin(), {ToolBinary(), "export"});
  args.insert(args.end(), {"--output", out});
  Exported e;
  e.Run = RunProgram(args, home, env, 60);
  if (fs::exists(out)) e.Written = ReadFileBytes(out);
  return e;
}

// The names of the entry lines, in order (a heading has no "~size").
std::vector<std::string> EntryNames(const std::string& text) {
  std::vector<std::string> names;
  // The name must stand directly before the "~size", with a date two blanks behind it. "NEW.ZIP
  // ~2,560  2024-06-10" gives NEW.ZIP, while the count line "3 files, ~3,968 bytes" has a second
  // word before the "~" and no date, so it does not match.
  const std::regex line("(^|\n)(\\S+) +~[0-9,]+  [0-9]{4}-[0-9]{2}-[0-9]{2}");
  for (std::sregex_iterator i(text.begin(), text.end(), line), end; i != end; ++i) {
    names.push_back((*i)[2].str());
  }
  return names;
}

std::string Python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// gtest builds a new fixture object for each test, so the home is laid out afresh and a test may
// damage or add files without disturbing the next.
struct ExportTest : ::testing::Test {
  void SetUp() override { LayOutReportHome(t.Path); }
  TempDir t;
};

TEST_F(ExportTest, TextGivesHeadingsAndEntryBlocks) {
  const Exported e = Export(t.Path, {"SL200"});
  ASSERT_EQ(e.Run.ExitCode, 0) << e.Run.Output;
  EXPECT_EQ(e.Run.Output, "");  // nothing on standard error: no progress on a pipe
  // 42 blanks reach the description column: name 12, size 14 and date 10, with two blanks after
  // each, 12+2+14+2+10+2.
  const std::string pad(42, ' ');
  // The total in the heading is the sum of the three sizes, 2,560 + 128 + 1,280 = 3,968. Text
  // keeps the colour codes as stored, and the two leading blanks of a second description line stay
  // behind the indent. The last literal is split after \x9c because "be" would otherwise be read
  // as more hex digits.
  EXPECT_EQ(
      e.Written,
      std::string("SL200  ") + kReportTitleUtf8 +
          "\n"
          "3 files, ~3,968 bytes\n"
          "\n"
          "NEW.ZIP               ~2,560  2024-06-10  \\whBright\\gy new & <b>bold</b>\n" +
          pad + "  second line <i>\n" + pad + "third \"line\"\n" +
          "LONG.TXT                ~128  2024-06-09  Forty characters exactly, no more, here.\n" +
          pad + "  sixty characters on the second line, two blanks in front..\n" + pad +
          "and sixty on the third one as well, which ends with the dot.\n"
          "OLD.ZIP               ~1,280  2020-03-01  An old game from \xc3\x9c"
          "ber times\n");
}

TEST_F(ExportTest, OrderAndNewSince) {
  namespace chr = std::chrono;
  // Days from 2024-06-10 to today, as the program counts them.
  const auto today = chr::floor<chr::days>(chr::system_clock::now());
  // On 2024-06-20 this gives 10, and "10d" must then reach back to 2024-06-10 inclusive: NEW.ZIP
  // is listed and LONG.TXT, one day older, is not.
  const long back = (today - chr::sys_days{chr::year{2024} / 6 / 10}).count();
  // With no names the directories come in list order; with names they come as typed, so UTILS
  // stands before SL200. --by-name sorts within a directory, not across them. A --new-since date
  // is itself included, and a selection that matches nothing still ends with status 0.
  const struct {
    std::vector<std::string> Args;
    std::vector<std::string> Names;
  } kCases[] = {
      {{},
       {"OLD.ZIP", "NEW.ZIP", "LONG.TXT", "OLD.ZIP", "COPY.ZIP", "CTRL.ZIP", "RESIZED.ZIP",
        "MISSING.ZIP", "OLD.ZIP"}},
      {{"--by-name", "UTILS", "SL200"},
       {"COPY.ZIP", "CTRL.ZIP", "MISSING.ZIP", "OLD.ZIP", "RESIZED.ZIP", "LONG.TXT", "NEW.ZIP",
        "OLD.ZIP"}},
      {{"--new-since", "2024-06-09"}, {"NEW.ZIP", "LONG.TXT", "COPY.ZIP"}},
      {{"--new-since", "2024-06-09", "--by-name"}, {"LONG.TXT", "NEW.ZIP", "COPY.ZIP"}},
      {{"--new-since", std::to_string(back) + "d"}, {"NEW.ZIP", "COPY.ZIP"}},
      {{"--new-since", "2030-01-01"}, {}},
  };
  for (const auto& c : kCases) {
    const Exported e = Export(t.Path, c.Args);
    ASSERT_EQ(e.Run.ExitCode, 0) << e.Run.Output;
    EXPECT_EQ(EntryNames(e.Written), c.Names) << ::testing::PrintToString(c.Args);
  }
  // The heading counts only what is listed.
  const Exported since = Export(t.Path, {"UTILS", "--new-since", "2024-06-09"});
  // COPY.ZIP alone of the five UTILS entries is new enough, so the line has the singular "file"
  // and that entry's size.
  EXPECT_NE(since.Written.find("\n1 file, ~2,560 bytes\n"), std::string::npos) << since.Written;
}

TEST_F(ExportTest, TextIsCp437AsTheConsoleShowsIt) {
  const struct {
    std::map<std::string, std::string> Env;
    std::vector<std::string> Args;
    std::string Title;
    bool Crlf;
  } kCases[] = {
      {kUtf8, {}, kReportTitleUtf8, false},
      // Outside a UTF-8 locale a C1 byte (CP437's u umlaut is 0x81) shows as
      // '?', as the console shows it; --cp437 keeps the bytes.
      {kPlainC, {}, "Uploads f?r \\whall\\gy", false},
      {kUtf8, {"--cp437"}, kReportTitle, true},
  };
  for (const auto& c : kCases) {
    const Exported e = Export(t.Path, c.Args, c.Env);
    ASSERT_EQ(e.Run.ExitCode, 0) << e.Run.Output;
    EXPECT_NE(e.Written.find(std::string("SL200  ") + c.Title + (c.Crlf ? "\r\n" : "\n")),
              std::string::npos)
        << e.Written;
    EXPECT_NE(e.Written.find("esc ?[31m red?"), std::string::npos);
    for (size_t i = 0; i < e.Written.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(e.Written[i]);
      if (b == '\n') {
        EXPECT_EQ(c.Crlf, i > 0 && e.Written[i - 1] == '\r') << "line end at " << i;
      } else if (b == '\r') {
        ASSERT_TRUE(c.Crlf && i + 1 < e.Written.size() && e.Written[i + 1] == '\n') << i;
      } else {
        ASSERT_FALSE(b < 32 || b == 127) << "control byte " << int(b) << " at " << i;
      }
    }
  }
}

// The expectation for export_check.py: every entry in export order.
std::string ExpectedJson() {
  std::string out =
      "{\"directories\": [\"MIRROR\", \"REBUILT\", \"SL200\", \"UTILS\"], \"entries\": [";
  bool first = true;
  for (const ReportEntry& r : ReportEntries()) {
    const FixtureEntry& e = r.Entry;
    const std::string state = r.FileBytes < 0                     ? "missing"
                              : r.FileBytes / 128 != e.SizeBlocks ? "size-differs"
                                                                  : "present";
    out += std::string(first ? "" : ",\n") + "{\"dir\": " + JsonHostString(r.Dir) +
           ", \"name\": " + JsonHostString(e.FileName) + ", \"size\": \"" +
           ShortSize(int64_t{e.SizeBlocks} * 128) + "\", \"bytes\": \"" +
           GroupThousands(int64_t{e.SizeBlocks} * 128) + "\", \"date\": \"" +
           FormatPackedDate(e.Year, e.Month, e.Day) + "\", \"shown\": " + JsonHostString(r.Shown) +
           ", \"stored\": [" + JsonString(e.DescLine1) + ", " + JsonString(e.DescLine2) + ", " +
           JsonString(e.DescLine3) + "], \"file\": \"" + state + "\"}";
    first = false;
  }
  return out + "]}\n";
}

// Exit code 77 from the script skips the test. GTEST_SKIP needs a void function and returns from
// this helper alone, so callers make it their last step.
void CheckWithPython(const std::string& folder, const std::string& mode, const std::string& file) {
  WriteFileBytes(folder + "/expected.json", ExpectedJson());
  const ChildRun r =
      RunProgram({Python(), std::string(QUILLON_SOURCE_DIR) + "/testing/export_check.py", mode,
                  file, folder + "/expected.json"},
                 "", {}, 60);
  if (r.ExitCode == 77) GTEST_SKIP() << r.Output;
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
}

TEST_F(ExportTest, HtmlIsOneValidPageOfTheEntries) {
  const Exported e = Export(t.Path, {"--format", "html"});
  ASSERT_EQ(e.Run.ExitCode, 0) << e.Run.Output;
  // Colour codes dropped in the page (the stored text keeps them).
  EXPECT_EQ(e.Written.find("\\wh"), std::string::npos);
  EXPECT_NE(e.Written.find("Bright new &amp; &lt;b&gt;bold&lt;/b&gt;"), std::string::npos);
  // The title is the home's folder name; a heading names a title only when
  // it says more than the name.
  const std::string home = fs::path(t.Path).filename();
  EXPECT_NE(e.Written.find("<title>" + home + "</title>"), std::string::npos);
  EXPECT_NE(e.Written.find("<h1>" + home + "</h1>"), std::string::npos);
  EXPECT_NE(e.Written.find("<h2>UTILS</h2>"), std::string::npos) << e.Written;
  EXPECT_NE(e.Written.find("<h2>SL200 &ndash; Uploads f\xc3\xbcr all</h2>"), std::string::npos);
  CheckWithPython(t.Path, "html", t / "export.out");
}

TEST_F(ExportTest, JsonHoldsEveryEntryAndItsFile) {
  const Exported e = Export(t.Path, {"--format", "json"});
  ASSERT_EQ(e.Run.ExitCode, 0) << e.Run.Output;
  CheckWithPython(t.Path, "json", t / "export.out");
}

// The list export of SL200, imported by quillon into the empty REBUILT
// (same folder), gives the same entries back: the same list again.
TEST_F(ExportTest, FilesBbsImportsBackToTheSameEntries) {
  // Sorted by name, the two lists can be compared byte for byte whatever order the import linked
  // the entries in.
  const Exported e = Export(t.Path, {"SL200", "--format", "files-bbs", "--by-name"});
  ASSERT_EQ(e.Run.ExitCode, 0) << e.Run.Output;
  EXPECT_EQ(e.Run.Output, "");
  // The three description lines are joined with nothing between them: the two blanks after "here."
  // belong to the second line, and "front.." runs straight into "and".
  EXPECT_NE(e.Written.find("LONG.TXT/Forty characters exactly, no more, here.  sixty characters"
                           " on the second line, two blanks in front..and sixty on the third"
                           " one as well, which ends with the dot.\r\n"),
            std::string::npos)
      << e.Written;
  WriteFileBytes(t / "FILES/SL200/BACK.BBS", e.Written);
  const ChildRun import = RunProgram({QuillonBinary(), "REBUILT", "BACK.BBS"}, t.Path, kUtf8, 60);
  ASSERT_EQ(import.ExitCode, 0) << import.Output;
  const Exported back = Export(t.Path, {"REBUILT", "--format", "files-bbs", "--by-name"});
  ASSERT_EQ(back.Run.ExitCode, 0) << back.Run.Output;
  EXPECT_EQ(back.Written, e.Written);
  // EntryNames needs the text format, as the lines of a files-bbs list have no "~size" column.
  EXPECT_EQ(EntryNames(Export(t.Path, {"REBUILT", "--by-name"}).Written),
            (std::vector<std::string>{"LONG.TXT", "NEW.ZIP", "OLD.ZIP"}));

  // A control byte cannot come back: said, for that entry alone.
  const Exported utils = Export(t.Path, {"UTILS", "--format", "files-bbs"});
  // The warning leaves the exit status at 0, and the count of one below shows that the other four
  // UTILS entries draw none.
  EXPECT_EQ(utils.Run.ExitCode, 0);
  EXPECT_NE(utils.Run.Output.find("CTRL.ZIP: an import of this line"), std::string::npos)
      << utils.Run.Output;
  EXPECT_EQ(CountOf(utils.Run.Output, "an import of this line"), 1) << utils.Run.Output;
}

TEST_F(ExportTest, UnknownDirectoryAndOutputFile) {
  const Exported e = Export(t.Path, {"UTILS", "NOSUCH"});
  EXPECT_EQ(e.Run.ExitCode, 2);
  EXPECT_EQ(e.Run.Output,
            "quillon-tool export: no file directory NOSUCH in FILEDIR.SL2 (it holds MIRROR, "
            "REBUILT, SL200 and UTILS)\n");
  EXPECT_EQ(e.Written, "");
  // --output replaces a link, never what it points to; no temporary is left.
  WriteFileBytes(t / "target", "keep");
  fs::create_symlink(t / "target", t / "page.html");
  const ChildRun r = RunProgram(
      {ToolBinary(), "export", "--format", "html", "--output", t / "page.html"}, t.Path, kUtf8, 60);
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(ReadFileBytes(t / "target"), "keep");
  EXPECT_FALSE(fs::is_symlink(t / "page.html"));
  EXPECT_NE(ReadFileBytes(t / "page.html").find("<!DOCTYPE html>"), std::string::npos);
  for (const auto& f : fs::directory_iterator(t.Path)) EXPECT_NE(f.path().extension(), ".tmp");
}

// A stop by a signal while the output is written leaves neither it nor its
// temporary behind: the exit handlers remove the file, or the folder with
// its pages.
std::string StopOnceThere;  // the temporary the stop waits for
HostServices StopSaved;
int StopWhenWriting(HostHandle h, void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  if (!StopOnceThere.empty() && access(StopOnceThere.c_str(), F_OK) == 0) {
    StopOnceThere.clear();
    raise(SIGTERM);
  }
  return StopSaved.ReadAt(h, buf, pos, count, done);
}

TEST_F(ExportTest, AStopWhileWritingLeavesNoOutput) {
  struct Case {
    const char* What;
    std::vector<std::string> Args;
    std::string Temp;  // beside the output, with the child's PID
  } cases[] = {
      {"one file", {"--format", "html", "--output", t / "page.html"}, "page.html.PID.tmp"},
      {"a folder of pages", {"--format", "html", "--split", t / "site"}, ".site.PID.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const ChildRun r = RunToolInChild(ToolExport, "export", c.Args, [&] {
      if (chdir(t.Path.c_str()) != 0) _exit(90);
      setenv("NO_COLOR", "1", 1);
      std::string temp = c.Temp;
      temp.replace(temp.find("PID"), 3, std::to_string(getpid()));
      StopOnceThere = t / temp;
      StopSaved = Host;
      Host.ReadAt = StopWhenWriting;
    });
    EXPECT_EQ(r.ExitCode, 255) << r.Output;
    EXPECT_NE(r.Output.find("stopped by signal SIGTERM"), std::string::npos) << r.Output;
    std::vector<std::string> left;
    for (const auto& f : fs::directory_iterator(t.Path)) {
      const std::string name = f.path().filename();
      if (name == "page.html" || name == "site" || name.find(".tmp") != std::string::npos)
        left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

// --format bbs: NewFiles.Txt's paragraphs and trailer, as its own tests
// model them, with a heading per directory in the listing and the
// "received since" line in the bulletin; CP437 bytes, CR LF, no ANSI.
TEST_F(ExportTest, BbsFormatWritesTheAnnouncementsMarkUp) {
  const auto joined = [](const std::string& a, const std::string& b, const std::string& c) {
    std::string d = a;
    d.resize(40, ' ');
    d += b;
    d.resize(100, ' ');
    return d + c;
  };
  const std::map<std::string, std::string> paragraphs = {
      {"NEW.ZIP", live::Paragraph("NEW.ZIP", 2560,
                                  joined("\\whBright\\gy new & <b>bold</b>", "  second line <i>",
                                         "third \"line\""),
                                  "SL200")},
      {"LONG.TXT",
       live::Paragraph("LONG.TXT", 128,
                       "Forty characters exactly, no more, here.  sixty characters on the second"
                       " line, two blanks in front..and sixty on the third one as well, which ends"
                       " with the dot.",
                       "SL200")},
      {"COPY.ZIP", live::Paragraph("COPY.ZIP", 2560, "The new one again, renamed", "UTILS")},
  };
  const Exported bulletin = Export(t.Path, {"--format", "bbs", "--new-since", "2024-06-09"});
  ASSERT_EQ(bulletin.Run.ExitCode, 0) << bulletin.Run.Output;
  const std::string header =
      "\\gyThe following were received since \\whSunday June 9\\gy,\\wh 2024\\gy.\r\n\r\n";
  ASSERT_EQ(bulletin.Written.substr(0, header.size()), header) << bulletin.Written;
  std::vector<live::NewFilesPiece> pieces;
  std::string error;
  ASSERT_TRUE(
      live::SplitNewFiles(bulletin.Written.substr(header.size()), paragraphs, pieces, &error))
      << error;
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0].Name, "NEW.ZIP");
  EXPECT_EQ(pieces[1].Name, "LONG.TXT");
  EXPECT_EQ(pieces[2].Name, "COPY.ZIP");
  EXPECT_EQ(pieces[3].What, live::NewFilesPiece::Trailer);
  EXPECT_EQ(pieces[3].Count, 3);
  EXPECT_EQ(pieces[3].Bytes, 2560 + 128 + 2560);

  // The listing: a heading per directory (the title when it is more than
  // the name), CP437 as stored, ANSI gone, a control byte as '?'.
  const Exported listing = Export(t.Path, {"SL200", "UTILS", "--format", "bbs", "--by-name"});
  ASSERT_EQ(listing.Run.ExitCode, 0) << listing.Run.Output;
  const std::string& w = listing.Written;
  EXPECT_EQ(w.substr(0, w.find(paragraphs.at("LONG.TXT"))),
            std::string("\\whSL200\\gy - ") + kReportTitle +
                "\\no\r\n\\gy3 files, ~3,968 bytes\\no\r\n\r\n");
  EXPECT_NE(
      w.find(paragraphs.at("LONG.TXT") + paragraphs.at("NEW.ZIP") +
             live::Paragraph("OLD.ZIP", 1280,
                             "An old game from \x9a"
                             "ber times",
                             "SL200") +
             "\\whUTILS\\no\r\n\\gy5 files, ~5,120 bytes\\no\r\n\r\n" + paragraphs.at("COPY.ZIP") +
             live::Paragraph("CTRL.ZIP", 0, "esc  red?", "UTILS")),
      std::string::npos)
      << w;
  EXPECT_TRUE(EndsWith(w,
                       "\\gr-- \\wh8\\gy files totalling \\wh9088 \\gybytes\\bk -- Quillon v2.03"
                       " by Orwyn\\no\r\n\r\n"))
      << w;
  for (size_t i = 0; i < w.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(w[i]);
    if (b == '\n') {
      ASSERT_TRUE(i > 0 && w[i - 1] == '\r') << i;
    } else if (b != '\r') {
      ASSERT_FALSE(b < 32 || b == 127) << int(b) << " at " << i;
    }
  }
}

// --split: index.html and a page per directory, put in place whole or not
// at all; a folder of other things, or a link, is never replaced.
TEST_F(ExportTest, SplitPutsTheWholeFolderInPlaceOrNothing) {
  const std::string site = t / "site";
  const auto split = [&](const std::string& folder) {
    return RunProgram({"/bin/sh", "-c", "umask 0; exec \"$@\"", "sh", ToolBinary(), "export",
                       "--format", "html", "--split", folder},
                      t.Path, kUtf8, 60);
  };
  const auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(t.Path))
      if (f.path().filename().string()[0] == '.') names.push_back(f.path().filename());
    return names;
  };
  ChildRun r = split(site);
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  std::vector<std::string> pages;
  for (const auto& f : fs::directory_iterator(site)) {
    pages.push_back(f.path().filename());
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read)
        << f.path();
  }
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, (std::vector<std::string>{"index.html", "mirror.html", "rebuilt.html",
                                             "sl200.html", "utils.html"}));
  EXPECT_EQ(fs::status(site).permissions() & fs::perms::others_write, fs::perms::none);
  const std::string index = ReadFileBytes(site + "/index.html");
  EXPECT_NE(index.find("<li><a href=\"utils.html\">UTILS</a> (5 files, "), std::string::npos)
      << index;
  EXPECT_NE(index.find("<li><a href=\"sl200.html\">SL200</a> &ndash; Uploads f\xc3\xbcr all (3"
                       " files, "),
            std::string::npos)
      << index;
  EXPECT_NE(ReadFileBytes(site + "/utils.html").find("COPY.ZIP"), std::string::npos);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // Again over it: the pages replaced, a page of a directory gone removed.
  WriteFileBytes(site + "/gone.html", "an old page");
  r = split(site);
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_FALSE(fs::exists(site + "/gone.html"));
  EXPECT_TRUE(fs::exists(site + "/utils.html"));

  // A failed run leaves the old folder as it was.
  WriteFileBytes(site + "/index.html", "published before");
  std::string bytes = ReadFileBytes(t / "DATA/UTILS.SL2");
  const int32_t head = directory_bytes::Get32(bytes, 16);
  directory_bytes::Put32(bytes, directory_bytes::At(head, kChainNextAt), 999);
  WriteFileBytes(t / "DATA/UTILS.SL2", bytes);
  r = split(site);
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find("site left as it was"), std::string::npos) << r.Output;
  EXPECT_EQ(ReadFileBytes(site + "/index.html"), "published before");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // Never replaced: a folder holding more than pages, a link, a file.
  fs::create_directories(t / "www");
  WriteFileBytes(t / "www/logo.png", "png");
  fs::create_directory_symlink(t / "www", t / "link");
  WriteFileBytes(t / "file", "a file");
  for (const char* name : {"www", "link", "file"}) {
    r = split(t / name);
    EXPECT_EQ(r.ExitCode, 2) << name << r.Output;
    EXPECT_NE(r.Output.find("cannot be written"), std::string::npos) << r.Output;
  }
  EXPECT_EQ(ReadFileBytes(t / "www/logo.png"), "png");
  EXPECT_TRUE(fs::is_symlink(t / "link"));
  EXPECT_EQ(ReadFileBytes(t / "file"), "a file");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A directory that cannot be read whole is marked so in every format,
// never shown as empty or as complete; the run fails and --output keeps
// the file it held.
TEST_F(ExportTest, AnUnreadableDirectoryIsMarkedAndTheOldOutputKept) {
  const struct {
    const char* Format;
    std::string Unreadable, Incomplete;
  } kCases[] = {
      {"text", "\nunreadable: could not open UTILS", "\nlisting incomplete: "},
      {"html", "<p class=\"sum unreadable\">Unreadable: could not open UTILS",
       "<p class=\"unreadable\">Listing incomplete: "},
      {"json", "\"name\": \"UTILS\", \"title\": \"UTILS\", \"unreadable\": true",
       "\"files_size_differs\": 0, \"problem\": \"READ Error"},
      {"bbs", "\\gy    File Subboard: \\whUTILS\\gy could not be read",
       "\\gy    File Subboard: \\whUTILS\\gy could be read only in part"},
  };
  const std::string path = t / "DATA/UTILS.SL2";
  const std::string whole = ReadFileBytes(path);
  std::string damaged = whole;
  const int32_t head = directory_bytes::Get32(damaged, 16);
  directory_bytes::Put32(damaged, directory_bytes::At(head, kChainNextAt), 999);
  for (const auto& c : kCases) {
    for (const bool held : {true, false}) {
      SCOPED_TRACE(std::string(c.Format) + (held ? ", lock held" : ", damaged chain"));
      LockHolder node;
      if (held) {
        WriteFileBytes(path, whole);
        ASSERT_TRUE(node.Start(path));
      } else {
        WriteFileBytes(path, damaged);
      }
      WriteFileBytes(t / "page.out", "the page as published before");
      const ChildRun kept =
          RunProgram({ToolBinary(), "export", "--format", c.Format, "--output", t / "page.out"},
                     t.Path, kUtf8, 120);
      EXPECT_EQ(kept.ExitCode, 1) << kept.Output;
      EXPECT_NE(kept.Output.find("page.out left as it was"), std::string::npos) << kept.Output;
      EXPECT_EQ(ReadFileBytes(t / "page.out"), "the page as published before");
      for (const auto& f : fs::directory_iterator(t.Path)) EXPECT_NE(f.path().extension(), ".tmp");

      // On standard output the other directories are whole, this one marked.
      const ChildRun shown =
          RunProgram({ToolBinary(), "export", "--format", c.Format}, t.Path, kUtf8, 120);
      EXPECT_EQ(shown.ExitCode, 1);
      EXPECT_NE(shown.Output.find("quillon-tool export: "), std::string::npos);
      EXPECT_NE(shown.Output.find(held ? c.Unreadable : c.Incomplete), std::string::npos)
          << shown.Output;
      EXPECT_EQ(shown.Output.find("UTILS\n0 files"), std::string::npos) << shown.Output;
      EXPECT_EQ(shown.Output.find("CTRL.ZIP"), std::string::npos);
      EXPECT_NE(shown.Output.find("LONG.TXT"), std::string::npos);
      EXPECT_EQ(shown.Output.find("COPY.ZIP") != std::string::npos, !held);
    }
  }
}

}  // namespace

namespace {

// --- the pages in a browser ---------------------------------------------------------

struct PageEntry {
  std::string Dir;
  FixtureEntry Entry;
  std::string Shown;  // the description as a reader sees it, runs of blanks as one
};

FixtureEntry PageFixtureEntry(const std::string& name, int32_t blocks, const std::string& d1,
                              const std::string& d2 = "", const std::string& d3 = "") {
  FixtureEntry e;
  e.FileName = name;
  e.SizeBlocks = blocks;
  e.Year = 124;
  e.Month = 6;
  e.Day = 10;
  e.DescLine1 = d1;
  e.DescLine2 = d2;
  e.DescLine3 = d3;
  return e;
}

// What a sysop's pages hold at their worst: descriptions filling all three
// lines, seven-digit sizes, CP437 letters, a FILE_ID.DIZ frame with a line
// of 60 frame characters and ANSI in it, a name with '<' and '&', a title
// that only repeats the name, and enough plain rows for the filter.
std::vector<PageEntry> PageEntries() {
  const std::string top = "\xc9" + std::string(38, '\xcd') + "\xbb";
  const std::string bottom = "\xc8" + std::string(58, '\xcd') + "\xbc";
  const std::string frameUtf8Top = "\xe2\x95\x94" + [] {
    std::string s;
    for (int i = 0; i < 38; ++i) s += "\xe2\x95\x90";
    return s;
  }() + "\xe2\x95\x97";
  const std::string frameUtf8Bottom = "\xe2\x95\x9a" + [] {
    std::string s;
    for (int i = 0; i < 58; ++i) s += "\xe2\x95\x90";
    return s;
  }() + "\xe2\x95\x9d";
  std::vector<PageEntry> out = {
      {"ANSI",
       PageFixtureEntry("DIZFRAME.ZIP", 9375, top, "\xba Space Quest remix \x1b[5mnow\x1b[0m \xba",
                        bottom),
       // The first line fills its 40: the second follows it directly.
       frameUtf8Top + "\xe2\x95\x91 Space Quest remix now \xe2\x95\x91 " + frameUtf8Bottom},
      {"UPLOADS",
       PageFixtureEntry("R&D<1>.ZIP", 48126, "Advertisements and Announcements for a",
                        "sysop's bulletins: Internationalization of every menu, with",
                        "Representations of the callers' statistics, Recommendations"),
       "Advertisements and Announcements for a sysop's bulletins: Internationalization of"
       " every menu, with Representations of the callers' statistics, Recommendations"},
      {"UPLOADS", PageFixtureEntry("BIGDISK.ARJ", 78124, "Disk images, nine megabytes"),
       "Disk images, nine megabytes"},
      {"UTILS",
       PageFixtureEntry("UMLAUT.ZIP", 1200,
                        "Stra\xe1"
                        "enkarten f\x81r \x8e"
                        "rzte, \x99l und",
                        "\x9a"
                        "bungen, caf\x82"),
       "Stra\xc3\x9f"
       "enkarten f\xc3\xbcr \xc3\x84rzte, \xc3\x96l und \xc3\x9c"
       "bungen,"
       " caf\xc3\xa9"},
  };
  for (int i = 1; i <= 20; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    out.push_back({"UTILS",
                   PageFixtureEntry("FILLER" + n + ".ZIP", 1000 + i * 731,
                                    "Filler archive " + n + " of plain words"),
                   "Filler archive " + n + " of plain words"});
  }
  return out;
}

void LayOutPageHome(const std::string& root) {
  FixtureHome home;
  for (const char* dir : {"ANSI", "UPLOADS", "UTILS"}) {
    FixtureHomeDirectory d;
    d.Name = dir;
    d.FilePath = std::string("FILES\\") + dir + "\\";
    for (const PageEntry& e : PageEntries())
      if (e.Dir == dir) d.Entries.push_back(e.Entry);
    home.Directories.push_back(d);
  }
  home.Titles["ANSI"] = "ANSI";
  home.Titles["UPLOADS"] = "Uploads from callers, unchecked & new";
  home.Titles["UTILS"] = "Utilities f\x81r DOS";
  LayOutBbsHome(root, home);
}

// Loads the pages in headless Chromium at 400 and 1280 px
// (testing/page_browser.py) and checks what a reader meets: no sideways
// scroll, every entry's name and description, the table of contents, the
// narrow layout, the filter; screenshots in test-output/export-browser.
TEST(ExportPagesTest, ReadWellInABrowserAtPhoneAndDesktopWidths) {
  TempDir t;
  LayOutPageHome(t.Path);
  const ChildRun single = RunProgram({ToolBinary(), "export", "--format", "html", "--title",
                                      "Sysop's <files> & more", "--output", t / "page.html"},
                                     t.Path, kUtf8, 60);
  ASSERT_EQ(single.ExitCode, 0) << single.Output;
  const ChildRun split = RunProgram({ToolBinary(), "export", "--format", "html", "--title",
                                     "Sysop's <files> & more", "--split", t / "site"},
                                    t.Path, kUtf8, 60);
  ASSERT_EQ(split.ExitCode, 0) << split.Output;

  std::string expected =
      "{\"title\": \"Sysop's <files> & more\", \"filter\": \"advertisements\","
      " \"entries\": [";
  bool first = true;
  for (const PageEntry& e : PageEntries()) {
    expected += std::string(first ? "" : ",\n") + "{\"dir\": " + JsonString(e.Dir) +
                ", \"name\": " + JsonString(e.Entry.FileName) +
                ", \"shown\": " + JsonHostString(e.Shown) + "}";
    first = false;
  }
  WriteFileBytes(t / "expected.json", expected + "]}\n");
  const std::string out = std::string(QUILLON_BIN_DIR) + "/test-output/export-browser";
  fs::create_directories(out);
  const ChildRun r = RunProgram(
      {Python(), std::string(QUILLON_SOURCE_DIR) + "/testing/page_browser.py", "--single",
       t / "page.html", "--split", t / "site", "--expected", t / "expected.json", "--out", out},
      "", {}, 240);
  if (r.ExitCode == 77) GTEST_SKIP() << r.Output;
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_FALSE(r.TimedOut);
}

}  // namespace
