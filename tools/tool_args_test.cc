// DIRFILE as a host path: found as given whatever the drive mappings say;
// DOS paths still go through the mappings.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace {

class DirFileArgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(T / "elsewhere");
    ChildRun made = RunProgram({ToolBinary(), "init", Home, "--dir", "SL200"});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
  }
  ChildRun Tool(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                const std::string& cwd = "") {
    std::vector<std::string> argv = {ToolBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, cwd, env, 60);
  }
  TempDir T;
  std::string Home = T / "bbs";
};

TEST_F(DirFileArgTest, HostPathsAreFoundWhateverTheMappings) {
  const std::string file = Home + "/DATA/SL200.SL2";
  const std::map<std::string, std::string> cElsewhere = {{"QUILLON_DRIVE_C", T / "elsewhere"},
                                                         {"-QUILLON_DRIVE_D", ""}};
  const std::map<std::string, std::string> dHome = {{"QUILLON_DRIVE_C", T / "elsewhere"},
                                                    {"QUILLON_DRIVE_D", Home}};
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
    EXPECT_EQ(run.Output.find("DOS error"), std::string::npos) << run.Output;
  }
}

TEST_F(DirFileArgTest, AMissingFileIsStillAnError) {
  const std::map<std::string, std::string> env = {{"QUILLON_DRIVE_C", T / "elsewhere"}};
  for (const std::string& path : {Home + "/DATA/NONE.SL2", std::string("Q:\\DATA\\SL200.SL2"),
                                  std::string("C:\\SL200.SL2")}) {
    ChildRun run = Tool({"list", path}, env);
    EXPECT_EQ(run.ExitCode, 2) << path << "\n" << run.Output;
    EXPECT_NE(run.Output.find("cannot be read"), std::string::npos) << run.Output;
  }
}

}  // namespace
