// DIRFILE as a host path: found as given whatever the drive mappings say;
// DOS paths still go through the mappings.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace {

// Gives a test its own temporary folder with two neighbours: "bbs", a home made by the tool's own
// init with the one directory SL200, and "elsewhere", a folder outside that home to point a drive
// at.
class DirFileArgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(T / "elsewhere");
    ChildRun made = RunProgram({ToolBinary(), "init", Home, "--dir", "SL200"});
    // A fatal failure in SetUp keeps the test body from running, so a broken init is reported
    // once, with its output, and not as a string of failed lookups.
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
  }
  ChildRun Tool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                const std::string& cwd = "") {
    // The program itself comes first, so args starts with the subcommand.
    std::vector<std::string> argv = {ToolBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, cwd, env, 60);
  }
  TempDir T;
  // Must stay below T: members are built in the order they are declared, and this one is made from
  // T.
  std::string Home = T / "bbs";
};

TEST_F(DirFileArgTest, HostPathsAreFoundWhateverTheMappings) {
  const std::string file = Home + "/DATA/SL200.SL2";
  // Drive C leads to a folder that does not hold the home, so a host path that went through the
  // mapping of C would not reach the file.
  const std::map<std::string, std::string> cElsewhere = {{"QUILLON_DRIVE_C", T / "elsewhere"},
                                                         {"-QUILLON_DRIVE_D", ""}};
  // Here the home is drive D itself, so D:\data\sl200.sl2 has to reach DATA/SL200.SL2 in it, in
  // spite of the lower case.
  const std::map<std::string, std::string> dHome = {{"QUILLON_DRIVE_C", T / "elsewhere"},
                                                    {"QUILLON_DRIVE_D", Home}};
  // The cases cover absolute host paths, paths relative to Cwd and one DOS path. They share one
  // home, so they either just read or use --dry-run: a case that changed the directory file would
  // disturb those after it.
  const struct {
    std::vector<std::string> Args;
    std::map<std::string, std::string> Env;
    std::string Cwd;
  } cases[] = {
      {{"list", file}, cElsewhere, ""},
      {{"list", file, "--json"}, cElsewhere, ""},
      {{"check", file}, cElsewhere, ""},
      {{"rebalance", file, "--dry-run"}, cElsewhere, ""},
      {{"list", "bbs/DATA/SL200.SL2"}, cElsewhere, T.Path},
      {{"list", "../bbs/DATA/SL200.SL2"}, cElsewhere, T / "elsewhere"},
      {{"list", file}, dHome, ""},  // under drive D
      {{"check", file}, dHome, T / "elsewhere"},
      {{"list", "D:\\data\\sl200.sl2"}, dHome, ""},  // a DOS path, through the mapping
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[0] + " " + c.Args[1] + " from " + c.Cwd);
    ChildRun run = Tool(c.Args, c.Env, c.Cwd);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    // "DOS error" is part of the text UnreadableText builds for a file that cannot be read, so its
    // absence backs up the exit code.
    EXPECT_EQ(run.Output.find("DOS error"), std::string::npos) << run.Output;
  }
}

TEST_F(DirFileArgTest, AMissingFileIsStillAnError) {
  const std::map<std::string, std::string> env = {{"QUILLON_DRIVE_C", T / "elsewhere"}};
  // Three ways to miss: a host path to a file that is not there, a drive letter this environment
  // does not map, and drive C mapped to a folder without the file, although the home holds one of
  // that name. They contain a separator and end in .SL2, so none is taken for a DIRNAME and the
  // failure comes from reading the file.
  for (const std::string& path : {Home + "/DATA/NONE.SL2", std::string("Q:\\DATA\\SL200.SL2"),
                                  std::string("C:\\SL200.SL2")}) {
    ChildRun run = Tool({"list", path}, env);
    EXPECT_EQ(run.ExitCode, 2) << path << "\n" << run.Output;
    EXPECT_NE(run.Output.find("cannot be read"), std::string::npos) << run.Output;
  }
}

// Every subcommand reads its command line through the same reader; each
// keeps its own words for a mistake, always with exit code 2 and nothing
// done. --help (or -h) anywhere among known words prints the help, exit 0.
TEST(ToolCommandLine, MistakesAndHelpOfEverySubcommand) {
  // The usage lines are compared to the letter, so a change to a tool's options has to be made
  // here too. Those of check, export, rebalance and dupes end in the '--help' hint; those of scan
  // and add do not.
  const std::string checkUsage =
      "usage: quillon-tool check [DIRFILE|DIRNAME] [--files] [--json]   ('--help' for more)\n";
  const std::string exportUsage =
      "usage: quillon-tool export [DIRNAME...] [--format text|files-bbs|html|json|bbs]"
      " [--new-since DATE] [--by-name] [--cp437] [--title TEXT] [--output FILE | --split FOLDER]"
      "   ('--help' for more)\n";
  // Shared by three cases: a day that is not in the calendar (2024-02-30), a number of days with a
  // letter in front (x7d), and no value at the end of the line.
  const std::string sinceWants =
      "quillon-tool export: --new-since needs a date YYYY-MM-DD (1900 to 2155) or a number of days"
      " such as 7d\n";
  const std::string scanUsage =
      "usage: quillon-tool scan DIRNAME [--dry-run] [--json] [--all] [--exclude PATTERN]...\n";
  const std::string addUsage =
      "usage: quillon-tool add DIRNAME FILE [DESCRIPTION] [--dry-run] [--json] [--replaces MASK"
      " [--all-matches]] [--delete-files] [--journal FILE]\n";
  // init answers a mistake with this pointer on the same line, in place of a usage line.
  const std::string initSee = " (see 'quillon-tool init --help')\n";
  // Names such as A and B lead nowhere, which shows that mistakes are found before a lookup: for
  // "check A B" the parser refuses B while A is still unread as a name. A lone "-" is refused by
  // init and doctor, though IsOptionArg does not count it as an option. After "--", add takes "-D"
  // as a plain word, which makes four words and so too many.
  const struct {
    std::vector<std::string> Args;
    // The whole output, standard error included.
    std::string Said;
  } cases[] = {
      {{"check", "--bogus", "X"}, "quillon-tool check: unknown option '--bogus'\n" + checkUsage},
      {{"check", "A", "B"}, "quillon-tool check: only one DIRFILE, please\n" + checkUsage},
      {{"rebalance", "--json", "A"},
       "quillon-tool rebalance: unknown option '--json'\n"
       "usage: quillon-tool rebalance [DIRFILE|DIRNAME] [--dry-run]   ('--help' for more)\n"},
      {{"scan"}, "quillon-tool scan: too few arguments\n" + scanUsage},
      {{"scan", "A", "B"}, "quillon-tool scan: too many arguments\n" + scanUsage},
      {{"scan", "--bogus", "A"}, "quillon-tool scan: unknown option '--bogus'\n" + scanUsage},
      {{"scan", "A", "--exclude"}, "quillon-tool scan: --exclude needs a PATTERN\n" + scanUsage},
      {{"scan", "A", "--json"},
       "quillon-tool scan: --json goes with --dry-run (a run shows the importer's console "
       "lines)\n" +
           scanUsage},
      {{"add", "A", "--exclude=X", "F"},
       "quillon-tool add: unknown option '--exclude=X'\n" + addUsage},
      {{"add", "A", "F", "D", "E"}, "quillon-tool add: too many arguments\n" + addUsage},
      {{"add", "--", "A", "F", "-D", "E"}, "quillon-tool add: too many arguments\n" + addUsage},
      {{"init"}, "quillon-tool init: HOME missing" + initSee},
      {{"init", "-"}, "quillon-tool init: unknown option '-'" + initSee},
      {{"init", "A", "B"}, "quillon-tool init: more than one HOME given ('A', 'B')" + initSee},
      {{"init", "--nodes", "0", "A"},
       "quillon-tool init: --nodes wants a number from 1 to 32766" + initSee},
      {{"init", "A", "--nodes"},
       "quillon-tool init: --nodes wants a number from 1 to 32766" + initSee},
      {{"init", "--drive"}, "quillon-tool init: --drive wants a drive letter" + initSee},
      {{"init", "--home", "X"},
       "quillon-tool init: --home wants a DOS path X:\\FOLDER, not 'X'" + initSee},
      {{"doctor", "--bogus"},
       "quillon-tool doctor: unknown option '--bogus' (see 'quillon-tool doctor --help')\n"},
      {{"doctor", "-"},
       "quillon-tool doctor: unknown option '-' (see 'quillon-tool doctor --help')\n"},
      {{"doctor", "A", "B"}, "quillon-tool doctor: only one HOME, please\n"},
      {{"doctor", "--smb-conf"}, "quillon-tool doctor: --smb-conf needs a FILE\n"},
      {{"export", "--format"},
       "quillon-tool export: --format needs text, files-bbs, html, json or bbs\n" + exportUsage},
      {{"export", "--format", "pdf"},
       "quillon-tool export: unknown format 'pdf' (text, files-bbs, html, json or bbs)\n" +
           exportUsage},
      {{"export", "--format", "files-bbs"},
       "quillon-tool export: files-bbs lists one directory: name it\n" + exportUsage},
      {{"export", "--format", "html", "--cp437"},
       "quillon-tool export: --cp437 goes with the text format\n" + exportUsage},
      {{"export", "--new-since", "2024-02-30"}, sinceWants + exportUsage},
      {{"export", "--new-since", "x7d"}, sinceWants + exportUsage},
      {{"export", "--new-since"}, sinceWants + exportUsage},
      {{"export", "--output"}, "quillon-tool export: --output needs a FILE\n" + exportUsage},
      {{"export", "--split", "site"},
       "quillon-tool export: --split goes with html\n" + exportUsage},
      {{"export", "--format", "html", "--split", "site", "--output", "x"},
       "quillon-tool export: --split writes a folder: give --output or --split, not both\n" +
           exportUsage},
      {{"export", "--title", "BBS"}, "quillon-tool export: --title goes with html\n" + exportUsage},
      {{"dupes", "--bogus"},
       "quillon-tool dupes: unknown option '--bogus'\nusage: quillon-tool dupes [DIRNAME...]"
       " [--content] [--json]   ('--help' for more)\n"},
  };
  // One folder serves the whole test and must stay without a CONFIG.SL2: the runs without a
  // directory further down expect not to find one there.
  TempDir t;
  for (const auto& c : cases) {
    std::vector<std::string> argv = {ToolBinary()};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    const ChildRun run = RunProgram(argv, t.Path, {}, 60);
    // Some cases are a subcommand alone, such as "scan", and have no second word to show.
    SCOPED_TRACE(c.Args[0] + " " + (c.Args.size() > 1 ? c.Args[1] : ""));
    EXPECT_EQ(run.ExitCode, 2);
    // Equality, not a search: a second message or a stray line would fail the case.
    EXPECT_EQ(run.Output, c.Said);
  }
  // Without a directory the tools that cover every one need the home.
  for (const char* tool : {"check", "list", "rebalance", "repair"}) {
    // DIZER is the second place a home is looked for. Taking it out of the environment keeps these
    // runs away from a home set up on the machine, which matters as rebalance and repair run here
    // without --dry-run.
    const ChildRun run = RunProgram({ToolBinary(), tool}, t.Path, {{"-DIZER", ""}}, 60);
    EXPECT_EQ(run.ExitCode, 2) << tool;
    // The line is put together in two steps: EveryDirectoryFile writes the part up to "and", and
    // LoadDirectoryList supplies the reason, with the configuration's own problem after the colon.
    EXPECT_EQ(run.Output, std::string("quillon-tool ") + tool +
                              ": no DIRFILE or DIRNAME given, and could not open config or nodes "
                              "file..: CONFIG.SL2 not found in the current folder (" +
                              t.Path + ") (DIZER is not set)\n");
  }
  for (const char* tool : {"check", "list", "rebalance", "repair", "scan", "add", "import", "init",
                           "doctor", "export", "dupes"}) {
    for (const char* help : {"--help", "-h"}) {
      // The X behind the help word shows that reading stops there. Were it read on, check would
      // look X up as a directory name and end with 2.
      const ChildRun run = RunProgram({ToolBinary(), tool, help, "X"}, t.Path, {}, 60);
      EXPECT_EQ(run.ExitCode, 0) << tool << " " << help;
      // rfind from position 0 matches just at the start of the output, so nothing may come before
      // the usage line. The space after the tool's name makes sure that the name ends there.
      EXPECT_EQ(run.Output.rfind(std::string("usage: quillon-tool ") + tool + " ", 0), 0u)
          << run.Output;
    }
  }
}

// An argument without "/", "\\" or ":", not ending in .SL2 and naming no
// file is a directory's name, looked up in FILEDIR.SL2 from the home as
// quillon looks up its first argument.
TEST_F(DirFileArgTest, ADirectoryNameIsLookedUpInFileDir) {
  // Without DIZER the current folder alone decides whether there is a home, which the case run
  // from T.Path depends on.
  const std::map<std::string, std::string> noDizer = {{"-DIZER", ""}};
  // A file with the bare name SL200, whose content is no directory. Run from this folder, the word
  // must mean this file, so check fails on reading it and its message starts with "SL200: "
  // instead of "SL200 is no file".
  WriteFileBytes(T / "elsewhere/SL200", "not a directory file");
  // Cwd is the home for most cases, so names are looked up in its FILEDIR.SL2; "sl200" is found as
  // SL200. The abbreviation "sl2" does match SL200, but its path is built from the name typed,
  // DATA\SL2.SL2, which does not exist, so it ends with 2. Changing commands use --dry-run, as the
  // cases share the home.
  const struct {
    std::vector<std::string> Args;
    std::string Cwd;
    int Exit;
    // A part of the output that must appear. In the JSON case the backslash of the path is doubled
    // by JSON and once more by the C++ literal, hence four.
    std::string Shows;
  } cases[] = {
      {{"check", "SL200"}, Home, 0, "DATA\\SL200.SL2: 0 records"},
      {{"list", "sl200", "--json"}, Home, 0, "{\"file\": \"DATA\\\\SL200.SL2\""},
      {{"rebalance", "SL200", "--dry-run"}, Home, 0, "DATA\\SL200.SL2: the name tree of 0 entries"},
      {{"repair", "SL200", "--dry-run"}, Home, 0, "DATA\\SL200.SL2"},
      {{"check", "NOSUCH"},
       Home,
       2,
       "quillon-tool check: NOSUCH is no file, and as a directory name: no file directory NOSUCH "
       "in "
       "FILEDIR.SL2"},
      {{"list", "SL200"},
       T.Path,
       2,
       "quillon-tool list: SL200 is no file, and as a directory name: could not open config or "
       "nodes "
       "file..: CONFIG.SL2 not found in the current folder"},
      // An abbreviation finds its directory, whose file is named in full.
      {{"check", "sl2"},
       Home,
       2,
       "quillon-tool check: SL2 is no file, and as a directory name: DATA\\SL2.SL2 (" + Home +
           "/DATA/SL2.SL2) cannot be read: file not found (SL2 matched the directory SL200, "
           "whose file is DATA\\SL200.SL2: give its full name)\n"},
      // A file of that name is the DIRFILE.
      {{"check", "SL200"}, T / "elsewhere", 2, "quillon-tool check: SL200: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[0] + " " + c.Args[1] + " from " + c.Cwd);
    ChildRun run = Tool(c.Args, noDizer, c.Cwd);
    EXPECT_EQ(run.ExitCode, c.Exit) << run.Output;
    EXPECT_NE(run.Output.find(c.Shows), std::string::npos) << run.Output;
  }
}

}  // namespace
