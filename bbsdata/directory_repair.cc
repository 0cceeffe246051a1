/*
 * Turns a scan of a file directory into an ordered list of byte writes that mends its leftovers,
 * and checks that list in memory without touching the file. PlanRepair copies the directory into a
 * Planner, whose Write changes the copy and records the same bytes in the plan, so later steps
 * read links as earlier steps left them. Cut removals are finished first, and if one was, the copy
 * is scanned again before PlanRest mends Count, the date chain and the free chain. The other
 * functions replay the writes, on a fresh image or against a backup, so the order of the list
 * matters.
 */
#include "bbsdata/directory_repair.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "bbsdata/byte_fields.h"
#include "bbsdata/date_chain.h"
#include "bbsdata/display_text.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/filedir_record.h"
#include "bbsdata/record_alloc.h"
#include "bbsdata/tree_index.h"
#include "platform/printable_text.h"

namespace {

constexpr int kNextFreeAt = 2;  // RecordStamp: Status, reserved byte, NextFree
constexpr int64_t kFreeHeadAt = 8;
constexpr int64_t kChainHeadPos = kIndexHeaderPosition + kDirChainHeadAt;
constexpr int64_t kCountPos = kIndexHeaderPosition + kDirCountAt;

std::string Num(int64_t n) { return std::to_string(n); }

// The plan's image as it stands after the writes planned so far.
struct Planner {
  std::vector<uint8_t> Image;
  int64_t First = 0;
  RepairPlan* Plan = nullptr;

  // Record numbers start at 1, so record 1 lies at First itself. One past the last whole record is
  // a valid argument too: step 4 uses it for a record torn at the end of the file.
  int64_t At(int32_t n) const { return First + (static_cast<int64_t>(n) - 1) * kFileEntrySize; }
  const uint8_t* Rec(int32_t n) const { return Image.data() + At(n); }
  int32_t Field(int32_t n, int at) const { return GetI32(Rec(n), at); }
  uint16_t Day(int32_t n) const { return DayNumber(GetPackedDate(Rec(n), kEntryAddedDateAt)); }
  std::string Named(int32_t n) const {
    const std::string name = PrintableText(GetPString(Rec(n), kEntryFileNameAt, kEntryFileNameMax));
    return "record " + Num(n) + (name.empty() ? std::string() : " (" + name + ")");
  }

  // A write that changes nothing is left out.
  void Write(int64_t position, const uint8_t* bytes, size_t count) {
    const size_t end = static_cast<size_t>(position) + count;
    // The size test comes first because memcmp may not read beyond the image. A write that reaches
    // past the end is therefore kept even if its bytes are all zero, since it still makes the file
    // longer.
    if (end <= Image.size() && std::memcmp(Image.data() + position, bytes, count) == 0) return;
    if (Image.size() < end) Image.resize(end, 0);
    std::memcpy(Image.data() + position, bytes, count);
    PlannedWrite w;
    w.Position = position;
    w.Bytes.assign(bytes, bytes + count);
    Plan->Writes.push_back(std::move(w));
  }
  void Write32(int64_t position, int32_t value) {
    uint8_t b[4];
    PutI32(b, 0, value);
    Write(position, b, 4);
  }
};

// Where an insertion would put record n now: before the first entry of the
// chain that is not newer (ChainInsertByDate's walk).
size_t PlaceByDate(const Planner& p, const std::vector<int32_t>& chain, int32_t n) {
  // The comparison is strict, so n goes before entries of its own day. With chain days 50, 40, 40,
  // 30 and n on day 40, the walk passes 50 and stops at place 1.
  size_t at = 0;
  while (at < chain.size() && p.Day(n) < p.Day(chain[at])) ++at;
  return at;
}

// The place the entry's own links give, when they name two neighbours of
// the chain its date fits between; chain.size() + 1 when they do not.
size_t PlaceByOwnLinks(const Planner& p, const std::vector<int32_t>& chain,
                       const std::vector<size_t>& index, int32_t n) {
  // chain.size() is itself a valid place, the end of the chain, so "no place" has to be one more.
  // The caller fills index with this same value for records off the chain.
  const size_t none = chain.size() + 1;
  const int32_t prev = p.Field(n, kChainPrevAt);
  const int32_t next = p.Field(n, kChainNextAt);
  const auto placeOf = [&](int32_t r) {
    return r >= 1 && static_cast<size_t>(r) < index.size() ? index[static_cast<size_t>(r)] : none;
  };
  size_t at = none;
  // An entry whose links are both 0 claims to be the whole chain. That holds when the chain is
  // empty; otherwise the test of prev below fails against the last entry and the date decides.
  if (next == 0) {
    at = chain.size();
  } else if (placeOf(next) < chain.size()) {
    at = placeOf(next);
  }
  if (at == none) return none;
  const int32_t before = at == 0 ? 0 : chain[at - 1];
  if (before != prev) return none;
  // Equal days pass both date tests, so an entry may return between others of its own day, where
  // PlaceByDate would put it ahead of them.
  if (prev != 0 && p.Day(prev) < p.Day(n)) return none;
  if (next != 0 && p.Day(n) < p.Day(next)) return none;
  return at;
}

}  // namespace

namespace {

constexpr int64_t kRootPos = kIndexHeaderPosition + kDirRootAt;

// The link that names record x in the tree: Root or its parent's Left or
// Right; 0 when none does.
int64_t SlotOf(const Planner& p, const ScanReport& report, int32_t x) {
  // Links are read from the planned image, not the report, because an earlier finished removal may
  // have changed the one that names x. A result of 0 can mean "none" because that offset lies in
  // the file header, where no tree link is.
  if (GetI32(p.Image.data(), static_cast<int>(kRootPos)) == x) return kRootPos;
  for (int32_t n : report.NameOrder) {
    if (p.Field(n, kLeftAt) == x) return p.At(n) + kLeftAt;
    if (p.Field(n, kRightAt) == x) return p.At(n) + kRightAt;
  }
  return 0;
}

// Step 0: the tree part of every cut removal, finished as RemoveFileEntry
// goes on from there; the record taken out is then linked nowhere and goes
// back on the free chain with the other unlinked records.
bool FinishRemovals(Planner& p, const ScanReport& report, RepairPlan& plan) {
  bool any = false;
  for (const ScanProblem& q : report.Problems) {
    if (q.Class != ProblemClass::Leftover || q.Records.size() != 2) continue;
    const bool shared = q.Kind == "removal-shared-branch";
    const bool copy = q.Kind == "removal-copy";
    const bool out = q.Kind == "removal-successor-out";
    if (!shared && !copy && !out) continue;
    const int32_t x = q.Records[0], succ = q.Records[1];
    const int64_t slot = SlotOf(p, report, x);
    if (slot == 0) continue;
    // Say x is 5 with Left 2 and Right 9, 9's Left is 7 and 7's Right is 8. The walk stops at 7
    // with parent 9; then 9's Left becomes 8, 7 takes the links 2 and 9, and the slot that named 5
    // names 7.
    if (copy) {
      // The successor leaves its old place first (out of the tree, found
      // through the copy), or, as x's right child, takes x's left subtree.
      // The walk is bounded: the scan saw succ leftmost under x's Right,
      // but an earlier finish in this plan may have moved links since.
      int32_t parent = x;
      int32_t at = p.Field(x, kRightAt);
      for (int32_t steps = 0;
           at != succ && at >= 1 && at <= report.Records && steps <= report.Records; ++steps) {
        parent = at;
        at = p.Field(at, kLeftAt);
      }
      if (at != succ) continue;
      if (parent == x) {
        // Here the successor keeps its own Right, since it is the top of x's right subtree.
        // Copying both links of x, as the general case does, would make it its own right child.
        p.Write32(p.At(succ) + kLeftAt, p.Field(x, kLeftAt));
        p.Write32(slot, succ);
        plan.Finished.push_back(x);
        ++plan.RemovalsFinished;
        plan.Fixes.push_back(p.Named(succ) + " put in the place of record " + Num(x) +
                             ", whose removal was cut");
        any = true;
        continue;
      }
      p.Write32(p.At(parent) + kLeftAt, p.Field(succ, kRightAt));
    }
    // In the shared-branch state the successor already has x's Left and is x's right child, so the
    // parent link is all that remains to be written.
    if (!shared) {
      uint8_t links[8];
      PutI32(links, 0, p.Field(x, kLeftAt));
      PutI32(links, 4, p.Field(x, kRightAt));
      // Left and Right go out as one write, so no step of the plan has the successor with just one
      // of x's links. This relies on Right following Left directly in the record.
      p.Write(p.At(succ) + kLeftAt, links, 8);
    }
    p.Write32(slot, succ);
    // Out of the tree already, the successor comes back with its name: the
    // tree loses no name then.
    if (!out) plan.Finished.push_back(x);
    // Counted even for a successor already out of the tree, which adds nothing to Finished.
    // PlannedRepairChecksOut uses this count to decide whether the tree's record order may differ
    // from the report.
    ++plan.RemovalsFinished;
    plan.Fixes.push_back(p.Named(succ) + " put in the place of record " + Num(x) +
                         ", whose removal was cut");
    any = true;
  }
  return any;
}

void PlanRest(Planner& p, const ScanReport& report, RepairPlan& plan);

}  // namespace

// The report must come from a scan of these same bytes, since its record numbers are used as
// indexes here without further checks. Whatever the plan held before is dropped.
void PlanRepair(const uint8_t* data, size_t size, const ScanReport& report, RepairPlan& plan) {
  plan = RepairPlan{};
  Planner p;
  p.Image.assign(data, data + size);
  p.First = report.FirstRecordOffset;
  p.Plan = &plan;
  if (FinishRemovals(p, report, plan)) {
    ScanReport again;
    // The old report no longer fits: the successor has replaced x in the tree, and x is now an
    // unlinked record that step 4 must find. Planning from the old lists would link x back into
    // the date chain.
    ScanDirectory(p.Image.data(), p.Image.size(), again);
    PlanRest(p, again, plan);
  } else {
    PlanRest(p, report, plan);
  }
}

namespace {

void PlanRest(Planner& p, const ScanReport& report, RepairPlan& plan) {
  const int32_t records = report.Records;

  // 1. Count.
  const int32_t entries = static_cast<int32_t>(report.NameOrder.size());
  if (report.Count != entries) {
    plan.CountSet = true;
    plan.CountBefore = report.Count;
    plan.CountAfter = entries;
    p.Write32(kCountPos, entries);
    plan.Fixes.push_back("Count " + Num(report.Count) + " -> " + Num(entries) +
                         ", the entries of the name tree");
  }

  // 2. Entries of the tree missing from the date chain.
  std::vector<int32_t> chain = report.DateOrder;
  std::vector<uint8_t> inChain(static_cast<size_t>(records) + 1, 0);
  for (int32_t n : chain) inChain[static_cast<size_t>(n)] = 1;
  for (int32_t n : report.NameOrder) {
    if (inChain[static_cast<size_t>(n)]) continue;
    // Rebuilt for each missing entry, because the insertion before it shifted the places of those
    // behind it and changed the "no place" value, which depends on the chain's length.
    std::vector<size_t> index(static_cast<size_t>(records) + 1, chain.size() + 1);
    for (size_t i = 0; i < chain.size(); ++i) index[static_cast<size_t>(chain[i])] = i;
    size_t at = PlaceByOwnLinks(p, chain, index, n);
    if (at > chain.size()) at = PlaceByDate(p, chain, n);
    const int32_t newer = at == 0 ? 0 : chain[at - 1];
    const int32_t older = at == chain.size() ? 0 : chain[at];
    uint8_t links[8];
    PutI32(links, 0, newer);
    PutI32(links, 4, older);
    // With chain 4, 9, 2 and record 6 going to place 1, this sets 6's links to 4 and 9; then 4's
    // ChainNext and 9's ChainPrev become 6. If 6 already held those links, Write leaves this one
    // out.
    p.Write(p.At(n) + kChainPrevAt, links, 8);
    p.Write32(newer == 0 ? kChainHeadPos : p.At(newer) + kChainNextAt, n);
    if (older != 0) p.Write32(p.At(older) + kChainPrevAt, n);
    // Keeps the list in step with the planned links, so the next missing entry can be placed
    // beside this one and step 3 compares against the final order.
    chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(at), n);
    inChain[static_cast<size_t>(n)] = 1;
    ++plan.Linked;
    plan.Fixes.push_back(
        p.Named(n) + " linked into the date chain " +
        (newer == 0 ? std::string("at its head") : "after record " + Num(newer)) +
        (older == 0 ? std::string(", as its oldest entry") : ", before record " + Num(older)));
  }

  // 3. ChainPrev links that do not name the newer neighbour.
  for (size_t i = 0; i < chain.size(); ++i) {
    const int32_t want = i == 0 ? 0 : chain[i - 1];
    // Read from the planned image, so a ChainPrev that step 2 has just set is not counted or
    // reported a second time.
    const int32_t has = p.Field(chain[i], kChainPrevAt);
    if (has == want) continue;
    p.Write32(p.At(chain[i]) + kChainPrevAt, want);
    ++plan.PrevMended;
    plan.Fixes.push_back(p.Named(chain[i]) + "'s ChainPrev " + Num(has) + " -> " + Num(want) +
                         ", its newer neighbour");
  }

  // 4. Records linked nowhere back on the free chain.
  int32_t taken = 0;
  std::set<int32_t> others;
  for (const ScanProblem& q : report.Problems) {
    if (q.Class != ProblemClass::Leftover) continue;
    if (q.Kind == "freehead-taken" && !q.Records.empty()) {
      taken = q.Records[0];
    } else if (q.Kind == "unlinked-record" || q.Kind == "free-orphan") {
      others.insert(q.Records.begin(), q.Records.end());
    } else if (q.Kind == "torn-growth") {
      others.insert(records + 1);
    }
  }
  // A record listed twice would close the run into a loop: 7, 3, 7 would leave 7 naming 3 and 3
  // naming 7.
  if (taken != 0) others.erase(taken);
  std::vector<int32_t> run;
  if (taken != 0) run.push_back(taken);
  run.insert(run.end(), others.begin(), others.end());
  if (!run.empty()) {
    // Must be read before the loop below clears the taken record, whose NextFree is the way to the
    // rest of the free chain.
    const int32_t tail = taken != 0 ? p.Field(taken, kNextFreeAt) : report.FreeHead;
    std::vector<uint8_t> record(kFileEntrySize, 0);
    // With FreeHead 12 and records 5 and 8 to reclaim, 8 is written naming 12, then 5 naming 8,
    // and FreeHead becomes 5. With 7 taken at FreeHead and its NextFree 12, 7 is written last,
    // naming 5.
    for (size_t i = run.size(); i-- > 0;) {
      std::fill(record.begin(), record.end(), 0);
      record[kStatusAt] = kFreeStatus;
      PutI32(record.data(), kNextFreeAt, i + 1 < run.size() ? run[i + 1] : tail);
      p.Write(p.At(run[i]), record.data(), record.size());
    }
    // When a record was taken, FreeHead already names run[0], so Write drops this and the record
    // written just before it is the last write.
    p.Write32(kFreeHeadAt, run[0]);
    plan.Reclaimed = static_cast<int32_t>(run.size());
    plan.FreeHeadMoved = taken != 0;
    std::string line = Plural(plan.Reclaimed, "record", "records") + " back on the free chain";
    if (taken != 0) line += " (record " + Num(taken) + ", named by FreeHead but taken, among them)";
    if (others.count(records + 1) != 0) {
      line += "; the record cut short at the end of the file made whole";
    }
    plan.Fixes.push_back(line);
  }
}

}  // namespace

// A count below the number of writes gives the file as a run stopped at that point would leave it;
// a larger count applies them all.
void ApplyPlannedWrites(std::vector<uint8_t>& image, const std::vector<PlannedWrite>& writes,
                        size_t count) {
  for (size_t i = 0; i < count && i < writes.size(); ++i) {
    const PlannedWrite& w = writes[i];
    const size_t end = static_cast<size_t>(w.Position) + w.Bytes.size();
    if (image.size() < end) image.resize(end, 0);
    std::copy(w.Bytes.begin(), w.Bytes.end(), image.begin() + w.Position);
  }
}

namespace {

// The names of the records in `order`, as stored.
std::multiset<std::string> NamesOf(const std::vector<uint8_t>& f, const ScanReport& r,
                                   const std::vector<int32_t>& order) {
  // A multiset, because a removal cut after the copy leaves one name in two records and the checks
  // must tell one from two.
  std::multiset<std::string> out;
  for (int32_t n : order) {
    out.insert(GetPString(ScanRecordBytes(f.data(), r, n), kEntryFileNameAt, kEntryFileNameMax));
  }
  return out;
}

}  // namespace

bool PlannedRepairChecksOut(const std::vector<uint8_t>& bytes, const ScanReport& report,
                            const RepairPlan& plan, bool everyStep, std::vector<uint8_t>& image,
                            std::string* why) {
  image = bytes;
  // The tree keeps its names but for the records whose cut removal is
  // finished (a copy of a successor among them takes one of its two names).
  std::multiset<std::string> tree = NamesOf(bytes, report, report.NameOrder);
  for (int32_t x : plan.Finished) {
    const auto it = tree.find(
        GetPString(ScanRecordBytes(bytes.data(), report, x), kEntryFileNameAt, kEntryFileNameMax));
    // Erasing by iterator takes out a single occurrence. Erasing by name would also drop the
    // successor's own entry when x holds a copy of it.
    if (it != tree.end()) tree.erase(it);
  }
  const std::multiset<std::string> dated = NamesOf(bytes, report, report.DateOrder);
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  // Extra names are allowed here, since states between writes may hold a name twice or have more
  // entries than at the start. The final comparisons below demand equality.
  auto keeps = [](const std::multiset<std::string>& has, const std::multiset<std::string>& want) {
    for (const std::string& name : want) {
      if (has.count(name) < want.count(name)) return false;
    }
    return true;
  };
  ScanReport r;
  for (size_t i = 0; i < plan.Writes.size(); ++i) {
    const PlannedWrite& w = plan.Writes[i];
    const size_t end = static_cast<size_t>(w.Position) + w.Bytes.size();
    if (image.size() < end) image.resize(end, 0);
    std::copy(w.Bytes.begin(), w.Bytes.end(), image.begin() + w.Position);
    // The write has been applied by now; without everyStep just the scan is skipped until the last
    // one, which saves a full scan per write.
    if (!everyStep && i + 1 < plan.Writes.size()) continue;
    ScanDirectory(image.data(), image.size(), r);
    const int status = ScanExitStatus(r);
    const std::string after = "after write " + Num(static_cast<int64_t>(i + 1));
    if (status != 0 && status != 3) return fail(after + ": " + Num(r.DamageCount) + " damage");
    // Record numbers can be compared only when no removal was finished, as a finished one puts
    // another record in x's place. The names are compared in either case.
    if (plan.RemovalsFinished == 0 && r.NameOrder != report.NameOrder) {
      return fail(after + ": the name tree changed");
    }
    if (!keeps(NamesOf(image, r, r.NameOrder), tree)) {
      return fail(after + ": an entry left the name tree");
    }
    if (!keeps(NamesOf(image, r, r.DateOrder), dated)) {
      return fail(after + ": an entry left the chain");
    }
  }
  // With no writes the loop never scanned, and r would still be an empty report.
  if (plan.Writes.empty()) ScanDirectory(image.data(), image.size(), r);
  if (ScanExitStatus(r) != 0) return fail("the result is not clean");
  if (plan.RemovalsFinished == 0 && r.NameOrder != report.NameOrder) {
    return fail("the name tree changed");
  }
  if (NamesOf(image, r, r.NameOrder) != tree) return fail("the name tree lost or kept an entry");
  // Compared with the same multiset as the tree, so an entry missing from the chain and one too
  // many in it both fail.
  if (NamesOf(image, r, r.DateOrder) != tree)
    return fail("the date chain is not the tree's entries");
  return true;
}

bool DiffersOnlyInRepair(const std::vector<uint8_t>& backup,
                         const std::vector<uint8_t>& directory) {
  ScanReport report;
  ScanDirectory(backup.data(), backup.size(), report);
  const int status = ScanExitStatus(report);
  // No plan is made for a backup that is damaged or unreadable, so the directory must then match
  // it byte for byte.
  if (status != 0 && status != 3) return backup == directory;
  RepairPlan plan;
  PlanRepair(backup.data(), backup.size(), report, plan);
  std::vector<uint8_t> image = backup;
  // Planning depends on nothing but the backup's bytes, so this rebuilds the full result of a
  // repair without a stored plan.
  ApplyPlannedWrites(image, plan.Writes, plan.Writes.size());
  if (directory.size() != backup.size() && directory.size() != image.size()) return false;
  for (size_t i = 0; i < directory.size(); ++i) {
    // Each byte is judged alone, so any mix of landed and missing writes passes, even half of one.
    // Bytes beyond the backup's end have no old value and must match the planned image.
    const bool old = i < backup.size() && directory[i] == backup[i];
    const bool planned = i < image.size() && directory[i] == image[i];
    if (!old && !planned) return false;
  }
  return true;
}
