/*
 * Runs lookups and insertions on a real record file and judges them by the links, counts and
 * reports they leave. A test fills in Layout, then Open writes the file from it and opens it as
 * Rf, so changes to Layout count only when made before Open. Insertions go through TreeInsert with
 * a one-byte key, and the results are mostly read back as raw file bytes, following the links from
 * Root without the code under test. The later tests compare such a tree with a model of plain leaf
 * insertion, or bound its depth once splicing sets in.
 */
#include "bbsdata/tree_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bbsdata/record_alloc.h"
#include "platform/console.h"
#include "platform/program_exit.h"
#include "testing/fault_host.h"
#include "testing/record_test_files.h"
#include "testing/test_support.h"

namespace {

// The 17-byte record prefix, the key byte, the payload byte and five spare zero bytes.
constexpr uint16_t kSize = 24;
constexpr int kKeyAt = 17;      // one key byte
constexpr int kPayloadAt = 18;  // one byte the key does not cover

// The bytes compare unsigned, so keys from 128 to 255 sort above the lower ones. The runs up to
// 255 depend on it.
CompareResult CompareKeys(const uint8_t* first, const uint8_t* second) {
  if (first[kKeyAt] < second[kKeyAt]) return Less;
  return first[kKeyAt] == second[kKeyAt] ? Equal : Greater;
}

// Status and both links start as 0. The casts keep the bit pattern, so a key of 200 passed through
// a signed char is stored as 200 again.
std::vector<uint8_t> Rec(char key, char payload = '.') {
  std::vector<uint8_t> r(kSize, 0);
  r[kKeyAt] = static_cast<uint8_t>(key);
  r[kPayloadAt] = static_cast<uint8_t>(payload);
  return r;
}

// Keys in the order an in-order walk of the file's tree meets them.
void InOrder(const std::string& bytes, const TestFileLayout& f, int32_t n, std::string& out) {
  // The cap ends the walk early if wrong links make it meet far more keys than a test stored.
  if (n == 0 || out.size() > 64) return;
  const size_t at = TestRecordAt(f, n);
  InOrder(bytes, f, I32At(bytes, at + kLeftAt), out);
  out += bytes[at + kKeyAt];
  InOrder(bytes, f, I32At(bytes, at + kRightAt), out);
}

class TreeIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Layout.RecordSize = kSize;
    // The index header takes bytes 12 to 23, so record 1 starts right behind it.
    Layout.FirstRecordOffset = 24;
  }
  void TearDown() override { CloseRecordFile(Rf); }
  // Returns void because gtest's ASSERT macros need that. Calling it again rewrites the file from
  // Layout, which drops records inserted before.
  void Open() {
    WriteTestFile(Path, Layout);
    ASSERT_TRUE(OpenTestRecordFile(Rf, Path));
  }
  // Returns the record number, 0 when the key is already stored, or the marker -77 when the
  // insertion was refused or stopped, since TreeInsert then leaves placed alone. LastOutcome tells
  // the last two apart.
  int32_t Insert(char key, char payload = '.', int32_t n = 0) {
    std::vector<uint8_t> r = Rec(key, payload);
    int32_t placed = -77;
    LastOutcome = TreeInsert(Rf, r.data(), CompareKeys, n, placed);
    return placed;
  }
  IndexHeader Index() {
    IndexHeader h;
    ReadIndexHeader(Rf, h);
    return h;
  }

  // Must stay ahead of Path, whose initializer uses it: members are initialized in the order they
  // are declared.
  TempDir Dir;
  std::string Path = Dir / "TREE.SL2";
  TestFileLayout Layout;
  RecordFile Rf;
  Outcome LastOutcome = Outcome::Done;
};

TEST_F(TreeIndexTest, AnEmptyTreeFindsNothingAndTakesTheFirstRecordAsRoot) {
  Layout.ChainHead = 5;
  Open();
  std::vector<uint8_t> key = Rec('M');
  // The starting values differ from the expected ones, so the checks show that TreeFind sets its
  // outputs even when there is no record to compare.
  int32_t last = -1, parent = -1;
  CompareResult result = Greater;
  TreeFind(Rf, key.data(), CompareKeys, last, parent, result);
  EXPECT_EQ(result, Less);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(parent, 0);
  EXPECT_EQ(TreeRoot(Rf), 0);

  EXPECT_EQ(Insert('M'), 1);  // allocated from a file grown by 16
  EXPECT_EQ(LastOutcome, Outcome::Added);
  EXPECT_EQ(RecordCount(Rf), 16);
  const IndexHeader h = Index();
  EXPECT_EQ(h.Root, 1);
  EXPECT_EQ(h.Count, 1);
  EXPECT_EQ(h.ChainHead, 5);  // written back as read
}

TEST_F(TreeIndexTest, InsertsBuildTheSearchTreeAndFindReportsTheirPlaces) {
  Open();
  EXPECT_EQ(Insert('B', 'b'), 1);
  EXPECT_EQ(Insert('A', 'a'), 2);
  EXPECT_EQ(Insert('C', 'c'), 3);
  const std::string bytes = ReadFileBytes(Path);
  EXPECT_EQ(I32At(bytes, 12), 1);  // Root
  EXPECT_EQ(I32At(bytes, 20), 3);  // Count
  EXPECT_EQ(I32At(bytes, TestRecordAt(Layout, 1) + kLeftAt), 2);
  EXPECT_EQ(I32At(bytes, TestRecordAt(Layout, 1) + kRightAt), 3);
  std::string order;
  InOrder(bytes, Layout, 1, order);
  EXPECT_EQ(order, "ABC");

  // For a stored key Parent is the record above it, 0 for the root. For a missing key it equals
  // Last, the record a new leaf would hang under. Only an Equal result copies the stored record
  // over the buffer, so a miss leaves the '?' payload in place.
  struct Case {
    char Key;
    CompareResult Result;
    int32_t Last, Parent;
    char Payload;  // what the key buffer holds afterwards
  } cases[] = {
      {'B', Equal, 1, 0, 'b'},  // the root
      {'C', Equal, 3, 1, 'c'},
      {'0', Less, 2, 2, '?'},     // below A: A's left side
      {'D', Greater, 3, 3, '?'},  // beyond C: C's right side
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.Key));
    std::vector<uint8_t> key = Rec(c.Key, '?');
    int32_t last = -1, parent = -1;
    CompareResult result = Less;
    TreeFind(Rf, key.data(), CompareKeys, last, parent, result);
    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(last, c.Last);
    EXPECT_EQ(parent, c.Parent);
    EXPECT_EQ(key[kPayloadAt], static_cast<uint8_t>(c.Payload));
  }
}

TEST_F(TreeIndexTest, AnEqualKeyIsNotInsertedAndHandsBackTheStoredRecord) {
  Open();
  Insert('B', 'b');
  Insert('A', 'a');
  const std::string before = ReadFileBytes(Path);
  std::vector<uint8_t> r = Rec('A', 'z');
  int32_t placed = -77;
  // The two insertions above have written already; the count of 0 below covers only what happens
  // from here on. An equal key returns before a record is allocated or a link written.
  FaultGuard counting;
  EXPECT_EQ(TreeInsert(Rf, r.data(), CompareKeys, 0, placed), Outcome::Present);
  EXPECT_EQ(placed, 0);
  EXPECT_EQ(r[kPayloadAt], 'a');
  EXPECT_EQ(CallCount(HostOp::WriteAt), 0);
  EXPECT_EQ(ReadFileBytes(Path), before);
  EXPECT_EQ(Index().Count, 2);
}

TEST_F(TreeIndexTest, AGivenRecordNumberIsUsedWithoutAllocating) {
  Layout.Records.push_back(UsedTestRecord("B"));
  for (int32_t next : {3, 4, 0}) Layout.Records.push_back(FreeTestRecord(next));
  // The free list runs 2, 3, 4. Asking for record 4 by number bypasses AllocateRecord, so FreeHead
  // must still be 2 afterwards.
  Layout.FreeHead = 2;
  Layout.Root = 1;
  Layout.Count = 1;
  Layout.ChainHead = 1;
  Open();
  EXPECT_EQ(Insert('D', 'd', 4), 4);
  const std::string bytes = ReadFileBytes(Path);
  EXPECT_EQ(I32At(bytes, 8), 2);  // FreeHead untouched
  EXPECT_EQ(I32At(bytes, TestRecordAt(Layout, 1) + kRightAt), 4);
  EXPECT_EQ(ByteAt(bytes, TestRecordAt(Layout, 4) + kKeyAt), 'D');
  EXPECT_EQ(ByteAt(bytes, TestRecordAt(Layout, 4)), 0);  // the caller's Status
  EXPECT_EQ(I32At(bytes, 16), 1);                        // ChainHead as read
  EXPECT_EQ(I32At(bytes, 20), 2);
}

TEST_F(TreeIndexTest, ARefusedLockSkipsTheInsertion) {
  Open();
  Rf.Shared.MultiNode = true;
  // The captured text holds the lock report followed by one line with the outcome, placed and the
  // write count. TreeInsert returns before InsertLocked, hence -77 and no writes.
  ChildRun run = RunCaptured([&] {
    FaultGuard faults({FailCalls(HostOp::LockRange, kDosLockViolation, 1, kForever)});
    const int32_t placed = Insert('B');
    ConsoleWriteLine(std::string(LastOutcome == Outcome::Refused ? "refused" : "not refused") +
                     " placed " + std::to_string(placed) + " writes " +
                     std::to_string(CallCount(HostOp::WriteAt)));
  });
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, "LOCK Error 33 on file " + Path + "\nrefused placed -77 writes 0\n");
}

TEST_F(TreeIndexTest, DamagedLinksStopTheFileInsteadOfLooping) {
  struct Case {
    const char* Name;
    int32_t Root;
    int32_t RightOfA;
    int32_t LeftOfC;
  } cases[] = {
      {"cycle", 1, 2, 1},  // A -> C -> A -> ...
      {"link below 0", 1, -3, 0},
      {"root below 0", -1, 0, 0},
      {"link to itself", 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Layout.Records = {UsedTestRecord("A", 0, c.RightOfA), UsedTestRecord("C", c.LeftOfC, 0)};
    Layout.Root = c.Root;
    Open();
    const std::string before = ReadFileBytes(Path);
    // The lookup and the insertion meet the same damage on one open file. The insertion fails in
    // its search, before it allocates or writes.
    for (bool insert : {false, true}) {
      FaultGuard counting;
      std::vector<uint8_t> key = Rec('B');
      int32_t last = 0, parent = 0, placed = 0;
      CompareResult result = Less;
      if (insert) {
        EXPECT_EQ(TreeInsert(Rf, key.data(), CompareKeys, 0, placed), Outcome::Stopped);
      } else {
        EXPECT_FALSE(TreeFind(Rf, key.data(), CompareKeys, last, parent, result));
      }
      EXPECT_EQ(ShownReport(Rf.File.Failure), "READ Error 13 on file " + Path + "\n");
      // The report has to be checked before this clears it, and the failure has to be cleared
      // before the insertion gets its turn on the same file.
      ClearFileFailure(Rf.File);
      // Never more record reads than the file has records (plus the index header;
      // TreeInsert reads that twice).
      EXPECT_LE(CallCount(HostOp::ReadAt), 2 + (insert ? 2 : 1));
      EXPECT_EQ(CallCount(HostOp::WriteAt), 0);
    }
    EXPECT_EQ(ReadFileBytes(Path), before);
    CloseRecordFile(Rf);
  }
}

// A node appends record 3 and links it while our walk is under way.
std::string AppendPath;
// RecordCompare is a plain function pointer and can carry no state, so the path and this flag are
// globals. The test sets both before its lookup.
bool Appended = false;
// The first comparison comes after the walk has taken its bound, which makes it the moment to
// append. Writing through a separate stream leaves Rf.KnownRecords at its old value.
CompareResult CompareWhileAppending(const uint8_t* first, const uint8_t* second) {
  if (!Appended) {
    Appended = true;
    std::ofstream out(AppendPath, std::ios::binary | std::ios::app);
    out << EncodeTestRecord(UsedTestRecord("C"), kSize);
  }
  return CompareKeys(first, second);
}

TEST_F(TreeIndexTest, AWalkRecountsOnceForRecordsAppendedMeanwhile) {
  // A -> B -> (3): record 3 is not in the file when the walk begins.
  Layout.Records = {UsedTestRecord("A", 0, 2), UsedTestRecord("B", 0, 3)};
  Layout.Root = 1;
  Open();
  AppendPath = Path;
  Appended = false;
  std::vector<uint8_t> key = Rec('D');
  int32_t last = 0, parent = 0;
  CompareResult result = Less;
  // With a bound of 2, A and B use up the steps. Before record 3 the walk counts again, gets 3,
  // raises its bound and goes on to C, where 'D' compares Greater and the right link is 0.
  TreeFind(Rf, key.data(), CompareWhileAppending, last, parent, result);
  EXPECT_EQ(result, Greater);
  EXPECT_EQ(last, 3);
}

// The tree the plain insertion rules build: every key a leaf under the
// record its search ends at, records numbered in insertion order.
struct ModelTree {
  int32_t Root = 0;
  // Entry 0 is a filler, so record numbers index the vectors directly and 0 can mean no link, as
  // in the file.
  std::vector<int32_t> Left{0}, Right{0};
  std::vector<uint8_t> Key{0};
  int32_t Depth = 0;
  void Insert(uint8_t key) {
    const int32_t n = static_cast<int32_t>(Key.size());
    Key.push_back(key);
    Left.push_back(0);
    Right.push_back(0);
    // Taken only after the push_backs, which may move the vectors and would leave a pointer into
    // Left or Right dangling. An equal key would go right here, so the model needs distinct keys.
    int32_t* slot = &Root;
    int32_t depth = 1;
    while (*slot != 0) {
      slot = key < Key[*slot] ? &Left[*slot] : &Right[*slot];
      ++depth;
    }
    *slot = n;
    if (depth > Depth) Depth = depth;
  }
};

// Records on the longest path from Root, and the keys in order.
int32_t FileTreeDepth(const std::string& bytes, const TestFileLayout& f, int32_t n) {
  // A lone root has depth 1, the same count ModelTree and the splice rule use. The links must form
  // a tree without cycles.
  if (n == 0) return 0;
  const size_t at = TestRecordAt(f, n);
  const int32_t l = FileTreeDepth(bytes, f, I32At(bytes, at + kLeftAt));
  const int32_t r = FileTreeDepth(bytes, f, I32At(bytes, at + kRightAt));
  return 1 + (l > r ? l : r);
}
void KeysInOrder(const std::string& bytes, const TestFileLayout& f, int32_t n, std::string& out) {
  // The cap lies above the 255 keys of the longest case; the 64 of InOrder would cut these trees
  // short.
  if (n == 0 || out.size() > 300) return;
  const size_t at = TestRecordAt(f, n);
  KeysInOrder(bytes, f, I32At(bytes, at + kLeftAt), out);
  out += bytes[at + kKeyAt];
  KeysInOrder(bytes, f, I32At(bytes, at + kRightAt), out);
}

// The values must stay within 0 to 255, or the cast wraps them onto other keys.
std::vector<uint8_t> KeyRun(int first, int count, int step) {
  std::vector<uint8_t> keys;
  for (int i = 0; i < count; ++i) keys.push_back(static_cast<uint8_t>(first + i * step));
  return keys;
}

// The fixed seed repeats the order from run to run, but std::shuffle may order differently in
// another standard library.
std::vector<uint8_t> Shuffled(std::vector<uint8_t> keys, unsigned seed) {
  std::mt19937 rng(seed);
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

// A shallow tree (every insertion within 16 records of Root) is exactly
// the one the plain rules build: the file is byte for byte the file whose
// links the model gives.
TEST_F(TreeIndexTest, ShallowTreesAreExactlyThePlainInsertionsTree) {
  const struct Case {
    const char* Name;
    std::vector<uint8_t> Keys;
  } cases[] = {
      {"16 ascending", KeyRun(10, 16, 1)},
      {"16 descending", KeyRun(200, 16, -1)},
      {"100 shuffled", Shuffled(KeyRun(20, 100, 1), 7)},
      {"a chain of 16 with branches",
       [] {
         std::vector<uint8_t> k = KeyRun(100, 16, 2);
         k.push_back(101);  // left of the chain's second record
         k.push_back(127);  // left of its fifteenth: depth 16, the deepest kept plain
         return k;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ModelTree model;
    for (uint8_t k : c.Keys) model.Insert(k);
    // Beyond 16 an insertion may splice, and the plain model would no longer be the right answer.
    ASSERT_LE(model.Depth, 16) << "the case must stay shallow";
    // Closes the file of the round before, since Open is about to write it anew.
    TearDown();
    Open();
    for (uint8_t k : c.Keys) ASSERT_GT(Insert(static_cast<char>(k)), 0);
    const std::string bytes = ReadFileBytes(Path);
    // Starting from the file's own bytes limits the comparison to Root and the links, which are
    // overwritten with the model's values below. Keys are checked one by one in the loop.
    std::string expected = bytes;
    auto put = [&](size_t at, int32_t v) {
      // Low byte first, as the file stores its numbers: 258 becomes 2, 1, 0, 0.
      for (int i = 0; i < 4; ++i) expected[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put(12, model.Root);
    for (size_t n = 1; n < model.Key.size(); ++n) {
      const size_t at = TestRecordAt(Layout, static_cast<int32_t>(n));
      ASSERT_EQ(static_cast<uint8_t>(bytes[at + kKeyAt]), model.Key[n]);
      put(at + kLeftAt, model.Left[n]);
      put(at + kRightAt, model.Right[n]);
    }
    EXPECT_TRUE(bytes == expected);
  }
}

// Past that depth, keys in order (either way, into an empty tree or into
// the gaps of a bushy one) no longer grow a chain: the depth stays within
// a few records of 16 + log2 n, every key is found, in order, once.
TEST_F(TreeIndexTest, KeysInOrderGrowALogarithmicTreeBelowTheSpliceDepth) {
  // Builds 81 distinct keys: 32 multiples of 8 in shuffled order, then seven ascending keys in
  // every sixth gap (1 to 7, 49 to 55, up to 241 to 247), then 249 to 255. A repeated key would
  // return 0 and trip the ASSERT_GT below.
  auto mixed = [] {
    std::vector<uint8_t> k = Shuffled(KeyRun(0, 32, 8), 3);  // 0, 8, ..., 248
    for (int gap = 0; gap < 31; gap += 6) {
      for (int i = 1; i < 8; ++i) k.push_back(static_cast<uint8_t>(gap * 8 + i));
    }
    const std::vector<uint8_t> tail = KeyRun(249, 7, 1);
    k.insert(k.end(), tail.begin(), tail.end());
    return k;
  }();
  const struct Case {
    const char* Name;
    std::vector<uint8_t> Keys;
    // For the long runs this is 16 levels of plain insertion, 8 for the bit length of 255, and one
    // to spare. A plain chain would be 255 deep.
    int32_t MaxDepth;
  } cases[] = {
      {"255 ascending", KeyRun(1, 255, 1), 16 + 8 + 1},
      {"255 descending", KeyRun(255, 255, -1), 16 + 8 + 1},
      {"runs in the gaps of a bushy tree", mixed, 16 + 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    Open();
    // In the ascending case keys 1 to 16 form a chain. Key 17 would be at depth 17, so it takes
    // the slot of 16 and hangs 16 on its left. Key 18 goes in as a leaf, because 17 now has an
    // inner subtree. Key 19 passes 18 (inner height 0) and 17 (inner height 1), so it takes the
    // slot of 17 and holds 16, 17 and 18 as a complete subtree of height 2.
    for (uint8_t k : c.Keys) ASSERT_GT(Insert(static_cast<char>(k)), 0);
    const std::string bytes = ReadFileBytes(Path);
    const int32_t root = I32At(bytes, 12);
    EXPECT_LE(FileTreeDepth(bytes, Layout, root), c.MaxDepth);
    std::vector<uint8_t> sorted = c.Keys;
    std::sort(sorted.begin(), sorted.end());
    std::string order;
    KeysInOrder(bytes, Layout, root, order);
    // One comparison covers lost keys, doubled keys and wrong order, as the expected string is the
    // sorted input.
    EXPECT_EQ(order, std::string(sorted.begin(), sorted.end()));
    EXPECT_EQ(Index().Count, static_cast<int32_t>(c.Keys.size()));
    // A stopped insertion would give -77 and a key not found a new record number, so 0 shows that
    // the search reached the stored key.
    for (uint8_t k : c.Keys) EXPECT_EQ(Insert(static_cast<char>(k)), 0);  // each found again
  }
}

}  // namespace
