/*
 * Drives the tool's init command as a separate program and checks the BBS home it lays out, both
 * byte for byte and by opening it with the BBS's own config and directory code. Each test starts
 * from an empty temporary folder, runs init with some arguments, then looks at the exit code, the
 * printed text and the files on disk. The exit codes carry meaning throughout: 0 for a finished
 * layout, 2 for arguments that are wrong in themselves, 1 for a well-formed request that is
 * refused. Several tests also set up drive mappings and a current folder, then call one shared
 * helper that opens the home, adds a file entry and prints the results for comparison.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/import_state.h"
#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/subboard_list.h"
#include "platform/console.h"
#include "testing/bbs_fixture.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;

// Takes the arguments by value, so the program path and "init" can be put in front without
// changing the caller's list, which the failure messages and later checks still use.
ChildRun Init(std::vector<std::string> args) {
  args.insert(args.begin(), {ToolBinary(), "init"});
  return RunProgram(args);
}

// Counts newlines, so a message passes as one line only if it ends with one: "a\n" gives 1, while
// "a\nb" also gives 1 and "a" gives 0.
int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The fixture only names the home and does not create it, so a test can check that a refused run
// left no folder behind. T must stay declared before Home, because members are initialised in
// declaration order and Home is built from T.
class ToolInitTest : public ::testing::Test {
 protected:
  TempDir T;
  std::string Home = T / "bbs";
};

TEST_F(ToolInitTest, HelpAndUsageErrors) {
  ChildRun help = Init({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Output.find("usage: quillon-tool init HOME"), std::string::npos);

  // Each list breaks one rule: no home at all, node counts outside the accepted range, an option
  // without its value, a drive that is not a letter, a directory name of nine characters or with a
  // dot, a folder that climbs out or starts at the root, the same name twice, a title of 41
  // characters or with a control character, --wipe without --force, and two homes.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {Home, "--nodes", "0"},
      {Home, "--nodes", "32767"},
      {Home, "--nodes"},
      {Home, "--wait-method", "256"},
      {Home, "--drive", "1"},
      {Home, "--dir", "NINECHARS"},
      {Home, "--dir", "A.B"},
      {Home, "--dir", "SL200=..\\OUT"},
      {Home, "--dir", "SL200=\\ABS"},
      {Home, "--dir", "SL200", "--dir", "SL200=OTHER"},
      {Home, "--dir", "SL200=:" + std::string(41, 't')},
      {Home, "--dir", "SL200=:bell\a"},
      {Home, "--dir", "SL200", "--wipe"},
      {Home, "--bogus"},
      {Home, Home + "2"},
  };
  for (const auto& args : wrong) {
    ChildRun run = Init(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(run.ExitCode, 2) << joined;
    EXPECT_EQ(Lines(run.Output), 1) << joined << "\n" << run.Output;
    // rfind with position 0 can match only at the very start, so a result of 0 means the output
    // begins with the prefix.
    EXPECT_EQ(run.Output.rfind("quillon-tool init: ", 0), 0u) << joined;
  }
  // Checked once after all the runs: none of the wrong argument lists, nor --help, may have
  // created the home.
  EXPECT_FALSE(PathExists(Home));
}

TEST_F(ToolInitTest, WritesTheNamedFieldsAndZerosElsewhere) {
  ChildRun run = Init(
      {Home, "--nodes", "3", "--wait-method", "3", "--dir", "SL200", "--dir", "PUB=files/public"});
  ASSERT_EQ(run.ExitCode, 0) << run.Output;

  FixtureConfig want;
  want.NodeCount = 3;
  want.NodeNumber = 1;
  want.Version = 200;
  want.SystemDataPath = "DATA\\";
  want.TextPath = "TEXT\\";
  want.WaitMethod = 3;
  EXPECT_EQ(ReadFileBytes(Home + "/CONFIG.SL2"), MakeConfigBytes(want));
  // The node file has one 128-byte record more than the node count: 3 nodes give 4 * 128 = 512
  // bytes, all zero.
  EXPECT_EQ(ReadFileBytes(Home + "/DATA/NODES.SL2"), std::string(4 * 128, '\0'));
  // files/public goes into the FILES made for SL200, as the run would find
  // it; its FilePath keeps the spelling given.
  for (const char* folder : {"DATA", "TEXT", "FILES/SL200", "FILES/public"}) {
    EXPECT_TRUE(fs::is_directory(Home + "/" + folder)) << folder;
  }
  EXPECT_FALSE(fs::exists(Home + "/files"));

  // Each directory file: the empty layout, Title and FilePath set.
  for (const auto& [name, path] : {std::pair<std::string, std::string>{"SL200", "FILES\\SL200\\"},
                                   {"PUB", "files\\public\\"}}) {
    const std::string file = ReadFileBytes(Home + "/DATA/" + name + ".SL2");
    ASSERT_EQ(file.size(), 268u) << name;
    // The expected file is built from zeros, so the comparison also proves that every byte not set
    // here is zero. The directory header starts at byte 12 and takes 256 bytes, hence a first
    // record offset of 12 + 256 = 268, which is also the whole size while there are no entries.
    std::string want(268, '\0');
    auto* w = reinterpret_cast<uint8_t*>(want.data());
    PutU16(w, 2, 256);
    PutI32(w, 4, 268);
    PutPString(w, 12 + kDirTitleAt, kDirTitleMax, name);
    PutPString(w, 12 + kDirFilePathAt, kDirFilePathMax, path);
    EXPECT_EQ(file, want) << name;
  }

  // FILEDIR.SL2: RecordSize 160 from byte 24, walked in name order.
  const std::string list = ReadFileBytes(Home + "/DATA/FILEDIR.SL2");
  // The 32-bit Count sits at byte 20 and ends at 24, right where the first record begins.
  const auto* l = reinterpret_cast<const uint8_t*>(list.data());
  EXPECT_EQ(GetU16(l, 2), 160);
  EXPECT_EQ(GetI32(l, 4), 24);
  EXPECT_EQ(GetI32(l, 20), 2);  // Count
  BbsStateGuard state;
  // Mapping Q: to the home lets the list loader reach DATA through a DOS path, whatever the
  // current folder is.
  FakeEnvironment env({{"QUILLON_DRIVE_Q", Home}});
  SetConfigSystemDataPath(state.Config.ConfigRecord, "Q:\\DATA\\");
  Subboards Subs;
  LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(state.Config.ConfigRecord),
                   state.Shared);
  // Must be an ASSERT, since the lines below index the list. PUB comes first although SL200 was
  // given first, because the list is in name order.
  ASSERT_EQ(Subs.SubboardCount, 2);
  EXPECT_EQ(Subs.SubboardList[0].Name, "PUB");
  EXPECT_EQ(Subs.SubboardList[0].DataPath, "DATA\\");
  EXPECT_EQ(Subs.SubboardList[0].Title, "PUB");
  EXPECT_EQ(Subs.SubboardList[1].Name, "SL200");
}

// Opens the home as the run does and prints what it found.
void OpenAsTheRunDoes() {
  SharedFiles shared;
  BbsConfig bbs;
  InitRecordFiles(shared);
  InitConfigFiles(bbs);
  bool config = OpenConfigFiles(bbs, shared, {ConfigFileKind::Config, ConfigFileKind::Nodes});
  ConsoleWriteLine(std::string("config ") + (config ? "open" : "not open") + " home '" +
                   bbs.HomePath + "' nodes " + std::to_string(bbs.NodeCount) +
                   (shared.MultiNode ? " multinode" : ""));
  if (!config) return;
  Subboards Subs;
  LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(bbs.ConfigRecord), shared);
  DirectoryFile directory;
  bool dir = OpenDirectory(Subs, "SL200", shared, directory);
  ConsoleWriteLine(std::string("directory ") + (dir ? "open " : "not open ") +
                   directory.Records.File.Path + " files " + DirFilePath(directory.DirHeader));
  if (!dir) return;
  FileEntry e;
  SetEntryFileName(e, "NEW.ZIP");
  SetEntryAddedDate(e, PackedDate{124, 5, 1});
  int32_t n = 0;
  if (AddFileEntry(directory, e, n) != Outcome::Added) ConsoleWriteLine("not added");
  // Looks the new entry up again by name, so the number printed comes from the directory file and
  // not just from the add. In a freshly made directory the first entry is number 1.
  FindFileEntry(directory, "NEW.ZIP", e, n);
  ConsoleWriteLine("added as " + std::to_string(n));
  CloseDirectory(directory);
  CloseConfigFiles(bbs);
}

TEST_F(ToolInitTest, HomeOpensFromItsOwnFolder) {
  ASSERT_EQ(Init({Home, "--dir", "SL200"}).ExitCode, 0);
  ChildRun run = RunCaptured([&] {
    BbsStateGuard state;
    FakeEnvironment env;  // no DIZER, no drive mappings
    CurrentFolderGuard cwd(Home);
    OpenAsTheRunDoes();
  });
  EXPECT_EQ(run.ExitCode, 0);
  // No --nodes was given, which leaves one node, and so the line has no " multinode" at its end.
  EXPECT_EQ(run.Output,
            "config open home '' nodes 1\n"
            "directory open DATA\\SL200.SL2 files FILES\\SL200\\\n"
            "added as 1\n");
}

TEST_F(ToolInitTest, NamesAreStoredInUpperCase) {
  ASSERT_EQ(Init({Home, "--dir", "sl200"}).ExitCode, 0);
  EXPECT_TRUE(fs::exists(Home + "/DATA/SL200.SL2"));
  EXPECT_TRUE(fs::is_directory(Home + "/FILES/SL200"));
  ChildRun run = RunCaptured([&] {
    BbsStateGuard state;
    FakeEnvironment env;
    CurrentFolderGuard cwd(Home);
    OpenAsTheRunDoes();
  });
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
}

TEST_F(ToolInitTest, DriveHomeOpensFromAnywhereThroughDizer) {
  ChildRun made = Init({Home, "--drive", "x", "--nodes", "2", "--dir", "SL200"});
  ASSERT_EQ(made.ExitCode, 0) << made.Output;
  EXPECT_NE(made.Output.find("QUILLON_DRIVE_X=" + Home), std::string::npos);
  fs::create_directories(T / "elsewhere");
  ChildRun run = RunCaptured([&] {
    BbsStateGuard state;
    FakeEnvironment env({{"QUILLON_DRIVE_X", Home}, {"DIZER", "X:\\"}});
    // The current folder is deliberately not the home, so the open can succeed only through DIZER
    // and the drive mapping.
    CurrentFolderGuard cwd(T / "elsewhere");
    OpenAsTheRunDoes();
  });
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output,
            "config open home 'X:\\' nodes 2 multinode\n"
            "directory open X:\\DATA\\SL200.SL2 files X:\\FILES\\SL200\\\n"
            "added as 1\n");
  const std::string config = ReadFileBytes(Home + "/CONFIG.SL2");
  EXPECT_EQ(GetPString(reinterpret_cast<const uint8_t*>(config.data()), kConfigTextPathAt, 255),
            "X:\\TEXT\\");
}

TEST_F(ToolInitTest, ExistingHomeIsKeptUnlessForced) {
  ASSERT_EQ(Init({Home, "--dir", "SL200"}).ExitCode, 0);
  const std::string config = ReadFileBytes(Home + "/CONFIG.SL2");
  // Without --force an existing home is refused with a single line that names the option, and the
  // config bytes stay as they were.
  ChildRun again = Init({Home, "--nodes", "4"});
  EXPECT_EQ(again.ExitCode, 1);
  EXPECT_EQ(Lines(again.Output), 1);
  EXPECT_NE(again.Output.find("--force"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(Home + "/CONFIG.SL2"), config);

  // --force alone is enough here although SL200 already exists, because its directory file holds
  // no entries yet. Four nodes give five node records.
  ChildRun forced = Init({Home, "--nodes", "4", "--dir", "SL200", "--force"});
  EXPECT_EQ(forced.ExitCode, 0) << forced.Output;
  EXPECT_EQ(ReadFileBytes(Home + "/DATA/NODES.SL2").size(), 5u * 128);

  // A directory file that holds entries is a file base: --force alone
  // refuses before writing anything, --wipe empties it.
  WriteFileBytes(Home + "/FILES/SL200/A.ZIP", "x");
  WriteFileBytes(Home + "/FILES/SL200/FILES.BBS", "A.ZIP/kept\r\n");
  // Imports the listing with the BBS program itself, run from the home, so that SL200 holds one
  // real entry for the refusals below.
  ASSERT_EQ(RunProgram({QuillonBinary(), "SL200", "FILES.BBS"}, Home, {{"-DIZER", ""}}).ExitCode,
            0);
  const std::string held = ReadFileBytes(Home + "/DATA/SL200.SL2");
  const std::string nodes = ReadFileBytes(Home + "/DATA/NODES.SL2");
  // The request also changes the node count and names a directory that does not exist yet. That
  // NODES.SL2 is unchanged and NEW.SL2 is absent shows the entry check comes before every write,
  // not just before SL200's own.
  forced = Init({Home, "--nodes", "2", "--dir", "SL200", "--dir", "NEW", "--force"});
  EXPECT_EQ(forced.ExitCode, 1) << forced.Output;
  EXPECT_EQ(forced.Output, "quillon-tool init: " + Home +
                               "'s DATA\\SL200.SL2 holds 1 entry; nothing was written: give "
                               "--wipe as well to empty it\n");
  EXPECT_EQ(ReadFileBytes(Home + "/DATA/SL200.SL2"), held);
  EXPECT_EQ(ReadFileBytes(Home + "/DATA/NODES.SL2"), nodes);
  EXPECT_FALSE(PathExists(Home + "/DATA/NEW.SL2"));
  // A directory the layout does not name is not its business.
  EXPECT_EQ(Init({Home, "--dir", "OTHER", "--force"}).ExitCode, 0);
  EXPECT_EQ(ReadFileBytes(Home + "/DATA/SL200.SL2"), held);

  forced = Init({Home, "--dir", "SL200", "--force", "--wipe"});
  EXPECT_EQ(forced.ExitCode, 0) << forced.Output;
  // Back to 268 bytes: the header alone, with the entry gone.
  EXPECT_EQ(ReadFileBytes(Home + "/DATA/SL200.SL2").size(), 268u);
}

// --dir NAME=FOLDER:TITLE: the title of FILEDIR.SL2's record and of the
// directory header; the first colon that is not a drive's starts it.
TEST_F(ToolInitTest, DirectoryTitles) {
  // The cases cover an empty folder part (ANSI falls back to FILES\ANSI\), a second colon that
  // stays in the title (UTILS), a drive colon that must not start the title (FAR), no folder or
  // title at all (PLAIN), and an empty title that falls back to the name (EMPTY).
  ChildRun run = Init({Home, "--drive", "X=" + (T / "x"), "--dir", "ANSI=:ANSI and ASCII art",
                       "--dir", "UTILS=files/utils:Utilities: disk, text", "--dir",
                       "FAR=X:\\FAR:Far away", "--dir", "PLAIN", "--dir", "EMPTY=:"});
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  BbsStateGuard state;
  FakeEnvironment env({{"QUILLON_DRIVE_Q", Home}, {"QUILLON_DRIVE_X", T / "x"}});
  SetConfigSystemDataPath(state.Config.ConfigRecord, "Q:\\DATA\\");
  Subboards Subs;
  LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(state.Config.ConfigRecord),
                   state.Shared);
  // Listed in name order, not in the order of the options, because the loop below compares by
  // index with the loaded list.
  const struct {
    const char* Name;
    const char* Title;
    const char* FilePath;
  } want[] = {
      {"ANSI", "ANSI and ASCII art", "FILES\\ANSI\\"},
      {"EMPTY", "EMPTY", "FILES\\EMPTY\\"},
      {"FAR", "Far away", "X:\\FAR\\"},
      {"PLAIN", "PLAIN", "FILES\\PLAIN\\"},
      {"UTILS", "Utilities: disk, text", "files\\utils\\"},
  };
  ASSERT_EQ(Subs.SubboardCount, 5);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(want[i].Name);
    EXPECT_EQ(Subs.SubboardList[i].Name, want[i].Name);
    EXPECT_EQ(Subs.SubboardList[i].Title, want[i].Title);
    EXPECT_EQ(Subs.SubboardList[i].RawFilePath, want[i].FilePath);
    const std::string file = ReadFileBytes(Home + "/DATA/" + want[i].Name + ".SL2");
    ASSERT_GE(file.size(), 268u);
    EXPECT_EQ(
        GetPString(reinterpret_cast<const uint8_t*>(file.data()), 12 + kDirTitleAt, kDirTitleMax),
        want[i].Title);
  }
}

// A BBS file's own place holding a link (or something else than a file) is
// refused before anything is written, forced or not, so the link's target
// keeps its bytes; a folder on the way may be a link.
TEST_F(ToolInitTest, WritesNoFileThroughALink) {
  const std::string victim = T / "victim";
  const struct {
    const char* What;
    const char* File;  // in the home
    bool Dangling;
    bool Force;
  } cases[] = {
      {"CONFIG.SL2 linked, forced", "CONFIG.SL2", false, true},
      {"NODES.SL2 linked, forced", "DATA/NODES.SL2", false, true},
      {"a directory file linked, forced", "DATA/SL200.SL2", false, true},
      {"CONFIG.SL2 a dangling link", "CONFIG.SL2", true, false},
      {"NODES.SL2 a dangling link, forced", "DATA/NODES.SL2", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(Home);
    // Removing the home deletes the link but not its target, so the target has to be removed
    // separately or a dangling case would find the file left by the case before it.
    fs::remove(victim);
    fs::create_directories(Home + "/DATA");
    if (!c.Dangling) WriteFileBytes(victim, "precious\n");
    ASSERT_EQ(symlink(victim.c_str(), (Home + "/" + c.File).c_str()), 0);
    std::vector<std::string> args = {Home, "--dir", "SL200"};
    if (c.Force) args.push_back("--force");
    ChildRun r = Init(args);
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_EQ(r.Output, "quillon-tool init: " + Home + "/" + c.File +
                            " is a symbolic link; init writes no BBS file through it: remove it"
                            " first\n");
    // Opening a dangling link for writing would normally create its target, so for these cases the
    // check is that the target still does not exist.
    if (c.Dangling) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
    } else {
      EXPECT_EQ(ReadFileBytes(victim), "precious\n");
    }
    // DATA was made by the test itself, so the absence of TEXT is what shows that init created
    // nothing.
    EXPECT_FALSE(fs::exists(Home + "/TEXT"));  // refused before the first write
  }

  // DATA kept on another disk through a link is laid out as any folder.
  fs::remove_all(Home);
  fs::create_directories(Home);
  fs::create_directories(T / "disk2/DATA");
  fs::create_directory_symlink(T / "disk2/DATA", Home + "/DATA");
  ChildRun r = Init({Home, "--dir", "SL200"});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  // Looks in the link's target, which shows the files went through the linked folder and that the
  // link was not replaced.
  EXPECT_TRUE(fs::is_regular_file(T / "disk2/DATA/NODES.SL2"));
}

TEST_F(ToolInitTest, RefusesFoldersTooLongForFilePath) {
  const std::string fits(37, 'F');  // FILEPATH "FFF...\" is 38 characters
  ASSERT_EQ(Init({Home, "--dir", "A=" + fits}).ExitCode, 0);
  const struct {
    // Both cases come out one too long: 37 + "G" + the backslash is 39, and with a drive "X:\"
    // adds 3 to 34 + "G" + the backslash, again 39.
    std::vector<std::string> Args;
  } cases[] = {{{T / "h1", "--dir", "A=" + fits + "G"}},
               {{T / "h2", "--drive", "X", "--dir", "A=" + fits.substr(3) + "G"}}};
  for (const auto& c : cases) {
    ChildRun run = Init(c.Args);
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_EQ(Lines(run.Output), 1) << run.Output;
    EXPECT_NE(run.Output.find("at most 38"), std::string::npos) << run.Output;
    EXPECT_FALSE(PathExists(c.Args[0] + "/CONFIG.SL2"));
  }
  // With the drive, 34 characters and the backslash still fit.
  ASSERT_EQ(Init({T / "h3", "--drive", "X", "--dir", "A=" + fits.substr(3)}).ExitCode, 0);
}

// The README's layout: home C:\BBS, file folders on D:, both drives mapped
// by --drive. The printed lines, pasted into a shell, make a working run.
TEST_F(ToolInitTest, LaysOutAHomeOnOneDriveAndFilesOnAnother) {
  // One path has a space and the other has none, so the printed export line must quote the first
  // and may leave the second bare.
  const std::string c = T / "dos c", d = T / "dosd";
  fs::create_directories(d + "/files");  // an existing folder in another case
  ChildRun made =
      Init({"--home", "C:\\BBS", "--drive", "C=" + c, "--drive", "d:=" + d, "--nodes", "2", "--dir",
            "SL200=D:\\FILES\\SL200", "--dir", "Utils=D:\\Files\\Utils", "--dir", "LOCAL"});
  ASSERT_EQ(made.ExitCode, 0) << made.Output;
  for (const std::string& folder : {c + "/BBS/DATA", c + "/BBS/TEXT", c + "/BBS/FILES/LOCAL",
                                    d + "/files/SL200", d + "/files/Utils"}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
  // D:\FILES and D:\Files must both have landed in the existing lower-case "files", with no second
  // folder made beside it.
  EXPECT_FALSE(fs::exists(d + "/FILES"));
  EXPECT_FALSE(fs::exists(d + "/Files"));
  const std::string config = ReadFileBytes(c + "/BBS/CONFIG.SL2");
  const auto* bytes = reinterpret_cast<const uint8_t*>(config.data());
  EXPECT_EQ(GetPString(bytes, kConfigSystemDataPathAt, kConfigSystemDataPathMax),
            "C:\\BBS\\DATA\\");
  EXPECT_EQ(GetPString(bytes, kConfigTextPathAt, 255), "C:\\BBS\\TEXT\\");
  EXPECT_NE(made.Output.find("  LOCAL    C:\\BBS\\FILES\\LOCAL\\\n"), std::string::npos)
      << made.Output;
  const std::string exports = "  export QUILLON_DRIVE_C='" + c + "' QUILLON_DRIVE_D=" + d + "\n";
  ASSERT_NE(made.Output.find(exports), std::string::npos) << made.Output;
  ASSERT_NE(made.Output.find("  export DIZER='C:\\BBS'\n"), std::string::npos) << made.Output;

  // The lines as printed, through a shell, from elsewhere.
  const size_t from = made.Output.find("  export QUILLON");
  // Takes everything from the first export to the end of the output, so whatever init prints after
  // that point has to be valid shell and end with a newline. The exec makes the doctor command's
  // exit code the shell's own.
  const std::string lines = made.Output.substr(from);
  ChildRun doctor =
      RunProgram({"/bin/sh", "-c", lines + "exec '" + ToolBinary() + "' doctor"}, T.Path,
                 {{"-DIZER", ""}, {"-QUILLON_DRIVE_C", ""}, {"-QUILLON_DRIVE_D", ""}}, 60);
  EXPECT_EQ(doctor.ExitCode, 0) << lines << doctor.Output;

  ChildRun run = RunCaptured([&] {
    BbsStateGuard state;
    // DIZER is given without a trailing backslash, as init prints it, while the home path expected
    // below has one added.
    FakeEnvironment env({{"QUILLON_DRIVE_C", c}, {"QUILLON_DRIVE_D", d}, {"DIZER", "C:\\BBS"}});
    CurrentFolderGuard cwd(T.Path);
    OpenAsTheRunDoes();
  });
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output,
            "config open home 'C:\\BBS\\' nodes 2 multinode\n"
            "directory open C:\\BBS\\DATA\\SL200.SL2 files D:\\FILES\\SL200\\\n"
            "added as 1\n");
}

TEST_F(ToolInitTest, FoldersOfAnyCaseAreOneFolder) {
  // Three spellings of FILES, with both kinds of slash, in one run: the first creates the folder
  // and the others have to find it.
  ChildRun made = Init({Home, "--dir", "A=FILES\\A", "--dir", "B=Files\\B", "--dir", "C=files/C"});
  ASSERT_EQ(made.ExitCode, 0) << made.Output;
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(Home)) top.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before the exact comparison,
  // which also rules out any stray file or folder in the home.
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"CONFIG.SL2", "DATA", "FILES", "TEXT"}));
  for (const char* sub : {"A", "B", "C"})
    EXPECT_TRUE(fs::is_directory(Home + "/FILES/" + sub)) << sub;
}

TEST_F(ToolInitTest, RealLayoutMistakes) {
  // Homes without a drive or without a backslash after it, two homes at once, --home on a drive
  // given no folder, a digit as a drive, an empty drive folder, one drive mapped twice in
  // different case, and a directory folder that is drive-relative or a bare root.
  const std::vector<std::vector<std::string>> usage = {
      {"--home", "BBS"},
      {"--home", "C:BBS"},
      {"--home", "C:\\BBS", Home},
      {"--home", "C:\\BBS", "--drive", "C"},
      {Home, "--drive", "1=/x"},
      {Home, "--drive", "C="},
      {Home, "--drive", "C=/a", "--drive", "c=/b"},
      {Home, "--dir", "A=D:FILES"},
      {Home, "--dir", "A=D:\\"},
  };
  for (const auto& args : usage) {
    ChildRun run = Init(args);
    // The message prints the first two arguments, so every list above needs at least two.
    EXPECT_EQ(run.ExitCode, 2) << args[0] << " " << args[1] << "\n" << run.Output;
    EXPECT_EQ(Lines(run.Output), 1) << run.Output;
  }
  // A drive nobody mapped: said so, and nothing written.
  ChildRun unmapped = RunProgram({ToolBinary(), "init", Home, "--dir", "A=Q:\\FILES\\A"}, "",
                                 {{"-QUILLON_DRIVE_Q", ""}});
  // The arguments are well formed and only the environment lacks the mapping, hence 1 here and not
  // the 2 of the cases above.
  EXPECT_EQ(unmapped.ExitCode, 1) << unmapped.Output;
  EXPECT_NE(unmapped.Output.find("drive Q: not mapped: set QUILLON_DRIVE_Q"), std::string::npos)
      << unmapped.Output;
  EXPECT_FALSE(PathExists(Home + "/CONFIG.SL2"));
}

}  // namespace
