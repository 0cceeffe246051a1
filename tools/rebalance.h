// quillon-tool rebalance: the plan that turns a directory's name tree into
// one of least depth by rotations, written link by link in place (see
// rebalance.cc for the write order and why).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/directory_scan.h"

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
void PlanRebalance(const uint8_t* data, size_t size, const ScanReport& report,
                   RebalancePlan& plan);

// Applies writes [0, count) of `writes` to a copy of the file.
void ApplyLinkWrites(std::vector<uint8_t>& image, const std::vector<LinkWrite>& writes,
                     size_t count);

// Records on the longest path from Root in the file in `data` (a damage-free
// tree: every link leads inside the file, no cycle).
int32_t TreeDepth(const uint8_t* data, const ScanReport& report);
