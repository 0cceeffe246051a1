// doctor's reading of a DOSBox-X configuration: [dos] share and file access
// tries, with DOSBox-X's defaults where a file says nothing, a later file
// overriding an earlier one; and a running DOSBox-X's -conf found.
#include "tools/doctor/doctor_dosbox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/process_runner.h"
#include "testing/test_support.h"

namespace {

// Applies the texts in order to one config, as if they were files f0, f1 and so on, and sets the
// warnings only after the last, the order CheckDosboxConfigs keeps for several -conf files.
DosboxConfig Read(const std::vector<std::string>& texts) {
  DosboxConfig c;
  for (size_t i = 0; i < texts.size(); ++i)
    ApplyDosboxConfig(texts[i], "f" + std::to_string(i), &c);
  AddDosboxWarnings(&c);
  return c;
}

// Each expected warning is only the beginning of the real one, so the advice after it may be
// reworded. "0 (not set)" and "0:" tell a missing setting from an explicit 0.
TEST(DoctorDosbox, SettingsDecideWarnings) {
  struct Case {
    const char* What;
    std::vector<std::string> Texts;
    bool Share;
    long Tries;
    std::vector<const char*> Warnings;
  } cases[] = {
      {"well set",
       {"[sdl]\nfullscreen=false\n[dos]\nshare = true\nfile access tries = 3\n"},
       true,
       3,
       {}},
      {"nothing said: DOSBox-X's defaults",
       {"[dos]\nxms=true\n"},
       true,
       0,
       {"[dos] file access tries = 0 (not set)"}},
      {"share off",
       {"[DOS]\nShare=false\nfile access tries=3\n"},
       false,
       3,
       {"[dos] share = false"}},
      {"both wrong",
       {"[dos]\nshare=0\nfile access tries = 0\n"},
       false,
       0,
       {"[dos] share = false", "[dos] file access tries = 0:"}},
      {"other sections and comments do not count",
       {"[cpu]\nshare=false\n# [dos]\n[autoexec]\nshare=false\nfile access tries=0\n[dos]\n; "
        "share=false\n"
        "file access tries=3\n"},
       true,
       3,
       {}},
      {"a later file overrides",
       {"[dos]\nshare=false\nfile access tries=3\n", "[dos]\nshare=true\n"},
       true,
       3,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const DosboxConfig got = Read(c.Texts);
    EXPECT_EQ(got.Share, c.Share);
    EXPECT_EQ(got.FileAccessTries, c.Tries);
    // Ends the test on a mismatch, since the loop below indexes got.Warnings by the expected
    // count.
    ASSERT_EQ(got.Warnings.size(), c.Warnings.size()) << FormatDosboxConfigs({got});
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    for (size_t i = 0; i < c.Warnings.size(); ++i)
      EXPECT_EQ(got.Warnings[i].rfind(c.Warnings[i], 0), 0u) << got.Warnings[i];
  }
}

TEST(DoctorDosbox, ValuesThatAreNoSettingAreProblems) {
  const DosboxConfig c = Read({"[dos]\nshare = maybe\nfile access tries = 3x\n"});
  ASSERT_EQ(c.Problems.size(), 2u);
  EXPECT_EQ(c.Problems[0], "f0:2: share = maybe is neither true nor false");
  EXPECT_EQ(c.Problems[1], "f0:3: file access tries = 3x is no number");
  EXPECT_TRUE(c.Share);  // the default stands
}

TEST(DoctorDosbox, NamedAndRunningConfigurations) {
  TempDir t;
  WriteFileBytes(t / "node1.conf", "[dos]\nshare=false\nfile access tries=3\n");
  WriteFileBytes(t / "dosbox-x", "#!/bin/sh\nread line < ./hold\n");
  ASSERT_EQ(chmod((t / "dosbox-x").c_str(), 0755), 0);
  // It waits in the open of a FIFO nobody writes: no child of its own outlives the kill.
  ASSERT_EQ(mkfifo((t / "hold").c_str(), 0600), 0);
  const pid_t pid = Spawn({"./dosbox-x", "-conf", "node1.conf"}, t.Path, "/dev/null");
  ASSERT_GT(pid, 0);
  std::vector<DosboxConfig> found;
  const DosboxConfig* mine = nullptr;
  // Up to 100 tries, 20 ms apart, so about two seconds. The loop must stop once mine is set: it
  // points into found, which the next round would replace.
  for (int i = 0; i < 100 && mine == nullptr; ++i) {  // until its exec is done
    found = CheckDosboxConfigs({t / "missing.conf"});
    for (const DosboxConfig& c : found) {
      if (c.Pids == std::vector<pid_t>{pid} && !c.Files.empty()) mine = &c;
    }
    if (mine == nullptr) usleep(20 * 1000);
  }
  // Killed and reaped before the assertions, so a failing one leaves no process behind.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->Files, std::vector<std::string>{t.Path + "/node1.conf"});
  ASSERT_EQ(mine->Warnings.size(), 1u);
  EXPECT_EQ(mine->Warnings[0].rfind("[dos] share = false", 0), 0u);
  // Named files come after the processes, so the single one named here is the last entry.
  const DosboxConfig& named = found.back();
  EXPECT_TRUE(named.Pids.empty());
  EXPECT_EQ(named.ReadError.rfind(t / "missing.conf" + " cannot be read: ", 0), 0u)
      << named.ReadError;
  // An unread configuration is not judged by its defaults, which would have given a warning about
  // file access tries.
  EXPECT_TRUE(named.Warnings.empty());

  const std::string text = FormatDosboxConfigs(found);
  EXPECT_NE(text.find("DOSBox-X PID " + std::to_string(pid) + " " + t / "node1.conf" +
                      "\n  [dos] share = false, file access tries = 3\n  1 setting to change: see "
                      "the findings\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("DOSBox-X configuration " + t / "missing.conf" + "\n  not read: "),
            std::string::npos)
      << text;
  const std::string json = DosboxConfigsJson({*mine});
  EXPECT_NE(
      json.find("\"share\": false, \"file_access_tries\": 3, \"warnings\": [\"[dos] share = false"),
      std::string::npos)
      << json;
}

}  // namespace
