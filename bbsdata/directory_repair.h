// The repair planner: the writes that reclaim every leftover of interrupted
// insertions (bbsdata/directory_verify.h) in a file directory free of
// damage, in the order they must reach the file, and their check in memory.
//
// Write order. Nodes read the file while it is rewritten (lookups take no
// lock) and a run can be killed between any two writes, so after every
// single write the file must be sound or hold only leftovers, and never
// lose an entry from the name tree or the date chain:
//   0. a removal cut in the name tree (removal-shared-branch, removal-copy,
//      removal-successor-out) is finished as the removal goes on: the
//      successor leaves its old place, takes the removed record's links,
//      then the removed record's parent link (or Root); each state between
//      is one of those leftovers, and after the last the removed record is
//      linked nowhere (reclaimed in 4). An entry off the chain but still in
//      the tree with no such pattern is linked back in (2): a removal cut
//      before its tree step is undone, and its rerun finishes it;
//   1. Count = the tree's entries, first: count-low is a leftover only while
//      enough entries are missing from the chain and count-ahead only while
//      enough records are unlinked; the later steps take both away.
//   2. each entry in the tree but not in the date chain is linked in as an
//      insertion does it: its own links first (it stays not-in-chain: they
//      name chain records), then its newer neighbour's ChainNext or
//      ChainHead (it is in the chain; the older neighbour's ChainPrev is
//      then stale, a leftover), then the older neighbour's ChainPrev. Its
//      place is where its own links put it when they still name two
//      neighbours its date fits between (the place the cut insertion had
//      found, which a chain-prev-ahead link already points back at), else
//      where an insertion would put it now;
//   3. every ChainPrev that does not name the newer neighbour is set to it
//      (stale-chain-prev, chain-prev-ahead): one write each, clean after it;
//   4. the records to reclaim (the freehead-taken record, unlinked records,
//      free orphans, a record torn at the end of the file) are written as
//      whole free records, each naming the next in a new run that ends in
//      the free chain as it stands, from the last of the run backwards: a
//      record written names only records already free, and until FreeHead
//      names the run every record written is a free orphan. The
//      freehead-taken record heads the run, so its write, the last, links
//      the whole run; else FreeHead = the run's first record comes last.
// A power cut may keep any subset of the writes; the backup made before the
// first write (tools/safe_rewrite.h) covers that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/directory_verify.h"

// One positioned write of a planned rewrite.
struct PlannedWrite {
  int64_t Position = 0;
  std::vector<uint8_t> Bytes;
};

struct RepairPlan {
  std::vector<PlannedWrite> Writes;  // in the order they must reach the file
  std::vector<std::string> Fixes;    // one line per mend, for the output
  bool CountSet = false;
  int32_t CountBefore = 0;
  int32_t CountAfter = 0;
  int32_t Linked = 0;          // entries linked into the date chain
  int32_t PrevMended = 0;      // ChainPrev links set
  int32_t Reclaimed = 0;       // records put on the free chain
  bool FreeHeadMoved = false;  // a taken record at FreeHead freed again
  // Cut removals finished (step 0), and the records among them whose name
  // leaves the tree with them (all but a successor already out of it).
  int32_t RemovalsFinished = 0;
  std::vector<int32_t> Finished;
};

// The writes for the directory file in `data`, already scanned into
// `report` (status 0 or 3). No writes for a clean file.
void PlanRepair(const uint8_t* data, size_t size, const ScanReport& report, RepairPlan& plan);

// Applies writes [0, count) of `writes` to `image`, growing it where a write
// ends beyond it.
void ApplyPlannedWrites(std::vector<uint8_t>& image, const std::vector<PlannedWrite>& writes,
                        size_t count);

// `plan` applied to `bytes` (scanned into `report`) in `image`; true when
// the result is clean with the same entries in the same name order, every
// one of them in the date chain. With `everyStep`, also every state after a
// single write: sound or only leftovers, no entry of the tree or the chain
// lost. `why` says what failed.
bool PlannedRepairChecksOut(const std::vector<uint8_t>& bytes, const ScanReport& report,
                            const RepairPlan& plan, bool everyStep, std::vector<uint8_t>& image,
                            std::string* why);

// True when every byte of `directory` is the backup's or the one a repair
// of the backup writes there: a repair cut short, nothing else changed.
bool DiffersOnlyInRepair(const std::vector<uint8_t>& backup, const std::vector<uint8_t>& directory);
