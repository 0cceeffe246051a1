// quillon-tool export against the real binaries on a BBS home: each format's
// output, the HTML parsed and compared with the entries, the files-bbs list
// imported again by quillon, and the date and order selections.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bbsdata/display_text.h"
#include "platform/console.h"
#include "testing/directory_bytes.h"
#include "testing/file_base_fixture.h"
#include "testing/process_runner.h"
#include "testing/test_support.h"
#include "tools/tool_json.h"

namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::string> kUtf8 = {
    {"-DIZER", ""}, {"NO_COLOR", "1"}, {"LC_ALL", "C.UTF-8"}};
const std::map<std::string, std::string> kPlainC = {
    {"-DIZER", ""}, {"NO_COLOR", "1"}, {"LC_ALL", "C"}};

struct Exported {
  ChildRun Run;         // its Output: standard error (and nothing else)
  std::string Written;  // the file --output wrote
};

Exported Export(const std::string& home, std::vector<std::string> args,
                const std::map<std::string, std::string>& env = kUtf8) {
  const std::string out = home + "/export.out";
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
  const std::regex line("(^|\n)(\\S+) +~[0-9,]+  [0-9]{4}-[0-9]{2}-[0-9]{2}");
  for (std::sregex_iterator i(text.begin(), text.end(), line), end; i != end; ++i) {
    names.push_back((*i)[2].str());
  }
  return names;
}

std::string Python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

struct ExportTest : ::testing::Test {
  void SetUp() override { LayOutReportHome(t.Path); }
  TempDir t;
};

TEST_F(ExportTest, TextGivesHeadingsAndEntryBlocks) {
  const Exported e = Export(t.Path, {"SL200"});
  ASSERT_EQ(e.Run.ExitCode, 0) << e.Run.Output;
  EXPECT_EQ(e.Run.Output, "");  // nothing on standard error: no progress on a pipe
  const std::string pad(42, ' ');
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
  const long back = (today - chr::sys_days{chr::year{2024} / 6 / 10}).count();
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
      {kPlainC, {}, kReportTitle, false},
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
           GroupThousands(int64_t{e.SizeBlocks} * 128) + "\", \"date\": \"" +
           FormatPackedDate(e.Year, e.Month, e.Day) + "\", \"shown\": " + JsonHostString(r.Shown) +
           ", \"stored\": [" + JsonString(e.DescLine1) + ", " + JsonString(e.DescLine2) + ", " +
           JsonString(e.DescLine3) + "], \"file\": \"" + state + "\"}";
    first = false;
  }
  return out + "]}\n";
}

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
  const Exported e = Export(t.Path, {"SL200", "--format", "files-bbs", "--by-name"});
  ASSERT_EQ(e.Run.ExitCode, 0) << e.Run.Output;
  EXPECT_EQ(e.Run.Output, "");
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
  EXPECT_EQ(EntryNames(Export(t.Path, {"REBUILT", "--by-name"}).Written),
            (std::vector<std::string>{"LONG.TXT", "NEW.ZIP", "OLD.ZIP"}));

  // A control byte cannot come back: said, for that entry alone.
  const Exported utils = Export(t.Path, {"UTILS", "--format", "files-bbs"});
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

// A damaged directory is exported as far as it goes, the others whole.
TEST_F(ExportTest, ADamagedDirectoryEndsAloneWithStatusOne) {
  std::string bytes = ReadFileBytes(t / "DATA/UTILS.SL2");
  const int32_t head = directory_bytes::Get32(bytes, 16);
  directory_bytes::Put32(bytes, directory_bytes::At(head, kChainNextAt), 999);
  WriteFileBytes(t / "DATA/UTILS.SL2", bytes);
  for (const char* format : {"text", "html", "json"}) {
    const Exported e = Export(t.Path, {"--format", format});
    EXPECT_EQ(e.Run.ExitCode, 1) << format;
    EXPECT_NE(e.Run.Output.find("quillon-tool export: UTILS: "), std::string::npos) << e.Run.Output;
    EXPECT_NE(e.Written.find("COPY.ZIP"), std::string::npos) << format;
    EXPECT_EQ(e.Written.find("CTRL.ZIP"), std::string::npos) << format;
    EXPECT_NE(e.Written.find("LONG.TXT"), std::string::npos) << format;
  }
}

}  // namespace
