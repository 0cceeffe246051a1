// purge against the program: the plan by default, the rules applied only
// with --apply, and what no rule ever takes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/maintenance_home.h"
#include "testing/test_support.h"

namespace {

// Runs the tool on a freshly laid out home and compares its exit code and output, the names left
// in the directory file and the files on disk. Names reads the entries back in the order of
// EntriesByName, and the expected lists are written in that same order. One test plans and then
// applies each set of rules, one covers all directories with file deletion, and one checks that
// refused command lines change nothing.
std::vector<std::string> Names(const std::string& dirFile) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : EntriesByName(ReadFileBytes(dirFile))) out.push_back(name);
  return out;
}

// The fixture's entries are all of 2023 and 2024, so --older-than 30 takes
// each; the newest are TTT, PPP, MMM, FFF, DDD, BBB.
TEST(PurgeCommand, RulesAndTogetherAndOnlyApplyRemoves) {
  // What must be left when no entry is taken.
  const std::vector<std::string> all = {"BBB.ZIP",     "DDD.ZIP", "FFF.ZIP", "FILES.BBS",
                                        "FILE_ID.DIZ", "MMM.ZIP", "PPP.ZIP", "TTT.ZIP"};
  // Left is the directory after --apply; Exit is expected of the plan and of the applied run
  // alike. Only FFF.ZIP has no file, and it is also the fourth newest, so --missing with
  // --keep-newest 4 takes nothing: the rules must all agree. The pattern "t*" sparing TTT.ZIP
  // shows that SPEC ignores letter case.
  struct {
    const char* What;
    std::vector<std::string> Rules;
    std::vector<std::string> Left;
    int Exit;
  } cases[] = {
      {"by age: never the list or FILE_ID.DIZ",
       {"--older-than", "30"},
       {"FILES.BBS", "FILE_ID.DIZ"},
       0},
      {"missing files only",
       {"--missing"},
       {"BBB.ZIP", "DDD.ZIP", "FILES.BBS", "FILE_ID.DIZ", "MMM.ZIP", "PPP.ZIP", "TTT.ZIP"},
       0},
      {"keep the newest 4",
       {"--keep-newest", "4"},
       {"FFF.ZIP", "FILES.BBS", "FILE_ID.DIZ", "MMM.ZIP", "PPP.ZIP", "TTT.ZIP"},
       0},
      {"old but excluded",
       {"--older-than", "30", "--exclude", "?DD.*", "--exclude", "t*"},
       {"DDD.ZIP", "FILES.BBS", "FILE_ID.DIZ", "TTT.ZIP"},
       0},
      {"missing and among the newest 4: nothing", {"--missing", "--keep-newest", "4"}, all, 3},
      {"younger than any: nothing", {"--older-than", "99999"}, all, 3},
  };
  for (const auto& c : cases) {
    // A new home for each case, since --apply changes the directory.
    TempDir t;
    LayOutMaintenanceHome(t.Path);
    const std::string dir = DirectoryFileOf(t.Path, "SL200");
    const std::string before = ReadFileBytes(dir);
    std::vector<std::string> plan = {"purge", "SL200"};
    plan.insert(plan.end(), c.Rules.begin(), c.Rules.end());
    const ChildRun planned = RunMaintenanceTool(t.Path, plan);
    EXPECT_EQ(planned.ExitCode, c.Exit) << c.What << "\n" << planned.Output;
    EXPECT_EQ(ReadFileBytes(dir), before) << c.What << ": the plan wrote";
    // The same arguments on the directory the plan left untouched, so the two runs judge the same
    // entries.
    plan.push_back("--apply");
    const ChildRun applied = RunMaintenanceTool(t.Path, plan);
    EXPECT_EQ(applied.ExitCode, c.Exit) << c.What << "\n" << applied.Output;
    EXPECT_EQ(Names(dir), c.Left) << c.What << "\n" << applied.Output;
    EXPECT_TRUE(CheckedClean(ReadFileBytes(dir))) << c.What;
    // Files stay unless asked for.
    EXPECT_TRUE(PathExists(t.Path + "/FILES/SL200/BBB.ZIP")) << c.What;
  }
}

// BBB.ZIP is the sixth newest in SL200, so keeping five takes it alone, and --delete-files must
// erase its file too. UTILS holds a single entry, well within the newest five, so nothing matches
// there; the exit code is still 0 because work done in one directory outranks nothing matched in
// another.
TEST(PurgeCommand, OverEveryDirectoryWithDeleteFiles) {
  TempDir t;
  LayOutMaintenanceHome(t.Path);
  const ChildRun r = RunMaintenanceTool(
      t.Path, {"purge", "--keep-newest", "5", "--delete-files", "--apply", "--json"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("\"apply\": true, \"directories\": ["), std::string::npos) << r.Output;
  EXPECT_EQ(Names(DirectoryFileOf(t.Path, "SL200")),
            (std::vector<std::string>{"DDD.ZIP", "FFF.ZIP", "FILES.BBS", "FILE_ID.DIZ", "MMM.ZIP",
                                      "PPP.ZIP", "TTT.ZIP"}));
  EXPECT_FALSE(PathExists(t.Path + "/FILES/SL200/BBB.ZIP"));
  // The list file has its own entry, yet neither the entry nor the file may go.
  EXPECT_TRUE(PathExists(t.Path + "/FILES/SL200/FILES.BBS"));
  EXPECT_EQ(Names(DirectoryFileOf(t.Path, "UTILS")), (std::vector<std::string>{"KEEP.ZIP"}));
}

// The cases share one home because none of them may change it. "-3" fails as a number rather than
// being read as a negative value, which would mean that the rule was not given. The journal case
// names no directory, so it stands for all of them, and one journal cannot serve several.
TEST(PurgeCommand, RefusesWhatCouldTakeTooMuch) {
  TempDir t;
  LayOutMaintenanceHome(t.Path);
  const std::string before = ReadFileBytes(DirectoryFileOf(t.Path, "SL200"));
  struct {
    std::vector<std::string> Args;
    const char* Says;
  } cases[] = {
      {{"purge", "SL200", "--apply"}, "no rule given"},
      {{"purge", "SL200", "--missing", "--delete-files", "--apply"},
       "--missing never deletes a file"},
      {{"purge", "SL200", "--older-than", "-3"}, "--older-than needs a number of days"},
      {{"purge", "--older-than", "3", "--journal", "j"}, "--journal goes with one directory"},
  };
  for (const auto& c : cases) {
    const ChildRun r = RunMaintenanceTool(t.Path, c.Args);
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_NE(r.Output.find(c.Says), std::string::npos) << r.Output;
  }
  // Compared once after all the cases, so a write by any of them shows here.
  EXPECT_EQ(ReadFileBytes(DirectoryFileOf(t.Path, "SL200")), before);
  EXPECT_TRUE(PathExists(t.Path + "/FILES/SL200/MMM.ZIP"));
}

}  // namespace
