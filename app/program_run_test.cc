// End-to-end runs of build/quillon on BBS homes laid out by quillon-tool init
// and by hand.
#include "app/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/announce.h"
#include "app/import_run.h"
#include "app/text_helpers.h"
#include "bbsdata/file_directory.h"
#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/error_report.h"
#include "testing/bbs_fixture.h"
#include "testing/import_home.h"
#include "testing/process_runner.h"
#include "testing/test_support.h"

namespace {

using namespace std::string_literals;
using namespace import_home;

TEST(ProgramRun, NoArgumentsPrintsUsage) {
  TempDir t;
  ChildRun r = RunProgram({QuillonBinary()}, t.Path, {{"NO_COLOR", "1"}});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, kBanner +
                          "\nno command line parameters present\n\n"
                          "Quillon [dirname] [files.bbs]\n"
                          "quillon SL200 D:\\FILES\\SL200\\FILES.DSC\n\n"
                          "ListFmt var in tic.cfg _must_ be listfmt %3:-13/%1:-160\n"
                          "you should probably delete the 'files.bbs' file after this is run\n\n");
}

// Orderly stops: the program's own message says what is wrong, with the
// Linux path a BBS path led to, and no line in words follows it.
TEST(ProgramRun, StartUpFailures) {
  Home home;
  TempDir empty;
  ChildRun r = RunProgram({QuillonBinary(), "SL200", "FILES.BBS"}, empty.Path,
                          {{"-DIZER", ""}, {"NO_COLOR", "1"}});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, kBanner +
                          "could not open config or nodes file..\n"
                          "CONFIG.SL2 not found in the current folder (" +
                          empty.Path + ") (DIZER is not set)\n");

  // A name FILEDIR.SL2 lacks names what it holds, and a close one; an
  // abbreviation finds its directory but opens a file of its own name, and
  // the words say which directory it matched.
  const struct {
    const char* Typed;
    std::string Second;
  } unknown[] = {
      {"nosuchdir", "no file directory NOSUCHDIR in FILEDIR.SL2 (it holds OTHER and SL200)"},
      {"OTHRE",
       "no file directory OTHRE in FILEDIR.SL2: did you mean OTHER? (it holds OTHER "
       "and SL200)"},
      {"SL2OO",
       "no file directory SL2OO in FILEDIR.SL2: did you mean SL200? (it holds OTHER "
       "and SL200)"},
      {"SL2", "DATA\\SL2.SL2 (" + home.Root +
                  "/DATA/SL2.SL2) could not be opened: file not found (SL2 matched the "
                  "directory SL200, whose file is DATA\\SL200.SL2: give its full name)"},
  };
  for (const auto& c : unknown) {
    r = home.Run({c.Typed, "FILES.BBS"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Output, kBanner + "could not open " + UpperAscii(c.Typed) + "\n" + c.Second + "\n");
  }

  // A backup of an unfinished rebalance or repair keeps the import out: the
  // cut rewrite may hide names, which would be added again.
  {
    Home cut;
    cut.WriteList("NEW.ZIP/new\r\n");
    cut.AddFile("NEW.ZIP", 10);
    const std::string before = ReadFileBytes(cut.DirFile());
    WriteFileBytes(cut.DirFile() + ".BAK", before);
    r = cut.Run({"SL200", "FILES.BBS", "erase"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Output, kBanner + "could not open SL200\nDATA\\SL200.SL2.BAK (" + cut.DirFile() +
                            ".BAK) is present: a rebalance or repair of SL200 did not finish; "
                            "'quillon-tool rebalance DATA\\SL200.SL2' shows how to restore it\n");
    EXPECT_EQ(ReadFileBytes(cut.DirFile()), before);
    EXPECT_TRUE(PathExists(cut.Files() + "FILES.BBS"));
  }

  // A directory file that does not open says where it is and why.
  {
    Home folderForFile;
    std::filesystem::remove(folderForFile.DirFile());
    std::filesystem::create_directory(folderForFile.DirFile());
    r = folderForFile.Run({"SL200", "FILES.BBS"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Output, kBanner + "could not open SL200\nDATA\\SL200.SL2 (" +
                            folderForFile.DirFile() +
                            ") could not be opened: file access denied\n");
  }

  // A NewFiles.Txt that is a folder or a FIFO stops the run in order, before
  // anything is added: exit code 1, not a run-time fault.
  for (const bool fifo : {false, true}) {
    Home text;
    text.AddFile("NEW.ZIP", 10);
    text.WriteList("NEW.ZIP/new\r\n");
    if (fifo) {
      ASSERT_EQ(mkfifo(text.NewFiles().c_str(), 0644), 0);
    } else {
      std::filesystem::create_directory(text.NewFiles());
    }
    const std::string before = ReadFileBytes(text.DirFile());
    r = text.Run({"SL200", "FILES.BBS"});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_EQ(r.Output, kBanner + "could not open TEXT\\NewFiles.Txt (" + text.NewFiles() +
                            "): not a regular file\n");
    EXPECT_EQ(ReadFileBytes(text.DirFile()), before);
  }

  // The list is looked up in the directory's folder; a missing one, or the
  // folder itself (one argument), stops the run before NewFiles.Txt is touched.
  r = home.Run({"sl200", "MISSING.BBS"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, kBanner + "No FILES\\SL200\\MISSING.BBS (" + home.Files() + "MISSING.BBS)\n");
  r = home.Run({"sl200"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, kBanner + "No FILES\\SL200\\ (" + home.Root + "/FILES/SL200)\n");
  // The usage text's own example: an absolute list path is used as it
  // stands; here drive D has no mapping, and the message says so.
  r = home.Run({"SL200", "D:\\FILES\\SL200\\FILES.DSC"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(
      r.Output,
      kBanner + "No D:\\FILES\\SL200\\FILES.DSC (drive D: not mapped: set QUILLON_DRIVE_D)\n");
  EXPECT_FALSE(PathExists(home.NewFiles()));
}

// The command line cannot be misread into harm: an absolute list path is
// the list, and an option where the erase request stands is no request.
TEST(ProgramRun, AbsoluteListPathsAndOptionsInsteadOfTheEraseRequest) {
  Home home;
  home.AddFile("A.ZIP", 5);
  home.WriteList("A.ZIP/x\r\n", "FILES.DSC");
  const std::map<std::string, std::string> env = {
      {"-DIZER", ""}, {"NO_COLOR", "1"}, {"QUILLON_DRIVE_D", home.Root}};
  for (const char* dash : {"--dry-run", "-n", "-"}) {
    ChildRun r = RunProgram({QuillonBinary(), "SL200", "FILES.DSC", dash}, home.Root, env);
    EXPECT_EQ(r.ExitCode, 1) << dash;
    EXPECT_EQ(r.Output.rfind(kBanner + "\nno command line parameters present\n", 0), 0u)
        << r.Output;
    EXPECT_TRUE(
        EndsWith(r.Output, "you should probably delete the 'files.bbs' file after this is run\n\n"))
        << r.Output;
    EXPECT_TRUE(PathExists(home.Files() + "FILES.DSC")) << dash;
    EXPECT_FALSE(PathExists(home.NewFiles())) << dash;
  }
  struct Case {
    const char* List;
  } cases[] = {
      {"D:\\FILES\\SL200\\FILES.DSC"}, {"\\FILES\\SL200\\FILES.DSC"}, {"/FILES/SL200/FILES.DSC"}};
  for (const Case& c : cases) {
    ChildRun r = RunProgram({QuillonBinary(), "SL200", c.List}, home.Root, env);
    EXPECT_EQ(r.ExitCode, 0) << c.List << "\n" << r.Output;
    EXPECT_NE(r.Output.find("A.ZIP        - "), std::string::npos) << c.List << "\n" << r.Output;
  }
  // Any other third argument still erases.
  ChildRun r =
      RunProgram({QuillonBinary(), "SL200", "D:\\FILES\\SL200\\FILES.DSC", "x"}, home.Root, env);
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_TRUE(EndsWith(r.Output, "D:\\FILES\\SL200\\FILES.DSC erased.\n")) << r.Output;
  EXPECT_FALSE(PathExists(home.Files() + "FILES.DSC"));
}

// A first argument starting with "-" is an option, never a directory name.
TEST(ProgramRun, HelpVersionAndOtherOptions) {
  TempDir t;
  const std::string usage =
      "Quillon [dirname] [files.bbs]\n"
      "quillon SL200 D:\\FILES\\SL200\\FILES.DSC\n\n"
      "ListFmt var in tic.cfg _must_ be listfmt %3:-13/%1:-160\n"
      "you should probably delete the 'files.bbs' file after this is run\n\n";
  // --help goes on with the arguments, the environment and the tools.
  const std::string help =
      "Arguments:\n"
      "  dirname    the file directory, as FILEDIR.SL2 names it\n"
      "  files.bbs  the list, one name/description line per file; a bare name\n"
      "             lies in the directory's FilePath\n"
      "  erase      any third argument (not starting with -): the list is erased\n"
      "             after a complete run, and kept when a line was not added\n"
      "\n"
      "Environment:\n"
      "  DIZER            the BBS home as the BBS names it (e.g. C:\\BBS), where\n"
      "                   CONFIG.SL2 is not in the current folder; folders that\n"
      "                   CONFIG.SL2 gives without a drive letter still count\n"
      "                   from the current folder, so a hook changes into the home\n"
      "  QUILLON_DRIVE_X  the Linux folder the nodes see as drive X: (C: is / by\n"
      "                   default)\n"
      "  NO_COLOR         no colours on a terminal\n"
      "\n"
      "Maintenance (check, list, export, repair, doctor...): quillon-tool --help;\n"
      "the manual: man quillon.\n";
  const struct {
    std::vector<std::string> Args;
    int Exit;
    std::string Output;
  } cases[] = {
      {{"--help"}, 0, kBanner + "\n" + usage + help},
      {{"-h", "SL200"}, 0, kBanner + "\n" + usage + help},
      {{"--version"}, 0, "quillon (Quillon) 2.03\n"},
      {{"--verbose", "FILES.BBS"}, 1, kBanner + "\nunknown option '--verbose'\n\n" + usage},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {QuillonBinary()};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    // Run where no BBS home is: an option never opens one.
    ChildRun r = RunProgram(argv, t.Path, {{"-DIZER", ""}, {"NO_COLOR", "1"}});
    EXPECT_EQ(r.ExitCode, c.Exit) << c.Args[0];
    EXPECT_EQ(r.Output, c.Output) << c.Args[0];
  }
}

// A list named by a Linux path that exists as given is that file, whatever
// the drive mappings; messages name it as typed. One that names no file is
// a DOS path from the current drive's root, as before.
TEST(ProgramRun, ALinuxListPathThatExistsIsUsedAsGiven) {
  Home home;
  home.AddFile("A.ZIP", 5);
  home.AddFile("B.ZIP", 7);
  TempDir in;
  const std::string outside = in.Path + "/abs.bbs";
  WriteFileBytes(outside, "A.ZIP/from outside every drive\r\n");
  ChildRun r = home.Run({"SL200", outside, "erase"});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("A.ZIP        - from outside every drive\n"), std::string::npos)
      << r.Output;
  EXPECT_TRUE(EndsWith(r.Output, "\n" + outside + " erased.\n")) << r.Output;
  EXPECT_FALSE(PathExists(outside));

  // Inside the home (drive C is "/"): the same file either way.
  home.WriteList("B.ZIP/inside\r\n");
  r = home.Run({"SL200", home.Files() + "FILES.BBS"});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("B.ZIP        - inside\n"), std::string::npos) << r.Output;

  r = home.Run({"SL200", in.Path + "/gone.bbs"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, kBanner + "No " + in.Path + "/gone.bbs (" + in.Path + "/gone.bbs)\n");
}

TEST(ProgramRun, ImportIntoEmptyDirectory) {
  Home home;
  const std::string d40(40, 'a'), d41 = std::string(40, 'b') + "B",
                                  d100 = std::string(40, 'c') + std::string(60, 'C'),
                                  d101 = std::string(40, 'd') + std::string(60, 'D') + "E";
  std::string d200;
  for (int i = 0; i < 200; ++i) d200 += static_cast<char>('A' + i % 26);
  home.AddFile("EMPTY.ZIP", 0);
  home.AddFile("FORTY.ZIP", 127);
  home.AddFile("FORTYONE.ZIP", 128);
  home.AddFile("HUNDRED.ZIP", 1000);
  home.AddFile("HUNDRED1.ZIP", 2345);
  home.AddFile("TWOHUNDR.ZIP", 1234567);
  home.AddFile("lower.txt", 300);
  home.AddFile("SLASHES.TXT", 10);
  home.WriteList(
      "EMPTY.ZIP/\r\n"
      "FORTY.ZIP/" +
      d40 +
      "\r\n"
      "  FORTYONE.ZIP  /   " +
      d41 +
      "\r\n"
      "HUNDRED.ZIP/" +
      d100 +
      "\r\n"
      "HUNDRED1.ZIP/" +
      d101 +
      "\r\n"
      "TWOHUNDR.ZIP/" +
      d200 +
      "\r\n"
      "lower.txt/in lower case\r\n"
      "SLASHES.TXT/a/b/c\r\n");
  ChildRun r = home.Run({"SL200", "FILES.BBS"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output, kBanner +
                          "EMPTY.ZIP    - \n Added\n"
                          "FORTY.ZIP    - " +
                          d40 +
                          "\n   \n Added\n"
                          "FORTYONE.ZIP - " +
                          std::string(40, 'b') +
                          "\n   B\n Added\n"
                          "HUNDRED.ZIP  - " +
                          std::string(40, 'c') + "\n   " + std::string(60, 'C') +
                          "\n Added\n"
                          "HUNDRED1.ZIP - " +
                          std::string(40, 'd') + "\n   " + std::string(60, 'D') +
                          "\n   E Added\n"
                          "TWOHUNDR.ZIP - " +
                          d200.substr(0, 40) + "\n   " + d200.substr(40, 60) + "\n   " +
                          d200.substr(100, 60) +
                          " Added\n"
                          "LOWER.TXT    - in lower case\n   \n Added\n"
                          "SLASHES.TXT  - a/b/c\n   \n Added\n");

  // Every announced paragraph, in list order, then the totals.
  const std::string wrapped200 = d200.substr(0, 50) + "\r\n          " + d200.substr(50);
  std::string expected = TodayHeader();
  auto para = [&](const std::string& name, const std::string& size, const std::string& body) {
    expected += "\\gy    File: \\ye" + name + "\\gy, \\wh" + size +
                "\\gy bytes, File Subboard: \\whSL200\r\n\\gy    Desc: \\gr" + body + "\r\n\r\n";
  };
  para("EMPTY.ZIP", "0", "");
  para("FORTY.ZIP", "127", d40);
  para("FORTYONE.ZIP", "128", std::string(40, 'b') + "B");
  para("HUNDRED.ZIP", "1,000", d100.substr(0, 50) + "\r\n          " + d100.substr(50));
  para("HUNDRED1.ZIP", "2,345", d101.substr(0, 50) + "\r\n          " + d101.substr(50));
  para("TWOHUNDR.ZIP", "1,234,567", wrapped200);
  para("LOWER.TXT", "300", "in lower case");
  para("SLASHES.TXT", "10", "a/b/c");
  expected += Trailer(8, 0 + 127 + 128 + 1000 + 2345 + 1234567 + 300 + 10);
  EXPECT_EQ(ReadFileBytes(home.NewFiles()), expected);

  DirView dir(home.DirFile());
  EXPECT_EQ(dir.Count(), 8);
  EXPECT_EQ(dir.TreeNames(),
            (std::vector<std::string>{"EMPTY.ZIP", "FORTY.ZIP", "FORTYONE.ZIP", "HUNDRED.ZIP",
                                      "HUNDRED1.ZIP", "LOWER.TXT", "SLASHES.TXT", "TWOHUNDR.ZIP"}));
  // Same day: the newest addition heads the chain.
  EXPECT_EQ(dir.ChainNames(),
            (std::vector<std::string>{"SLASHES.TXT", "LOWER.TXT", "TWOHUNDR.ZIP", "HUNDRED1.ZIP",
                                      "HUNDRED.ZIP", "FORTYONE.ZIP", "FORTY.ZIP", "EMPTY.ZIP"}));
  FileEntry e;
  ASSERT_TRUE(dir.Find("TWOHUNDR.ZIP", e));
  EXPECT_EQ(EntryDescLine1(e), d200.substr(0, 40));
  EXPECT_EQ(EntryDescLine2(e), d200.substr(40, 60));
  EXPECT_EQ(EntryDescLine3(e), d200.substr(100, 60));
  EXPECT_EQ(EntrySizeBlocks(e), 1234567 / 128);
  std::time_t now = std::time(nullptr);
  std::tm tm;
  localtime_r(&now, &tm);
  PackedDate added = EntryAddedDate(e);
  EXPECT_EQ(added.Year, tm.tm_year);
  EXPECT_EQ(added.Month, tm.tm_mon + 1);
  EXPECT_EQ(added.Day, tm.tm_mday);
  // Every byte the import does not set is zero.
  FileEntry built;
  std::memcpy(built.Bytes, e.Bytes, sizeof built.Bytes);
  for (int at : {kLeftAt, kRightAt, kChainPrevAt, kChainNextAt, kEntrySizeBlocksAt})
    PutI32(built.Bytes, at, 0);
  PutPackedDate(built.Bytes, kEntryAddedDateAt, PackedDate{});
  SetEntryFileName(built, "");
  SetEntryDescLine1(built, "");
  SetEntryDescLine2(built, "");
  SetEntryDescLine3(built, "");
  for (int i = 0; i < kFileEntrySize; ++i) {
    if ((i > kEntryFileNameAt && i <= kEntryFileNameAt + kEntryFileNameMax) ||
        (i > kEntryDescLine1At && i < kEntrySizeBlocksAt - 1))
      continue;  // string bytes
    EXPECT_EQ(built.Bytes[i], 0) << "byte " << i;
  }
  FileEntry fortyOne;
  ASSERT_TRUE(dir.Find("FORTYONE.ZIP", fortyOne));
  EXPECT_EQ(EntrySizeBlocks(fortyOne), 1);
  ASSERT_TRUE(dir.Find("FORTY.ZIP", fortyOne));
  EXPECT_EQ(EntrySizeBlocks(fortyOne), 0);
  EXPECT_EQ(CheckExit(home.DirFile()), 0);
}

// Three files of 1.5 GB (sparse, nothing written) total 4.5 GB: the trailer
// shows the whole sum, where 32 bits would read a wrapped or negative total.
TEST(ProgramRun, TrailerTotalsARunPastFourGigabytes) {
  Home home;
  const int64_t big = 1536LL * 1024 * 1024;
  for (const char* name : {"BIG1.ISO", "BIG2.ISO", "BIG3.ISO"}) {
    home.AddFile(name, 0);
    std::filesystem::resize_file(home.Files() + name, static_cast<uintmax_t>(big));
  }
  home.WriteList("BIG1.ISO/one\r\nBIG2.ISO/two\r\nBIG3.ISO/three\r\n");
  ChildRun r = home.Run({"SL200", "FILES.BBS"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const std::string text = ReadFileBytes(home.NewFiles());
  EXPECT_TRUE(EndsWith(text, Trailer(3, 3 * big))) << text;
  EXPECT_NE(text.find("\\wh1,610,612,736\\gy bytes"), std::string::npos) << text;
}

TEST(ProgramRun, SkipsPresentFilesAndAddsNothingTwice) {
  Home home;
  home.AddFile("ONE.ZIP", 10);
  home.WriteList("ONE.ZIP/first\r\n");
  ASSERT_EQ(home.Run({"SL200", "FILES.BBS"}).ExitCode, 0);
  // Present files are skipped without being measured, even when gone from disk.
  unlink((home.Files() + "ONE.ZIP").c_str());
  home.AddFile("TWO.ZIP", 20);
  home.WriteList("one.zip/again\r\nTWO.ZIP/second\r\n");
  ChildRun r = home.Run({"SL200", "FILES.BBS"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output, kBanner + "ONE.ZIP      - Skipped\nTWO.ZIP      - second\n   \n Added\n");
  r = home.Run({"SL200", "FILES.BBS"});
  EXPECT_EQ(r.Output, kBanner + "ONE.ZIP      - Skipped\nTWO.ZIP      - Skipped\n");
  const std::string text = ReadFileBytes(home.NewFiles());
  // Three blocks; the last run added nothing and says so.
  EXPECT_EQ(text.substr(text.size() - Trailer(0, 0).size() - TodayHeader().size()),
            TodayHeader() + Trailer(0, 0));
  DirView dir(home.DirFile());
  EXPECT_EQ(dir.Count(), 2);
  EXPECT_EQ(CheckExit(home.DirFile()), 0);
}

TEST(ProgramRun, LineEndsAndOddLines) {
  struct Case {
    const char* what;
    std::string list;
    std::string console;
  } cases[] = {
      {"empty list file", "", "             - Skipped\n"},
      {"last line without an end", "A.ZIP/x\r\nB.ZIP/y",
       "A.ZIP        - x\n   \n Added\nB.ZIP        - y\n   \n Added\n"},
      {"Ctrl-Z ends the list",
       "A.ZIP/x\r\nB.ZIP/y\x1a"
       "C.ZIP/z\r\n",
       "A.ZIP        - x\n   \n Added\nB.ZIP        - y\n   \n Added\n"},
      {"bare LF lines", "A.ZIP/x\nB.ZIP/y\n",
       "A.ZIP        - x\n   \n Added\nB.ZIP        - y\n   \n Added\n"},
      {"no name", "/only a description\r\nno slash here\r\n   /blank name\r\n\r\n",
       "             - Skipped\n             - Skipped\n             - Skipped\n"
       "             - Skipped\n"},
      {"names that are not plain", "..\\CONFIG.SL2/escape\r\nC:X.ZIP/drive\r\n../up\r\n",
       "..\\CONFIG.SL2 - escape\n   \n Error: character '\\' not allowed in DOS names\n"
       "C:X.ZIP      - drive\n   \n Error: character ':' not allowed in DOS names\n"
       "..           - up\n   \n Error: \"..\" is not a file name\n"},
  };
  for (const auto& c : cases) {
    Home home;
    home.AddFile("A.ZIP", 1);
    home.AddFile("B.ZIP", 2);
    home.AddFile("C.ZIP", 3);
    home.WriteList(c.list);
    ChildRun r = home.Run({"SL200", "FILES.BBS"});
    EXPECT_EQ(r.ExitCode, 0) << c.what << "\n" << r.Output;
    EXPECT_EQ(r.Output, kBanner + c.console) << c.what;
    EXPECT_EQ(CheckExit(home.DirFile()), 0) << c.what;
  }
}

// A stranger's ANSI sequence is removed whole, a BEL, NUL or BS is a blank
// in the entry, on the console and in NewFiles.Txt; the BBS's own colour
// codes pass.
TEST(ProgramRun, ControlBytesOfADescriptionBecomeBlanks) {
  struct Case {
    const char* Name;
    std::string Description;  // as listed
    std::string Stored;       // DescLine1 and the announced description
  };
  const std::vector<Case> cases = {
      {"ESC.ZIP", "\x1b[2J\x1b[1;31mred \x1b[5mblink\x1b[0m", "red blink"},
      {"BEL.ZIP", "ring\x07\x07 twice", "ring   twice"},
      {"ZERO.ZIP", "nul\0byte"s, "nul byte"},
      {"BS.ZIP", "over\x08\x08\x08\x08struck\x7f!", "over    struck !"},
      {"CODES.ZIP", "\\whbright \\gygrey", "\\whbright \\gygrey"},
  };
  Home home;
  std::string list;
  for (const Case& c : cases) {
    home.AddFile(c.Name, 1);
    list += std::string(c.Name) + "/" + c.Description + "\r\n";
  }
  home.WriteList(list);
  ChildRun r = home.Run({"SL200", "FILES.BBS"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const DirView dir(home.DirFile());
  const std::string text = ReadFileBytes(home.NewFiles());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FileEntry e;
    ASSERT_TRUE(dir.Find(c.Name, e)) << r.Output;
    EXPECT_EQ(EntryDescLine1(e), c.Stored);
    EXPECT_NE(
        r.Output.find(std::string(c.Name) + PadToColumn(static_cast<int16_t>(strlen(c.Name)), 12) +
                      " - " + c.Stored + "\n"),
        std::string::npos)
        << r.Output;
    EXPECT_NE(text.find("\\gy    Desc: \\gr" + c.Stored + "\r\n"), std::string::npos) << text;
  }
  for (const char ch : text) {
    EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\r' || ch == '\n')
        << "byte " << static_cast<int>(ch) << " in NewFiles.Txt";
  }
}

TEST(ProgramRun, ErasesTheListOnlyWhenEverythingWasAdded) {
  Home home;
  home.AddFile("A.ZIP", 1);
  home.WriteList("A.ZIP/x\r\n");
  ChildRun r = home.Run({"SL200", "FILES.BBS", "erase"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Output, kBanner + "A.ZIP        - x\n   \n Added\nFILES\\SL200\\FILES.BBS erased.\n");
  EXPECT_FALSE(PathExists(home.Files() + "FILES.BBS"));

  // A file a later run could add keeps the list.
  home.WriteList("A.ZIP/x\r\nB.ZIP/y\r\n");
  r = home.Run({"SL200", "FILES.BBS", "erase", "more"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Output, kBanner +
                          "A.ZIP        - Skipped\nB.ZIP        - y\n   \n Error: file not found\n"
                          "FILES\\SL200\\FILES.BBS not erased: 1 not added.\n"
                          "DOS error: file not found; file must exist\n");
  EXPECT_TRUE(PathExists(home.Files() + "FILES.BBS"));

  // A name no run can ever add shows why, but does not keep the list: the
  // erasure says how many such lines went with it.
  home.AddFile("B.ZIP", 1);
  // DEL is a control byte like 0x01: dropped with the others.
  home.WriteList(
      "LONGFILENAME.ZIP/never\r\nB.ZIP/y\r\nC:B.ZIP/z\r\nD\x7f.ZIP/del\r\nE\x01.ZIP/soh\r\n");
  r = home.Run({"SL200", "FILES.BBS", "erase"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Output, kBanner +
                          "LONGFILENAME.ZIP - never\n   \n Error: name longer than 8 characters\n"
                          "B.ZIP        - y\n   \n Added\n"
                          "C:B.ZIP      - z\n   \n Error: character ':' not allowed in DOS names\n"
                          "D?.ZIP       - del\n   \n Error: control byte 0x7F not allowed in DOS "
                          "names\n"
                          "E?.ZIP       - soh\n   \n Error: control byte 0x01 not allowed in DOS "
                          "names\n"
                          "FILES\\SL200\\FILES.BBS erased; 4 dropped (no DOS name).\n");
  EXPECT_FALSE(PathExists(home.Files() + "FILES.BBS"));
}

// The list is erased only after the directory and NewFiles.Txt reached the
// disk: a commit that fails is the file's WRITE report, exit code 2, and the
// list stays for a later run.
const char* CommitRefusedFor = "";
HostServices CommitSaved;
int RefuseCommitOf(HostHandle h) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(h);
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  const std::string path = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
  const std::string suffix = CommitRefusedFor;
  if (path.size() >= suffix.size() &&
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
    return kDosWriteFault;
  return CommitSaved.Commit(h);
}

TEST(ProgramRun, AFailedCommitBeforeTheEraseKeepsTheList) {
  struct Case {
    const char* File;  // the file whose commit fails
    bool Trailer;      // the block was ended before the commit
  } cases[] = {{"SL200.SL2", false}, {"NewFiles.Txt", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    Home home;
    home.AddFile("A.ZIP", 1);
    home.WriteList("A.ZIP/x\r\n");
    CommitRefusedFor = c.File;
    ChildRun r = RunInChild([&] {
      CurrentFolderGuard here(home.Root);
      unsetenv("DIZER");
      setenv("NO_COLOR", "1", 1);
      StartUp();
      CommitSaved = Host;
      Host.Commit = RefuseCommitOf;
      ImportRun run;
      std::string a0 = "quillon", a1 = "SL200", a2 = "FILES.BBS", a3 = "erase";
      char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
      RunImport(run, 4, argv);
    });
    EXPECT_EQ(r.ExitCode, 2) << r.Output;
    const std::string added = kBanner + "A.ZIP        - x\n   \n Added\n";
    EXPECT_EQ(r.Output.rfind(added + "WRITE Error 29 on file ", 0), 0u) << r.Output;
    EXPECT_NE(r.Output.find(c.File), std::string::npos) << r.Output;
    EXPECT_TRUE(EndsWith(r.Output, "\n" + ErrorText(29) + "\n")) << r.Output;
    EXPECT_EQ(r.Output.find("erased"), std::string::npos) << r.Output;
    EXPECT_TRUE(PathExists(home.Files() + "FILES.BBS"));
    EXPECT_EQ(ReadFileBytes(home.NewFiles()).find("1\\gy files totalling") != std::string::npos,
              c.Trailer);
  }
}

// Runs the program without the power to read what its mode forbids: as root
// only with the capabilities dropped (setpriv), so a mode-000 file is
// unreadable to the run as it is to an ordinary BBS user.
std::vector<std::string> AsOrdinaryUser(const std::vector<std::string>& argv) {
  if (getuid() != 0) return argv;
  std::vector<std::string> out = {"/usr/bin/setpriv", "--bounding-set=-all", "--inh-caps=-all"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}
bool CanRunAsOrdinaryUser() { return getuid() != 0 || PathExists("/usr/bin/setpriv"); }

// Every stop on a file the run cannot go on without names that file, its
// Linux path and what failed, before the table's line and the fault line;
// run as an ordinary user, as a hook runs.
TEST(ProgramRun, EveryStopNamesItsFile) {
  if (!CanRunAsOrdinaryUser()) GTEST_SKIP() << "running as root without /usr/bin/setpriv";
  const struct {
    const char* What;
    void (*Break)(const Home& home);
    int Exit;
    std::string Says;  // '@' stands for the home's Linux path
  } cases[] = {
      // Opened before NewFiles.Txt is touched: an orderly stop naming it.
      {"an unreadable list", [](const Home& h) { chmod((h.Files() + "FILES.BBS").c_str(), 0); }, 1,
       "could not open FILES\\SL200\\FILES.BBS (@/FILES/SL200/FILES.BBS): file access denied\n"},
      {"a NewFiles.Txt this user may not write",
       [](const Home& h) {
         WriteFileBytes(h.NewFiles(), "an earlier block\r\n");
         chmod(h.NewFiles().c_str(), 0444);
       },
       5,
       "TEXT\\NewFiles.Txt (@/TEXT/NewFiles.Txt) could not be opened to cut its end mark: file "
       "access "
       "denied\nDOS error: file access denied; check file attributes; check for SHARE\nRuntime "
       "error 005 at "},
      {"a TEXT folder this user may not write",
       [](const Home& h) { chmod((h.Root + "/TEXT").c_str(), 0555); }, 5,
       "TEXT\\NewFiles.Txt (@/TEXT/NewFiles.Txt) could not be created: file access denied\n"
       "DOS error: file access denied; check file attributes; check for SHARE\nRuntime error 005 "
       "at "},
      {"no TEXT folder", [](const Home& h) { rmdir((h.Root + "/TEXT").c_str()); }, 3,
       "TEXT\\NewFiles.Txt (folder @/TEXT does not exist) could not be created: path not found\n"
       "DOS error: path not found; subdirectory must exist\nRuntime error 003 at "},
      {"an unreadable CONFIG.SL2",
       [](const Home& h) { chmod((h.Root + "/CONFIG.SL2").c_str(), 0); }, 1,
       "could not open config or nodes file..\nCONFIG.SL2 (@/CONFIG.SL2) could not be opened: file "
       "access "
       "denied\n"},
      {"a DATA folder this user may not enter",
       [](const Home& h) { chmod((h.Root + "/DATA").c_str(), 0600); }, 1,
       "could not open config or nodes file..\nNODES.SL2 could not be opened: DATA\\NODES.SL2 "
       "(@/DATA/NODES.SL2): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Home home;
    home.AddFile("A.ZIP", 10);
    home.WriteList("A.ZIP/a file\r\n");
    c.Break(home);
    std::string says = c.Says;
    for (size_t at = says.find('@'); at != std::string::npos; at = says.find('@', at + 1)) {
      says.replace(at, 1, home.Root);
    }
    ChildRun r = RunProgram(AsOrdinaryUser({QuillonBinary(), "SL200", "FILES.BBS", "erase"}),
                            home.Root, {{"-DIZER", ""}, {"NO_COLOR", "1"}});
    EXPECT_EQ(r.ExitCode, c.Exit) << r.Output;
    EXPECT_NE(r.Output.find(says), std::string::npos) << r.Output;
    chmod((home.Root + "/TEXT").c_str(), 0755);
    chmod((home.Root + "/DATA").c_str(), 0755);
  }
}

// A list of 300 lines in which files are missing, unreadable or folders:
// each of those lines fails with the reason, every other file is added, the
// run ends in its usual order and its exit code is the first failure's DOS
// error, with that error's line and no fault line. The list is kept.
TEST(ProgramRun, FilesThatCannotBeMeasuredFailTheirLinesAndTheRunGoesOn) {
  if (!CanRunAsOrdinaryUser()) GTEST_SKIP() << "running as root without /usr/bin/setpriv";
  Home home;
  std::string list, console;
  int added = 0;
  long bytes = 0;
  std::set<std::string> expectedTree;
  const std::set<int> missing = {3, 40, 77, 120, 161, 200, 250, 299};
  const std::set<int> unreadable = {10, 150, 280};
  const std::set<int> folders = {20, 190};
  const std::set<int> readOnly = {30, 31};  // readable, not writable: measured and added
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.ZIP", i);
    const std::string n = name;
    list += n + "/file number " + std::to_string(i) + "\r\n";
    console += n + "     - file number " + std::to_string(i) + "\n   \n";
    if (missing.count(i)) {
      console += " Error: file not found\n";
    } else if (folders.count(i)) {
      mkdir((home.Files() + n).c_str(), 0755);
      console += " Error: a folder, not a file\n";
    } else {
      home.AddFile(n, static_cast<size_t>(i));
      if (unreadable.count(i)) {
        chmod((home.Files() + n).c_str(), 0);
        console += " Error: file access denied\n";
        continue;
      }
      if (readOnly.count(i)) chmod((home.Files() + n).c_str(), 0444);
      console += " Added\n";
      ++added;
      bytes += i;
      expectedTree.insert(n);
    }
  }
  home.WriteList(list);
  ChildRun r = RunProgram(AsOrdinaryUser({QuillonBinary(), "SL200", "FILES.BBS", "erase"}),
                          home.Root, {{"-DIZER", ""}, {"NO_COLOR", "1"}});
  EXPECT_EQ(r.ExitCode, 2) << r.Output.substr(r.Output.size() > 400 ? r.Output.size() - 400 : 0);
  EXPECT_EQ(r.Output, kBanner + console + "FILES\\SL200\\FILES.BBS not erased: 13 not added.\n" +
                          "DOS error: file not found; file must exist\n");
  EXPECT_TRUE(PathExists(home.Files() + "FILES.BBS"));
  const std::string text = ReadFileBytes(home.NewFiles());
  EXPECT_TRUE(EndsWith(text, Trailer(added, bytes))) << text.substr(text.size() - 200);
  DirView dir(home.DirFile());
  const std::vector<std::string> tree = dir.TreeNames();
  EXPECT_EQ(std::set<std::string>(tree.begin(), tree.end()), expectedTree);
  EXPECT_EQ(CheckExit(home.DirFile()), 0);

  // The next run skips what was added and fails the same lines, no others.
  r = RunProgram(AsOrdinaryUser({QuillonBinary(), "SL200", "FILES.BBS"}), home.Root,
                 {{"-DIZER", ""}, {"NO_COLOR", "1"}});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(CountOf(r.Output, " Skipped\n"), added);
  EXPECT_EQ(CountOf(r.Output, " Error: "), 13);
}

// The exit code is the DOS error of the first line that failed to measure;
// lines that failed otherwise keep exit code 0.
TEST(ProgramRun, TheFirstMeasuringFailureGivesTheExitCode) {
  if (!CanRunAsOrdinaryUser()) GTEST_SKIP() << "running as root without /usr/bin/setpriv";
  struct Case {
    const char* What;
    std::string List;
    bool RemoveFolder;
    int ExitCode;
    std::string Tail;
  } cases[] = {
      {"a folder first, then a missing file", "DIR.ZIP/x\r\nGONE.ZIP/y\r\nA.ZIP/z\r\n", false, 5,
       " Error: a folder, not a file\nGONE.ZIP     - y\n   \n Error: file not found\n"
       "A.ZIP        - z\n   \n Added\n" +
           ErrorText(5) + "\n"},
      {"the directory's folder is gone", "A.ZIP/z\r\n", true, 3,
       "A.ZIP        - z\n   \n Error: path not found\n" + ErrorText(3) + "\n"},
      {"names that are no DOS names keep exit code 0",
       "TOOLONGNAME.ZIP/x\r\nA.B.C/y\r\nA.ZIPX/w\r\nCON/v\r\nA.ZIP/z\r\n", false, 0,
       " Error: name longer than 8 characters\n"
       "A.B.C        - y\n   \n Error: more than one dot\n"
       "A.ZIPX       - w\n   \n Error: extension longer than 3 characters\n"
       "CON          - v\n   \n Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Home home;
    home.AddFile("A.ZIP", 7);
    mkdir((home.Files() + "DIR.ZIP").c_str(), 0755);
    // The list lies outside the directory's folder, named absolutely.
    mkdir((home.Root + "/LISTS").c_str(), 0755);
    WriteFileBytes(home.Root + "/LISTS/FILES.BBS", c.List);
    if (c.RemoveFolder) {
      unlink((home.Files() + "A.ZIP").c_str());
      rmdir((home.Files() + "DIR.ZIP").c_str());
      ASSERT_EQ(rmdir(home.Files().c_str()), 0);
    }
    ChildRun r =
        RunProgram(AsOrdinaryUser({QuillonBinary(), "SL200", "\\LISTS\\FILES.BBS"}), home.Root,
                   {{"-DIZER", ""}, {"NO_COLOR", "1"}, {"QUILLON_DRIVE_C", home.Root}});
    EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Output;
    if (c.ExitCode == 0) {
      EXPECT_NE(r.Output.find(c.Tail), std::string::npos) << r.Output;
      EXPECT_TRUE(EndsWith(r.Output, "A.ZIP        - z\n   \n Added\n")) << r.Output;
    } else {
      EXPECT_TRUE(EndsWith(r.Output, c.Tail)) << r.Output;
    }
    EXPECT_EQ(r.Output.find("Runtime error"), std::string::npos) << r.Output;
  }
}

// A name that another process adds between the lookup and the addition
// ends its line with " Error" as before, but the file is in the directory:
// the list is erased all the same.
TEST(ProgramRun, ANameAddedMeanwhileDoesNotKeepTheList) {
  Home home;
  home.AddFile("A.ZIP", 10);
  home.AddFile("B.ZIP", 20);
  home.WriteList("A.ZIP/from the other run\r\n", "OTHER.BBS");
  home.WriteList("A.ZIP/ours\r\nB.ZIP/also ours\r\n");
  static std::string OtherRoot;
  static HostServices Saved;
  OtherRoot = home.Root;
  ChildRun r = RunInChild([&] {
    CurrentFolderGuard here(home.Root);
    StartUp();
    Saved = Host;
    // Measuring A.ZIP is the moment between our lookup and our addition:
    // another run adds the name then.
    Host.Open = [](const std::string& path, HostOpenMode mode, HostHandle* out) {
      static bool done = false;
      if (!done && path.size() >= 5 && path.compare(path.size() - 5, 5, "A.ZIP") == 0) {
        done = true;
        RunProgram({QuillonBinary(), "SL200", "OTHER.BBS"}, OtherRoot, {{"-DIZER", ""}});
      }
      return Saved.Open(path, mode, out);
    };
    ImportRun run;
    std::string a0 = "quillon", a1 = "SL200", a2 = "FILES.BBS", a3 = "erase";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    RunImport(run, 4, argv);
  });
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output, kBanner +
                          "A.ZIP        - ours\n   \n Error\n"
                          "B.ZIP        - also ours\n   \n Added\n"
                          "FILES\\SL200\\FILES.BBS erased.\n");
  EXPECT_FALSE(PathExists(home.Files() + "FILES.BBS"));
  DirView dir(home.DirFile());
  EXPECT_EQ(dir.TreeNames(), (std::vector<std::string>{"A.ZIP", "B.ZIP"}));
  FileEntry e;
  ASSERT_TRUE(dir.Find("A.ZIP", e));
  EXPECT_EQ(EntryDescLine1(e), "from the other run");
  EXPECT_EQ(CheckExit(home.DirFile()), 0);
}

// In a UTF-8 locale a hook's log gets UTF-8 and no raw control bytes; in the
// C locale the CP437 bytes pass unchanged but the C1 range (128-159),
// control bytes still marked.
TEST(ProgramRun, ConsoleOutputFollowsTheLocaleOnAPipe) {
  struct Case {
    const char* Locale;
    std::string Line;
  } cases[] = {
      {"C.UTF-8", "CAFE.ZIP     - caf\xc3\xa9 x\n"},
      {"C", "CAFE.ZIP     - caf? x\n"},
  };
  for (const Case& c : cases) {
    Home home;
    home.AddFile("CAFE.ZIP", 1);
    home.WriteList("CAFE.ZIP/caf\x82 \x1b[2Jx\x07\r\n");
    ChildRun r = RunProgram({QuillonBinary(), "SL200", "FILES.BBS"}, home.Root,
                            {{"-DIZER", ""}, {"LC_ALL", c.Locale}});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    if (std::string(c.Locale) != "C" && r.Output.find("caf\x82") != std::string::npos)
      GTEST_SKIP() << "no UTF-8 locale on this machine";
    EXPECT_EQ(r.Output, kBanner + c.Line + "   \n Added\n") << c.Locale;
  }
}

TEST(ProgramRun, FortyFilesAcrossGrowth) {
  Home home;
  std::string list;
  std::set<std::string> names;
  for (int i = 0; i < 40; ++i) {
    // Scrambled order so the tree is not a chain.
    std::string name = "F" + std::to_string((i * 17) % 40 + 100) + ".ZIP";
    names.insert(name);
    home.AddFile(name, static_cast<size_t>(i * 100));
    list += name + "/file number " + std::to_string(i) + "\r\n";
  }
  home.WriteList(list);
  ChildRun r = home.Run({"SL200", "FILES.BBS"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  DirView dir(home.DirFile());
  EXPECT_EQ(dir.Count(), 40);
  EXPECT_EQ(dir.Records(), 48);  // three runs of 16
  EXPECT_EQ(dir.TreeNames(), std::vector<std::string>(names.begin(), names.end()));
  EXPECT_EQ(dir.ChainNames().size(), 40u);
  EXPECT_EQ(CheckExit(home.DirFile()), 0);
}

TEST(ProgramRun, KeepsUnusedBytesOfHandMadeFiles) {
  TempDir t;
  FixtureHome fx;
  fx.FillUnused = true;
  fx.Config.TextPath = "TEXT\\";
  FixtureHomeDirectory d;
  d.Name = "SL200";
  d.FilePath = "FILES\\";
  for (const char* n : {"MMM.ZIP", "CCC.ZIP", "XXX.ZIP"}) {
    FixtureEntry e;
    e.FileName = n;
    e.DescLine1 = "present";
    d.Entries.push_back(e);
  }
  fx.Directories.push_back(d);
  LayOutBbsHome(t.Path, fx);
  mkdir((t.Path + "/TEXT").c_str(), 0777);
  const std::string dirFile = HostFolder(t.Path, "DATA\\") + "SL200.SL2";
  const std::string configBefore = ReadFileBytes(t.Path + "/CONFIG.SL2");
  const std::string filedirBefore = ReadFileBytes(HostFolder(t.Path, "DATA\\") + "FILEDIR.SL2");
  const std::string before = ReadFileBytes(dirFile);
  WriteFileBytes(HostFolder(t.Path, "FILES\\") + "AAA.ZIP", "12345");
  WriteFileBytes(HostFolder(t.Path, "FILES\\") + "FILES.BBS", "AAA.ZIP/new one\r\nCCC.ZIP/x\r\n");
  ChildRun r = RunProgram({QuillonBinary(), "SL200", "FILES.BBS"}, t.Path,
                          {{"-DIZER", ""}, {"NO_COLOR", "1"}});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(ReadFileBytes(t.Path + "/CONFIG.SL2"), configBefore);
  EXPECT_EQ(ReadFileBytes(HostFolder(t.Path, "DATA\\") + "FILEDIR.SL2"), filedirBefore);
  const std::string after = ReadFileBytes(dirFile);
  ASSERT_GE(after.size(), before.size());
  // Only the links, Count, ChainHead, FreeHead and the new records change.
  DirView was(dirFile), now(dirFile);
  was.Bytes = before;
  std::set<int> allowed;
  for (int i = 8; i < 12; ++i) allowed.insert(i);   // FreeHead
  for (int i = 12; i < 24; ++i) allowed.insert(i);  // IndexHeader
  for (int32_t n = 1; n <= was.Records(); ++n) {
    const int base = kDirectoryFirstRecordOffset + (n - 1) * kFileEntrySize;
    for (int i = kLeftAt; i < kRecordPrefixSize; ++i) allowed.insert(base + i);
    if (was.Entry(n).Bytes[kStatusAt] == 255)
      for (int i = 0; i < kFileEntrySize; ++i) allowed.insert(base + i);
  }
  for (size_t i = 0; i < before.size(); ++i) {
    if (allowed.count(static_cast<int>(i))) continue;
    EXPECT_EQ(before[i], after[i]) << "byte " << i;
  }
  EXPECT_EQ(now.Count(), 4);
  EXPECT_EQ(now.TreeNames(),
            (std::vector<std::string>{"AAA.ZIP", "CCC.ZIP", "MMM.ZIP", "XXX.ZIP"}));
  EXPECT_EQ(CheckExit(dirFile), 0);
}

}  // namespace
