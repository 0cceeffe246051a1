// quillon-tool doctor on a BBS laid out as the README describes (home
// C:\BBS, file folders on D:), with each setup mistake made once: the
// finding it names, in text and JSON, and the exit code. Then the lock
// holders it names, and emulators among them.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/filedir_record.h"
#include "testing/bbs_fixture.h"
#include "testing/lock_holder.h"
#include "testing/process_runner.h"
#include "testing/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

class DoctorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FixtureHome home;
    home.Config.NodeCount = 2;
    home.Config.SystemDataPath = "C:\\BBS\\DATA\\";
    home.Config.TextPath = "C:\\BBS\\TEXT\\";
    home.HomeFolder = "C:\\BBS\\";
    home.Directories.push_back({"SL200", "D:\\FILES\\SL200\\", {}, ""});
    home.Directories.push_back({"UTILS", "D:\\FILES\\UTILS\\", {}, ""});
    LayOutBbsHome(C, home);
    fs::create_directories(C + "/BBS/TEXT");
    // Stored in other letter cases: matched as the run matches them.
    fs::create_directories(D + "/files/SL200");
    fs::create_directories(D + "/files/Utils");
    fs::create_directories(T / "work");
  }
  // The environment of a good setup, with `changes` applied ("-NAME" unsets).
  Env Good(const Env& changes = {}) const {
    Env env = {{"QUILLON_DRIVE_C", C}, {"QUILLON_DRIVE_D", D}, {"DIZER", "C:\\BBS"}};
    for (const char* other :
         {"QUILLON_DRIVE_E", "QUILLON_DRIVE_R", "QUILLON_DRIVE_X", "QUILLON_DRIVE_Z"}) {
      env[std::string("-") + other] = "";
    }
    for (const auto& [k, v] : changes) {
      if (k[0] == '-') env.erase(k.substr(1));
      env[k] = v;
    }
    return env;
  }
  ChildRun Doctor(const Env& env, std::vector<std::string> args = {}) const {
    args.insert(args.begin(), {ToolBinary(), "doctor"});
    return RunProgram(args, T / "work", env, 60);
  }
  TempDir T;
  std::string C = T / "c";
  std::string D = T / "d";
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Opens `file` as fd 3 of `program` (argv as given) and waits until the
// program runs under its own name; the caller ends it.
pid_t SpawnOpener(const std::string& program, std::vector<std::string> args,
                  const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 3, file.c_str(), O_RDWR, 0);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  const std::string name = fs::path(program).filename().string().substr(0, 15) + "\n";
  for (int i = 0; i < 200 && ReadFileBytes("/proc/" + std::to_string(pid) + "/comm") != name; ++i)
    usleep(10000);
  return pid;
}

void EndProcess(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// A list waiting in a folder that is UTF-8 with characters beyond ASCII is
// read as CP437 by quillon: a warning, unless QUILLON_LIST_CHARSET says UTF-8.
// A CP437 list is no UTF-8 and gets none.
TEST_F(DoctorTest, WarnsOfAUtf8ListReadAsCp437) {
  WriteFileBytes(D + "/files/SL200/FILES.BBS",
                 "CAFE.ZIP/f\xc3\xbcr Gr\xc3\xb6\xc3\x9f"
                 "e\r\n");
  WriteFileBytes(D + "/files/Utils/FILES.BBS", "CAFE.ZIP/caf\x82 in CP437\r\n");
  ChildRun run = Doctor(Good());
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(Has(run.Output,
                  "the list D:\\FILES\\SL200\\FILES.BBS of SL200 is UTF-8 with "
                  "characters beyond ASCII"))
      << run.Output;
  EXPECT_EQ(Count(run.Output, "is UTF-8 with characters beyond ASCII"), 1u) << run.Output;
  run = Doctor(Good({{"QUILLON_LIST_CHARSET", "utf-8"}}));
  EXPECT_FALSE(Has(run.Output, "is UTF-8 with characters beyond ASCII")) << run.Output;
}

TEST_F(DoctorTest, AGoodSetupCouldRun) {
  ChildRun run = Doctor(Good());
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(Has(run.Output, "verdict: a run could work")) << run.Output;
  EXPECT_TRUE(Has(run.Output, "version 200, NodeCount 2, NodeNumber 1, WaitMethod 3"))
      << run.Output;
  EXPECT_TRUE(Has(run.Output, "C:  QUILLON_DRIVE_C=" + C)) << run.Output;
  EXPECT_TRUE(Has(run.Output, "D:  QUILLON_DRIVE_D=" + D)) << run.Output;
  // Every place resolved to its Linux path, the letter case as stored.
  for (const std::string& path :
       {C + "/BBS/CONFIG.SL2", C + "/BBS/DATA/NODES.SL2", C + "/BBS/DATA/FILEDIR.SL2",
        C + "/BBS/DATA/SL200.SL2", D + "/files/SL200", D + "/files/Utils",
        C + "/BBS/TEXT/NewFiles.Txt: missing"}) {
    EXPECT_TRUE(Has(run.Output, path)) << path << "\n" << run.Output;
  }
  EXPECT_TRUE(Has(run.Output, "OFD locks")) << run.Output;
  // FILEDIR.SL2 and the directory header name the same FilePath: one use.
  EXPECT_TRUE(Has(
      run.Output,
      "      used by FilePath of SL200 D:\\FILES\\SL200\\ (FILEDIR.SL2 and its directory header)\n"
      "              FilePath of UTILS D:\\FILES\\UTILS\\ (FILEDIR.SL2 and its directory "
      "header)\n"))
      << run.Output;
  EXPECT_EQ(Count(run.Output, "FilePath of SL200 D:\\FILES\\SL200\\"), 1u) << run.Output;

  ChildRun json = Doctor(Good(), {"--json"});
  EXPECT_EQ(json.ExitCode, 0);
  EXPECT_EQ(json.Output.rfind("{\"ok\": true,", 0), 0u) << json.Output;
  EXPECT_TRUE(Has(json.Output, "\"node_count\": 2")) << json.Output;
  EXPECT_TRUE(Has(json.Output, "{\"drive\": \"D:\", \"mapped\": true")) << json.Output;
  EXPECT_FALSE(Has(json.Output, "\"severity\": \"error\"")) << json.Output;

  // HOME given: a Linux folder is the current folder of the run; a DOS
  // path stands for DIZER.
  ChildRun dos = Doctor(Good({{"-DIZER", ""}}), {"C:\\BBS"});
  EXPECT_EQ(dos.ExitCode, 0) << dos.Output;
}

// A drive's uses: the same path named by FILEDIR.SL2 and by the directory
// header (in another letter case) is one use saying where it is named; a
// header that names another folder than FILEDIR.SL2 gives two.
TEST_F(DoctorTest, ListsEachDriveUseOnce) {
  auto setHeaderFilePath = [](const std::string& file, const std::string& path) {
    std::string bytes = ReadFileBytes(file);
    const size_t at = kDirectoryHeaderPosition + kDirFilePathAt;
    ASSERT_EQ(static_cast<size_t>(static_cast<unsigned char>(bytes[at])), path.size());
    bytes.replace(at + 1, path.size(), path);
    WriteFileBytes(file, bytes);
  };
  setHeaderFilePath(C + "/BBS/DATA/SL200.SL2", "d:\\files\\sl200\\");
  setHeaderFilePath(C + "/BBS/DATA/UTILS.SL2", "D:\\FILES\\OTHER\\");
  fs::create_directories(D + "/files/OTHER");
  ChildRun run = Doctor(Good());
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(Has(
      run.Output,
      "      used by FilePath of SL200 D:\\FILES\\SL200\\ (FILEDIR.SL2 and its directory header)\n"
      "              FilePath of UTILS D:\\FILES\\UTILS\\ (FILEDIR.SL2)\n"
      "              FilePath of UTILS D:\\FILES\\OTHER\\ (its directory header)\n"))
      << run.Output;
  EXPECT_FALSE(Has(run.Output, "FilePath of SL200 d:\\")) << run.Output;

  ChildRun json = Doctor(Good(), {"--json"});
  EXPECT_TRUE(
      Has(json.Output,
          "\"used_by\": [\"FilePath of SL200 D:\\\\FILES\\\\SL200\\\\ (FILEDIR.SL2 and its "
          "directory header)\", \"FilePath of UTILS D:\\\\FILES\\\\UTILS\\\\ (FILEDIR.SL2)\", "
          "\"FilePath of UTILS D:\\\\FILES\\\\OTHER\\\\ (its directory header)\"]"))
      << json.Output;

  // A drive not mapped names its uses the same way.
  ChildRun unmapped = Doctor(Good({{"-QUILLON_DRIVE_D", ""}}));
  EXPECT_TRUE(
      Has(unmapped.Output,
          "error: drive D: not mapped: set QUILLON_DRIVE_D to the folder the nodes see as D: "
          "(used by FilePath of SL200 D:\\FILES\\SL200\\ (FILEDIR.SL2 and its directory "
          "header), FilePath of UTILS"))
      << unmapped.Output;
}

// Each mistake of a new sysop, and the finding that names it.
TEST_F(DoctorTest, NamesEachSetupMistake) {
  const struct {
    const char* What;
    Env Changes;
    const char* Code;
    std::string Says;
  } cases[] = {
      {"DIZER unset", {{"-DIZER", ""}}, "dizer-unset", "DIZER is not set"},
      {"a typo in DIZER",
       {{"DIZER", "C:\\BSS"}},
       "dizer-folder-missing",
       "folder " + C + "/BSS does not exist"},
      {"DIZER without CONFIG.SL2",
       {{"DIZER", "C:\\BBS\\DATA"}},
       "config-missing",
       "holds no CONFIG.SL2"},
      {"DIZER as a Linux path", {{"DIZER", C + "/BBS"}}, "dizer-linux-path", "DIZER='C:\\BBS'"},
      {"DIZER on an unmapped drive",
       {{"DIZER", "E:\\BBS"}},
       "drive-not-mapped",
       "drive E: not mapped: set QUILLON_DRIVE_E"},
      {"drive D not mapped",
       {{"-QUILLON_DRIVE_D", ""}},
       "drive-not-mapped",
       "drive D: not mapped: set QUILLON_DRIVE_D"},
      {"drive D's folder missing",
       {{"QUILLON_DRIVE_D", T / "nod"}},
       "drive-root-missing",
       "QUILLON_DRIVE_D=" + T / "nod"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ChildRun run = Doctor(Good(c.Changes));
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_TRUE(Has(run.Output, "error: ")) << run.Output;
    EXPECT_TRUE(Has(run.Output, c.Says)) << run.Output;
    EXPECT_TRUE(Has(run.Output, "verdict: a run would stop")) << run.Output;
    ChildRun json = Doctor(Good(c.Changes), {"--json"});
    EXPECT_EQ(json.ExitCode, 1);
    EXPECT_EQ(json.Output.rfind("{\"ok\": false,", 0), 0u) << json.Output;
    EXPECT_TRUE(
        Has(json.Output, std::string("{\"severity\": \"error\", \"code\": \"") + c.Code + "\""))
        << json.Output;
  }
  // The Linux path in DIZER works while drive C is the host root: a warning.
  ChildRun linux =
      Doctor(Good({{"-QUILLON_DRIVE_C", ""}, {"DIZER", C + "/BBS"}, {"QUILLON_DRIVE_C", "/"}}));
  EXPECT_TRUE(Has(linux.Output, "warning: DIZER=" + C + "/BBS is a Linux path")) << linux.Output;
}

// The run takes the current folder's CONFIG.SL2 before DIZER's: one that is
// not DIZER's home's is a warning (a hook's current folder may receive
// files); the home's own, reached either way, only a note.
TEST_F(DoctorTest, WarnsOfACurrentFolderConfigThatIsNotDizers) {
  const std::string config = ReadFileBytes(C + "/BBS/CONFIG.SL2");
  WriteFileBytes(T / "work/CONFIG.SL2", config);
  fs::create_directories(T / "linked");
  fs::create_symlink(C + "/BBS/CONFIG.SL2", T / "linked/CONFIG.SL2");
  const struct {
    const char* What;
    std::string Cwd;
    Env Changes;
    bool Warns, Notes;
  } cases[] = {
      {"a copy in the current folder", T / "work", {}, true, false},
      {"the home itself", C + "/BBS", {}, false, true},
      {"a link to the home's", T / "linked", {}, false, true},
      {"DIZER naming no home", T / "work", {{"DIZER", "C:\\NONE"}}, true, false},
      {"DIZER unset", T / "work", {{"-DIZER", ""}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ChildRun run = RunProgram({ToolBinary(), "doctor"}, c.Cwd, Good(c.Changes), 60);
    EXPECT_EQ(Has(run.Output, "warning: the current folder " + c.Cwd +
                                  " holds a CONFIG.SL2 that is not the one of DIZER="),
              c.Warns)
        << run.Output;
    EXPECT_EQ(Has(run.Output, "note: CONFIG.SL2 of the current folder"), c.Notes) << run.Output;
    ChildRun json = RunProgram({ToolBinary(), "doctor", "--json"}, c.Cwd, Good(c.Changes), 60);
    EXPECT_EQ(Has(json.Output, "\"code\": \"config-not-dizer-home\""), c.Warns) << json.Output;
  }
}

// Whatever bytes DIZER holds, --json is UTF-8 (checked by iconv): a byte
// that is no UTF-8 becomes the code point of its value, UTF-8 stays as is.
TEST_F(DoctorTest, JsonIsUtf8WhateverTheBytes) {
  auto validUtf8 = [](std::string text) {
    iconv_t cd = iconv_open("UTF-8", "UTF-8");
    std::string out(text.size() * 4 + 16, '\0');
    char* in = text.data();
    char* to = out.data();
    size_t inLeft = text.size(), outLeft = out.size();
    const bool ok =
        iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(cd);
    return ok;
  };
  const struct {
    const char* What;
    std::string Dizer;
    std::string InJson;
  } cases[] = {
      {"a CP437 byte", "C:\\BBS\xff", "\"dizer\": \"C:\\\\BBS\\u00ff\""},
      {"a sequence cut short", "C:\\B\xc3", "\"dizer\": \"C:\\\\B\\u00c3\""},
      {"an overlong slash", "C:\\\xc0\xaf", "\"dizer\": \"C:\\\\\\u00c0\\u00af\""},
      {"a surrogate", "C:\\\xed\xa0\x80", "\"dizer\": \"C:\\\\\\u00ed\\u00a0\\u0080\""},
      {"UTF-8", "C:\\B\xc3\xa9", "\"dizer\": \"C:\\\\B\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ChildRun json = Doctor(Good({{"DIZER", c.Dizer}}), {"--json"});
    EXPECT_TRUE(validUtf8(json.Output)) << json.Output;
    EXPECT_TRUE(Has(json.Output, c.InJson)) << json.Output;
  }
}

TEST_F(DoctorTest, NamesMissingFilesAndFolders) {
  fs::remove(C + "/BBS/DATA/NODES.SL2");
  fs::remove_all(D + "/files/Utils");
  ChildRun run = Doctor(Good(), {"--json"});
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_TRUE(
      Has(run.Output,
          "\"code\": \"missing\", \"message\": \"NODES.SL2 C:\\\\BBS\\\\DATA\\\\NODES.SL2 is " + C +
              "/BBS/DATA/NODES.SL2, which does not exist"))
      << run.Output;
  EXPECT_TRUE(Has(
      run.Output,
      "\"code\": \"folder-missing\", \"message\": \"FilePath of UTILS D:\\\\FILES\\\\UTILS\\\\"))
      << run.Output;
  // A short NODES.SL2 is grown by the run: a note, not an error.
  WriteFileBytes(C + "/BBS/DATA/NODES.SL2", std::string(128, '\0'));
  fs::create_directories(D + "/files/UTILS");
  ChildRun grown = Doctor(Good());
  EXPECT_EQ(grown.ExitCode, 0) << grown.Output;
  EXPECT_TRUE(Has(grown.Output, "note: NODES.SL2 holds 1 records")) << grown.Output;
}

// What this user may do: checked as the user. Root may write anything, so
// as root the check runs as "nobody", every file 644 and folder 755 owned
// by root, as a sysop finds a home copied in as root. A file that can be
// read but not written is read on: every file and folder is named in one
// pass, not one stage at a time.
TEST_F(DoctorTest, NamesFilesThisUserCannotWrite) {
  const bool root = geteuid() == 0;
  if (root) {
    // The folders above only gain the others' search bit they lack: /tmp
    // keeps its sticky, world-writable mode (apt and every other user need it).
    chmod(T.Path.c_str(), 0755);
    for (std::string p = fs::path(T.Path).parent_path().string(); p != "/" && !p.empty();
         p = fs::path(p).parent_path().string()) {
      struct stat st;
      if (stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0)
        chmod(p.c_str(), (st.st_mode & 07777) | S_IXOTH);
    }
    for (auto& e : fs::recursive_directory_iterator(T.Path)) {
      chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    }
  } else {
    for (auto& e : fs::recursive_directory_iterator(C)) {
      if (e.is_regular_file()) chmod(e.path().c_str(), 0444);
    }
    chmod((C + "/BBS/TEXT").c_str(), 0555);
  }
  const std::string tool = ToolBinary();
  const Env env = Good();
  ChildRun run = RunInChild([&] {
    for (const auto& [k, v] : env) {
      if (k[0] == '-') {
        unsetenv(k.c_str() + 1);
      } else {
        setenv(k.c_str(), v.c_str(), 1);
      }
    }
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    if (chdir("/") != 0) _exit(98);
    execl(tool.c_str(), tool.c_str(), "doctor", "--json", static_cast<char*>(nullptr));
    _exit(97);
  });
  ASSERT_NE(run.ExitCode, 99) << "cannot become nobody";
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_TRUE(
      Has(run.Output,
          "\"code\": \"not-writable\", \"message\": \"CONFIG.SL2 C:\\\\BBS\\\\CONFIG.SL2 (" + C +
              "/BBS/CONFIG.SL2) is not writable for user "))
      << run.Output;
  EXPECT_TRUE(Has(run.Output, "the run opens it for reading and writing")) << run.Output;
  // The run fails on the first NODES.SL2 (read-only, the second missing):
  // that one is the run's, the second not used.
  EXPECT_TRUE(
      Has(run.Output,
          "{\"role\": \"NODES.SL2\", \"dos\": \"C:\\\\BBS\\\\DATA\\\\NODES.SL2\", \"linux\": \"" +
              C + "/BBS/DATA/NODES.SL2\", \"problem\": null, \"folder\": false, \"used\": true"))
      << run.Output;
  EXPECT_TRUE(Has(run.Output,
                  "{\"role\": \"NODES.SL2 (second place)\", \"dos\": \"C:\\\\BBS\\\\NODES.SL2\", "
                  "\"linux\": \"" +
                      C +
                      "/BBS/NODES.SL2\", \"problem\": null, \"folder\": false, \"used\": false"))
      << run.Output;
  for (const std::string& file :
       {"NODES.SL2 C:\\\\BBS\\\\DATA\\\\NODES.SL2 (" + C + "/BBS/DATA/NODES.SL2)",
        "FILEDIR.SL2 C:\\\\BBS\\\\DATA\\\\FILEDIR.SL2 (" + C + "/BBS/DATA/FILEDIR.SL2)",
        "directory SL200 C:\\\\BBS\\\\DATA\\\\SL200.SL2 (" + C + "/BBS/DATA/SL200.SL2)",
        "directory UTILS C:\\\\BBS\\\\DATA\\\\UTILS.SL2 (" + C + "/BBS/DATA/UTILS.SL2)"}) {
    EXPECT_TRUE(Has(run.Output, "\"code\": \"not-writable\", \"message\": \"" + file +
                                    " is not writable for user "))
        << file << "\n"
        << run.Output;
  }
  EXPECT_TRUE(Has(
      run.Output,
      "\"code\": \"not-writable\", \"message\": \"NewFiles.Txt does not exist yet and its folder " +
          C + "/BBS/TEXT is not writable for user "))
      << run.Output;
  // The directory headers were read: their file folders are checked too.
  EXPECT_TRUE(
      Has(run.Output, "{\"role\": \"FilePath of SL200\", \"dos\": \"D:\\\\FILES\\\\SL200\\\\\""))
      << run.Output;
  EXPECT_TRUE(
      Has(run.Output, "{\"role\": \"FilePath of UTILS\", \"dos\": \"D:\\\\FILES\\\\UTILS\\\\\""))
      << run.Output;
  if (!root) chmod((C + "/BBS/TEXT").c_str(), 0755);
}

// FILEDIR.SL2 is read as the run reads it: each damage named, the
// directories met before a damaged link still checked.
TEST_F(DoctorTest, NamesDamageInFileDir) {
  const std::string path = C + "/BBS/DATA/FILEDIR.SL2";
  const std::string sound = ReadFileBytes(path);
  // SL200 is record 1 (the root), UTILS record 2 (SL200.Right).
  auto put = [](int at, int32_t value, int bytes) {
    return [=](std::string& f) {
      for (int i = 0; i < bytes; ++i) f[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
  };
  const struct {
    const char* What;
    std::function<void(std::string&)> Damage;
    std::string Says;  // after "FILEDIR.SL2 (path) "
    const char* Code;
    bool Sl200, Utils;  // checked
  } cases[] = {
      {"UTILS.Right back to the root", put(24 + 160 + 5, 1, 4),
       "is damaged: record 1 is reached twice (a cycle); the run ends with a READ error",
       "filedir-damaged", true, true},
      {"SL200.Right outside the file", put(24 + 5, 9, 4),
       "is damaged: a link names record 9, outside the file; the run ends with a READ error",
       "filedir-damaged", true, false},
      {"a root below 1", put(12, -1, 4),
       "is damaged: a link names record -1, outside the file; the run ends with a READ error",
       "filedir-damaged", false, false},
      {"cut inside the IndexHeader", [](std::string& f) { f.resize(20); },
       "is too short for its headers (20 bytes)", "filedir-layout", false, false},
      {"RecordSize 400", put(2, 400, 2),
       "describes no usable record layout (RecordSize 400, FirstRecordOffset 24): the run finds no "
       "directory",
       "filedir-layout", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::string bytes = sound;
    c.Damage(bytes);
    WriteFileBytes(path, bytes);
    ChildRun run = Doctor(Good());
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_EQ(Count(run.Output, "\n  error: FILEDIR.SL2 (" + path + ") " + c.Says + "\n"), 1u)
        << run.Output;
    EXPECT_EQ(Has(run.Output, "  directory SL200  "), c.Sl200) << run.Output;
    EXPECT_EQ(Has(run.Output, "  directory UTILS  "), c.Utils) << run.Output;
    ChildRun json = Doctor(Good(), {"--json"});
    EXPECT_TRUE(
        Has(json.Output, std::string("{\"severity\": \"error\", \"code\": \"") + c.Code + "\""))
        << json.Output;
  }
  // An empty tree is only a warning.
  std::string empty = sound;
  put(12, 0, 4)(empty);
  WriteFileBytes(path, empty);
  ChildRun run = Doctor(Good());
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(Has(run.Output, "\n  warning: FILEDIR.SL2 lists no file directory\n")) << run.Output;
}

// A home laid out with relative folders but found through DIZER from
// elsewhere: its folders are taken relative to the current folder.
TEST_F(DoctorTest, WarnsOfRelativeFoldersReachedThroughDizer) {
  ASSERT_EQ(RunProgram({ToolBinary(), "init", T / "rel", "--dir", "SL200"}).ExitCode, 0);
  ChildRun run = Doctor(Good({{"QUILLON_DRIVE_R", T / "rel"}, {"DIZER", "R:\\"}}));
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_TRUE(
      Has(run.Output,
          "warning: SystemDataPath DATA\\ has no drive letter: the run takes it relative to "
          "the current folder " +
              T / "work"))
      << run.Output;
  EXPECT_TRUE(Has(run.Output, "error: NODES.SL2 DATA\\NODES.SL2 leads nowhere")) << run.Output;
  // HOME given as that Linux folder: the run's current folder, where its
  // FILEDIR.SL2 is read and its directories are found.
  ChildRun home = Doctor(Good({{"-DIZER", ""}}), {T / "rel"});
  EXPECT_EQ(home.ExitCode, 0) << home.Output;
  EXPECT_TRUE(Has(home.Output, "\n  directory SL200  DATA\\SL200.SL2\n")) << home.Output;
}

// A node holding the directory's lock the classic way, another the OFD
// way on NODES.SL2: both named with PID and program; nothing disturbed.
TEST_F(DoctorTest, NamesLockHoldersWithoutDisturbingThem) {
  const std::string dir = C + "/BBS/DATA/SL200.SL2";
  const std::string nodes = C + "/BBS/DATA/NODES.SL2";
  LockHolder classic, ofd;
  ASSERT_TRUE(classic.Start(dir, LockHolderKind::Classic, 0, 12));
  ASSERT_TRUE(ofd.Start(nodes, LockHolderKind::Platform, 128, 128));
  const std::string dirBefore = ReadFileBytes(dir);

  ChildRun run = Doctor(Good());
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  const std::string pid1 = std::to_string(classic.Pid), pid2 = std::to_string(ofd.Pid);
  EXPECT_TRUE(Has(run.Output, "open by PID " + pid1 + " (")) << run.Output;
  EXPECT_TRUE(Has(run.Output, "POSIX WRITE lock on bytes 0-11 held by PID " + pid1 + " ("))
      << run.Output;
  EXPECT_TRUE(Has(run.Output, "WRITE lock on bytes 128-255 held by PID " + pid2 + " ("))
      << run.Output;
  EXPECT_TRUE(Has(run.Output,
                  "note: NODES.SL2 C:\\BBS\\DATA\\NODES.SL2: OFDLCK WRITE lock on bytes 128-255"))
      << run.Output;

  ChildRun json = Doctor(Good(), {"--json"});
  EXPECT_TRUE(Has(json.Output,
                  "{\"kind\": \"POSIX\", \"type\": \"write\", \"start\": 0, \"end\": 11, "
                  "\"waiting\": false, \"pid\": " +
                      pid1))
      << json.Output;
  // The locks still hold: another process is refused.
  EXPECT_EQ(LockCodeInOtherProcess(dir, LockHolderKind::Classic, 0, 12), 33);
  EXPECT_EQ(LockCodeInOtherProcess(nodes, LockHolderKind::Platform, 128, 128), 33);
  EXPECT_EQ(ReadFileBytes(dir), dirBefore);
  ofd.Stop();
  classic.Stop();
}

// A lock of another process on bytes 0-11 of a file the run locks (with
// more than one node: FILEDIR.SL2 and the directory files) makes a run now
// wait out its 46 attempts and skip that file: a warning naming the holder.
// Other ranges and files the run never locks are only notes; either way the
// setup is sound, so the exit stays 0.
TEST_F(DoctorTest, WarnsOfALockARunWouldMeet) {
  const struct {
    const char* What;
    const char* File;
    LockHolderKind Kind;
    int64_t Position, Length;
    std::string Says;  // '@' stands for the holder's PID
  } cases[] = {
      {"a node updating SL200", "DATA/SL200.SL2", LockHolderKind::Classic, 0, 12,
       "warning: SL200: C:\\BBS\\DATA\\SL200.SL2 is locked by PID @ (tools_test): a run tries 46 "
       "times "
       "without waiting (WaitMethod 3), then adds nothing to SL200\n"},
      {"a range ending in the header", "DATA/UTILS.SL2", LockHolderKind::Classic, 11, 1,
       "warning: UTILS: C:\\BBS\\DATA\\UTILS.SL2 is locked by PID @ ("},
      {"another importer on FILEDIR.SL2", "DATA/FILEDIR.SL2", LockHolderKind::Platform, 0, 12,
       "warning: FILEDIR.SL2: C:\\BBS\\DATA\\FILEDIR.SL2 is locked by PID @ (tools_test): a run "
       "tries 46 "
       "times without waiting (WaitMethod 3), then finds no file directory (\"could not open "
       "NAME\")\n"},
      {"a record lock after the header", "DATA/SL200.SL2", LockHolderKind::Classic, 12, 256,
       "note: directory SL200 C:\\BBS\\DATA\\SL200.SL2: POSIX WRITE lock on bytes 12-267 held by "
       "PID @ ("},
      {"NODES.SL2, which the run never locks", "DATA/NODES.SL2", LockHolderKind::Platform, 0, 12,
       "note: NODES.SL2 C:\\BBS\\DATA\\NODES.SL2: OFDLCK WRITE lock on bytes 0-11 held by PID @ ("},
      {"CONFIG.SL2, which the run never locks", "CONFIG.SL2", LockHolderKind::Classic, 0, 12,
       "note: CONFIG.SL2 C:\\BBS\\CONFIG.SL2: POSIX WRITE lock on bytes 0-11 held by PID @ ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    LockHolder holder;
    ASSERT_TRUE(holder.Start(C + "/BBS/" + c.File, c.Kind, c.Position, c.Length));
    std::string says = c.Says;
    says.replace(says.find('@'), 1, std::to_string(holder.Pid));
    const bool warns = says.rfind("warning", 0) == 0;
    ChildRun run = Doctor(Good());
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(Has(run.Output, says)) << run.Output;
    EXPECT_EQ(Count(run.Output, "is locked by"), warns ? 1u : 0u) << run.Output;
    // The lock is named once: as the warning, or as the note.
    size_t lockNotes = 0;
    for (size_t at = run.Output.find("\n  note: "); at != std::string::npos;
         at = run.Output.find("\n  note: ", at + 1)) {
      const std::string line = run.Output.substr(at + 1, run.Output.find('\n', at + 1) - at - 1);
      lockNotes += Has(line, " lock on bytes ") ? 1 : 0;
    }
    EXPECT_EQ(lockNotes, warns ? 0u : 1u) << run.Output;
    ChildRun json = Doctor(Good(), {"--json"});
    EXPECT_EQ(json.ExitCode, 0);
    EXPECT_EQ(Has(json.Output, "{\"severity\": \"warning\", \"code\": \"locked-now\""), warns)
        << json.Output;
    holder.Stop();
  }

  // One node: the run takes no locks, so a lock held now is only a note.
  std::string config = ReadFileBytes(C + "/BBS/CONFIG.SL2");
  config[kConfigNodeCountAt] = 1;
  config[kConfigNodeCountAt + 1] = 0;
  WriteFileBytes(C + "/BBS/CONFIG.SL2", config);
  LockHolder holder;
  ASSERT_TRUE(holder.Start(C + "/BBS/DATA/SL200.SL2", LockHolderKind::Classic, 0, 12));
  ChildRun one = Doctor(Good());
  EXPECT_EQ(one.ExitCode, 0) << one.Output;
  EXPECT_TRUE(Has(one.Output, "NodeCount 1,")) << one.Output;
  EXPECT_TRUE(Has(one.Output,
                  "note: directory SL200 C:\\BBS\\DATA\\SL200.SL2: POSIX WRITE lock on bytes 0-11"))
      << one.Output;
  EXPECT_FALSE(Has(one.Output, "is locked by")) << one.Output;
}

// The wait a run makes for a lock a node keeps, from WaitMethod: 46 waits
// of 9 ticks by a clock (0 to 2), none at all from 3 up.
TEST_F(DoctorTest, StatesTheWaitARunWouldMake) {
  const struct {
    uint8_t Method;
    std::string Says;
    int Seconds;
  } cases[] = {
      {0, "a run waits about 25 s for it (WaitMethod 0)", 25},
      {2, "a run waits about 25 s for it (WaitMethod 2)", 25},
      {3, "a run tries 46 times without waiting (WaitMethod 3)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.Method});
    std::string config = ReadFileBytes(C + "/BBS/CONFIG.SL2");
    config[kConfigWaitMethodAt] = static_cast<char>(c.Method);
    WriteFileBytes(C + "/BBS/CONFIG.SL2", config);
    ChildRun run = Doctor(Good());
    EXPECT_TRUE(Has(run.Output, "  a lock a node keeps: " + c.Says + " (once per run)\n"))
        << run.Output;
    ChildRun json = Doctor(Good(), {"--json"});
    EXPECT_TRUE(Has(json.Output, "\"wait_method\": " + std::to_string(c.Method) +
                                     ", \"lock_wait_seconds\": " + std::to_string(c.Seconds)))
        << json.Output;
  }
}

// What a run meets inside a directory's file: the backup of an unfinished
// rebalance or repair refuses it (an error), damage is an error, leftovers
// a warning naming repair, a chain-like tree a note naming rebalance.
TEST_F(DoctorTest, LooksIntoEveryDirectoryFile) {
  const std::string sl200 = C + "/BBS/DATA/SL200.SL2";
  const std::string sound = ReadFileBytes(sl200);
  FixtureDirectory chain;
  chain.Title = "In name order";
  chain.FilePath = "D:\\FILES\\SL200\\";
  for (int i = 0; i < 200; ++i) {
    FixtureEntry e;
    e.FileName = "F" + std::to_string(1000 + i) + ".ZIP";
    e.Year = 120;
    e.Month = 1;
    e.Day = 1;
    chain.Entries.push_back(e);
  }
  FixtureDirectory spare = chain;
  spare.Entries.resize(3);
  spare.FreeRecords = 1;
  std::string orphan = MakeDirectoryBytes(spare);
  orphan.replace(8, 4, std::string(4, '\0'));  // FreeHead 0: the free record is off the chain
  std::string damaged = sound;
  const std::string outside = {'\x63', 0, 0, 0};  // Root names record 99 of an empty file
  damaged.replace(kDirectoryHeaderPosition + kDirRootAt, 4, outside);
  const struct {
    const char* What;
    std::string Bytes;
    const char* Beside;  // a file left beside the directory file
    int Exit;
    std::string Severity, Code, Says;
  } cases[] = {
      {"an unfinished rewrite's backup", sound, ".BAK", 1, "error", "directory-backup",
       "directory SL200: C:\\\\BBS\\\\DATA\\\\SL200.SL2.BAK (" + sl200 +
           ".BAK) is present: a rebalance or repair of SL200 did not finish, and quillon SL200 "
           "ends with "
           "\\\"could not open SL200\\\"; the directory may be half rewritten. To restore it, stop "
           "every "
           "node, then: quillon-tool repair --restore '" +
           sl200 + "'"},
      {"a copy being made", sound, ".BAK.TMP", 1, "error", "directory-backup",
       "SL200.SL2.BAK.TMP (" + sl200 + ".BAK.TMP) is present"},
      {"damage", damaged, nullptr, 1, "error", "directory-damaged",
       "directory SL200 C:\\\\BBS\\\\DATA\\\\SL200.SL2 (" + sl200 +
           ") is damaged (1 problem, the first: "},
      {"leftovers", orphan, nullptr, 0, "warning", "directory-leftovers",
       "holds 1 leftover of interrupted insertions (no entry is lost): 'quillon-tool repair "
       "C:\\\\BBS\\\\DATA\\\\SL200.SL2' reclaims them"},
      {"names added in order", MakeDirectoryBytes(chain), nullptr, 0, "note", "directory-chain",
       "its name tree is chain-like, a lookup reads 100.5 of 200 entries on average (the least is "
       "6.8): 'quillon-tool rebalance C:\\\\BBS\\\\DATA\\\\SL200.SL2' rebuilds it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    WriteFileBytes(sl200, c.Bytes);
    if (c.Beside != nullptr) WriteFileBytes(sl200 + c.Beside, sound);
    ChildRun json = Doctor(Good(), {"--json"});
    EXPECT_EQ(json.ExitCode, c.Exit) << json.Output;
    EXPECT_TRUE(Has(json.Output, "{\"severity\": \"" + c.Severity + "\", \"code\": \"" + c.Code +
                                     "\", \"message\": \""))
        << json.Output;
    EXPECT_TRUE(Has(json.Output, c.Says)) << json.Output;
    EXPECT_EQ(Count(json.Output, "\"code\": \"directory-"), 1u) << json.Output;
    if (c.Beside != nullptr) {
      // The run agrees: it refuses the directory.
      WriteFileBytes(D + "/files/SL200/FILES.BBS", "X.ZIP/x\r\n");
      std::vector<std::string> argv = {QuillonBinary(), "SL200", "FILES.BBS"};
      ChildRun quillon = RunProgram(argv, T / "work", Good(), 60);
      EXPECT_EQ(quillon.ExitCode, 1) << quillon.Output;
      EXPECT_TRUE(Has(quillon.Output, "could not open SL200\n")) << quillon.Output;
      fs::remove(sl200 + c.Beside);
    }
  }
  WriteFileBytes(sl200, sound);
  EXPECT_EQ(Doctor(Good()).ExitCode, 0);
}

// A holder's command line and program name are the holder's own bytes: in
// the text report a newline or an escape there shows as '?' and cannot
// break a line or drive the terminal; the JSON keeps them, escaped.
TEST_F(DoctorTest, ShowsControlBytesOfAHolderAsQuestionMarks) {
  const std::string program = T /
                              "no\x1b"
                              "de";
  fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
  chmod(program.c_str(), 0755);
  const pid_t pid = SpawnOpener(program, {"node\n1\x07x", "30"}, C + "/BBS/DATA/SL200.SL2");
  ASSERT_GT(pid, 0);
  ChildRun run = Doctor(Good());
  ChildRun json = Doctor(Good(), {"--json"});
  EndProcess(pid);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(
      Has(run.Output, "      open by PID " + std::to_string(pid) + " (no?de) fd 3: node?1?x 30\n"))
      << run.Output;
  for (char c = 1; c < 0x20; ++c) {
    if (c == '\n') continue;
    EXPECT_FALSE(Has(run.Output, std::string(1, c))) << static_cast<int>(c) << "\n" << run.Output;
  }
  EXPECT_FALSE(Has(run.Output, "node\n")) << run.Output;
  EXPECT_TRUE(Has(
      json.Output,
      "\"pid\": " + std::to_string(pid) +
          ", \"fd\": 3, \"program\": \"no\\u001bde\", \"command_line\": \"node\\n1\\u0007x 30\""))
      << json.Output;
}

// A program named like an emulator that takes no host locks has a BBS file
// open: a warning (the run could still work). DOSBox-X only gets a note.
TEST_F(DoctorTest, WarnsOfEmulatorsThatTakeNoHostLocks) {
  const struct {
    const char* Name;
    const char* Says;
  } cases[] = {
      {"dosbox", "warning: PID @ (dosbox) has "},
      {"dosbox-x", "note: PID @ (dosbox-x) is DOSBox-X: with [dos] share=true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string program = T / c.Name;
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    chmod(program.c_str(), 0755);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string file = C + "/BBS/DATA/SL200.SL2";
    posix_spawn_file_actions_addopen(&actions, 3, file.c_str(), O_RDWR, 0);
    pid_t pid = 0;
    std::vector<std::string> args = {program, "30"};
    char* argv[] = {args[0].data(), args[1].data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Until the program has started under its own name.
    for (int i = 0; i < 200 && ReadFileBytes("/proc/" + std::to_string(pid) + "/comm") !=
                                   std::string(c.Name) + "\n";
         ++i) {
      usleep(10000);
    }
    ChildRun run = Doctor(Good());
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string says = c.Says;
    says.replace(says.find('@'), 1, std::to_string(pid));
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(Has(run.Output, says)) << run.Output;
  }
}

TEST_F(DoctorTest, UsageErrors) {
  EXPECT_EQ(Doctor(Good(), {"--bogus"}).ExitCode, 2);
  EXPECT_EQ(Doctor(Good(), {"a", "b"}).ExitCode, 2);
  EXPECT_EQ(Doctor(Good(), {T / "none"}).ExitCode, 2);
  ChildRun help = Doctor(Good(), {"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_TRUE(Has(help.Output, "usage: quillon-tool doctor [HOME] [--json]"));
}

}  // namespace

namespace {

bool HaveTestparm() {
  for (const char* dir : {"/usr/bin", "/usr/sbin"}) {
    if (access((std::string(dir) + "/testparm").c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A Samba configuration the test writes: a share over the home's drive C
// with Samba's defaults (oplocks and leases granted on the BBS files), or
// with the settings that let nodes and Quillon see each other.
TEST_F(DoctorTest, SambaSharesHoldingTheBbsFiles) {
  if (!HaveTestparm())
    GTEST_SKIP() << "skipped: testparm not installed (Debian package samba-common-bin)";
  WriteFileBytes(T / "defaults.conf",
                 "[global]\n  server role = standalone server\n[bbs]\n  path = " + C + "\n");
  ChildRun run = Doctor(Good(), {"--smb-conf", T / "defaults.conf"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(Has(run.Output, "\nsamba shares\n  Samba share [bbs] (path " + C + ") holds "))
      << run.Output;
  EXPECT_TRUE(Has(run.Output, "  warning: Samba share [bbs] (path " + C + "): ")) << run.Output;
  ChildRun json = Doctor(Good(), {"--json", "--smb-conf", T / "defaults.conf"});
  EXPECT_EQ(json.ExitCode, 0) << json.Output;
  EXPECT_TRUE(
      Has(json.Output,
          "\"samba\": {\"checked\": true, \"error\": null, \"shares\": [\n  {\"share\": \"bbs\""))
      << json.Output;
  EXPECT_TRUE(Has(json.Output, "\"code\": \"samba-share\"")) << json.Output;

  WriteFileBytes(
      T / "good.conf",
      "[global]\n  server role = standalone server\n  smb2 leases = no\n[bbs]\n  path = " + C +
          "\n  posix locking = yes\n  oplocks = no\n  level2 oplocks = no\n"
          "  veto oplock files = /*.SL2/\n");
  ChildRun good = Doctor(Good(), {"--smb-conf", T / "good.conf"});
  EXPECT_EQ(good.ExitCode, 0) << good.Output;
  EXPECT_TRUE(Has(good.Output, "ok: nodes and Quillon see each other's locks and writes"))
      << good.Output;
  EXPECT_FALSE(Has(good.Output, "samba-share")) << good.Output;
  EXPECT_FALSE(Has(good.Output, "warning: Samba share")) << good.Output;

  // A configuration whose name reads as an option is still the file named,
  // and a testparm that PATH puts first is not the one run.
  WriteFileBytes(T / "work/--version", ReadFileBytes(T / "good.conf"));
  fs::create_directories(T / "bin");
  WriteFileBytes(T / "bin/testparm", "#!/bin/sh\ntouch " + T / "ran" + "\n");
  ASSERT_EQ(chmod((T / "bin/testparm").c_str(), 0755), 0);
  ChildRun tricky =
      Doctor(Good({{"PATH", T / "bin" + ":/usr/bin:/bin"}}), {"--smb-conf", "--version"});
  EXPECT_EQ(tricky.ExitCode, 0) << tricky.Output;
  EXPECT_TRUE(Has(tricky.Output, "ok: nodes and Quillon see each other's locks and writes"))
      << tricky.Output;
  EXPECT_NE(access((T / "ran").c_str(), F_OK), 0) << "the testparm of PATH ran";

  ChildRun none = Doctor(Good(), {"--smb-conf", T / "missing.conf"});
  EXPECT_EQ(none.ExitCode, 0) << none.Output;
  EXPECT_TRUE(Has(none.Output, "warning: Samba shares not checked: ")) << none.Output;
  EXPECT_EQ(Doctor(Good(), {"--smb-conf"}).ExitCode, 2);
}

}  // namespace

namespace {

// Running DOSBox-X stand-ins: one has a BBS file open and a configuration
// with share = false, one holds none of the BBS files. The first's note
// tells what its configuration does and its settings are warnings; the
// second's are notes, saying it holds none. Each setting is listed once.
TEST_F(DoctorTest, DosboxXFindingsFollowItsConfigurationAndWhatItHolds) {
  const std::string sl200 = C + "/BBS/DATA/SL200.SL2";
  WriteFileBytes(T / "a.conf", "[dos]\nshare = false\nfile access tries = 3\n");
  WriteFileBytes(T / "b.conf", "[dos]\nshare = true\n");
  ASSERT_EQ(mkfifo((T / "hold").c_str(), 0600), 0);  // they wait in its open
  const struct {
    const char* Folder;
    std::string Script;
  } standIns[] = {{"a", "#!/bin/sh\nexec 3<>" + sl200 + "\nread line < " + T / "hold" + "\n"},
                  {"b", "#!/bin/sh\nread line < " + T / "hold" + "\n"}};
  std::vector<pid_t> pids;
  for (const auto& s : standIns) {
    fs::create_directories(T / s.Folder);
    WriteFileBytes(T / s.Folder + "/dosbox-x", s.Script);
    ASSERT_EQ(chmod((T / s.Folder + "/dosbox-x").c_str(), 0755), 0);
    pids.push_back(Spawn({"./dosbox-x", "-conf", T / (std::string(s.Folder) + ".conf")},
                         T / s.Folder, "/dev/null"));
    ASSERT_GT(pids.back(), 0);
  }
  // Until the first has the file open.
  const std::string fd3 = "/proc/" + std::to_string(pids[0]) + "/fd/3";
  std::error_code error;
  for (int i = 0; i < 200 && !Has(fs::read_symlink(fd3, error).string(), "SL200.SL2"); ++i)
    usleep(10000);
  ChildRun run = Doctor(Good());
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  const std::string a = std::to_string(pids[0]), b = std::to_string(pids[1]);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(Has(run.Output, "note: PID " + a +
                                  " (dosbox-x) is DOSBox-X: its [dos] share = false takes no host "
                                  "locks (see its configuration)\n"))
      << run.Output;
  EXPECT_TRUE(Has(run.Output, "warning: DOSBox-X " + T / "a.conf" + ": [dos] share = false"))
      << run.Output;
  EXPECT_TRUE(Has(run.Output, "note: DOSBox-X " + T / "b.conf" + " (PID " + b +
                                  ", which has none of the BBS files open): [dos] file access "
                                  "tries = 0 (not set)"))
      << run.Output;
  EXPECT_FALSE(Has(run.Output, "warning: DOSBox-X " + T / "b.conf")) << run.Output;
  EXPECT_EQ(Count(run.Output, "file access tries = 0 (not set)"), 1u) << run.Output;
  EXPECT_TRUE(Has(run.Output, "    1 setting to change: see the findings\n")) << run.Output;
}

// An nfs-ganesha export and a DOSBox-X configuration named on the command
// line: their warnings among the findings, both in the JSON, exit code 0.
TEST_F(DoctorTest, GaneshaExportAndDosboxConfigurationsNamed) {
  WriteFileBytes(T / "ganesha.conf",
                 "NFSv4 { Lease_Lifetime = 10; }\n"
                 "EXPORT { Export_Id = 3; Path = " +
                     C +
                     "; Pseudo = /bbs; Access_Type = RW;\n"
                     "         Squash = No_Root_Squash; FSAL { Name = VFS; } }\n");
  WriteFileBytes(T / "node2.conf", "[dos]\nshare = false\nfile access tries = 3\n");
  ChildRun run =
      Doctor(Good(), {"--ganesha-conf", T / "ganesha.conf", "--dosbox-conf", T / "node2.conf"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  // Other tests may run a ganesha or a DOSBox-X stand-in meanwhile: their lines may come first.
  EXPECT_TRUE(Has(run.Output, "\nnfs\n")) << run.Output;
  EXPECT_TRUE(Has(run.Output, "\n  ganesha configuration " + T / "ganesha.conf" + "\n"))
      << run.Output;
  EXPECT_TRUE(Has(run.Output, "\n  ganesha EXPORT 3 (Path " + C + ", Pseudo /bbs, " +
                                  T / "ganesha.conf:2) holds "))
      << run.Output;
  EXPECT_TRUE(
      Has(run.Output, "  warning: ganesha EXPORT 3 (Path " + C + "): Attr_Expiration_Time not set"))
      << run.Output;
  EXPECT_TRUE(Has(run.Output, "\ndosbox-x configurations\n")) << run.Output;
  EXPECT_TRUE(Has(run.Output,
                  "\n  DOSBox-X configuration " + T / "node2.conf" + "\n    [dos] share = false, "))
      << run.Output;
  EXPECT_TRUE(Has(run.Output, "  warning: DOSBox-X " + T / "node2.conf" + ": [dos] share = false"))
      << run.Output;
  ChildRun json = Doctor(
      Good(), {"--json", "--ganesha-conf", T / "ganesha.conf", "--dosbox-conf", T / "node2.conf"});
  EXPECT_EQ(json.ExitCode, 0) << json.Output;
  EXPECT_TRUE(Has(json.Output, "\"code\": \"nfs-export\"")) << json.Output;
  EXPECT_TRUE(Has(json.Output, "\"code\": \"dosbox-conf\"")) << json.Output;
  EXPECT_TRUE(Has(json.Output, "\"exports\": [{\"config\": ")) << json.Output;

  ChildRun missing =
      Doctor(Good(), {"--ganesha-conf", T / "none.conf", "--dosbox-conf", T / "none2.conf"});
  EXPECT_EQ(missing.ExitCode, 0) << missing.Output;
  EXPECT_TRUE(
      Has(missing.Output, "warning: ganesha configuration " + T / "none.conf" + " cannot be read"))
      << missing.Output;
  EXPECT_TRUE(Has(missing.Output, "warning: DOSBox-X " + T / "none2.conf" + ": "))
      << missing.Output;
  EXPECT_EQ(Doctor(Good(), {"--ganesha-conf"}).ExitCode, 2);
  EXPECT_EQ(Doctor(Good(), {"--dosbox-conf"}).ExitCode, 2);
}

}  // namespace

// A BBS tree of its own user with one file a DOS emulator running as root
// made (TEXT\NEWFILES.TXT, root's, 0644): started as root, doctor judges
// every access as the owner of CONFIG.SL2, whom the run becomes, and names
// the chown that mends the file; the run and a tool, refused after the
// switch, name that user and the same mend.
TEST(DoctorAsRoot, JudgesAsTheUserARunBecomesAndNamesTheMend) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: needs root, to give the tree to another user";
  const uid_t kUser = 65534;
  const passwd* pw = getpwuid(kUser);
  const group* gr = getgrgid(kUser);
  if (pw == nullptr || gr == nullptr) GTEST_SKIP() << "skipped: uid and gid 65534 have no names";
  const std::string user = pw->pw_name, groupName = gr->gr_name;
  TempDir t;
  chmod(t.Path.c_str(), 0755);  // the user may search its way in
  const std::string root = t / "bbs";
  ChildRun init = RunProgram({ToolBinary(), "init", root, "--dir", "SL200"});
  ASSERT_EQ(init.ExitCode, 0) << init.Output;
  WriteFileBytes(root + "/FILES/SL200/A.ZIP", "x");
  WriteFileBytes(root + "/FILES/SL200/FILES.BBS", "A.ZIP/a file\r\n");
  for (const auto& entry : fs::recursive_directory_iterator(root))
    ASSERT_EQ(lchown(entry.path().c_str(), kUser, kUser), 0) << entry.path();
  ASSERT_EQ(chown(root.c_str(), kUser, kUser), 0);
  const std::string text = root + "/TEXT/NEWFILES.TXT";
  WriteFileBytes(text, "old\r\n");  // root's, 0644
  ASSERT_EQ(chmod(text.c_str(), 0644), 0);
  const std::string who = "user " + user + " (uid 65534, gid 65534)";
  const std::string mend = "chown " + user + ":" + groupName + " '" + text + "'";

  ChildRun doctor = RunProgram({ToolBinary(), "doctor"}, root, {{"-DIZER", ""}});
  EXPECT_EQ(doctor.ExitCode, 1) << doctor.Output;
  EXPECT_TRUE(Has(doctor.Output, "; judging as " + who + ", whom a run becomes\n"))
      << doctor.Output;
  EXPECT_TRUE(Has(doctor.Output, text + ": 5 bytes, readable, NOT writable")) << doctor.Output;
  EXPECT_TRUE(Has(doctor.Output, "error: NewFiles.Txt TEXT\\NewFiles.Txt (" + text +
                                     ") is not writable for " + who))
      << doctor.Output;
  EXPECT_TRUE(Has(doctor.Output, "; '" + mend + "' mends it\n")) << doctor.Output;
  // The files the user owns are judged as that user too: no other finding.
  EXPECT_EQ(Count(doctor.Output, "error: "), 1u) << doctor.Output;
  EXPECT_EQ(Count(doctor.Output, " mends it"), 1u) << doctor.Output;
  ChildRun json = RunProgram({ToolBinary(), "doctor", "--json"}, root, {{"-DIZER", ""}});
  EXPECT_TRUE(Has(json.Output, "\"run_user\": \"" + who + "\"")) << json.Output;

  // The run agrees, and says whom it acted as and what mends it.
  ChildRun run = RunProgram({QuillonBinary(), "SL200", "FILES.BBS"}, root, {{"-DIZER", ""}});
  EXPECT_EQ(run.ExitCode, 5) << run.Output;
  EXPECT_TRUE(Has(run.Output, "file access denied (started as root, this acts as " + who +
                                  ", the owner of CONFIG.SL2: " + mend + " mends it)\n"))
      << run.Output;

  // Mended, the run goes through; a tool refused a root folder names the same.
  ASSERT_EQ(chown(text.c_str(), kUser, kUser), 0);
  EXPECT_EQ(RunProgram({ToolBinary(), "doctor"}, root, {{"-DIZER", ""}}).ExitCode, 0);
  run = RunProgram({QuillonBinary(), "SL200", "FILES.BBS"}, root, {{"-DIZER", ""}});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  const std::string rootFolder = t / "www";
  fs::create_directories(rootFolder);
  ChildRun exported =
      RunProgram({ToolBinary(), "export", "SL200", "--output", rootFolder + "/files.txt"}, root,
                 {{"-DIZER", ""}});
  EXPECT_EQ(exported.ExitCode, 2) << exported.Output;
  EXPECT_TRUE(Has(exported.Output, "Permission denied (started as root, this acts as " + who +
                                       ", the owner of CONFIG.SL2: chown " + user + ":" +
                                       groupName + " '" + rootFolder + "' mends it)"))
      << exported.Output;
}

namespace {

// CONFIG.SL2 as init writes it (DataPath DATA\, TextPath TEXT\), found
// through DIZER from another folder: those folders count from the current
// folder, so DIZER alone cannot make a run work. The run's words and
// doctor's both name the cure: run from the home, or full paths.
TEST(DoctorRelativeFolders, DizerCannotCureRelativeFoldersAndBothSaySo) {
  TempDir t;
  const std::string root = t / "bbs";
  ChildRun init = RunProgram({ToolBinary(), "init", root, "--dir", "SL200"});
  ASSERT_EQ(init.ExitCode, 0) << init.Output;
  WriteFileBytes(root + "/FILES/SL200/A.ZIP", "x");
  WriteFileBytes(root + "/FILES/SL200/FILES.BBS", "A.ZIP/a file\r\n");
  fs::create_directories(t / "elsewhere");
  const Env env = {{"QUILLON_DRIVE_C", t.Path}, {"DIZER", "C:\\bbs"}, {"NO_COLOR", "1"}};
  const std::string cure =
      "DataPath DATA\\ and TextPath TEXT\\ of CONFIG.SL2 have no drive letter, so they count from "
      "the current folder (" +
      t / "elsewhere" +
      "), not from the home C:\\bbs\\ that DIZER names: run from the home (cd there), or give "
      "CONFIG.SL2 full paths";

  ChildRun run = RunProgram({QuillonBinary(), "SL200", "FILES.BBS"}, t / "elsewhere", env);
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_TRUE(Has(run.Output, "\nNODES.SL2 could not be opened: DATA\\NODES.SL2 (")) << run.Output;
  EXPECT_TRUE(Has(run.Output, "; " + cure + "\n")) << run.Output;
  // With a NODES.SL2 in the home the run gets as far as FILEDIR.SL2.
  fs::copy_file(root + "/DATA/NODES.SL2", root + "/NODES.SL2");
  run = RunProgram({QuillonBinary(), "SL200", "FILES.BBS"}, t / "elsewhere", env);
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_TRUE(Has(run.Output, "could not open SL200\nDATA\\FILEDIR.SL2 (folder " + t / "elsewhere" +
                                  "/DATA does not exist) lists no directory; " + cure + "\n"))
      << run.Output;

  // Doctor names the same cure and never offers DIZER for it.
  ChildRun doctor = RunProgram({ToolBinary(), "doctor"}, t / "elsewhere", env, 60);
  EXPECT_EQ(doctor.ExitCode, 1) << doctor.Output;
  EXPECT_TRUE(Has(doctor.Output,
                  "warning: SystemDataPath DATA\\ has no drive letter: the run takes "
                  "it relative to the current folder " +
                      t / "elsewhere" +
                      ", not to the home C:\\bbs\\; run from the home, or give "
                      "CONFIG.SL2 full paths\n"))
      << doctor.Output;
  // Without DIZER, DIZER is offered only with its condition.
  doctor = RunProgram({ToolBinary(), "doctor"}, t / "elsewhere",
                      {{"QUILLON_DRIVE_C", t.Path}, {"-DIZER", ""}}, 60);
  EXPECT_TRUE(Has(doctor.Output,
                  "DIZER is not set: run from the home (cd to the folder of "
                  "CONFIG.SL2); DIZER set to the home as the BBS names it (e.g. "
                  "DIZER='C:\\BBS') serves only where CONFIG.SL2 gives its "
                  "DataPath and TextPath with drive letters"))
      << doctor.Output;

  // From the home the same run works.
  run = RunProgram({QuillonBinary(), "SL200", "FILES.BBS"}, root, env);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
}

}  // namespace
