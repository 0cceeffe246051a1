// quillon-tool dupes on the report home: a name in three directories, two
// files of one content under other names, and one file that two
// directories list through a shared folder (no copy of anything).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "testing/file_base_fixture.h"
#include "testing/process_runner.h"
#include "testing/test_support.h"

namespace {

const std::map<std::string, std::string> kEnv = {
    {"-DIZER", ""}, {"NO_COLOR", "1"}, {"LC_ALL", "C.UTF-8"}};

ChildRun Dupes(const std::string& home, std::vector<std::string> args) {
  args.insert(args.begin(), {ToolBinary(), "dupes"});
  return RunProgram(args, home, kEnv, 60);
}

struct DupesTest : ::testing::Test {
  void SetUp() override { LayOutReportHome(t.Path); }
  TempDir t;
};

TEST_F(DupesTest, NamesInSeveralDirectories) {
  const ChildRun r = Dupes(t.Path, {});
  EXPECT_EQ(r.ExitCode, 3) << r.Output;
  EXPECT_EQ(r.Output,
            "Names in more than one directory:\n"
            "  OLD.ZIP\n"
            "    MIRROR    2020-03-01  ~1,280 bytes\n"
            "    SL200     2020-03-01  ~1,280 bytes\n"
            "    UTILS     2021-01-01  ~1,280 bytes\n"
            "1 name in more than one directory\n");
  // Within the directories named, nothing repeats.
  const ChildRun none = Dupes(t.Path, {"SL200", "REBUILT"});
  EXPECT_EQ(none.ExitCode, 0) << none.Output;
  EXPECT_EQ(none.Output, "0 names in more than one directory\n");
}

TEST_F(DupesTest, SameContentUnderOtherNames) {
  const ChildRun r = Dupes(t.Path, {"--content", "--json"});
  EXPECT_EQ(r.ExitCode, 3) << r.Output;
  // SL200's and MIRROR's OLD.ZIP are one file: hashed (UTILS's OLD.ZIP has
  // its size) but no copy. NEW.ZIP and COPY.ZIP are.
  const std::string group =
      "{\"size\": 2600, \"sha256\": "
      "\"8a07b308e09acae148e431f41da8ab41bdaa84625f0dc9f990166257d14e868b\", \"entries\": "
      "[{\"directory\": \"SL200\", \"name\": \"NEW.ZIP\"}, {\"directory\": \"UTILS\", \"name\": "
      "\"COPY.ZIP\"}]}";
  EXPECT_NE(r.Output.find("\"by_content\": [\n  " + group + "\n ]"), std::string::npos) << r.Output;
  EXPECT_EQ(CountOf(r.Output, "\"sha256\""), 1) << r.Output;
  EXPECT_NE(r.Output.find("{\"name\": \"OLD.ZIP\", \"entries\": [{\"directory\": \"MIRROR\""),
            std::string::npos);
  EXPECT_NE(r.Output.find("\"problems\": []}"), std::string::npos);

  const ChildRun text = Dupes(t.Path, {"--content", "UTILS", "SL200"});
  EXPECT_EQ(text.ExitCode, 3);
  EXPECT_NE(text.Output.find("Files with the same content:\n  2,600 bytes, SHA-256 8a07b308"),
            std::string::npos)
      << text.Output;
  EXPECT_NE(text.Output.find("1 set of files with the same content\n"), std::string::npos);
}

// A directory whose file is gone is named among the problems; the others
// are still compared.
TEST_F(DupesTest, AnUnreadableDirectoryIsAProblemNotTheEnd) {
  std::remove((t / "DATA/MIRROR.SL2").c_str());
  const ChildRun r = Dupes(t.Path, {"--json"});
  EXPECT_EQ(r.ExitCode, 3) << r.Output;
  EXPECT_NE(r.Output.find("\"problems\": [\"could not open MIRROR: "), std::string::npos)
      << r.Output;
  EXPECT_EQ(r.Output.find("\"directory\": \"MIRROR\""), std::string::npos);
  const ChildRun one = Dupes(t.Path, {"MIRROR", "SL200"});
  EXPECT_EQ(one.ExitCode, 1) << one.Output;
  EXPECT_NE(one.Output.find("quillon-tool dupes: could not open MIRROR"), std::string::npos);
}

}  // namespace
