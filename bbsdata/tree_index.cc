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
bool StepRecordWalk(RecordFile& rf, RecordWalk& walk, int32_t n) {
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
  const size_t word = static_cast<size_t>(n) / 64;
  const uint64_t bit = uint64_t{1} << (static_cast<unsigned>(n) % 64);
  if (walk.Seen.size() <= word) walk.Seen.resize(word + 1, 0);
  if ((walk.Seen[word] & bit) != 0) return ReportDamage(rf);
  walk.Seen[word] |= bit;
  ++walk.Steps;
  return true;
}

bool TreeFind(RecordFile& rf, uint8_t* key, RecordCompare compare, int32_t& last, int32_t& parent,
              CompareResult& result) {
  RecordBuffer buffer(rf.RecordSize);
  last = 0;
  parent = 0;
  result = Less;
  IndexHeader header;
  if (!ReadIndexHeader(rf, header)) return false;
  RecordWalk walk;
  BeginRecordWalk(rf, walk);
  int32_t current = header.Root;
  int32_t compared = 0;
  while (current != 0) {
    if (!StepRecordWalk(rf, walk, current)) return false;
    if (!ReadRecord(rf, current, buffer.data())) return false;
    result = compare(key, buffer.data());
    compared = current;
    if (result == Less) {
      current = GetI32(buffer.data(), kLeftAt);
    } else if (result == Equal) {
      current = 0;
    } else {
      current = GetI32(buffer.data(), kRightAt);
    }
    if (result != Equal) parent = compared;
  }
  last = compared;
  if (result == Equal) std::memcpy(key, buffer.data(), buffer.size());
  return true;
}

namespace {

// TreeInsert's work under the lock: Added, Present, or false for a failure
// reported back (the file stopped).
bool InsertLocked(RecordFile& rf, uint8_t* rec, RecordCompare compare, int32_t n, int32_t& placed,
                  bool& present) {
  RecordBuffer buffer(rf.RecordSize);
  IndexHeader header;
  if (!ReadIndexHeader(rf, header)) return false;
  int32_t last = 0;
  int32_t parent = 0;
  CompareResult result = Less;
  if (!TreeFind(rf, rec, compare, last, parent, result)) return false;
  if (result == Equal) {
    placed = 0;
    present = true;
    return true;
  }
  PutI32(rec, kLeftAt, 0);
  PutI32(rec, kRightAt, 0);
  if (n == 0 && !AllocateRecord(rf, n)) return false;
  // The record is in place before anything points at it.
  if (!WriteRecord(rf, n, rec)) return false;
  CommitRecordFile(rf);  // record and FreeHead on disk before the parent (or Root) links it
  if (last != 0) {
    if (!ReadRecord(rf, last, buffer.data())) return false;
    PutI32(buffer.data(), result == Less ? kLeftAt : kRightAt, n);
    if (!WriteRecord(rf, last, buffer.data())) return false;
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
