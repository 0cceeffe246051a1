// move against the program: file and entry go together, refusals write
// nothing, a half-done move is finished by the same command run again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bbsdata/file_directory.h"
#include "testing/maintenance_home.h"
#include "testing/test_support.h"

namespace {

using Home = MaintenanceHome;

// The entry without its links and its date: what a move keeps.
std::string Kept(std::string record) {
  record.replace(kEntryAddedDateAt, 3, 3, '\0');
  return record;
}

TEST(MoveCommand, TheFileAndItsEntryMoveTogether) {
  Home h;
  const auto before = EntriesByName(ReadFileBytes(h.Sl200));
  const ChildRun r = h.Run({"move", "MMM.ZIP", "?DD.ZIP", "--from", "SL200", "--to", "UTILS"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const auto from = EntriesByName(ReadFileBytes(h.Sl200));
  const auto to = EntriesByName(ReadFileBytes(h.Utils));
  for (const char* name : {"MMM.ZIP", "DDD.ZIP"}) {
    EXPECT_EQ(from.count(name), 0u) << name;
    ASSERT_EQ(to.count(name), 1u) << name;
    EXPECT_EQ(Kept(to.at(name)), Kept(before.at(name))) << name << ": bytes lost on the way";
    EXPECT_NE(to.at(name), before.at(name)) << name << ": the date should be today's";
    EXPECT_FALSE(PathExists(h.File("SL200", name))) << name;
    EXPECT_EQ(ReadFileBytes(h.File("UTILS", name)), std::string(200, 'x')) << name;
  }
  EXPECT_TRUE(CheckedClean(ReadFileBytes(h.Sl200)));
  EXPECT_TRUE(CheckedClean(ReadFileBytes(h.Utils)));

  // --keep-date: every byte but the links.
  ASSERT_EQ(h.Run({"move", "TTT.ZIP", "--from", "SL200", "--to", "UTILS", "--keep-date"}).ExitCode,
            0);
  EXPECT_EQ(EntriesByName(ReadFileBytes(h.Utils)).at("TTT.ZIP"), before.at("TTT.ZIP"));
}

TEST(MoveCommand, RefusalsWriteNothing) {
  Home h;
  WriteFileBytes(h.File("UTILS", "bbb.zip"), "another file of the name");
  const std::string sl200 = ReadFileBytes(h.Sl200), utils = ReadFileBytes(h.Utils);
  struct {
    std::vector<std::string> Args;
    int Exit;
    const char* Says;
  } cases[] = {
      {{"move", "BBB.ZIP", "--from", "SL200", "--to", "UTILS"},
       1,
       "UTILS's folder holds a file BBB.ZIP"},
      {{"move", "*.ZIP", "--from", "SL200", "--to", "UTILS"}, 1, "give --all"},
      {{"move", "BBB.ZIP", "--from", "SL200", "--to", "SL200"}, 1, "the same directory"},
      {{"move", "NONE.ZIP", "--from", "SL200", "--to", "UTILS"}, 3, "no entry matches"},
      {{"move", "BBB.ZIP", "--from", "SL200"}, 1, "a SPEC, --from and --to"},
  };
  for (const auto& c : cases) {
    const ChildRun r = h.Run(c.Args);
    EXPECT_EQ(r.ExitCode, c.Exit) << r.Output;
    EXPECT_NE(r.Output.find(c.Says), std::string::npos) << r.Output;
  }
  EXPECT_EQ(ReadFileBytes(h.Sl200), sl200);
  EXPECT_EQ(ReadFileBytes(h.Utils), utils);
  EXPECT_TRUE(PathExists(h.File("SL200", "BBB.ZIP")));
}

// A kill after the target's entry was written: the entry in both, the file
// still in the source. Built here from a journal restored into both.
TEST(MoveCommand, ARerunFinishesAHalfDoneMoveAndAnotherEntryOfTheNameIsRefused) {
  Home h;
  const std::string journal = h.T / "bbb.journal";
  ASSERT_EQ(h.Run({"remove", "SL200", "BBB.ZIP", "--journal", journal}).ExitCode, 0);
  ASSERT_EQ(h.Run({"restore", journal}).ExitCode, 0);
  ASSERT_EQ(h.Run({"restore", journal, "--to", "UTILS"}).ExitCode, 0);

  // Another entry of the name in the target is no half of this move.
  ASSERT_EQ(h.Run({"edit", "UTILS", "BBB.ZIP", "--desc", "not the same"}).ExitCode, 0);
  const ChildRun refused = h.Run({"move", "BBB.ZIP", "--from", "SL200", "--to", "UTILS"});
  EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
  EXPECT_NE(refused.Output.find("UTILS holds an entry BBB.ZIP"), std::string::npos)
      << refused.Output;
  ASSERT_EQ(h.Run({"remove", "UTILS", "BBB.ZIP", "--journal", h.T / "edited.journal"}).ExitCode, 0);
  ASSERT_EQ(h.Run({"restore", journal, "--to", "UTILS"}).ExitCode, 0);

  const ChildRun r = h.Run({"move", "BBB.ZIP", "--from", "SL200", "--to", "UTILS"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(EntriesByName(ReadFileBytes(h.Sl200)).count("BBB.ZIP"), 0u);
  EXPECT_EQ(EntriesByName(ReadFileBytes(h.Utils)).count("BBB.ZIP"), 1u);
  EXPECT_FALSE(PathExists(h.File("SL200", "BBB.ZIP")));
  EXPECT_TRUE(PathExists(h.File("UTILS", "BBB.ZIP")));
  EXPECT_TRUE(CheckedClean(ReadFileBytes(h.Utils)));
}

// Folders on two file systems: the rename fails, the file is copied whole
// and the original erased.
TEST(MoveCommand, AcrossFileSystemsTheFileIsCopiedThenErased) {
  Home h;
  struct stat home, shm;
  if (stat(h.Path.c_str(), &home) != 0 || stat("/dev/shm", &shm) != 0 || home.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system: /dev/shm is missing or on the test folder's";
  char pattern[] = "/dev/shm/quillon-move-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string other = pattern;
  std::filesystem::remove_all(h.Path + "/FILES/UTILS");
  std::filesystem::create_directory_symlink(other, h.Path + "/FILES/UTILS");
  const ChildRun r = h.Run({"move", "PPP.ZIP", "--from", "SL200", "--to", "UTILS"});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("file copied across file systems"), std::string::npos) << r.Output;
  EXPECT_FALSE(PathExists(h.File("SL200", "PPP.ZIP")));
  EXPECT_EQ(ReadFileBytes(other + "/PPP.ZIP"), std::string(200, 'x'));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other), {}), 1)
      << "a temporary copy was left";
  std::filesystem::remove_all(other);
}

}  // namespace
