/*
 * Checks the fault layer through Host itself, with fakes for renames and folder syncs beneath it
 * that note what reaches them. A test installs a plan, makes calls and compares the answers and
 * counters with the notes in Renamed and Synced. The fixture puts the fakes in before a test
 * creates its guard, because the guard calls through to the table it finds.
 */
#include "testing/fault_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Renamed;
std::vector<std::string> Synced;

int FakeRename(const std::string& from, const std::string& to) {
  Renamed.push_back(from + ">" + to);
  return 0;
}
int FakeSyncFolder(const std::string& folder) {
  Synced.push_back(folder);
  return 0;
}

// The table under the faults: renames and folder syncs that only take note.
struct FaultHostTest : ::testing::Test {
  void SetUp() override {
    saved_ = Host;
    Host.Rename = FakeRename;
    Host.SyncFolder = FakeSyncFolder;
    // The notes are globals and would otherwise carry over from one test to the next.
    Renamed.clear();
    Synced.clear();
  }
  void TearDown() override { Host = saved_; }
  HostServices saved_;
};

TEST_F(FaultHostTest, RenameAndSyncFolderAreCountedAndFailedLikeEveryOtherCall) {
  {
    // The rename rule hits call 2 alone, since Times defaults to 1, so calls 1 and 3 reach the
    // fake. The sync rule hits from the first call on.
    FaultGuard faults({FailCalls(HostOp::Rename, kDosAccessDenied, 2),
                       FailCalls(HostOp::SyncFolder, kDosWriteFault, 1, kForever)});
    EXPECT_EQ(Host.Rename("C:\\A", "C:\\B"), 0);
    EXPECT_EQ(Host.Rename("C:\\C", "C:\\D"), kDosAccessDenied);
    EXPECT_EQ(Host.Rename("C:\\E", "C:\\F"), 0);
    EXPECT_EQ(Host.SyncFolder("C:\\BBS"), kDosWriteFault);
    EXPECT_EQ(Host.SyncFolder("C:\\BBS"), kDosWriteFault);
    EXPECT_EQ(CallCount(HostOp::Rename), 3);
    EXPECT_EQ(FaultHits(HostOp::Rename), 1);
    EXPECT_EQ(CallCount(HostOp::SyncFolder), 2);
    EXPECT_EQ(FaultHits(HostOp::SyncFolder), 2);
  }
  // The inner block has ended, so the guard is gone and the original table can be checked. The
  // second rename is absent because it was refused above the fake.
  EXPECT_EQ(Renamed, (std::vector<std::string>{"C:\\A>C:\\B", "C:\\E>C:\\F"}));
  EXPECT_TRUE(Synced.empty());         // a failed call never reaches the host
  EXPECT_EQ(Host.Rename, FakeRename);  // the table is back as it was
}

TEST_F(FaultHostTest, PathRulesMatchTheOldNameOfARenameAndTheFolderOfASync) {
  FaultRule rename = FailCalls(HostOp::Rename, kDosFileNotFound, 1, kForever);
  rename.PathContains = "NEW.TMP";
  FaultRule sync = FailCalls(HostOp::SyncFolder, kDosPathNotFound, 1, kForever);
  sync.PathContains = "FILES";
  FaultGuard faults({rename, sync});
  EXPECT_EQ(Host.Rename("C:\\NEW.TMP", "C:\\OLD.DAT"), kDosFileNotFound);
  // Here NEW.TMP is the new name, which the path filter does not look at, so the rename goes
  // through.
  EXPECT_EQ(Host.Rename("C:\\OLD.DAT", "C:\\NEW.TMP"), 0);
  EXPECT_EQ(Host.SyncFolder("C:\\BBS\\FILES"), kDosPathNotFound);
  EXPECT_EQ(Host.SyncFolder("C:\\BBS"), 0);
  EXPECT_EQ(Renamed, (std::vector<std::string>{"C:\\OLD.DAT>C:\\NEW.TMP"}));
  EXPECT_EQ(Synced, (std::vector<std::string>{"C:\\BBS"}));
}

// Every entry goes through the counters, the ones without a rule too.
TEST_F(FaultHostTest, EveryOperationIsCounted) {
  // With no rules, calls are counted and passed on to the table below.
  FaultGuard counting;
  Host.GetDate();
  Host.OutIsTerminal();
  EXPECT_EQ(CallCount(HostOp::GetDate), 1);
  EXPECT_EQ(CallCount(HostOp::OutIsTerminal), 1);
  EXPECT_EQ(CallCount(HostOp::Rename), 0);
}

}  // namespace
