// The streamed directory of the file-base reports: batches that resume
// where they stopped in both orders, the lock free between batches, and a
// directory damaged or changed under the walk ending it with a problem
// instead of a hang or a listing of two states.
#include "tools/file_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsdata/record_file.h"
#include "testing/bbs_fixture.h"
#include "testing/directory_bytes.h"
#include "testing/file_base_fixture.h"
#include "testing/lock_holder.h"
#include "testing/test_support.h"

namespace {

using namespace directory_bytes;

struct StreamTest : ::testing::Test {
  void SetUp() override {
    LayOutReportHome(t.Path);
    std::string problem;
    ASSERT_TRUE(LoadFileBase(base, &problem)) << problem;
  }
  std::vector<std::string> Names(const std::string& dir, EntryOrder order, size_t batch,
                                 std::string* problem = nullptr) {
    EntryStream s;
    s.BatchSize = batch;
    std::string why;
    EXPECT_TRUE(OpenEntryStream(base, s, dir, order, &why)) << why;
    std::vector<std::string> out;
    EntryFields e;
    while (NextStreamEntry(s, e)) out.push_back(e.Name);
    if (problem != nullptr) *problem = s.Problem;
    EXPECT_FALSE(s.LockRefused);
    CloseEntryStream(s);
    return out;
  }
  TempDir t;
  CurrentFolderGuard here{t.Path};
  BbsStateGuard state;
  FileBase base;
};

TEST_F(StreamTest, BatchesResumeWhereTheyStopped) {
  ASSERT_EQ(base.All.size(), 4u);
  EXPECT_EQ(base.All[2].Name, "SL200");
  EXPECT_EQ(base.All[2].Title, kReportTitle);
  const std::vector<std::string> newest = {"COPY.ZIP", "CTRL.ZIP", "RESIZED.ZIP", "MISSING.ZIP",
                                           "OLD.ZIP"};
  const std::vector<std::string> byName = {"COPY.ZIP", "CTRL.ZIP", "MISSING.ZIP", "OLD.ZIP",
                                           "RESIZED.ZIP"};
  for (size_t batch : {1, 2, 3, 256}) {
    EXPECT_EQ(Names("UTILS", EntryOrder::NewestFirst, batch), newest) << batch;
    EXPECT_EQ(Names("UTILS", EntryOrder::ByName, batch), byName) << batch;
  }
  EXPECT_TRUE(Names("REBUILT", EntryOrder::ByName, 2).empty());

  std::string unknown;
  EXPECT_TRUE(SelectBaseDirectories(base, {"utils", "SL2"}, &unknown));
  ASSERT_EQ(base.Selected.size(), 2u);
  EXPECT_EQ(base.Selected[0].Name, "UTILS");
  EXPECT_EQ(base.Selected[1].Name, "SL200");
  EXPECT_FALSE(SelectBaseDirectories(base, {"NOPE"}, &unknown));
  EXPECT_EQ(unknown,
            "no file directory NOPE in FILEDIR.SL2 (it holds MIRROR, REBUILT, SL200 and UTILS)");
}

// Between two batches the lock is free: a node may take it.
TEST_F(StreamTest, TheLockIsFreeBetweenBatches) {
  EntryStream s;
  s.BatchSize = 2;
  std::string why;
  ASSERT_TRUE(OpenEntryStream(base, s, "UTILS", EntryOrder::NewestFirst, &why)) << why;
  EntryFields e;
  ASSERT_TRUE(NextStreamEntry(s, e));
  EXPECT_EQ(LockCodeInOtherProcess(t / "DATA/UTILS.SL2"), 0);
  {
    // A node holding it meanwhile: the next batch is read all the same, and
    // the stream says it was read without the lock.
    LockHolder node;
    ASSERT_TRUE(node.Start(t / "DATA/UTILS.SL2"));
    ASSERT_TRUE(NextStreamEntry(s, e));
    ASSERT_TRUE(NextStreamEntry(s, e));
    EXPECT_EQ(e.Name, "RESIZED.ZIP");
    EXPECT_TRUE(s.LockRefused);
  }
  while (NextStreamEntry(s, e)) {
  }
  EXPECT_EQ(s.Problem, "");
  CloseEntryStream(s);
}

TEST_F(StreamTest, DamageOrAChangeUnderTheWalkEndsIt) {
  const std::string path = t / "DATA/UTILS.SL2";
  const std::string whole = ReadFileBytes(path);
  // A chain that runs in a cycle: the last entry's ChainNext back to the head.
  std::string cycle = whole;
  const int32_t head = Get32(cycle, 16);
  int32_t last = head;
  while (Get32(cycle, At(last, kChainNextAt)) != 0) last = Get32(cycle, At(last, kChainNextAt));
  Put32(cycle, At(last, kChainNextAt), head);
  WriteFileBytes(path, cycle);
  std::string problem;
  const std::vector<std::string> seen = Names("UTILS", EntryOrder::NewestFirst, 2, &problem);
  EXPECT_NE(problem.find("damaged"), std::string::npos) << problem;
  EXPECT_LE(seen.size(), 64u);

  // The last entry handed over freed between two batches.
  WriteFileBytes(path, whole);
  EntryStream s;
  s.BatchSize = 2;
  ASSERT_TRUE(OpenEntryStream(base, s, "UTILS", EntryOrder::NewestFirst, &problem)) << problem;
  EntryFields e;
  ASSERT_TRUE(NextStreamEntry(s, e));
  ASSERT_TRUE(NextStreamEntry(s, e));
  std::string changed = whole;
  changed[At(e.Record, 0)] = static_cast<char>(255);
  WriteFileBytes(path, changed);
  EXPECT_FALSE(NextStreamEntry(s, e));
  EXPECT_NE(s.Problem.find("changed while it was read"), std::string::npos) << s.Problem;
  CloseEntryStream(s);
}

TEST(EntryFile, RefusedNamesAreNeverLookedUp) {
  for (const char* name : {"", ".", "..", "A\\B", "A/B", "C:X", "*.ZIP", "A?.ZIP", "A\x07"}) {
    EntryFolder folder;
    FindEntryFolder("FILES\\", folder);
    EntryFile f;
    LookAtEntryFile(folder, name, 0, f);
    EXPECT_EQ(f.State, FileState::Refused) << name;
    EXPECT_FALSE(f.Reason.empty());
  }
}

}  // namespace
