#include "bbsdata/entry_removal.h"

#include <algorithm>
#include <cstring>

#include "bbsdata/byte_fields.h"
#include "bbsdata/record_alloc.h"
#include "platform/dos_path.h"

bool ListFileEntries(DirectoryFile& dir, std::vector<NumberedEntry>& out) {
  out.clear();
  RecordFile& rf = dir.Records;
  IndexHeader header;
  if (!ReadIndexHeader(rf, header)) return false;
  RecordWalk walk;
  BeginRecordWalk(rf, walk);
  out.reserve(static_cast<size_t>(std::clamp(header.Count, 0, 65535)));
  // In order with an explicit stack; the walk's bound keeps a cycle finite.
  std::vector<NumberedEntry> stack;
  int32_t current = header.Root;
  while (current != 0 || !stack.empty()) {
    while (current != 0) {
      if (!StepRecordWalk(rf, walk, current)) return false;
      NumberedEntry e;
      e.Record = current;
      if (!ReadFileEntry(dir, e.Entry, current)) return false;
      current = EntryLeft(e.Entry);
      stack.push_back(e);
    }
    NumberedEntry e = stack.back();
    stack.pop_back();
    current = EntryRight(e.Entry);
    out.push_back(e);
  }
  return true;
}

bool WalkEntriesByDate(DirectoryFile& dir, EntryVisit visit, void* context) {
  RecordFile& rf = dir.Records;
  IndexHeader header;
  if (!ReadIndexHeader(rf, header)) return false;
  RecordWalk walk;
  BeginRecordWalk(rf, walk);
  NumberedEntry e;
  for (int32_t current = header.ChainHead; current != 0;) {
    if (!StepRecordWalk(rf, walk, current)) return false;
    e.Record = current;
    if (!ReadFileEntry(dir, e.Entry, current)) return false;
    current = EntryChainNext(e.Entry);
    if (!visit(context, e)) break;
  }
  return true;
}

bool ListEntriesByDate(DirectoryFile& dir, std::vector<NumberedEntry>& out) {
  out.clear();
  return WalkEntriesByDate(
      dir,
      [](void* context, const NumberedEntry& e) {
        static_cast<std::vector<NumberedEntry>*>(context)->push_back(e);
        return true;
      },
      &out);
}

bool FindMatchingEntries(DirectoryFile& dir, const std::string& pattern,
                         std::vector<NumberedEntry>& out) {
  std::vector<NumberedEntry> all;
  out.clear();
  if (!ListFileEntries(dir, all)) return false;
  for (NumberedEntry& e : all) {
    if (MatchDosWildcard(pattern, EntryFileName(e.Entry))) out.push_back(e);
  }
  return true;
}

namespace {

constexpr int kNextFreeAt = 2;  // RecordStamp: Status, reserved byte, NextFree
constexpr int64_t kRootPos = kIndexHeaderPosition + 0;
constexpr int64_t kChainHeadPos = kIndexHeaderPosition + 4;
constexpr int64_t kCountPos = kIndexHeaderPosition + 8;
// From the file name to the record's end: what the successor's copy carries.
constexpr int kBodyAt = kEntryFileNameAt;

bool WriteI32At(RecordFile& rf, int64_t position, int32_t value) {
  uint8_t b[4];
  PutI32(b, 0, value);
  return WriteBytesAt(rf.File, b, position, 4);
}

// The position of field `at` of record n; -1 (reported) for a bad number.
int64_t FieldPos(RecordFile& rf, int32_t n, int at) {
  const int64_t r = CheckedRecordOffset(rf, n);
  return r < 0 ? -1 : r + at;
}

bool WriteField(RecordFile& rf, int32_t n, int at, int32_t value) {
  const int64_t pos = FieldPos(rf, n, at);
  return pos >= 0 && WriteI32At(rf, pos, value);
}

// Writes [from, to) of `now` where it differs from `old` inside that range:
// one write from the first differing byte to the last, none when equal.
bool WriteChangedSpan(RecordFile& rf, int32_t n, const uint8_t* old, const uint8_t* now, int from,
                      int to, bool& wrote) {
  int first = from;
  while (first < to && old[first] == now[first]) ++first;
  if (first == to) return true;
  int last = to;
  while (old[last - 1] == now[last - 1]) --last;
  const int64_t pos = FieldPos(rf, n, first);
  if (pos < 0) return false;
  wrote = true;
  return WriteBytesAt(rf.File, now + first, pos, static_cast<uint32_t>(last - first));
}

// Record n as the tree's entry called `name`, found from Root: its parent
// (0 for Root) and the position of the link that names it.
struct TreePlace {
  bool Found = false;
  int32_t Record = 0;
  int32_t Parent = 0;
  int64_t Slot = 0;  // Root, or the parent's Left or Right
};

bool LocateEntry(DirectoryFile& dir, int32_t n, const std::string& name, FileEntry& entry,
                 TreePlace& place) {
  RecordFile& rf = dir.Records;
  place = TreePlace{};
  if (name.empty() || name.size() > kEntryFileNameMax) return true;
  FileEntry key;
  SetEntryFileName(key, name);
  int32_t last = 0, parent = 0;
  CompareResult result = Less;
  if (!TreeFind(rf, key.Bytes, CompareFileNames, last, parent, result)) return false;
  if (result != Equal || (n != 0 && last != n)) return true;
  std::memcpy(entry.Bytes, key.Bytes, kFileEntrySize);
  place.Record = last;
  place.Parent = parent;
  if (parent == 0) {
    place.Slot = kRootPos;
  } else {
    FileEntry p;
    if (!ReadFileEntry(dir, p, parent)) return false;
    const int at = EntryLeft(p) == last ? kLeftAt : kRightAt;
    place.Slot = FieldPos(rf, parent, at);
    if (place.Slot < 0) return false;
  }
  place.Found = true;
  return true;
}

// Takes record n out of the date chain: its newer neighbour (or ChainHead)
// first, then its older one. An entry already off the chain (a cut
// insertion's) is left as it is, but an older neighbour whose ChainPrev
// still names it is pointed past it.
bool UnlinkFromChain(DirectoryFile& dir, int32_t n, const FileEntry& entry, bool& wrote) {
  RecordFile& rf = dir.Records;
  const int32_t p = EntryChainPrev(entry);
  const int32_t c = EntryChainNext(entry);
  IndexHeader header;
  if (!ReadIndexHeader(rf, header)) return false;
  FileEntry buf;
  bool inChain = false;
  if (p == 0) {
    inChain = header.ChainHead == n;
  } else {
    if (!ReadFileEntry(dir, buf, p)) return false;
    inChain = EntryChainNext(buf) == n;
  }
  if (inChain) {
    wrote = true;
    if (p == 0 ? !WriteI32At(rf, kChainHeadPos, c) : !WriteField(rf, p, kChainNextAt, c)) {
      return false;
    }
  }
  if (c != 0) {
    if (!ReadFileEntry(dir, buf, c)) return false;
    if (EntryChainPrev(buf) == n) {
      wrote = true;
      if (!WriteField(rf, c, kChainPrevAt, p)) return false;
    }
  }
  return true;
}

// Takes record n, at `place`, out of the name tree; see directory_verify.h
// for the order and its commits.
bool UnlinkFromTree(DirectoryFile& dir, int32_t n, const FileEntry& entry, const TreePlace& place) {
  RecordFile& rf = dir.Records;
  const int32_t left = EntryLeft(entry);
  const int32_t right = EntryRight(entry);
  if (left == 0 || right == 0) return WriteI32At(rf, place.Slot, left != 0 ? left : right);
  FileEntry r;
  if (!ReadFileEntry(dir, r, right)) return false;
  if (EntryLeft(r) == 0) {
    // The right child is the successor: it takes the left subtree too (for
    // a moment both name it), then the parent's link.
    if (!WriteField(rf, right, kLeftAt, left)) return false;
    CommitRecordFile(rf);
    return WriteI32At(rf, place.Slot, right);
  }
  // The successor s, leftmost under the right child, below its parent sp.
  RecordWalk walk;
  BeginRecordWalk(rf, walk);
  int32_t sp = right;
  int32_t s = EntryLeft(r);
  FileEntry succ;
  for (;;) {
    if (!StepRecordWalk(rf, walk, s)) return false;
    if (!ReadFileEntry(dir, succ, s)) return false;
    if (EntryLeft(succ) == 0) break;
    sp = s;
    s = EntryLeft(succ);
  }
  // A lookup must find s all along, and s has one Right link for its old
  // place and its new one: n carries s's copy while s moves.
  const int64_t nAt = CheckedRecordOffset(rf, n);
  if (nAt < 0) return false;
  if (!WriteBytesAt(rf.File, succ.Bytes + kBodyAt, nAt + kBodyAt, kFileEntrySize - kBodyAt))
    return false;
  CommitRecordFile(rf);
  if (!WriteField(rf, sp, kLeftAt, EntryRight(succ))) return false;
  CommitRecordFile(rf);
  uint8_t links[8];
  PutI32(links, 0, left);
  PutI32(links, 4, right);
  const int64_t sAt = FieldPos(rf, s, kLeftAt);
  if (sAt < 0 || !WriteBytesAt(rf.File, links, sAt, 8)) return false;
  CommitRecordFile(rf);
  return WriteI32At(rf, place.Slot, s);
}

// Record n, linked nowhere, back on the free chain: the whole record as a
// free one naming the chain's head, on disk before FreeHead names it.
bool FreeRecord(RecordFile& rf, int32_t n) {
  if (ReadFileHeader(rf, rf.Header) != Outcome::Done) return false;
  uint8_t record[kFileEntrySize] = {};
  record[kStatusAt] = kFreeStatus;
  PutI32(record, kNextFreeAt, rf.Header.FreeHead);
  const int64_t at = CheckedRecordOffset(rf, n);
  if (at < 0 || !WriteBytesAt(rf.File, record, at, kFileEntrySize)) return false;
  CommitRecordFile(rf);
  rf.Header.FreeHead = n;
  return WriteFileHeader(rf, rf.Header) == Outcome::Done;
}

bool RemoveLocked(DirectoryFile& dir, int32_t n, const std::string& name, FileEntry& was,
                  int32_t& removed) {
  RecordFile& rf = dir.Records;
  removed = 0;
  TreePlace place;
  if (!LocateEntry(dir, n, name, was, place)) return false;
  if (!place.Found) return true;
  n = place.Record;
  bool wrote = false;
  if (!UnlinkFromChain(dir, n, was, wrote)) return false;
  if (wrote) CommitRecordFile(rf);  // off the chain on disk before it leaves the tree
  if (!UnlinkFromTree(dir, n, was, place)) return false;
  IndexHeader header;
  if (!ReadIndexHeader(rf, header)) return false;
  if (!WriteI32At(rf, kCountPos, static_cast<int32_t>(static_cast<uint32_t>(header.Count) - 1u)))
    return false;
  CommitRecordFile(rf);  // out of the tree on disk before the record reads as free
  if (!FreeRecord(rf, n)) return false;
  removed = n;
  return true;
}

// The work of one removal or change under the directory's lock, one step
// for the stop signals.
template <typename Work>
Outcome UnderLock(DirectoryFile& dir, Work work) {
  RecordFile& rf = dir.Records;
  BeginOneStep();
  Outcome outcome = LockRecordFile(rf);
  if (outcome == Outcome::Done) {
    const bool done = work();
    UnlockRecordFile(rf);
    outcome = AfterUnlock(rf, done ? Outcome::Done : Outcome::Stopped);
  }
  EndOneStep();
  return outcome;
}

}  // namespace

Outcome RemoveFileEntry(DirectoryFile& dir, int32_t n, const std::string& name, FileEntry& was,
                        RemoveResult& result) {
  result = RemoveResult::Absent;
  if (n < 1) return Outcome::Done;
  int32_t removed = 0;
  const Outcome outcome = UnderLock(dir, [&] { return RemoveLocked(dir, n, name, was, removed); });
  if (removed != 0) result = RemoveResult::Removed;
  return outcome;
}

Outcome RemoveFileEntryNamed(DirectoryFile& dir, const std::string& name, FileEntry& was,
                             int32_t& n, RemoveResult& result) {
  result = RemoveResult::Absent;
  n = 0;
  int32_t removed = 0;
  const Outcome outcome = UnderLock(dir, [&] { return RemoveLocked(dir, 0, name, was, removed); });
  if (removed != 0) {
    result = RemoveResult::Removed;
    n = removed;
  }
  return outcome;
}

namespace {

// The chain's place for `entry` (record n) by its date, n itself left out:
// before the first entry not newer, as an insertion puts it.
bool PlaceByDate(DirectoryFile& dir, int32_t n, const FileEntry& entry, int32_t& newer,
                 int32_t& older) {
  RecordFile& rf = dir.Records;
  IndexHeader header;
  if (!ReadIndexHeader(rf, header)) return false;
  newer = 0;
  older = header.ChainHead;
  RecordWalk walk;
  BeginRecordWalk(rf, walk);
  FileEntry buf;
  while (older != 0) {
    if (!StepRecordWalk(rf, walk, older)) return false;
    if (!ReadFileEntry(dir, buf, older)) return false;
    if (older != n) {
      if (CompareAddedDates(entry.Bytes, buf.Bytes) != Less) break;
      newer = older;
    }
    older = EntryChainNext(buf);
  }
  return true;
}

bool ChangeLocked(DirectoryFile& dir, int32_t n, const std::string& name, const EntryChange& change,
                  FileEntry& now, ChangeResult& result) {
  RecordFile& rf = dir.Records;
  FileEntry old;
  TreePlace place;
  if (!LocateEntry(dir, n, name, old, place)) return false;
  if (!place.Found) {
    result = ChangeResult::Absent;
    return true;
  }
  now = old;
  if (change.SetSize) SetEntrySizeBlocks(now, change.SizeBlocks);
  if (change.SetDescription) {
    SetEntryDescLine1(now, change.DescLine1);
    SetEntryDescLine2(now, change.DescLine2);
    SetEntryDescLine3(now, change.DescLine3);
  }
  if (change.SetDate) SetEntryAddedDate(now, change.AddedDate);
  bool wrote = false;
  // Plain fields first, each its own write: a cut leaves a sound entry.
  const int spans[][2] = {{kEntrySizeBlocksAt, kEntrySizeBlocksAt + 4},
                          {kEntryDescLine1At, kEntryDescLine1At + 1 + kEntryDescLine1Max},
                          {kEntryDescLine2At, kEntryDescLine2At + 1 + kEntryDescLine2Max},
                          {kEntryDescLine3At, kEntryDescLine3At + 1 + kEntryDescLine3Max}};
  for (const auto& span : spans) {
    if (!WriteChangedSpan(rf, n, old.Bytes, now.Bytes, span[0], span[1], wrote)) return false;
  }
  if (std::memcmp(old.Bytes + kEntryAddedDateAt, now.Bytes + kEntryAddedDateAt, 3) != 0) {
    int32_t newer = 0, older = 0;
    if (!PlaceByDate(dir, n, now, newer, older)) return false;
    const bool stays = newer == EntryChainPrev(old) && older == EntryChainNext(old);
    if (!stays) {
      bool unlinked = false;
      if (!UnlinkFromChain(dir, n, old, unlinked)) return false;
      CommitRecordFile(rf);  // off the chain before its date changes
    }
    if (!WriteChangedSpan(rf, n, old.Bytes, now.Bytes, kEntryAddedDateAt, kEntryAddedDateAt + 3,
                          wrote)) {
      return false;
    }
    if (!stays) {
      // Back in as an insertion links it: its own links, committed, then
      // the newer neighbour (or ChainHead), then the older one.
      PutI32(now.Bytes, kChainPrevAt, newer);
      PutI32(now.Bytes, kChainNextAt, older);
      const int64_t at = FieldPos(rf, n, kChainPrevAt);
      if (at < 0 || !WriteBytesAt(rf.File, now.Bytes + kChainPrevAt, at, 8)) return false;
      CommitRecordFile(rf);
      if (newer == 0 ? !WriteI32At(rf, kChainHeadPos, n) : !WriteField(rf, newer, kChainNextAt, n))
        return false;
      if (older != 0 && !WriteField(rf, older, kChainPrevAt, n)) return false;
    }
  }
  result = wrote ? ChangeResult::Changed : ChangeResult::Unchanged;
  return true;
}

}  // namespace

Outcome ChangeFileEntry(DirectoryFile& dir, int32_t n, const std::string& name,
                        const EntryChange& change, FileEntry& now, ChangeResult& result) {
  result = ChangeResult::Absent;
  if (n < 1) return Outcome::Done;
  return UnderLock(dir, [&] { return ChangeLocked(dir, n, name, change, now, result); });
}
