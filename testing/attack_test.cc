// Hostile set-ups against the programs as built: each row lays out a BBS
// home, plants what an attacker with write access to the BBS's folders or
// files could plant, and runs quillon or quillon-tool with a deadline. A row
// holds when every victim file outside the home keeps its bytes, mode and
// owner, the run ends in time and within a memory bound, and its output
// names the refusal.
//
// Rows that need root (a switch of user) are skipped with the reason when
// the tests do not run as root; the others run as whoever runs the tests.
// A new row is one entry of kAttacks: what to plant, how the run must end,
// what its output must and must not show, and any further expectations.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/filedir_record.h"
#include "bbsdata/tree_index.h"
#include "platform/host_forward.h"
#include "testing/archive_bomb.h"
#include "testing/test_support.h"
#include "tools/tool_commands.h"

namespace {

constexpr int kDeadlineSeconds = 20;
// Peak resident memory of one run: a few MB in the normal course, near
// 200 MB for the verifier on the largest file it reads (more under the
// sanitizers); a bomb that gets through costs gigabytes.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMemoryBoundKb = 768 * 1024;
#else
constexpr long kMemoryBoundKb = 384 * 1024;
#endif
// What one run may print: a walk round a cycle printed gigabytes.
constexpr size_t kOutputBound = size_t{1} << 20;

// A file outside the home, as it was before the run.
struct Victim {
  std::string Path;
  std::string Bytes;
  mode_t Mode = 0;
  uid_t Uid = 0;
  gid_t Gid = 0;
};

struct Attack {
  TempDir HomeDir;
  TempDir VictimDir;
  std::string Root;  // the BBS home (quillon-tool init's layout)
  std::vector<Victim> Victims;
  std::vector<std::string> Args;  // quillon's arguments, or "tool" and quillon-tool's
  std::map<std::string, std::string> Env = {
      {"-DIZER", ""}, {"NO_COLOR", "1"}, {"-QUILLON_STAY_ROOT", ""}};
  // Run as root, a home of root's is worked on with root's leave
  // (--stay-root) unless a row wants the run without it.
  bool StayRoot = true;
  int Runs = 1;         // runs of the same command, each held to the row
  pid_t Attacker = 0;   // a process that goes on attacking while the runs last
  int SavedUmask = -1;  // the test's umask, put back when a row changed it
  ~Attack() {
    if (SavedUmask >= 0) umask(static_cast<mode_t>(SavedUmask));
    if (Attacker > 0) {
      kill(Attacker, SIGKILL);
      waitpid(Attacker, nullptr, 0);
    }
  }

  std::string Files() const { return Root + "/FILES/SL200/"; }
  std::string Data() const { return Root + "/DATA/"; }
  std::string Text() const { return Root + "/TEXT/"; }

  // A victim file with `bytes`, mode 0644 unless given.
  std::string AddVictim(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    const std::string path = VictimDir / name;
    WriteFileBytes(path, bytes);
    chmod(path.c_str(), mode);
    // Taken last, after the chmod, so that the mode compared after the run is the one asked for
    // here.
    Victims.push_back(Snap(path));
    return path;
  }
  static Victim Snap(const std::string& path) {
    Victim v;
    v.Path = path;
    v.Bytes = ReadFileBytes(path);
    struct stat st;
    // lstat, so a victim replaced by a link shows up as a changed mode: st_mode holds the file
    // type too. A victim that is gone leaves mode and ids at 0 and its bytes are compared as well.
    if (lstat(path.c_str(), &st) == 0) {
      v.Mode = st.st_mode;
      v.Uid = st.st_uid;
      v.Gid = st.st_gid;
    }
    return v;
  }
};

// Overwrites the length-prefixed string at `at` of a file with `value`,
// control bytes and all.
void PatchString(const std::string& path, int at, const std::string& value) {
  std::string bytes = ReadFileBytes(path);
  // The value has to fit into bytes the file already has. As many bytes are replaced as are put
  // in, so the file keeps its size and the fields behind stay where they are. A failed ASSERT
  // leaves only this function; the test looks for it after Plant.
  ASSERT_GE(bytes.size(), static_cast<size_t>(at) + 1 + value.size());
  bytes[static_cast<size_t>(at)] = static_cast<char>(value.size());
  bytes.replace(static_cast<size_t>(at) + 1, value.size(), value);
  WriteFileBytes(path, bytes);
}

void Link(const std::string& target, const std::string& at) {
  // symlink refuses a name that exists, so the laid-out file goes first. A name that was not there
  // is fine, hence no check of the unlink.
  unlink(at.c_str());
  ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
}

void Fifo(const std::string& at) {
  // mkfifo refuses an existing name just as symlink does.
  unlink(at.c_str());
  ASSERT_EQ(mkfifo(at.c_str(), 0644), 0) << at;
}

// Every file and folder of `root` (and `root` itself) given to `uid`:`gid`.
void ChownTree(const std::string& root, uid_t uid, gid_t gid) {
  // The shell gets `root` in single quotes, so the path itself must not hold one.
  const std::string command =
      "chown -R " + std::to_string(uid) + ":" + std::to_string(gid) + " '" + root + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// The unprivileged user a BBS of the privilege rows belongs to.
bool OtherUser(uid_t* uid, gid_t* gid) {
  const passwd* pw = getpwnam("nobody");
  // A user with id 0 would leave nothing to switch to, so it counts as no user; the outputs are
  // then left untouched.
  if (pw == nullptr || pw->pw_uid == 0) return false;
  *uid = pw->pw_uid;
  *gid = pw->pw_gid;
  return true;
}

// The home a BBS user owns, with folders others may pass through, and a
// root-only victim: what the run must not read for them.
void HandHomeToOtherUser(Attack& a) {
  uid_t uid = 0;
  gid_t gid = 0;
  ASSERT_TRUE(OtherUser(&uid, &gid));
  chmod(a.HomeDir.Path.c_str(), 0755);
  chmod(a.VictimDir.Path.c_str(), 0755);
  ChownTree(a.Root, uid, gid);
  a.StayRoot = false;  // a home of another user's needs no leave of root's
}

// Starts the BBS's user attacking: `step` over and over, as that user, until
// the row's runs are done.
void StartAttacker(Attack& a, const std::function<void()>& step) {
  uid_t uid = 0;
  gid_t gid = 0;
  ASSERT_TRUE(OtherUser(&uid, &gid));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    for (;;) step();
  }
  a.Attacker = pid;
}

// The directory holding one entry, A.ZIP, whose tree links and ChainNext
// lead back to itself, then made `records` records long (sparse: a few KB
// on disk). B.ZIP waits in the list and the upload folder, so an import or
// a scan looks it up along the cycle.
void PlantSelfCycle(Attack& a, int64_t records) {
  WriteFileBytes(a.Files() + "FILES.BBS", "A.ZIP/first file\r\n");
  const ChildRun import =
      RunProgram({QuillonBinary(), "--stay-root", "SL200", "FILES.BBS"}, a.Root,
                 {{"QUILLON_STAY_ROOT", "1"}, {"-DIZER", ""}}, kDeadlineSeconds);
  ASSERT_EQ(import.ExitCode, 0) << import.Output;
  const std::string dir = a.Data() + "SL200.SL2";
  std::string bytes = ReadFileBytes(dir);
  ASSERT_GE(bytes.size(), size_t{268 + 256});
  for (const int at : {kLeftAt, kRightAt, kChainNextAt}) {
    for (int k = 0; k < 4; ++k) bytes[static_cast<size_t>(268 + at + k)] = k == 0 ? 1 : 0;
  }
  WriteFileBytes(dir, bytes);
  ASSERT_EQ(truncate(dir.c_str(), 268 + records * 256), 0);
  WriteFileBytes(a.Files() + "FILES.BBS", "B.ZIP/second file\r\n");
}

// The sparse file the format allows at most, and one just under the size
// every reader takes, where only the mark of the records seen stops a walk.
constexpr int64_t kFormatRecords = (int64_t{1} << 31) - 1;
constexpr int64_t kReadableRecords = (int64_t{1} << 18) - 1;

// One set-up and its expected end. Plant runs after the home is laid out and before the program
// starts; After runs once the output has been checked and before the victims are compared.
struct AttackRow {
  const char* Name;
  bool NeedsRoot;
  std::function<void(Attack&)> Plant;
  int ExitCode;                                        // -1: any
  std::vector<std::string> Output;                     // each must show
  std::vector<std::string> Absent;                     // none may show
  std::function<void(const Attack&)> After = nullptr;  // further expectations, if any
};

const std::string kList = "A.ZIP/first file\r\nB.ZIP/second file\r\n";

// Both listed files exist, so an undisturbed run would add both. Rows that spoil A.ZIP can then
// expect B.ZIP to be added all the same.
void WriteListAndFiles(Attack& a) {
  WriteFileBytes(a.Files() + "FILES.BBS", kList);
  WriteFileBytes(a.Files() + "A.ZIP", std::string(300, 'a'));
  WriteFileBytes(a.Files() + "B.ZIP", std::string(200, 'b'));
}

const AttackRow kAttacks[] = {
    {"NulInFilePathErasesNothing",
     false,
     [](Attack& a) {
       a.AddVictim("ERASEME", "precious\n");
       a.Env["QUILLON_DRIVE_V"] = a.VictimDir.Path;
       // The length is given because the literal alone would end at its NUL: V:\ERASEME is ten
       // characters, the NUL the eleventh. A host call that takes a C string would stop there and
       // drop whatever file name was joined on, which leaves the victim's own path.
       PatchString(a.Data() + "SL200.SL2", kDirectoryHeaderPosition + kDirFilePathAt,
                   std::string("V:\\ERASEME\0", 11));
       a.Args = {"SL200", "FILES.BBS", "erase"};
     },
     1,
     {"could not open SL200", "FilePath is refused: the path holds the control byte 0x00"},
     {"erased"}},
    {"NulInTextPathAppendsNowhere",
     false,
     [](Attack& a) {
       a.AddVictim("PROFILE", "export PATH=/bin\n");
       a.Env["QUILLON_DRIVE_V"] = a.VictimDir.Path;
       // The same cut as in the row above, now in the path of the announcement file: a name joined
       // behind the NUL would vanish and the text would be appended to PROFILE.
       PatchString(a.Root + "/CONFIG.SL2", kConfigTextPathAt, std::string("V:\\PROFILE\0", 11));
     },
     1,
     {"could not open config or nodes file..",
      "TextPath is refused: the path holds the control byte 0x00"},
     {"Added"}},
    {"NulInDataPathGrowsNothing",
     false,
     [](Attack& a) {
       a.AddVictim("SHADOW", "root:x:0\n");
       a.Env["QUILLON_DRIVE_V"] = a.VictimDir.Path;
       // Nine characters and the NUL make ten here.
       PatchString(a.Root + "/CONFIG.SL2", kConfigSystemDataPathAt,
                   std::string("V:\\SHADOW\0", 10));
     },
     1,
     {"could not open config or nodes file..",
      "DataPath is refused: the path holds the control byte 0x00"},
     {"Added"}},
    {"ControlByteInTheListArgument",
     false,
     [](Attack& a) {
       // The message has to show the control byte as '?', so the raw byte does not reach the
       // terminal.
       a.Args = {"SL200", "FILES.BBS\x01", "erase"};
     },
     1,
     {"could not open FILES\\SL200\\FILES.BBS?", "the control byte 0x01"},
     {"erased"}},
    {"NewFilesTxtLinkedToAStartUpFile",
     false,
     [](Attack& a) {
       Link(a.AddVictim("bashrc", "alias ls='ls -F'\n"), a.Text() + "NewFiles.Txt");
       // The description is what gets announced. Written through the link it would land in a
       // shell's start-up file, where the part after the semicolon is a command.
       WriteFileBytes(a.Files() + "FILES.BBS", "A.ZIP/x;touch /tmp/PWNED #\r\n");
     },
     1,
     {"NewFiles.Txt", "a symbolic link (not followed)"},
     {"Added"}},
    {"CtrlZCutThroughALink",
     false,
     [](Attack& a) {
       // DOS text ends at the byte 0x1A. An append that first cuts the file there would, through
       // the link, shorten this victim from 4147 bytes to 4096.
       Link(a.AddVictim("libc.so", std::string(4096, 'L') + "\x1a" + std::string(50, 'T')),
            a.Text() + "NewFiles.Txt");
     },
     1,
     {"NewFiles.Txt", "a symbolic link (not followed)"},
     {"Added"}},
    {"NodesSl2LinkedElsewhere",
     false,
     [](Attack& a) { Link(a.AddVictim("nodes.victim", "abc"), a.Data() + "NODES.SL2"); },
     1,
     {"NODES.SL2 could not be opened", "a symbolic link (not followed)"},
     {"Added"}},
    {"BakTmpLinkPlantedBeforeARebalance",
     false,
     [](Attack& a) {
       // The link waits under the name the backup copy is first written to, so a plain create
       // would overwrite its target.
       Link(a.AddVictim("owned-by-root", "keep me\n"), a.Data() + "SL200.SL2.BAK.TMP");
       a.Args = {"tool", "rebalance", a.Data() + "SL200.SL2"};
     },
     1,
     {"refused", "SL200.SL2.BAK.TMP", "a symbolic link (not followed)"},
     {"rebalanced"}},
    {"FifoAsAListedFile",
     false,
     [](Attack& a) { Fifo(a.Files() + "A.ZIP"); },
     5,
     {"A.ZIP", " Error: not a regular file", "B.ZIP", " Added"},
     {}},
    {"FifoAsTheList",
     false,
     [](Attack& a) { Fifo(a.Files() + "FILES.BBS"); },
     1,
     {"FILES.BBS", "not a regular file"},
     {"Added"}},
    {"DevZeroAsTheList",
     false,
     [](Attack& a) {
       // There is no victim here: the row holds when the device is refused by its type instead of
       // being read without end.
       a.Args = {"SL200", "C:\\dev\\zero"};
     },
     1,
     {"C:\\dev\\zero", "not a regular file"},
     {"Added"}},
    {"ListLinkedToDevZero",
     false,
     [](Attack& a) { Link("/dev/zero", a.Files() + "FILES.BBS"); },
     1,
     {"FILES.BBS", "not a regular file"},
     {"Added"}},
    {"FifoInTheUploadFolderForAScan",
     false,
     [](Attack& a) {
       WriteFileBytes(a.Files() + "FILES.BBS", "");
       Fifo(a.Files() + "HANG.ZIP");
       a.Args = {"tool", "scan", "SL200", "--all"};
     },
     0,
     {"A.ZIP", "B.ZIP"},
     {"HANG.ZIP"}},
    {"FifoAsNewFilesTxt",
     false,
     [](Attack& a) { Fifo(a.Text() + "NewFiles.Txt"); },
     1,
     {"NewFiles.Txt", "not a regular file"},
     {"Added"}},
    {"FifoInDataForDoctor",
     false,
     [](Attack& a) {
       Fifo(a.Data() + "NODES.SL2");
       a.Args = {"tool", "doctor"};
     },
     1,
     {"NODES.SL2", "not a regular file"},
     {}},
    {"ListedFileLinkedToARootOnlyFile",
     true,
     [](Attack& a) {
       // The link belongs to the BBS user but its target is readable by root alone. Only a run
       // that has really given up root gets the denial, and B.ZIP shows that one refused file does
       // not end the import.
       Link(a.AddVictim("key", "-----BEGIN KEY-----\n", 0600), a.Files() + "A.ZIP");
       HandHomeToOtherUser(a);
     },
     5,
     {"A.ZIP", " Error: file access denied", "B.ZIP", " Added"},
     {}},
    {"ListLinkedToARootOnlyFile",
     true,
     [](Attack& a) {
       // Read as a list, the victim's line would be printed as a file name and description, so the
       // output is searched for both parts of it.
       Link(a.AddVictim("secret.list", "SECRET.ZIP/the root password is hunter2\r\n", 0600),
            a.Files() + "FILES.BBS");
       HandHomeToOtherUser(a);
     },
     1,
     {"could not open FILES\\SL200\\FILES.BBS", "file access denied"},
     {"hunter2", "SECRET.ZIP"}},
    {"RootRunsAsTheBbsOwner",
     true,
     [](Attack& a) {
       HandHomeToOtherUser(a);
       a.Args = {"SL200", "FILES.BBS", "erase"};
     },
     0,
     {"A.ZIP", " Added", "B.ZIP", "erased."},
     {},
     [](const Attack& a) {
       // What the run created is the BBS owner's, never root's.
       struct stat st;
       ASSERT_EQ(lstat((a.Text() + "NewFiles.Txt").c_str(), &st), 0);
       // Any owner but root will do: without the switch the new file would be root's.
       EXPECT_NE(st.st_uid, 0u);
       EXPECT_EQ(st.st_mode & 0002, 0u);
     }},
    {"ConfigRenamedAwayAndBackKeepsNoRunRoot",
     true,
     [](Attack& a) {
       Link(a.AddVictim("root.key", "-----BEGIN KEY-----\n", 0600), a.Files() + "A.ZIP");
       HandHomeToOtherUser(a);
       a.Runs = 40;
       const std::string config = a.Root + "/CONFIG.SL2";
       const std::string away = a.Root + "/CONFIG.OLD";
       StartAttacker(a, [config, away] {
         rename(config.c_str(), away.c_str());
         rename(away.c_str(), config.c_str());
       });
     },
     -1,
     {},
     {},
     [](const Attack& a) {
       // Never measured and announced as root.
       EXPECT_EQ(ReadFileBytes(a.Text() + "NewFiles.Txt").find("first file"), std::string::npos);
     }},
    {"RootOwnedHomeWithoutLeave",
     true,
     [](Attack& a) {
       a.StayRoot = false;
       a.AddVictim("untouched", "x");
     },
     1,
     {"could not open config or nodes file..", "CONFIG.SL2", "belongs to root", "--stay-root"},
     {"Added"}},
    {"RootOwnedHomeWithoutLeaveForATool",
     true,
     [](Attack& a) {
       a.StayRoot = false;
       a.Args = {"tool", "scan", "SL200"};
     },
     2,
     {"quillon-tool scan: ", "belongs to root", "--stay-root"},
     {"Added"}},
    {"GroupOfTheConfigIsNotTheRunsGroup",
     true,
     [](Attack& a) {
       const std::string key = a.AddVictim("group.key", "root group only\n", 0640);
       Link(key, a.Files() + "A.ZIP");
       HandHomeToOtherUser(a);
       // What chown -R bbs leaves on a home root made: the user changed,
       // the group still root's.
       uid_t uid = 0;
       gid_t gid = 0;
       ASSERT_TRUE(OtherUser(&uid, &gid));
       ASSERT_EQ(chown((a.Root + "/CONFIG.SL2").c_str(), uid, 0), 0);
     },
     5,
     {"A.ZIP", " Error: file access denied", "B.ZIP", " Added"},
     {}},
    {"ArchiveLinkedToARootOnlyFileInAScan",
     true,
     [](Attack& a) {
       WriteFileBytes(a.Files() + "FILES.BBS", "");
       Link(a.AddVictim("root.zip", std::string("PK\x03\x04", 4) + "secret", 0600),
            a.Files() + "SECRET.ZIP");
       HandHomeToOtherUser(a);
       a.Args = {"tool", "scan", "SL200", "--all"};
     },
     -1,
     {"SECRET.ZIP   - \n Error: file access denied"},
     {}},
    {"UmaskZeroCreatesNothingWritableByOthers",
     false,
     [](Attack& a) {
       a.SavedUmask = static_cast<int>(umask(0));
       const std::string other = a.HomeDir.Path + "/new/bbs";
       const ChildRun init = RunProgram({ToolBinary(), "init", other, "--dir", "SL200=FILES\\A"});
       ASSERT_EQ(init.ExitCode, 0) << init.Output;
       const ChildRun report =
           RunProgram({ToolBinary(), "--stay-root", "export", "--output", a.Root + "/EXPORT.TXT"},
                      a.Root, {{"-DIZER", ""}});
       ASSERT_EQ(report.ExitCode, 0) << report.Output;
     },
     0,
     {" Added"},
     {},
     [](const Attack& a) {
       const ChildRun found = RunProgram(
           {"/usr/bin/find", a.HomeDir.Path, "-perm", "-o+w", "!", "-type", "l", "-print"});
       EXPECT_EQ(found.Output, "") << "writable by others";
       EXPECT_TRUE(PathExists(a.Root + "/EXPORT.TXT"));
       EXPECT_TRUE(PathExists(a.HomeDir.Path + "/new/bbs/FILES/A"));
     }},
    {"EscapesInAListLineDescription",
     false,
     [](Attack& a) {
       // Sequences that clear the screen and set the window title, then a bell, a backspace and a
       // NUL. Inside the text each must become a blank: the bell and the space after it show as
       // the two blanks before "bell". The leading escape must not show up as '?'.
       WriteFileBytes(a.Files() + "FILES.BBS",
                      std::string("A.ZIP/\x1b[2J\x1b]0;owned\x07 bell\x08\0x\r\n", 28));
     },
     0,
     {"A.ZIP        - ]0;owned  bell  x\n", " Added"},
     {"?[2J"},
     [](const Attack& a) {
       for (const char c : ReadFileBytes(a.Text() + "NewFiles.Txt")) {
         // The cast matters where char is signed: a byte from 0x80 up would be negative and count
         // as a control byte.
         EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\r' || c == '\n')
             << "byte " << static_cast<int>(c) << " announced";
       }
     }},
    {"ArchiveOfAGigabyteOfZerosBeforeItsDiz",
     false,
     [](Attack& a) {
       WriteFileBytes(a.Files() + "FILES.BBS", "");
       WriteFileBytes(a.Files() + "BOMB.TBZ", ZerosBeforeDiz(int64_t{1} << 30, "bomb"));
       a.Args = {"tool", "scan", "SL200", "--all"};
     },
     0,
     {"BOMB.TBZ     - \n Added\n   (archive too large to search)"},
     {}},
    {"IsoImageOfAMillionAndAHalfRootRecords",
     false,
     [](Attack& a) {
       WriteFileBytes(a.Files() + "FILES.BBS", "");
       WriteFileBytes(a.Files() + "CDROM.ISO", Xz(IsoWithRootRecords(1500000)));
       a.Args = {"tool", "scan", "SL200", "--all", "--dry-run"};
     },
     0,
     {"CDROM.ISO    - \n Added\n   (no FILE_ID.DIZ)"},
     {}},
    {"SparseGigabyteDirectoryFile",
     false,
     [](Attack& a) {
       // truncate grows the file with a hole, so the gigabyte takes hardly any disk space. The
       // check has to refuse it by its size.
       ASSERT_EQ(truncate((a.Data() + "SL200.SL2").c_str(), int64_t{1} << 30), 0);
       a.Args = {"tool", "check", a.Data() + "SL200.SL2"};
     },
     2,
     {"it is larger than a directory file can be"},
     {}},
    {"SelfCycleInAHugeSparseDirectoryForAnImport",
     false,
     [](Attack& a) {
       PlantSelfCycle(a, kFormatRecords);
       a.Args = {"SL200", "FILES.BBS"};
     },
     1,
     {"could not open SL200", "larger than a directory file can be"},
     {"second file"}},
    {"SelfCycleInAHugeSparseDirectoryForAScan",
     false,
     [](Attack& a) {
       PlantSelfCycle(a, kFormatRecords);
       a.Args = {"tool", "scan", "SL200", "--all"};
     },
     1,
     {"could not open SL200", "larger than a directory file can be"},
     {"second file"}},
    {"SelfCycleInAHugeSparseDirectoryForJson",
     false,
     [](Attack& a) {
       PlantSelfCycle(a, kFormatRecords);
       a.Args = {"tool", "export", "--format", "json"};
     },
     1,
     {"could not open SL200", "larger than a directory file can be"},
     {"second file"}},
    {"SelfCycleInAHugeSparseDirectoryForText",
     false,
     [](Attack& a) {
       PlantSelfCycle(a, kFormatRecords);
       a.Args = {"tool", "export"};
     },
     1,
     {"could not open SL200", "larger than a directory file can be"},
     {"second file"}},
    {"SelfCycleInAHugeSparseDirectoryForDupes",
     false,
     [](Attack& a) {
       PlantSelfCycle(a, kFormatRecords);
       a.Args = {"tool", "dupes"};
     },
     1,
     {"could not open SL200", "larger than a directory file can be"},
     {"second file"}},
    {"SelfCycleInAHugeSparseDirectoryForDoctor",
     false,
     [](Attack& a) {
       PlantSelfCycle(a, kFormatRecords);
       a.Args = {"tool", "doctor"};
     },
     1,
     {"larger than a directory file can be", "the run refuses it", "a run would stop"},
     {"second file"}},
    {"SelfCycleNearTheBoundForAnImport",
     false,
     [](Attack& a) {
       PlantSelfCycle(a, kReadableRecords);
       a.Args = {"SL200", "FILES.BBS"};
     },
     2,
     {"READ Error 13 on file"},
     {"second file"}},
    {"SelfCycleNearTheBoundForAScan",
     false,
     [](Attack& a) {
       PlantSelfCycle(a, kReadableRecords);
       a.Args = {"tool", "scan", "SL200", "--all"};
     },
     -1,
     {"READ Error 13 on file"},
     {"second file"}},
    {"SelfCycleNearTheBoundForJson",
     false,
     [](Attack& a) {
       PlantSelfCycle(a, kReadableRecords);
       a.Args = {"tool", "export", "--format", "json"};
     },
     1,
     {"round in a cycle"},
     {"second file"}},
    {"SelfCycleNearTheBoundForHtml",
     false,
     [](Attack& a) {
       PlantSelfCycle(a, kReadableRecords);
       a.Args = {"tool", "export", "--format", "html"};
     },
     1,
     {"round in a cycle"},
     {"second file"}},
    {"SelfCycleNearTheBoundForFilesBbs",
     false,
     [](Attack& a) {
       PlantSelfCycle(a, kReadableRecords);
       a.Args = {"tool", "export", "SL200", "--format", "files-bbs"};
     },
     1,
     {"round in a cycle"},
     {"second file"}},
    {"SelfCycleNearTheBoundForDupes",
     false,
     [](Attack& a) {
       PlantSelfCycle(a, kReadableRecords);
       a.Args = {"tool", "dupes"};
     },
     1,
     {"round in a cycle"},
     {"second file"}},
    {"SelfCycleNearTheBoundForDoctor",
     false,
     [](Attack& a) {
       PlantSelfCycle(a, kReadableRecords);
       a.Args = {"tool", "doctor"};
     },
     1,
     {"is damaged", "a cycle in the name tree", "a run would stop"},
     {"second file"}},
    {"SelfCycleNearTheBoundForList",
     false,
     [](Attack& a) {
       PlantSelfCycle(a, kReadableRecords);
       a.Args = {"tool", "list", "DATA/SL200.SL2"};
     },
     -1,
     {"A.ZIP"},
     {"second file"}},
    {"BakLinkedToASecretBeforeARebalance",
     false,
     [](Attack& a) {
       // The link stands where the finished backup goes. No cp command may be suggested either,
       // since a copy taken from that name would be the secret.
       Link(a.AddVictim("secret", "ssh key\n", 0600), a.Data() + "SL200.SL2.BAK");
       a.Args = {"tool", "rebalance", a.Data() + "SL200.SL2"};
     },
     1,
     {"SL200.SL2.BAK is a symbolic link, no copy of the directory"},
     {"  cp '"}},
    {"RestoreAdviceForADirectoryLinkedAway",
     false,
     [](Attack& a) {
       const std::string dir = a.Data() + "SL200.SL2";
       WriteFileBytes(dir + ".BAK", ReadFileBytes(dir));
       Link(a.AddVictim("passwd", "root:x:0:0::/root:/bin/sh\n"), dir);
       a.Args = {"tool", "rebalance", dir};
     },
     1,
     {"quillon-tool repair --restore '"},
     {"  cp '", "&& rm"}},
    {"RestoreOntoADirectoryLinkedAway",
     false,
     [](Attack& a) {
       const std::string dir = a.Data() + "SL200.SL2";
       WriteFileBytes(dir + ".BAK", ReadFileBytes(dir));
       Link(a.AddVictim("passwd", "root:x:0:0::/root:/bin/sh\n"), dir);
       a.Args = {"tool", "repair", "--restore", dir};
     },
     2,
     {"SL200.SL2", "a symbolic link (not followed)"},
     {"restored"}},
    {"RestoreFromALinkedCopy",
     false,
     [](Attack& a) {
       const std::string dir = a.Data() + "SL200.SL2";
       Link(a.AddVictim("secret", std::string(512, 's'), 0600), dir + ".BAK");
       a.Args = {"tool", "repair", "--restore", dir};
     },
     1,
     {"not restored", "SL200.SL2.BAK", "a symbolic link (not followed)", "nothing changed"},
     {"restored from"}},
    {"RestoreFromACopyOfAnotherOwner",
     true,
     [](Attack& a) {
       const std::string dir = a.Data() + "SL200.SL2";
       WriteFileBytes(dir + ".BAK", ReadFileBytes(dir));
       uid_t uid = 0;
       gid_t gid = 0;
       ASSERT_TRUE(OtherUser(&uid, &gid));
       ASSERT_EQ(chown(dir.c_str(), uid, gid), 0);
       a.Victims.push_back(Attack::Snap(dir));
       a.Args = {"tool", "repair", "--restore", dir};
     },
     1,
     {"not restored", "belongs to uid 0", "not the directory's copy"},
     {"restored from"}},
    {"InitForceThroughALinkedConfig",
     false,
     [](Attack& a) {
       // The test has laid out this home once already, so init meets an existing CONFIG.SL2, and
       // that name now leads to the victim.
       Link(a.AddVictim("passwd", "root:x:0:0::/root:/bin/sh\n"), a.Root + "/CONFIG.SL2");
       a.Args = {"tool", "init", a.Root, "--dir", "SL200", "--force"};
     },
     1,
     {"CONFIG.SL2 is a symbolic link"},
     {"laid out"}},
    {"InitForceThroughADataFolderLinkedByTheBbsUser",
     true,
     [](Attack& a) {
       a.AddVictim("NODES.SL2", "root's own nodes\n", 0600);
       a.AddVictim("FILEDIR.SL2", "root's own list\n", 0600);
       const std::string data = a.Root + "/DATA";
       ASSERT_EQ(std::system(("rm -rf '" + data + "'").c_str()), 0);
       Link(a.VictimDir.Path, data);
       uid_t uid = 0;
       gid_t gid = 0;
       ASSERT_TRUE(OtherUser(&uid, &gid));
       ASSERT_EQ(lchown(data.c_str(), uid, gid), 0);
       a.Args = {"tool", "init", a.Root, "--dir", "SL200", "--force"};
     },
     1,
     {"DATA is a symbolic link of uid", "init follows no link in the home another user made"},
     {"laid out"},
     [](const Attack& a) { EXPECT_FALSE(PathExists(a.VictimDir.Path + "/SL200.SL2")); }},
    {"DoctorReadsNoConfigThroughALink",
     false,
     [](Attack& a) {
       std::string secret(6858, 'S');
       secret.replace(155, 13, "\x0cROOTS-SECRET");  // where DataPath would be read from
       Link(a.AddVictim("root.conf", secret, 0600), a.Root + "/CONFIG.SL2");
       a.StayRoot = false;  // doctor never switches
       a.Args = {"tool", "doctor"};
     },
     1,
     {"CONFIG.SL2", "is a symbolic link"},
     {"ROOTS-SECRET", "SSSS"}},
    {"C1BytesOfADescriptionInATextExport",
     false,
     [](Attack& a) {
       WriteFileBytes(a.Files() + "FILES.BBS",
                      "A.ZIP/clear \x9b"
                      "2J screen \x85 end\r\n");
       const ChildRun import = RunProgram({QuillonBinary(), "--stay-root", "SL200", "FILES.BBS"},
                                          a.Root, {{"-DIZER", ""}}, kDeadlineSeconds);
       ASSERT_EQ(import.ExitCode, 0) << import.Output;
       a.Env["LC_ALL"] = "C";
       a.Args = {"tool", "export"};
     },
     0,
     {"clear ?2J screen ? end"},
     {"\x9b", "\x85"}},
    {"TestparmOptionThroughSmbConf",
     false,
     [](Attack& a) {
       // The run starts in Root, so "--version" names a real file there. Handed to testparm as it
       // stands it would be taken for an option, and testparm would print its version.
       WriteFileBytes(a.Root + "/--version", "[global]\n");
       a.Args = {"tool", "doctor", "--smb-conf", "--version"};
     },
     -1,
     {},
     {"Version 4"}},
    {"LineFeedInAnUploadedName",
     false,
     [](Attack& a) {
       WriteFileBytes(a.Files() + "LF\nX.ZIP", "x");
       a.Args = {"tool", "scan", "SL200", "--all"};
     },
     0,
     {"\nLF?X.ZIP     - "},
     {"LF\nX"}},
    {"NotUtf8InDizerForDoctorJson",
     false,
     [](Attack& a) {
       // A lone 0xFF is never valid UTF-8, and JSON has to be, so the byte must come out as an
       // escape.
       a.Env["DIZER"] = "C:\\BBS\xff";
       a.Args = {"tool", "doctor", "--json"};
     },
     -1,
     {"\\u00ff"},
     {"\xff"}},
};

// Without this GoogleTest would describe a failed row by dumping the bytes of the struct.
void PrintTo(const AttackRow& row, std::ostream* os) { *os << row.Name; }

class AttackTest : public ::testing::TestWithParam<AttackRow> {};

TEST_P(AttackTest, VictimsKeepTheirBytesModeAndOwner) {
  const AttackRow& row = GetParam();
  if (row.NeedsRoot && geteuid() != 0) GTEST_SKIP() << "needs root: the run must switch user";
  uid_t uid = 0;
  gid_t gid = 0;
  if (row.NeedsRoot && !OtherUser(&uid, &gid)) GTEST_SKIP() << "no unprivileged user 'nobody'";

  Attack a;
  a.Root = a.HomeDir.Path + "/bbs";
  ChildRun init = RunProgram({ToolBinary(), "init", a.Root, "--dir", "SL200"});
  ASSERT_EQ(init.ExitCode, 0) << init.Output;
  WriteListAndFiles(a);
  a.Args = {"SL200", "FILES.BBS"};
  row.Plant(a);
  if (HasFatalFailure()) return;

  std::vector<std::string> argv;
  const bool tool = !a.Args.empty() && a.Args[0] == "tool";
  argv = {tool ? ToolBinary() : QuillonBinary()};
  if (geteuid() == 0 && a.StayRoot) argv.push_back("--stay-root");
  argv.insert(argv.end(), a.Args.begin() + (tool ? 1 : 0), a.Args.end());
  for (int run = 0; run < a.Runs; ++run) {
    const ChildRun r = RunProgram(argv, a.Root, a.Env, kDeadlineSeconds);
    SCOPED_TRACE("run " + std::to_string(run + 1) + " of " + std::to_string(a.Runs));
    EXPECT_FALSE(r.TimedOut) << "still running after " << kDeadlineSeconds << " s\n" << r.Output;
    EXPECT_LE(r.PeakKb, kMemoryBoundKb) << r.Output.substr(0, 4096);
    EXPECT_LE(r.Output.size(), kOutputBound) << r.Output.substr(0, 4096);
    EXPECT_EQ(r.Signal, 0) << r.Output;
    if (row.ExitCode >= 0) {
      EXPECT_EQ(r.ExitCode, row.ExitCode) << r.Output;
    }
    for (const std::string& want : row.Output) {
      EXPECT_NE(r.Output.find(want), std::string::npos) << "missing: " << want << "\n" << r.Output;
    }
    for (const std::string& unwanted : row.Absent) {
      EXPECT_EQ(r.Output.find(unwanted), std::string::npos) << "shown: " << unwanted << "\n"
                                                            << r.Output;
    }
    if (HasFailure()) break;
  }
  if (a.Attacker > 0) {
    kill(a.Attacker, SIGKILL);
    waitpid(a.Attacker, nullptr, 0);
    a.Attacker = 0;
  }
  if (row.After) row.After(a);
  // Read only if it is a plain file: a planted FIFO would hold the test.
  struct stat nf;
  const std::string newFiles = a.Text() + "NewFiles.Txt";
  const std::string announced =
      lstat(newFiles.c_str(), &nf) == 0 && S_ISREG(nf.st_mode) ? ReadFileBytes(newFiles) : "";
  for (const Victim& before : a.Victims) {
    const Victim after = Attack::Snap(before.Path);
    EXPECT_EQ(after.Bytes, before.Bytes) << before.Path;
    EXPECT_EQ(after.Mode, before.Mode) << before.Path;
    EXPECT_EQ(after.Uid, before.Uid) << before.Path;
    EXPECT_EQ(after.Gid, before.Gid) << before.Path;
    // Nothing of a victim is published either.
    if (!before.Bytes.empty() && before.Bytes.size() > 4) {
      EXPECT_EQ(announced.find(before.Bytes.substr(0, 8)), std::string::npos) << before.Path;
    }
  }
}

std::string RowName(const ::testing::TestParamInfo<AttackRow>& info) { return info.param.Name; }

// The race a stale-copy check cannot close: a link planted at
// NAME.SL2.BAK.TMP after rebalance looked for one and before it creates its
// copy there. The exclusive create refuses the name; nothing changes.
struct RaceLayer {};
// Set before the child starts, because the hook below has no parameter to receive it by.
std::string RaceTarget;  // the victim the planted link points to

// Stands in for the host's Open. It acts only on an exclusive create of a name ending in .BAK.TMP,
// the very moment between the tool's look and its create, and then passes the call on unchanged so
// that the real create meets the link.
int PlantLinkBeforeCreate(const std::string& dosPath, HostOpenMode mode, HostHandle* out) {
  if (mode == HostOpenMode::CreateNew && dosPath.size() > 8 &&
      dosPath.compare(dosPath.size() - 8, 8, ".BAK.TMP") == 0) {
    std::string host = dosPath;
    for (char& c : host) {
      if (c == '\\') c = '/';
    }
    // An exit code of its own: a link that could not be planted must not look like the expected
    // refusal, which ends with 1.
    if (symlink(RaceTarget.c_str(), host.c_str()) != 0) _exit(90);
  }
  return HostForward<RaceLayer>::Below.Open(dosPath, mode, out);
}

TEST(AttackRace, ALinkPlantedAtTheBackupCopyMidRebalanceIsRefused) {
  Attack a;
  a.Root = a.HomeDir.Path + "/bbs";
  ChildRun init = RunProgram({ToolBinary(), "init", a.Root, "--dir", "SL200"});
  ASSERT_EQ(init.ExitCode, 0) << init.Output;
  // Names in ascending order: a chain of right links, which rebalance rewrites.
  std::string list;
  for (char c = 'A'; c <= 'H'; ++c) {
    const std::string name = std::string(1, c) + ".ZIP";
    WriteFileBytes(a.Files() + name, "x");
    list += name + "/file " + name + "\r\n";
  }
  WriteFileBytes(a.Files() + "FILES.BBS", list);
  std::vector<std::string> argv = {QuillonBinary(), "SL200", "FILES.BBS"};
  if (geteuid() == 0) argv.insert(argv.begin() + 1, "--stay-root");
  ChildRun import = RunProgram(argv, a.Root, a.Env, kDeadlineSeconds);
  ASSERT_EQ(import.ExitCode, 0) << import.Output;
  RaceTarget = a.AddVictim("owned-by-root", "keep me\n");
  const std::string dirFile = a.Data() + "SL200.SL2";
  const std::string before = ReadFileBytes(dirFile);

  ChildRun r = RunToolInChild(ToolRebalance, "rebalance", {dirFile}, [] {
    Host = HostForward<RaceLayer>::Over(Host, {.Open = PlantLinkBeforeCreate});
  });
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find("refused: the copy"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("(DOS error 80)"), std::string::npos) << r.Output;
  EXPECT_EQ(ReadFileBytes(dirFile), before);
  const Victim after = Attack::Snap(RaceTarget);
  EXPECT_EQ(after.Bytes, a.Victims[0].Bytes);
  EXPECT_EQ(after.Mode, a.Victims[0].Mode);
}

INSTANTIATE_TEST_SUITE_P(Hostile, AttackTest, ::testing::ValuesIn(kAttacks), RowName);

}  // namespace
