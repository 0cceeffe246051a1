// The rebalance planner: the rotations (Day-Stout-Warren) that turn a
// directory's name tree into one of least depth, as link writes in the order
// they must reach the file, and their check in memory.
//
// Write order. Nodes' lookups walk the tree without a lock while it is
// rewritten, and a run can be killed between any two writes. Rewriting every
// record's links to the new tree's in some order is unsafe: a mix of old and
// new links closes cycles (old chain A -> B, new B.Left = A: a lookup for a
// name between A and B goes round for ever on a node that walks without a
// step limit). The tree is instead reshaped by rotations (Day-Stout-Warren:
// unfold it into a chain of Right links, a no-op for a directory that grew
// in name order, then fold the chain into a complete tree), and each
// rotation's three link writes go in an order that leaves what Root reaches
// a search tree in name order, without cycle or shared branch, after every
// single write. Rotating c up over its parent p, which hangs in slot s (Root
// or a link) and whose link toward c takes c's inner subtree B:
//   (i)  s = c, then p's link = B, then c's link = p: for two writes, p and
//        p's other subtree are out of reach;
//   (ii) p's link = B, then c's link = p, then s = c: for two writes, c and
//        c's outer subtree are out of reach.
// Any order that writes c's link = p while p still links to c closes the
// cycle p -> c -> p; it is never used. No single link write can move a
// record without hiding something, so (i) or (ii) is the best there is; the
// one that hides fewer entries is taken (subtree sizes are kept in memory).
// Folding a chain that grew in name order, half the rotations hide one
// entry, a quarter two, an eighth four, and so on; the last few, near the
// root, hide up to about a third of the tree. A record out of reach still
// links only into the tree, and what is hidden is always one subtree: a run
// of names next to each other.
//
// The order holds for every reader and for a killed run. After a power loss
// the disk may keep any subset of the writes not yet committed, and the
// backup, on disk before the first of them, is what covers that.
//
// So a node's lookup meanwhile always ends, and at worst misses the names
// hidden by the rotation in flight. A run cut in the middle leaves a sound
// tree that may hide such a run of names: lookups work, but an addition
// could repeat a hidden name, which is why the backup exists before the
// first link write and its restore is asked for before anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bbsdata/directory_verify.h"

// One 4-byte link field: Root (file byte 12) or a record's Left (record
// byte 1) or Right (record byte 5).
struct LinkWrite {
  int64_t Position = 0;
  int32_t Value = 0;
};

struct RebalancePlan {
  int32_t Entries = 0;      // records in the name tree
  int32_t DepthBefore = 0;  // records on the longest path from Root
  int32_t DepthAfter = 0;
  int32_t Rotations = 0;
  std::vector<LinkWrite> Writes;  // in the order they must reach the file
};

// ceil(log2(n + 1)): the least depth of a binary tree of n records.
int32_t LeastDepth(int64_t n);

// The writes for the directory file in `data`, already scanned into
// `report` and free of damage. No writes when the tree already has the
// least depth for its entries.
void PlanRebalance(const uint8_t* data, size_t size, const ScanReport& report, RebalancePlan& plan);

// Applies writes [0, count) of `writes` to a copy of the file.
void ApplyLinkWrites(std::vector<uint8_t>& image, const std::vector<LinkWrite>& writes,
                     size_t count);

// Records on the longest path from Root in the file in `data` (a damage-free
// tree: every link leads inside the file, no cycle).
int32_t TreeDepth(const uint8_t* data, const ScanReport& report);

// Positions 12-15 and bytes 1-8 of every record (as the first file's header
// lays them out): the only bytes a rebalance changes.
bool IsLinkByte(const std::vector<uint8_t>& file, size_t at);
bool DiffersOnlyInLinks(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// `plan` applied to `bytes` (scanned into `report`, status `status`) in
// `image`; true when the result scans as before (same entries in the same
// order, same leftovers) with the least depth and only links changed.
bool PlannedTreeChecksOut(const std::vector<uint8_t>& bytes, const ScanReport& report, int status,
                          const RebalancePlan& plan, std::vector<uint8_t>& image);
