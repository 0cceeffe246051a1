#include "platform/dos_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>

#include "testing/test_support.h"

namespace {

std::map<std::string, std::string> FakeEnv;

bool FakeGetEnv(const char* name, std::string* value) {
  auto it = FakeEnv.find(name);
  if (it == FakeEnv.end()) return false;
  *value = it->second;
  return true;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// A drive D holding BBS\FILES and BBS\Mixed, a drive E, and a folder "dd"
// beside d whose name starts like it.
class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Host;
    Host.GetEnv = FakeGetEnv;
    base_ = RealPath(dir_.Path);
    for (const char* folder :
         {"d", "d/BBS", "d/BBS/FILES", "d/BBS/FILES/Sub", "d/BBS/Mixed", "e", "dd"}) {
      mkdir((base_ + "/" + folder).c_str(), 0777);
    }
    WriteFileBytes(base_ + "/d/BBS/FILES/ReadMe.txt", "hello");
    WriteFileBytes(base_ + "/d/BBS/FILES/NODOT", "");
    WriteFileBytes(base_ + "/d/BBS/Mixed/ABC.TXT", "");
    WriteFileBytes(base_ + "/d/BBS/Mixed/Abc.txt", "");
    WriteFileBytes(base_ + "/d/BBS/Mixed/abc.txt", "");
    WriteFileBytes(base_ + "/e/x.dat", "");
    FakeEnv = {{"QUILLON_DRIVE_D", base_ + "/d"}, {"QUILLON_DRIVE_E", base_ + "/e/"}};
  }
  void TearDown() override {
    Host = saved_;
    FakeEnv.clear();
  }
  std::string At(const std::string& rel) const { return rel.empty() ? base_ : base_ + "/" + rel; }

  HostServices saved_;
  TempDir dir_;
  std::string base_;
};

struct ResolveCase {
  const char* Cwd;  // below the test folder
  const char* DosPath;
  bool ForCreate;
  int Error;
  const char* Expected;  // below the test folder; checked when Error is 0 or 2
};

TEST_F(DosPathTest, ResolvesTheTable) {
  const ResolveCase cases[] = {
      // drives, letter case of the drive, both separators
      {"d/BBS", "D:\\BBS\\FILES\\README.TXT", false, 0, "d/BBS/FILES/ReadMe.txt"},
      {"d/BBS", "d:/bbs/files/readme.txt", false, 0, "d/BBS/FILES/ReadMe.txt"},
      {"d/BBS", "D:\\bbs/Files\\readme.TXT", false, 0, "d/BBS/FILES/ReadMe.txt"},
      {"d/BBS", "E:\\X.DAT", false, 0, "e/x.dat"},
      {"d/BBS", "D:\\", false, 0, "d"},
      // no drive: rooted at the current drive, or relative to the folder
      {"d/BBS", "\\BBS\\FILES\\ReadMe.txt", false, 0, "d/BBS/FILES/ReadMe.txt"},
      {"d/BBS", "FILES\\README.TXT", false, 0, "d/BBS/FILES/ReadMe.txt"},
      {"d/BBS/FILES", "", false, 0, "d/BBS/FILES"},
      // X:name: the current folder on the current drive, else X's root
      {"d/BBS", "D:files\\readme.txt", false, 0, "d/BBS/FILES/ReadMe.txt"},
      {"d/BBS", "D:", false, 0, "d/BBS"},
      {"d/BBS", "E:x.dat", false, 0, "e/x.dat"},
      {"d/BBS", "e:", false, 0, "e"},
      {"e", "D:bbs\\files", false, 0, "d/BBS/FILES"},
      // unmapped drives
      {"d/BBS", "Q:\\X.DAT", false, 3, nullptr},
      {"d/BBS", "q:x.dat", true, 3, nullptr},
      // a missing folder on the way, or a missing last name
      {"d/BBS", "D:\\BBS\\MISSING\\X.TXT", false, 3, nullptr},
      {"d/BBS", "D:\\BBS\\MISSING\\X.TXT", true, 3, nullptr},
      {"d/BBS", "D:\\BBS\\NOPE\\", true, 3, nullptr},
      {"d/BBS", "D:\\BBS\\FILES\\NEW.TXT", false, 2, "d/BBS/FILES/NEW.TXT"},
      // a created name keeps its spelling; the folders are still matched
      {"d/BBS", "d:\\bbs\\files\\NewFile.Txt", true, 0, "d/BBS/FILES/NewFile.Txt"},
      // the exact spelling first, else the first match in byte order
      {"d/BBS", "D:\\BBS\\MIXED\\abc.txt", false, 0, "d/BBS/Mixed/abc.txt"},
      {"d/BBS", "\\BBS\\MIXED\\Abc.txt", false, 0, "d/BBS/Mixed/Abc.txt"},
      {"d/BBS", "D:\\BBS\\MIXED\\aBC.txt", false, 0, "d/BBS/Mixed/ABC.TXT"},
      {"d/BBS", "D:\\BBS\\MIXED\\aBC.txt", true, 0, "d/BBS/Mixed/ABC.TXT"},
      // "." and ".."; ".." stops at the drive's root
      {"d/BBS", "D:\\BBS\\..\\bbs\\FILES\\.\\README.TXT", false, 0, "d/BBS/FILES/ReadMe.txt"},
      {"d/BBS", "D:\\..\\..\\BBS", false, 0, "d/BBS"},
      {"d/BBS/FILES", "..\\MIXED", false, 0, "d/BBS/Mixed"},
      // a trailing separator names the folder
      {"d/BBS", "D:\\BBS\\FILES\\", false, 0, "d/BBS/FILES"},
      // a control byte anywhere is refused, whether or not the path exists
      {"d/BBS", "D:\\BBS\\FILES\\README.TXT\x01", false, 3, nullptr},
      {"d/BBS", "D:\\BBS\\FILES\x1b\\X.TXT", true, 3, nullptr},
      {"d/BBS", "FILES\\NEW\x7f", true, 3, nullptr},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(std::string(c.DosPath) + (c.ForCreate ? " (create)" : "") + " from " + c.Cwd);
    std::string host;
    EXPECT_EQ(ResolveDosPathFrom(At(c.Cwd), c.DosPath, c.ForCreate, &host), c.Error);
    if (c.Expected != nullptr) {
      EXPECT_EQ(host, At(c.Expected));
    }
  }
}

// What a message says of a path: where it leads, or why it leads nowhere.
TEST_F(DosPathTest, DescribesWhereAPathLeads) {
  const struct {
    const char* Cwd;
    const char* DosPath;
    bool Resolves;
    const char* Where;    // below the test folder; nullptr: none
    const char* Problem;  // "@" stands for the test folder
  } cases[] = {
      {"d/BBS", "d:\\bbs\\files\\readme.TXT", true, "d/BBS/FILES/ReadMe.txt", ""},
      {"d/BBS", "D:\\BBS\\FILES\\NEW.TXT", true, "d/BBS/FILES/NEW.TXT", ""},
      {"d/BBS", "files\\readme.txt", true, "d/BBS/FILES/ReadMe.txt", ""},
      {"d/BBS", "\\BBS\\Mixed\\", true, "d/BBS/Mixed", ""},
      {"d/BBS", "Q:\\X.DAT", false, nullptr, "drive Q: not mapped: set QUILLON_DRIVE_Q"},
      {"d/BBS", "q:x.dat", false, nullptr, "drive Q: not mapped: set QUILLON_DRIVE_Q"},
      {"d/BBS", "D:\\Bbs\\Nope\\Sub\\X.TXT", false, "d/BBS/Nope/Sub/X.TXT",
       "folder @/d/BBS/Nope does not exist"},
      {"e", "D:\\BBS\\FILES\\SUB\\DEEP\\", false, "d/BBS/FILES/Sub/DEEP",
       "folder @/d/BBS/FILES/Sub/DEEP does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.DosPath) + " from " + c.Cwd);
    std::string where = "stale", problem = "stale";
    EXPECT_EQ(DescribeDosPathFrom(At(c.Cwd), c.DosPath, &where, &problem), c.Resolves);
    EXPECT_EQ(where, c.Where == nullptr ? std::string() : At(c.Where));
    std::string want = c.Problem;
    if (size_t at = want.find('@'); at != std::string::npos) want.replace(at, 1, base_);
    EXPECT_EQ(problem, want);
  }
  // Drive C without a setting is the host root, so never "not mapped".
  std::string where, problem;
  EXPECT_TRUE(DescribeDosPathFrom(At("d"), "C:" + base_ + "/e/X.DAT", &where, &problem));
  EXPECT_EQ(where, At("e/x.dat"));
}

TEST_F(DosPathTest, DriveCWithoutSettingIsTheHostRoot) {
  std::string host;
  std::string dosPath = "C:" + base_ + "/D/bbs";
  EXPECT_EQ(ResolveDosPathFrom(At("d"), dosPath, false, &host), 0);
  EXPECT_EQ(host, At("d/BBS"));
  FakeEnv["QUILLON_DRIVE_C"] = base_ + "/e";
  EXPECT_EQ(ResolveDosPathFrom(At("d"), "C:\\x.dat", false, &host), 0);
  EXPECT_EQ(host, At("e/x.dat"));
}

TEST_F(DosPathTest, CurrentDriveIsTheLongestRootAroundTheFolder) {
  EXPECT_EQ(CurrentDriveOf(At("d")), 4);
  EXPECT_EQ(CurrentDriveOf(At("d/BBS/FILES")), 4);
  EXPECT_EQ(CurrentDriveOf(At("e")), 5);
  EXPECT_EQ(CurrentDriveOf(At("dd")), 3);  // "d" is a prefix of the name only
  EXPECT_EQ(CurrentDriveOf("/"), 3);
  FakeEnv["QUILLON_DRIVE_F"] = At("d/BBS");
  EXPECT_EQ(CurrentDriveOf(At("d/BBS/FILES")), 6);
  EXPECT_EQ(CurrentDriveOf(At("d")), 4);
  // A rooted path without drive starts at the current drive's root.
  std::string host;
  EXPECT_EQ(ResolveDosPathFrom(At("d/BBS/FILES"), "\\files\\readme.txt", false, &host), 0);
  EXPECT_EQ(host, At("d/BBS/FILES/ReadMe.txt"));
}

struct FindCase {
  const char* Pattern;
  int Error;
  const char* Name;
  bool IsFolder;
};

TEST_F(DosPathTest, FindFirstTable) {
  const FindCase cases[] = {
      {"D:\\BBS\\FILES\\*.*", 0, "NODOT", false},  // a name without a dot matches *.*
      {"D:\\BBS\\FILES\\*.TXT", 0, "ReadMe.txt", false},
      {"d:\\bbs\\files\\readme.*", 0, "ReadMe.txt", false},
      {"D:\\BBS\\FILES\\READ?E.TXT", 0, "ReadMe.txt", false},
      {"D:\\BBS\\FILES\\S*", 0, "Sub", true},
      {"D:\\BBS\\files", 0, "FILES", true},
      {"FILES\\*.txt", 0, "ReadMe.txt", false},
      {"D:\\BBS\\MIXED\\abc.TXT", 0, "ABC.TXT", false},
      {"D:\\BBS\\MIXED\\abc.txt", 0, "abc.txt", false},
      {"D:\\BBS\\MIXED\\a*", 0, "ABC.TXT", false},
      {"D:\\BBS\\FILES\\*.DOC", 18, nullptr, false},
      {"D:\\BBS\\FILES\\NONE.TXT", 2, nullptr, false},
      {"D:\\BBS\\NONE\\*.*", 3, nullptr, false},
      {"D:\\BBS\\NONE\\X.TXT", 3, nullptr, false},
      {"D:\\BBS\\FILES\\README.TXT\\X", 3, nullptr, false},
      {"Q:\\*.*", 3, nullptr, false},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.Pattern);
    HostFoundEntry found;
    EXPECT_EQ(FindFirstFrom(At("d/BBS"), c.Pattern, &found), c.Error);
    if (c.Error == 0) {
      EXPECT_EQ(found.Name, c.Name);
      EXPECT_EQ(found.IsFolder, c.IsFolder);
    }
  }
  HostFoundEntry found;
  ASSERT_EQ(FindFirstFrom(At("d/BBS"), "D:\\BBS\\FILES\\README.TXT", &found), 0);
  EXPECT_EQ(found.Size, 5);
  EXPECT_EQ(FindFirstFrom(At("d/BBS"), "D:\\BBS\\FILES\\README.TXT", nullptr), 0);
}

// D (base/d) and E (base/e/) are mapped, C is "/": the longest root holds
// a path; "dd" only starts like d.
TEST_F(DosPathTest, DosFormUnderTheLongestMappedRoot) {
  FakeEnv["QUILLON_DRIVE_F"] = base_ + "/d/BBS";
  FakeEnv["QUILLON_DRIVE_G"] = base_ + "/d/BBS";  // a tie: the earlier letter
  const struct {
    std::string Real;
    std::string Dos;
  } cases[] = {
      {At("d/BBS/FILES/ReadMe.txt"), "F:\\FILES\\ReadMe.txt"},
      {At("d/BBS"), "F:\\"},
      {At("d"), "D:\\"},
      {At("d/x"), "D:\\x"},
      {At("e/x.dat"), "E:\\x.dat"},
      {At("dd/y"), "C:" + std::string("\\") +
                       [&] {
                         std::string rest = At("dd/y").substr(1);
                         for (char& c : rest) c = c == '/' ? '\\' : c;
                         return rest;
                       }()},
      {"/", "C:\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(DosFormUnderDrives(At(""), c.Real), c.Dos) << c.Real;
  FakeEnv["QUILLON_DRIVE_C"] = base_ + "/e";
  EXPECT_EQ(DosFormUnderDrives(At(""), "/srv/elsewhere"), "");
}

// A NUL inside the path ends it at the system call: every entry refuses it,
// even where the part before the NUL names a file that exists.
TEST_F(DosPathTest, AControlByteNeverReachesTheFileSystem) {
  const std::string cut = std::string("D:\\BBS\\FILES\\README.TXT\0X", 25);
  std::string host;
  EXPECT_EQ(ResolveDosPathFrom(At("d/BBS"), cut, false, &host), 3);
  EXPECT_EQ(ResolveDosPathFrom(At("d/BBS"), cut, true, &host), 3);
  EXPECT_FALSE(DosPathAsSpelt(cut, &host));
  EXPECT_EQ(FindFirstFrom(At("d/BBS"), cut, nullptr), 3);
  std::string linux, problem;
  EXPECT_FALSE(DescribeDosPathFrom(At("d/BBS"), cut, &linux, &problem));
  EXPECT_EQ(problem, "the path holds the control byte 0x00 at offset 23");
  EXPECT_EQ(DosPathControlByteAt("C:\\BBS\\\xff\x80 ok"), -1);  // high bytes are names' own
}

// A link is found as what it names (a dangling one as itself), whether the
// search goes from a given folder or from the process's, which a pattern
// from a drive's root does not need and a relative one does.
TEST_F(DosPathTest, FindFirstTakesLinksAsWhatTheyName) {
  const std::string files = At("d/BBS/FILES");
  ASSERT_EQ(symlink("ReadMe.txt", (files + "/TOFILE").c_str()), 0);
  ASSERT_EQ(symlink("Sub", (files + "/TODIR").c_str()), 0);
  ASSERT_EQ(symlink("missing", (files + "/DANGLING").c_str()), 0);
  const struct {
    const char* Name;
    int64_t Size;
    bool IsFolder;
  } links[] = {{"TOFILE", 5, false}, {"TODIR", -1, true}, {"DANGLING", 7, false}};
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(At("d/BBS").c_str()), 0);
  for (const auto& l : links) {
    const std::string patterns[] = {std::string("D:\\BBS\\FILES\\") + l.Name,
                                    std::string("FILES\\") + l.Name};
    for (const std::string& pattern : patterns) {
      for (bool fromHere : {false, true}) {
        SCOPED_TRACE(pattern + (fromHere ? " from the process's folder" : " from a given folder"));
        HostFoundEntry found;
        ASSERT_EQ(
            fromHere ? FindFirstHere(pattern, &found) : FindFirstFrom(At("d/BBS"), pattern, &found),
            0);
        EXPECT_EQ(found.Name, l.Name);
        EXPECT_EQ(found.IsFolder, l.IsFolder);
        if (l.Size >= 0) {
          EXPECT_EQ(found.Size, l.Size);
        }
      }
    }
  }
  HostFoundEntry found;
  EXPECT_EQ(FindFirstHere("FILES\\readme.TXT", &found), 0);
  EXPECT_EQ(found.Name, "ReadMe.txt");
  EXPECT_EQ(FindFirstHere("D:\\BBS\\FILES\\NONE.TXT", &found), 2);
  ASSERT_EQ(chdir(here), 0);
}

TEST(DosWildcard, MatchesAsDos) {
  struct {
    const char* Pattern;
    const char* Name;
    bool Match;
  } cases[] = {
      {"*.*", "README", true},
      {"*.*", "a.b.c", true},
      {"*", "x.y", true},
      {"*.TXT", "notes.txt", true},
      {"*.TXT", "notes.txtx", false},
      {"*.TXT", "txt", false},
      {"?.TXT", "a.txt", true},
      {"?.TXT", "ab.txt", false},
      {"FILE?.DAT", "FILE.DAT", true},
      {"FILE?.DAT", "FILE1.DAT", true},
      {"FILE?.DAT", "FILE12.DAT", false},
      {"A?C", "A.C", false},
      {"x*y", "xa.by", true},
      {"*.t?t", "A.TXT", true},
      {"ABC", "abd", false},
      {"FILE.???", "FILE", true},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchDosWildcard(c.Pattern, c.Name), c.Match) << c.Pattern << " vs " << c.Name;
  }
}

}  // namespace
