#include "bbsdata/tree_index.h"

#include <cstring>
#include <vector>

#include "bbsdata/byte_fields.h"
#include "bbsdata/record_alloc.h"

bool ReadIndexHeader(RecordFile& rf, IndexHeader& header) {
  uint8_t bytes[kIndexHeaderSize];
  if (!ReadBytesAt(rf.File, bytes, kIndexHeaderPosition, kIndexHeaderSize)) return false;
  header.Root = GetI32(bytes, 0);
  header.ChainHead = GetI32(bytes, 4);
  header.Count = GetI32(bytes, 8);
  return true;
}

bool WriteIndexHeader(RecordFile& rf, const IndexHeader& header) {
  uint8_t bytes[kIndexHeaderSize];
  PutI32(bytes, 0, header.Root);
  PutI32(bytes, 4, header.ChainHead);
  PutI32(bytes, 8, header.Count);
  return WriteBytesAt(rf.File, bytes, kIndexHeaderPosition, kIndexHeaderSize);
}

int32_t TreeRoot(RecordFile& rf) {
  IndexHeader header;
  ReadIndexHeader(rf, header);
  return header.Root;
}

void BeginRecordWalk(RecordFile& rf, RecordWalk& walk) {
  walk.Limit = rf.KnownRecords < kMaxWalkedRecords ? rf.KnownRecords : kMaxWalkedRecords;
  walk.Steps = 0;
  walk.Counts = 0;
  walk.Seen.clear();
}

// A walk longer than the file has records runs in a cycle. The bound is the
// count known before the walk; reaching it, the walk counts afresh (a node
// may have appended meanwhile), once to bring a stale bound up to date and
// once more as the re-read before the walk is called damage.
namespace {
// The walks of this file take it inline: a lookup steps once per record.
[[gnu::always_inline]] inline bool Step(RecordFile& rf, RecordWalk& walk, int32_t n) {
  if (n < 1 || n > kMaxWalkedRecords) return ReportDamage(rf);
  if (walk.Steps >= walk.Limit) {
    const int32_t fresh = RecordCount(rf);
    if (FileStopped(rf.File)) return false;
    if (fresh > rf.KnownRecords) rf.KnownRecords = fresh;
    const int32_t bound = fresh < kMaxWalkedRecords ? fresh : kMaxWalkedRecords;
    if (walk.Steps >= bound || walk.Counts >= 2) return ReportDamage(rf);
    walk.Limit = bound;
    ++walk.Counts;
  }
  // The first steps go unmarked: a lookup in a tree of a sane depth never
  // pays for the marks (zeroing them cost more than the walk); a cycle is
  // still caught on its first lap past them.
  if (++walk.Steps <= kUnmarkedSteps) return true;
  const size_t word = static_cast<size_t>(n) / 64;
  const uint64_t bit = uint64_t{1} << (static_cast<unsigned>(n) % 64);
  if (walk.Seen.size() <= word) walk.Seen.resize(word + 1, 0);
  if ((walk.Seen[word] & bit) != 0) return ReportDamage(rf);
  walk.Seen[word] |= bit;
  return true;
}
}  // namespace

bool StepRecordWalk(RecordFile& rf, RecordWalk& walk, int32_t n) { return Step(rf, walk, n); }

namespace {

// One record on an insertion's search path: its number, the way the search
// went on from it, and its two links as read.
struct PathStep {
  int32_t N = 0;
  CompareResult Went = Less;
  int32_t Left = 0, Right = 0;
};

// The last records of the path, on the stack: a splice looks only at the
// end of the path (at most kTailSteps - 1 records and the one above them).
constexpr size_t kTailSteps = 64;
struct PathTail {
  PathStep Steps[kTailSteps];
  size_t Count = 0;  // records on the whole path
  void Push(const PathStep& s) { Steps[Count++ % kTailSteps] = s; }
  // i = 0: the last record compared.
  const PathStep& FromEnd(size_t i) const { return Steps[(Count - 1 - i) % kTailSteps]; }
};

// TreeFind's walk, keeping the end of the path: it ends at the record the
// key belongs under; `result` is the last comparison (Equal: the key is
// stored in the last record, copied over `key`).
bool FindPath(RecordFile& rf, uint8_t* key, RecordCompare compare, PathTail& path,
              CompareResult& result) {
  RecordBuffer buffer(rf.RecordSize);
  path.Count = 0;
  result = Less;
  IndexHeader header;
  if (!ReadIndexHeader(rf, header)) return false;
  RecordWalk walk;
  BeginRecordWalk(rf, walk);
  int32_t current = header.Root;
  while (current != 0) {
    if (!Step(rf, walk, current)) return false;
    if (!ReadRecord(rf, current, buffer.data())) return false;
    result = compare(key, buffer.data());
    const PathStep step{current, result, GetI32(buffer.data(), kLeftAt),
                        GetI32(buffer.data(), kRightAt)};
    path.Push(step);
    current = result == Less ? step.Left : result == Greater ? step.Right : 0;
  }
  if (result == Equal) std::memcpy(key, buffer.data(), buffer.size());
  return true;
}

}  // namespace

bool TreeFind(RecordFile& rf, uint8_t* key, RecordCompare compare, int32_t& last, int32_t& parent,
              CompareResult& result) {
  PathTail path;
  last = 0;
  parent = 0;
  if (!FindPath(rf, key, compare, path, result)) return false;
  if (path.Count == 0) return true;
  last = path.FromEnd(0).N;
  // The parent of a new record is the last one compared; of a stored one,
  // the one above it.
  if (result != Equal) {
    parent = last;
  } else if (path.Count > 1) {
    parent = path.FromEnd(1).N;
  }
  return true;
}

namespace {

int32_t BitLength(int64_t n) {
  int32_t bits = 0;
  for (; n > 0; n >>= 1) ++bits;
  return bits;
}

// Records on the path from `n` along its `outerRight` links, counted up to
// cap + 1: the height of a subtree the splice built (below), which is
// complete.
bool OuterPathLength(RecordFile& rf, int32_t n, bool outerRight, int32_t cap, int32_t& length) {
  RecordBuffer buffer(rf.RecordSize);
  RecordWalk walk;
  BeginRecordWalk(rf, walk);
  length = 0;
  while (n != 0 && length <= cap) {
    if (!Step(rf, walk, n)) return false;
    if (!ReadRecord(rf, n, buffer.data())) return false;
    ++length;
    n = GetI32(buffer.data(), outerRight ? kRightAt : kLeftAt);
  }
  return true;
}

// How many records at the end of the path the new one takes as its inner
// subtree (0: it goes in as a leaf, as always in a shallow tree).
//
// Names that arrive in order all go to the same side of the tree's end and
// build a chain as leaves. Below the depth kSpliceDepth (and LeastDepth + 4
// in a larger tree) every insertion is the plain one. Deeper, the new
// record may take the place of the records at the end of its path that it
// sorts past in the same direction, hanging them below itself on its inner
// side: they all sort before it (or all after), so the tree stays a search
// tree. The rule is a binary counter: the last t records of that run are
// taken when their inner subtrees are complete trees of heights t - 1, ...,
// 1, 0, which makes a complete tree of height t below the new record. A
// run of names in order then grows a tree of logarithmic depth below the
// place where the run began, from insertions alone: no record already in
// the tree moves and one link changes, as in a plain insertion.
constexpr int32_t kSpliceDepth = 16;

bool SpliceLength(RecordFile& rf, const PathTail& path, CompareResult went, int32_t count,
                  int32_t& taken) {
  taken = 0;
  const int64_t depth = static_cast<int64_t>(path.Count) + 1;
  const int64_t least = BitLength(static_cast<int64_t>(count) + 1);
  if (depth <= kSpliceDepth || depth <= least + 4) return true;
  const bool right = went == Greater;
  for (size_t i = 0; i < path.Count && i + 1 < kTailSteps; ++i) {
    const PathStep& step = path.FromEnd(i);
    if (step.Went != went) break;
    const int32_t inner = right ? step.Left : step.Right;
    if (inner != 0 && taken == 0) break;  // a subtree there: no height 0, nothing to read
    int32_t height = 0;
    if (inner != 0 && !OuterPathLength(rf, inner, right, taken, height)) return false;
    if (height != taken) break;
    ++taken;
  }
  return true;
}

// TreeInsert's work under the lock: Added, Present, or false for a failure
// reported back (the file stopped).
bool InsertLocked(RecordFile& rf, uint8_t* rec, RecordCompare compare, int32_t n, int32_t& placed,
                  bool& present) {
  RecordBuffer buffer(rf.RecordSize);
  IndexHeader header;
  if (!ReadIndexHeader(rf, header)) return false;
  PathTail path;
  CompareResult result = Less;
  if (!FindPath(rf, rec, compare, path, result)) return false;
  if (result == Equal) {
    placed = 0;
    present = true;
    return true;
  }
  int32_t taken = 0;
  if (!SpliceLength(rf, path, result, header.Count, taken)) return false;
  // The slot that will name the new record: its parent's link (or Root).
  // A splice takes over the slot of the first record it hangs below itself.
  const size_t above = static_cast<size_t>(taken);  // the parent, counted from the path's end
  PutI32(rec, kLeftAt, 0);
  PutI32(rec, kRightAt, 0);
  if (taken > 0) PutI32(rec, result == Greater ? kLeftAt : kRightAt, path.FromEnd(above - 1).N);
  if (n == 0 && !AllocateRecord(rf, n)) return false;
  // The record is in place before anything points at it.
  if (!WriteRecord(rf, n, rec)) return false;
  CommitRecordFile(rf);  // record and FreeHead on disk before the parent (or Root) links it
  if (above < path.Count) {
    const PathStep& parent = path.FromEnd(above);
    if (!ReadRecord(rf, parent.N, buffer.data())) return false;
    PutI32(buffer.data(), parent.Went == Less ? kLeftAt : kRightAt, n);
    if (!WriteRecord(rf, parent.N, buffer.data())) return false;
  } else {
    header.Root = n;
  }
  header.Count = static_cast<int32_t>(static_cast<uint32_t>(header.Count) + 1u);
  if (!WriteIndexHeader(rf, header)) return false;
  placed = n;
  return true;
}

}  // namespace

Outcome TreeInsert(RecordFile& rf, uint8_t* rec, RecordCompare compare, int32_t n,
                   int32_t& placed) {
  if (const Outcome locked = LockRecordFile(rf); locked != Outcome::Done) return locked;
  bool present = false;
  const bool done = InsertLocked(rf, rec, compare, n, placed, present);
  UnlockRecordFile(rf);
  if (!done) return FailedOutcome(rf);
  return AfterUnlock(rf, present ? Outcome::Present : Outcome::Added);
}

CompareResult CompareKeyStrings(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? Less : Greater;
  }
  if (a.size() == b.size()) return Equal;
  return a.size() < b.size() ? Less : Greater;
}
