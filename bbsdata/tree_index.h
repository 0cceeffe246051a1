// The binary tree name index that lives inside the records of an indexed
// file, and the index header it shares with the date chain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/record_file.h"

enum CompareResult : uint8_t { Less = 0, Equal = 1, Greater = 2 };

// Compares two whole records: the first against the second.
using RecordCompare = CompareResult (*)(const uint8_t* first, const uint8_t* second);

// The order of the BBS's name keys: byte for byte by character code, a
// prefix before the longer name; letter case counts.
CompareResult CompareKeyStrings(const std::string& a, const std::string& b);

// 12 bytes at file byte 12.
struct IndexHeader {
  int32_t Root = 0;
  int32_t ChainHead = 0;
  int32_t Count = 0;
};
constexpr int kIndexHeaderPosition = 12;
constexpr int kIndexHeaderSize = 12;

// The record prefix every indexed record begins with.
constexpr int kStatusAt = 0;
constexpr int kLeftAt = 1;
constexpr int kRightAt = 5;
constexpr int kChainPrevAt = 9;
constexpr int kChainNextAt = 13;
constexpr int kRecordPrefixSize = 17;

// The steps without a lock answer false on a failure, which stops the file;
// rf.File.Failure then says why.
bool ReadIndexHeader(RecordFile& rf, IndexHeader& header);
bool WriteIndexHeader(RecordFile& rf, const IndexHeader& header);
int32_t TreeRoot(RecordFile& rf);

// `key` is a buffer of at least RecordSize bytes; on a match the stored
// record is copied over it.
bool TreeFind(RecordFile& rf, uint8_t* key, RecordCompare compare, int32_t& last, int32_t& parent,
              CompareResult& result);
// Under the lock; n = 0 allocates a record. Added: placed = the record's
// number. Present: an equal key is stored, rec holds the stored record,
// placed = 0.
// Refused, Stopped: placed is untouched.
//
// The new record goes in as a leaf (Left and Right 0) under the record its
// search ends at, unless that leaf would lie deeper than 16 records (and
// than 4 below the least depth for Count + 1): names arriving in order
// would build a chain there. Then it may splice: it takes the slot (its
// parent's link, or Root) of the records at the end of its search path
// that it sorts past in the same direction, and hangs them below itself on
// the inner side, which it names in its own record. A binary counter picks
// how many, so a run of names in order grows complete subtrees and the
// depth stays near 16 + log2 of the run, without moving a record already in
// the tree. Every tree whose insertions stay within 16 records of Root is
// exactly the leaf-only tree.
//
// Either way the writes are the same three: the new record with its links
// (committed), the one slot, the IndexHeader. A reader without the lock
// that reads the slot before its write walks the tree without the new
// record; after it, the tree with it, whose inner subtree is the subtree
// that slot named before, unchanged. No other link changes, so a lookup
// never loops, never meets a record not yet written, and finds every
// entry that was in the tree. A kill or power cut leaves what it leaves
// for a leaf (bbsdata/directory_verify.h): the unlinked new record then
// names records of the tree, which nothing follows.
Outcome TreeInsert(RecordFile& rf, uint8_t* rec, RecordCompare compare, int32_t n, int32_t& placed);

// Bounds a walk along the links stored in the records (tree or chain): a
// record reached twice after the first kUnmarkedSteps steps, more steps
// than the file has records, a record past kMaxWalkedRecords or a link
// below 1 is damage (ReportDamage). The record
// count is taken when the walk begins and taken once more before a long walk
// is called damage, since a node may append records meanwhile. What a walk
// costs is bounded by what the file really holds, not by its size: a sparse
// file of 2^31 records whose one entry links to itself stops at step
// kUnmarkedSteps + 2, and no walk of a BBS file goes past the records of the largest
// directory file the tools read (64 MB), so the marks of the records seen
// take at most 32 KB.
constexpr int32_t kMaxWalkedRecords = int32_t{1} << 18;
constexpr int32_t kUnmarkedSteps = 64;

struct RecordWalk {
  int32_t Limit = 0;
  int32_t Steps = 0;
  int Counts = 0;              // fresh counts taken by this walk
  std::vector<uint64_t> Seen;  // a bit per record number reached
};
void BeginRecordWalk(RecordFile& rf, RecordWalk& walk);

// One record's bytes for a walk or an insertion: on the stack for every
// record size the BBS files use, on the heap only for a larger RecordSize.
struct RecordBuffer {
  explicit RecordBuffer(uint16_t size) : Size(size) {
    if (size > sizeof Local) Heap.resize(size);
  }
  uint8_t* data() { return Heap.empty() ? Local : Heap.data(); }
  size_t size() const { return Size; }
  uint8_t Local[512];
  std::vector<uint8_t> Heap;
  size_t Size;
};
// Call before reading record n of the walk; false: stop, it is damage.
bool StepRecordWalk(RecordFile& rf, RecordWalk& walk, int32_t n);
