// An independent verdict on a file directory: the whole file is taken as a
// byte buffer and every link is followed in memory, with bounds and visited
// sets, so a damaged or truncated file can be examined (and listed) without
// the program's own readers, which end the program at the first bad link.
//
// The format is bbsdata's: offsets from file_directory.h and tree_index.h,
// the name order of CompareFileNames, the date order of DayNumber.
//
// Some breaches are not damage: a run can be killed between two writes (a
// kill, unlike SIGINT, cannot wait for the end of an insertion), or the
// power can fail with some of the writes since the last commit on disk and
// others not, and the write orders and commits leave only a few kinds of
// inconsistency then, none of which loses an entry or misleads a node. They
// are "leftovers of an interrupted insertion" (or removal, or change),
// reported as their own class.
//
// The writes of one AddFileEntry (each one positioned write):
//   allocation (AllocateRecord, inside TreeInsert, before the entry goes in)
//     chain with a next record (FreeHead f, f's NextFree g != 0):
//       A1 f's stamp, Status 0            A2 FileHeader: FreeHead = g
//     f the last free record (NextFree 0): A1, A2 (FreeHead = 0), then growth:
//       G1 16 free-stamped records k+1..k+16, chained up, the last to 0; commit
//       G2 FileHeader: FreeHead = k+1
//     empty chain (FreeHead 0): G1, G2, then
//       A3 FileHeader: FreeHead = k+2 (k+1 taken, its stamp as growth wrote it)
//   name tree (TreeInsert)
//     T1 the entry into record n, Left and Right 0 (a splice names the
//        records it takes below itself in one of them: tree_index.h)
//     K1 commit: n and FreeHead past it on disk before anything names n
//     T2 the parent's Left or Right = n (no write when n becomes Root)
//     T3 IndexHeader: Count + 1 (and Root = n for an empty tree or a splice
//        at Root)
//   date chain (ChainInsertByDate), between newer p and older c
//     C1 the entry again, ChainPrev p, ChainNext c
//     K2 commit: n's chain links and its tree link on disk before p or c
//        (or ChainHead) names it
//     C2 p's ChainNext = n, or IndexHeader ChainHead = n when p = 0
//     C3 c's ChainPrev = n (no write when c = 0)
//
// What a kill right after each write leaves (kinds as in the output):
//   before A1 / G1       clean
//   A1                   freehead-taken: FreeHead names f, Status 0, linked
//                        nowhere; the next allocation takes f again (free)
//   A2                   unlinked-record f (its stamp only): 256 bytes lost
//   G1 after A1 A2       unlinked-record f + free-orphan k+1..k+16
//   G1 on an empty chain free-orphan k+1..k+16; FreeHead stays 0, so the next
//                        growth appends behind them: 4,096 bytes lost
//   G1 cut short         the same, and when the cut falls inside a record,
//                        torn-growth: the file ends in part of a free record,
//                        which the next growth overwrites (costs nothing)
//   G2 after A1 A2       unlinked-record f
//   G2 on an empty chain clean (a whole run on the chain, nothing taken)
//   A3                   free-orphan k+1 (free-stamped, off the chain)
//   T1                   unlinked-record n (the entry, never linked)
//   T2                   not-in-chain n + count-low (Count one below)
//   T3                   not-in-chain n (found by name, so a later run skips
//                        it; missing from the newest-first order)
//   C1                   not-in-chain n (its own links name p and c, neither
//                        of which names it)
//   C2                   stale-chain-prev at c (ChainPrev still p); clean
//                        when c = 0
//   C3                   clean
// No run puts a record back on the free chain, so orphans stay; a later
// insertion directly before c mends a stale ChainPrev, the next allocation
// takes a freehead-taken record; a run never mends Count. Kills add up
// until `quillon-tool repair` reclaims them (bbsdata/directory_repair.h).
//
// What a power cut leaves: everything up to the last commit (G1's, K1, K2,
// the one before the list is erased), and of the writes since then any
// subset, page by page. Between two commits every subset gives the states
// above or one of these:
//   T1 without A2        freehead-taken n (now holding the entry, whose
//                        Left over the stamp ends the free chain at n) and
//                        free-orphan for the rest of the old chain
//   T3 without T2        count-ahead: Count one above the tree, n an
//                        unlinked-record
//   C3 without C2        chain-prev-ahead at c: its ChainPrev names n, in
//                        the tree and off the chain, whose own links name p
//                        (or 0) and c; n not-in-chain
// A kill never leaves these two: they are counted as leftovers only in
// their exact patterns.
//
// The writes of one RemoveFileEntry of entry x (bbsdata/entry_removal.h),
// under the lock; each a positioned write of the bytes named, no more:
//   date chain, between newer p and older c
//     R1 p's ChainNext = c, or ChainHead = c when p = 0 (none when x is
//        already off the chain)
//     R2 c's ChainPrev = p (when c names x)
//     K1 commit: x off the chain on disk before it leaves the tree
//   name tree, x at slot s (Root, or its parent's Left or Right), with
//   children l and r
//     at most one child:      R3 s = l or r (or 0)
//     r the successor (r's Left 0):
//                             R3a r's Left = l; commit; R3b s = r
//     the successor q deeper, leftmost under r, below its parent qp:
//                             R3a q's bytes 17-255 (name to end) over x's,
//                                 x's links kept: lookups find q's name at x
//                             commit; R3b qp's Left = q's Right (q out of
//                                 the tree, found through x)
//                             commit; R3c q's Left, Right = l, r (8 bytes)
//                             commit; R3d s = q
//     R4 IndexHeader Count - 1
//     K2 commit: out of the tree on disk before the record reads as free
//   free chain
//     R5 the whole of x: Status 255, NextFree = FreeHead, the rest 0
//     K3 commit: the free record on disk before FreeHead names it
//     R6 FileHeader: FreeHead = x
// A node's lookup meanwhile always ends and finds every entry but x: the
// successor, which has one Right link for its old place and its new one,
// is found through its copy at x while it moves. No entry changes its
// record number. A node that read a link to x before it was unlinked and
// reads x itself only after R5 (stalled across the K2 commit between the
// two reads) meets a free record: its name empty and its links 0 but for
// NextFree's bytes, so its lookup ends there (a miss) and its walk of the
// chain stops early; it never loops.
//
// What a kill right after each write leaves:
//   R1                   not-in-chain x + chain-prev-ahead at c (c = 0:
//                        not-in-chain x only)
//   R2                   not-in-chain x
//   R3                   unlinked-record x + count-ahead
//   R3a (r successor)    removal-shared-branch x, r (r and x both name l)
//                        + not-in-chain x
//   R3b (r successor)    unlinked-record x + count-ahead
//   R3a (q deeper)       removal-copy x, q (q's name twice, in name order)
//                        + not-in-chain x
//   R3b, R3c             removal-successor-out x, q (q in the chain, out of
//                        the tree) + not-in-chain x + count-ahead
//   R3d                  unlinked-record x (holding q's copy) + count-ahead
//   R4                   unlinked-record x
//   R5                   free-orphan x
//   R6                   clean
// A power cut keeps every write up to the last commit and any subset of
// the pages since; within each stretch between two commits the subsets
// give the states above or: R2 without R1, stale-chain-prev at c; R4
// without R3 or R3b, count-low (x, still in the tree, is off the chain);
// R4 without R3d, removal-successor-out with Count matching the tree. repair finishes the tree step
// of removal-shared-branch, removal-copy and removal-successor-out (bbsdata/directory_repair.h) and
// reclaims x; an entry that is only off the chain (a kill after R1 or R2)
// is linked back in, as for a cut insertion: that removal is undone and a
// rerun does it.
//
// The writes of one ChangeFileEntry: each changed field's changed bytes
// (SizeBlocks, each description line), one write each: a kill between them
// leaves a sound entry with some fields new. A new AddedDate then, unless
// the entry keeps its place: R1, R2, commit; the 3 date bytes; its own
// ChainPrev and ChainNext (8 bytes); commit; the newer neighbour's
// ChainNext (or ChainHead); the older neighbour's ChainPrev. A kill leaves
// not-in-chain (through the date and its links; repair links it by its
// links when the date still fits between them, else by the date: the old
// place and date, or the new date at the head of its day), then
// stale-chain-prev, as an insertion's C2 and C3 do; a power cut adds the
// insertion's chain-prev-ahead.
//
// The classing follows those patterns exactly; anything else is damage:
//   a record on the free chain in use is a leftover only at FreeHead with
//   Status 0 and linked nowhere; a stale ChainPrev only names a record
//   further up the chain (or none); an entry off the chain is a leftover only
//   if its own chain links name 0 or chain records (else the chain is cut);
//   Count below the tree only by as many as the tree's entries missing from
//   the chain (each T2 cut leaves one), above it only by as many as the
//   records in use linked nowhere (each T3 kept without T2 leaves one); a
//   ChainPrev naming an entry off the chain only when that entry's
//   ChainNext names this record and its ChainPrev a record further up the
//   chain (or none); a record linked nowhere only with Status 0 (in use) or
//   255 (free).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/record_file.h"

enum class ProblemClass { Damage, Leftover };

struct ScanProblem {
  ProblemClass Class = ProblemClass::Damage;
  std::string Kind;              // stable short name, e.g. "tree-cycle" (see tools/check.cc)
  std::vector<int32_t> Records;  // record numbers involved, ascending where it matters
  std::string Message;           // one line; file names as stored (CP437)
};

struct ScanReport {
  // False when the file is shorter than its two headers (268 bytes): nothing
  // else below is meaningful then, and Error says why.
  bool Readable = false;
  std::string Error;

  // FileHeader and DirectoryHeader fields as stored.
  uint16_t RecordSize = 0;
  int32_t FirstRecordOffset = 0;
  int32_t FreeHead = 0;
  int32_t Root = 0;
  int32_t ChainHead = 0;
  int32_t Count = 0;
  std::string Title;     // CP437
  std::string FilePath;  // CP437

  // Whole 256-byte records in the file (0 when the layout is unusable).
  int32_t Records = 0;
  // The name tree in order and the date chain from its head, each as far as
  // it could be walked; every record appears at most once in each.
  std::vector<int32_t> NameOrder;
  std::vector<int32_t> DateOrder;
  int32_t FreeOnChain = 0;  // records reached on the free chain
  // Records on the longest path from Root, as far as the tree was walked,
  // and the sum over the walked entries of the records a lookup of each
  // reads (its depth, Root counting 1).
  int32_t TreeDepth = 0;
  int64_t TreeDepthSum = 0;

  std::vector<ScanProblem> Problems;
  int DamageCount = 0;
  int LeftoverCount = 0;
};

// Pure function over the bytes of a whole directory file; never reads
// outside [data, data + size), always ends.
void ScanDirectory(const uint8_t* data, size_t size, ScanReport& out);

// The 256 bytes of record n (1 <= n <= report.Records) inside `data`.
const uint8_t* ScanRecordBytes(const uint8_t* data, const ScanReport& report, int32_t n);

// The records a lookup of an entry reads, on average over the name tree's
// entries (0 for an empty tree), and the least that average can be for n
// entries: a complete tree, every level full but the last.
double MeanLookupDepth(const ScanReport& report);
double LeastMeanLookupDepth(int64_t n);
// Whether the name tree is chain-like enough that a rebalance pays: no
// damage, and the mean lookup more than twice the least. A tree grown from
// names in random order has a mean lookup of about 1.39 log2 n - 1.8, the
// least about log2 n - 1: 1.3 times the least at 200 entries (8.8 against
// 6.8, the worst of ten shuffles 10.3), 1.34 at 5,000; its spread shrinks
// with n (about 0.7 entries whatever n), so twice the least lies six and
// more spreads away. A chain (names added in order) reads (n + 1) / 2:
// twice the least from 12 entries up, 15 times at 200.
bool SuggestsRebalance(const ScanReport& report);

// 0 clean, 3 only leftovers of interrupted insertions, removals or changes, 1 damage,
// 2 unreadable.
int ScanExitStatus(const ScanReport& report);

// The largest directory file the tools take whole into memory (check, list,
// rebalance, repair): 2^18 records (64 MB). The format would allow 2^31
// (record numbers are signed 32-bit), but a directory's files share one
// folder, which DOS caps at 65,535 entries, and a directory grows 16 records
// at a time: four times what a directory can reach leaves room for free
// records and leftovers, while a check of the worst file under the bound
// (every record a problem to report) stays near 200 MB and a sparse or
// planted file of gigabytes is refused before it is read.
constexpr int64_t kMaxDirectoryRecords = int64_t{1} << 18;
constexpr int64_t kMaxDirectoryFileBytes = 268 + kMaxDirectoryRecords * 256;
// LoadDirectoryFile's answer for a file over kMaxDirectoryFileBytes (no DOS
// error code is negative).
constexpr int kDirectoryTooLarge = -1;
// Why such a file is not read, the same words for every tool.
extern const char kDirectoryTooLargeText[];

// Reads the whole file through the host, never writing. The read is made
// under the directory's lock (bytes 0-11, as every node takes it), so no
// insertion of another node is seen half done; `locked` is false when the
// lock could not be taken (refused 46 times, or a file only readable), and
// the file was read all the same. Answers 0, a DOS error code (2 not
// found, 3 path not found, 5 access denied...) or kDirectoryTooLarge.
// DirectoryRead::Unlocked opens it read-only and takes no lock, for a
// reader that must never make a node wait (doctor); `locked` is then false.
enum class DirectoryRead { Locked, Unlocked };
// `shared` gives the lock's retry rule its wait and notice.
int LoadDirectoryFile(const std::string& path, std::vector<uint8_t>& bytes, bool& locked,
                      const SharedFiles& shared, DirectoryRead how = DirectoryRead::Locked);
