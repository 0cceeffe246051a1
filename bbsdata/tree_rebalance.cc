#include "bbsdata/tree_rebalance.h"

#include <string>
#include <vector>

#include "bbsdata/byte_fields.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/tree_index.h"

namespace {

constexpr int64_t kRootPosition = kIndexHeaderPosition;  // Root: file bytes 12-15

// A link field: Root (Owner 0), or a record's Left or Right.
struct Slot {
  int32_t Owner = 0;
  bool Right = false;
};

// The tree's links in memory while the rotations are planned.
struct Shape {
  int64_t FirstRecordOffset = 0;
  int32_t Root = 0;
  std::vector<int32_t> Left, Right, Size;  // by record number
  std::vector<LinkWrite>* Out = nullptr;
  int32_t Rotations = 0;

  int32_t Get(Slot s) const {
    if (s.Owner == 0) return Root;
    return s.Right ? Right[s.Owner] : Left[s.Owner];
  }
  int64_t PositionOf(Slot s) const {
    if (s.Owner == 0) return kRootPosition;
    return FirstRecordOffset + (static_cast<int64_t>(s.Owner) - 1) * kFileEntrySize +
           (s.Right ? kRightAt : kLeftAt);
  }
  void Set(Slot s, int32_t value) {
    if (s.Owner == 0) {
      Root = value;
    } else if (s.Right) {
      Right[s.Owner] = value;
    } else {
      Left[s.Owner] = value;
    }
    Out->push_back({PositionOf(s), value});
  }
  int32_t SizeOf(int32_t n) const { return n == 0 ? 0 : Size[n]; }

  // Brings the child on side `fromRight` of the record in `s` up into `s`;
  // the order of the three writes is explained at the top of the file.
  void RotateUp(Slot s, bool fromRight) {
    const int32_t p = Get(s);
    const int32_t c = fromRight ? Right[p] : Left[p];
    const Slot pInner{p, fromRight};
    const Slot cInner{c, !fromRight};
    const int32_t b = Get(cInner);
    const int32_t pOther = fromRight ? Left[p] : Right[p];
    const int32_t cOuter = fromRight ? Right[c] : Left[c];
    const int32_t pSize = Size[p];
    if (SizeOf(cOuter) <= SizeOf(pOther)) {
      Set(pInner, b);  // (ii): c and its outer subtree out of reach
      Set(cInner, p);
      Set(s, c);
    } else {
      Set(s, c);  // (i): p and its other subtree out of reach
      Set(pInner, b);
      Set(cInner, p);
    }
    Size[p] = 1 + SizeOf(pOther) + SizeOf(b);
    Size[c] = pSize;
    ++Rotations;
  }
};

// Records on the longest path from `root`; `left(n)` and `right(n)` give the
// links. Bounded by `records`, so even a cycle could not keep it going.
template <typename LeftOf, typename RightOf>
int32_t DepthFrom(int32_t root, int32_t records, LeftOf left, RightOf right) {
  struct Frame {
    int32_t N, Depth;
  };
  std::vector<Frame> stack;
  int32_t deepest = 0;
  int64_t visits = 0;
  if (root != 0) stack.push_back({root, 1});
  while (!stack.empty() && visits <= records) {
    const Frame f = stack.back();
    stack.pop_back();
    ++visits;
    if (f.Depth > deepest) deepest = f.Depth;
    const int32_t l = left(f.N);
    const int32_t r = right(f.N);
    if (l >= 1 && l <= records) stack.push_back({l, f.Depth + 1});
    if (r >= 1 && r <= records) stack.push_back({r, f.Depth + 1});
  }
  return deepest;
}

// Folds the Right chain hanging from Root into a complete tree: `count`
// left rotations down the chain.
void Compress(Shape& sh, int64_t count) {
  Slot s{0, false};
  for (int64_t i = 0; i < count; ++i) {
    sh.RotateUp(s, true);
    s = Slot{sh.Get(s), true};
  }
}

}  // namespace

int32_t LeastDepth(int64_t n) {
  int32_t depth = 0;
  while (n > 0) {  // floor(log2(n)) + 1 = ceil(log2(n + 1))
    n >>= 1;
    ++depth;
  }
  return depth;
}

int32_t TreeDepth(const uint8_t* data, const ScanReport& report) {
  const int32_t records = report.Records;
  auto link = [&](int32_t n, int at) { return GetI32(ScanRecordBytes(data, report, n), at); };
  return DepthFrom(
      report.Root, records, [&](int32_t n) { return link(n, kLeftAt); },
      [&](int32_t n) { return link(n, kRightAt); });
}

void PlanRebalance(const uint8_t* data, size_t /*size*/, const ScanReport& report,
                   RebalancePlan& plan) {
  plan = RebalancePlan{};
  plan.Entries = static_cast<int32_t>(report.NameOrder.size());
  plan.DepthBefore = TreeDepth(data, report);
  plan.DepthAfter = plan.DepthBefore;
  if (plan.DepthBefore <= LeastDepth(plan.Entries)) return;

  Shape sh;
  sh.FirstRecordOffset = report.FirstRecordOffset;
  sh.Root = report.Root;
  const size_t slots = static_cast<size_t>(report.Records) + 1;
  sh.Left.assign(slots, 0);
  sh.Right.assign(slots, 0);
  sh.Size.assign(slots, 0);
  sh.Out = &plan.Writes;
  for (int32_t n : report.NameOrder) {
    const uint8_t* rec = ScanRecordBytes(data, report, n);
    sh.Left[static_cast<size_t>(n)] = GetI32(rec, kLeftAt);
    sh.Right[static_cast<size_t>(n)] = GetI32(rec, kRightAt);
  }
  // Subtree sizes: children before parents, the reverse of a preorder.
  std::vector<int32_t> preorder;
  std::vector<int32_t> stack;
  if (sh.Root != 0) stack.push_back(sh.Root);
  while (!stack.empty()) {
    const int32_t n = stack.back();
    stack.pop_back();
    preorder.push_back(n);
    if (sh.Left[n] != 0) stack.push_back(sh.Left[n]);
    if (sh.Right[n] != 0) stack.push_back(sh.Right[n]);
  }
  for (auto it = preorder.rbegin(); it != preorder.rend(); ++it) {
    sh.Size[*it] = 1 + sh.SizeOf(sh.Left[*it]) + sh.SizeOf(sh.Right[*it]);
  }

  // Unfold into a chain of Right links.
  Slot s{0, false};
  while (const int32_t x = sh.Get(s)) {
    if (sh.Left[x] != 0) {
      sh.RotateUp(s, false);
    } else {
      s = Slot{x, true};
    }
  }
  // Fold it: first the records of the partial bottom level, then halving.
  const int64_t entries = plan.Entries;
  int64_t full = 1;  // the largest 2^k - 1 not above entries
  while (full * 2 + 1 <= entries) full = full * 2 + 1;
  Compress(sh, entries - full);
  for (int64_t size = full; size > 1;) {
    size /= 2;
    Compress(sh, size);
  }

  plan.Rotations = sh.Rotations;
  plan.DepthAfter = DepthFrom(
      sh.Root, report.Records, [&](int32_t n) { return sh.Left[n]; },
      [&](int32_t n) { return sh.Right[n]; });
}

void ApplyLinkWrites(std::vector<uint8_t>& image, const std::vector<LinkWrite>& writes,
                     size_t count) {
  for (size_t i = 0; i < count && i < writes.size(); ++i) {
    PutI32(image.data(), static_cast<int>(writes[i].Position), writes[i].Value);
  }
}

bool IsLinkByte(const std::vector<uint8_t>& file, size_t at) {
  if (at >= 12 && at < 16) return true;
  if (file.size() < kFileHeaderSize) return false;
  const int64_t first = GetI32(file.data(), 4);
  if (first < kFileHeaderSize || static_cast<int64_t>(at) < first) return false;
  const int64_t inRecord = (static_cast<int64_t>(at) - first) % kFileEntrySize;
  return inRecord >= 1 && inRecord <= 8;
}

bool DiffersOnlyInLinks(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && !IsLinkByte(a, i)) return false;
  }
  return true;
}

bool PlannedTreeChecksOut(const std::vector<uint8_t>& bytes, const ScanReport& report, int status,
                          const RebalancePlan& plan, std::vector<uint8_t>& image) {
  image = bytes;
  ApplyLinkWrites(image, plan.Writes, plan.Writes.size());
  ScanReport after;
  ScanDirectory(image.data(), image.size(), after);
  // Records keep their numbers, so name order is the same list of numbers.
  return ScanExitStatus(after) == status && after.NameOrder == report.NameOrder &&
         after.LeftoverCount == report.LeftoverCount &&
         TreeDepth(image.data(), after) <= LeastDepth(plan.Entries) &&
         DiffersOnlyInLinks(bytes, image);
}
