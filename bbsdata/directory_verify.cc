#include "bbsdata/directory_verify.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "bbsdata/byte_fields.h"
#include "bbsdata/date_chain.h"
#include "bbsdata/display_text.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_alloc.h"
#include "bbsdata/record_file.h"
#include "bbsdata/tree_index.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/multitasker.h"
#include "platform/printable_text.h"

namespace {

constexpr int64_t kHeadersEnd = kDirectoryHeaderPosition + kDirectoryHeaderSize;  // 268
constexpr int kNextFreeAt = 2;  // RecordStamp: Status, reserved byte, NextFree

// Where a walk stands: the per-record marks are one byte each, indexed by
// record number (0 unused), so every walk is bounded by the record count.
struct Scan {
  const uint8_t* Data = nullptr;
  ScanReport* R = nullptr;
  int32_t N = 0;
  std::vector<uint8_t> TreeState;  // 0 not reached, 1 on the current path, 2 done
  std::vector<uint8_t> InChain;
  std::vector<uint8_t> OnFree;
  std::vector<int32_t> ChainPos;  // 1-based place in the date chain
  // Breaches that are a cut removal's leftovers only in their exact
  // pattern, which needs the date chain: judged after its walk.
  struct Pending {
    const char* Kind;           // the damage kind if the pattern fails
    std::vector<int32_t> Recs;  // as the leftover lists them
    std::string DamageText;
  };
  std::vector<Pending> SharedBranch;  // {x, r, l}: r's Left = l, reached already as x's Left
  std::vector<Pending> TwinName;      // {x, s}: x's name again at s, next in name order
  std::vector<Pending> Strangers;     // {s}: in the chain, not in the tree
  int32_t MovingSuccessors = 0;       // removal-successor-out leftovers found

  bool InFile(int32_t n) const { return n >= 1 && n <= N; }
  const uint8_t* Rec(int32_t n) const { return ScanRecordBytes(Data, *R, n); }
  uint8_t Status(int32_t n) const { return Rec(n)[kStatusAt]; }
  int32_t Field(int32_t n, int at) const { return GetI32(Rec(n), at); }
  std::string Name(int32_t n) const {
    return PrintableText(GetPString(Rec(n), kEntryFileNameAt, kEntryFileNameMax));
  }
  uint16_t Day(int32_t n) const { return DayNumber(GetPackedDate(Rec(n), kEntryAddedDateAt)); }
  std::string DateText(int32_t n) const {
    const uint8_t* r = Rec(n);
    return FormatPackedDate(r[kEntryAddedDateAt], r[kEntryAddedDateAt + 1],
                            r[kEntryAddedDateAt + 2]);
  }

  void Add(ProblemClass c, const char* kind, std::vector<int32_t> records, std::string message) {
    ScanProblem p;
    p.Class = c;
    p.Kind = kind;
    p.Records = std::move(records);
    p.Message = std::move(message);
    R->Problems.push_back(std::move(p));
    if (c == ProblemClass::Damage) {
      ++R->DamageCount;
    } else {
      ++R->LeftoverCount;
    }
  }
  void Damage(const char* kind, std::vector<int32_t> records, std::string message) {
    Add(ProblemClass::Damage, kind, std::move(records), std::move(message));
  }
  void Leftover(const char* kind, std::vector<int32_t> records, std::string message) {
    Add(ProblemClass::Leftover, kind, std::move(records), std::move(message));
  }

  std::string Outside() const {
    return N == 0 ? "outside the file (it holds no records)"
                  : "outside the file (records 1-" + std::to_string(N) + ")";
  }
};

std::string Num(int64_t n) { return std::to_string(n); }
std::string RecordText(int32_t n) { return "record " + Num(n); }

std::string Named(const Scan& s, int32_t n) {
  const std::string name = s.Name(n);
  return RecordText(n) + (name.empty() ? std::string(" (no name)") : " (" + name + ")");
}

// The name tree, depth first with an explicit stack: a record is marked when
// it is pushed, so it is visited once and the stack never holds more than
// the record count. The stack is exactly the path from the root, which is
// what tells a cycle (a link back up the path) from a shared branch.
void WalkTree(Scan& s) {
  struct Frame {
    int32_t N;
    uint8_t Stage;  // 0: left next, 1: the record itself, then right; 2: done
  };
  std::vector<Frame> stack;
  int32_t previous = 0;  // last record in name order

  auto follow = [&](int32_t from, const char* field, int32_t to) {
    if (to == 0) return;
    const std::string where = from == 0 ? std::string("Root") : RecordText(from) + "'s " + field;
    std::vector<int32_t> involved;
    if (from != 0) involved.push_back(from);
    involved.push_back(to);
    if (!s.InFile(to)) {
      s.Damage("tree-link-outside", involved,
               where + " names record " + Num(to) + ", " + s.Outside());
      return;
    }
    if (s.TreeState[to] == 1) {
      s.Damage("tree-cycle", involved,
               where + " leads back to record " + Num(to) +
                   ", above it in the name tree: a cycle in the name tree");
      return;
    }
    if (s.TreeState[to] == 2) {
      const std::string text = where + " names record " + Num(to) +
                               ", already reached in the name tree through another link";
      if (from != 0 && std::string(field) == "Left" && stack.size() >= 2) {
        s.SharedBranch.push_back({"tree-shared", {stack[stack.size() - 2].N, from, to}, text});
      } else {
        s.Damage("tree-shared", involved, text);
      }
      return;
    }
    s.TreeState[to] = 1;
    if (s.Status(to) == kFreeStatus) {
      s.Damage(
          "tree-free-record", involved,
          RecordText(to) + " is free (Status 255) but in the name tree (named by " + where + ")");
    }
    stack.push_back({to, 0});
    s.R->TreeDepthSum += static_cast<int64_t>(stack.size());
    if (static_cast<int64_t>(stack.size()) > s.R->TreeDepth) {
      s.R->TreeDepth = static_cast<int32_t>(stack.size());
    }
  };

  follow(0, "Root", s.R->Root);
  while (!stack.empty()) {
    const int32_t n = stack.back().N;
    const uint8_t stage = stack.back().Stage;
    if (stage == 0) {
      stack.back().Stage = 1;
      follow(n, "Left", s.Field(n, kLeftAt));
    } else if (stage == 1) {
      stack.back().Stage = 2;
      s.R->NameOrder.push_back(n);
      if (previous != 0) {
        const CompareResult c = CompareFileNames(s.Rec(previous), s.Rec(n));
        if (c == Equal) {
          s.TwinName.push_back({"tree-order",
                                {previous, n},
                                Named(s, n) + " has the same name as " + RecordText(previous) +
                                    ": a name is in the name tree twice"});
        } else if (c != Less) {
          s.Damage("tree-order", {previous, n},
                   Named(s, n) + " follows " + Named(s, previous) +
                       " in the name tree but sorts before it: a name out of order");
        }
      }
      previous = n;
      follow(n, "Right", s.Field(n, kRightAt));
    } else {
      s.TreeState[n] = 2;
      stack.pop_back();
    }
  }
}

// The date chain from ChainHead along ChainNext.
// The names a walk along a chain of links says its findings with.
struct ChainWords {
  const char* Head;     // "ChainHead"
  const char* Link;     // "ChainNext"
  const char* Outside;  // "chain-link-outside": the findings' kinds
  const char* Cycle;    // "chain-cycle"
  const char* Chain;    // "the date chain"
  const char* On;       // "in": "already in the date chain"
};

// Walks from `head` along the link at `nextAt`, calling `visit(previous,
// current, where, involved)` for each record reached (`previous` 0 at the
// head; `where` names the link that led there, `involved` the records of
// it). Each is marked in `seen`; the walk ends at 0, or after the damage
// at a link outside the file or back to a record met before (a cycle).
template <typename Visit>
void WalkAlongChain(Scan& s, const ChainWords& w, std::vector<uint8_t>& seen, int32_t head,
                    int nextAt, Visit visit) {
  int32_t previous = 0;
  for (int32_t current = head; current != 0;
       previous = current, current = s.Field(current, nextAt)) {
    const std::string where =
        previous == 0 ? std::string(w.Head) : RecordText(previous) + "'s " + w.Link;
    std::vector<int32_t> involved;
    if (previous != 0) involved.push_back(previous);
    involved.push_back(current);
    if (!s.InFile(current)) {
      s.Damage(w.Outside, involved, where + " names record " + Num(current) + ", " + s.Outside());
      return;
    }
    if (seen[current]) {
      s.Damage(w.Cycle, involved,
               where + " leads back to record " + Num(current) + ", already " + w.On + " " +
                   w.Chain + ": a cycle in " + w.Chain);
      return;
    }
    seen[current] = 1;
    visit(previous, current, where, involved);
  }
}

void WalkChain(Scan& s) {
  const ChainWords words = {"ChainHead",   "ChainNext",      "chain-link-outside",
                            "chain-cycle", "the date chain", "in"};
  WalkAlongChain(
      s, words, s.InChain, s.R->ChainHead, kChainNextAt,
      [&](int32_t previous, int32_t current, const std::string& where,
          const std::vector<int32_t>& involved) {
        s.R->DateOrder.push_back(current);
        s.ChainPos[current] = static_cast<int32_t>(s.R->DateOrder.size());

        if (s.TreeState[current] == 0) {
          s.Strangers.push_back({"chain-stranger", involved,
                                 where + " names record " + Num(current) +
                                     ", which is not in the name tree" +
                                     (s.Status(current) == kFreeStatus ? " (a free record)" : "")});
        }

        const int32_t back = s.Field(current, kChainPrevAt);
        if (back != previous) {
          // An insertion cut after pointing the newer neighbour (or ChainHead) at
          // the new entry leaves the older neighbour's ChainPrev on the record
          // it named before: one further up the chain, or none if it was the head.
          const bool stale =
              previous != 0 && (back == 0 || (s.InFile(back) && s.InChain[back] &&
                                              s.ChainPos[back] < s.ChainPos[previous]));
          // A power cut can keep the older neighbour's ChainPrev of an insertion
          // whose newer neighbour's link (or ChainHead) never reached the disk:
          // it names the new entry, in the tree but off the chain, whose own
          // links lead from up the chain to this record.
          const bool ahead =
              !stale && s.InFile(back) && !s.InChain[back] && s.TreeState[back] != 0 &&
              s.Field(back, kChainNextAt) == current &&
              (s.Field(back, kChainPrevAt) == 0 ||
               (s.InFile(s.Field(back, kChainPrevAt)) && s.InChain[s.Field(back, kChainPrevAt)] &&
                s.ChainPos[s.Field(back, kChainPrevAt)] < s.ChainPos[current]));
          if (ahead) {
            s.Leftover(
                "chain-prev-ahead", {current, back},
                Named(s, current) + "'s ChainPrev names " + Named(s, back) +
                    ", an entry not in the date chain whose own links lead to it: a power"
                    " cut kept this link of an insertion but not the one from its newer"
                    " neighbour; walks from ChainHead are whole, a walk back from the oldest"
                    " entry takes that entry in too; an insertion directly before it mends it");
          } else if (stale) {
            std::vector<int32_t> recs = {current, previous};
            if (back != 0) recs.push_back(back);
            const int32_t skipped = s.ChainPos[current] - 1 - (back == 0 ? 0 : s.ChainPos[back]);
            s.Leftover("stale-chain-prev", recs,
                       Named(s, current) + "'s ChainPrev still names " +
                           (back == 0 ? std::string("no record") : RecordText(back)) +
                           ", not its newer neighbour " + RecordText(previous) +
                           ": an insertion before it was cut before linking it back; walks from"
                           " ChainHead (newest first) are whole, only a walk back from the oldest"
                           " entry would skip " +
                           (skipped == 1
                                ? RecordText(previous)
                                : Num(skipped) + " entries from " + RecordText(previous) + " up") +
                           "; an insertion directly before it mends it");
          } else {
            s.Damage(
                "chain-prev", {current, previous},
                Named(s, current) + "'s ChainPrev names " +
                    (back == 0 ? std::string("no record") : "record " + Num(back)) +
                    ", not its newer neighbour " +
                    (previous == 0 ? std::string("(none: it is the head)") : RecordText(previous)));
          }
        }
        if (previous != 0 && s.Day(current) > s.Day(previous)) {
          s.Damage("chain-order", {previous, current},
                   Named(s, current) + " dated " + s.DateText(current) + " follows " +
                       Named(s, previous) + " dated " + s.DateText(previous) +
                       " in the date chain: the chain is not newest first");
        }
      });
}

// The free chain from FreeHead along NextFree.
void WalkFreeChain(Scan& s) {
  const ChainWords words = {"FreeHead",   "NextFree",       "free-link-outside",
                            "free-cycle", "the free chain", "on"};
  WalkAlongChain(
      s, words, s.OnFree, s.R->FreeHead, kNextFreeAt,
      [&](int32_t previous, int32_t current, const std::string& where,
          const std::vector<int32_t>& involved) {
        ++s.R->FreeOnChain;
        const bool inTree = s.TreeState[current] != 0;
        if (inTree || s.InChain[current]) {
          s.Damage("free-linked", involved,
                   where + " names " + Named(s, current) + ", which is in the " +
                       (inTree ? "name tree" : "date chain") +
                       ": an allocation would overwrite that entry");
        } else if (s.Status(current) != kFreeStatus) {
          if (previous == 0 && s.Status(current) == 0) {
            s.Leftover("freehead-taken", {current},
                       "FreeHead names " + RecordText(current) +
                           ", marked in use (Status 0) but linked nowhere: an allocation was cut"
                           " after taking it and before moving FreeHead on; costs nothing, the"
                           " next allocation takes it again");
          } else {
            s.Damage("free-in-use", involved,
                     where + " names " + RecordText(current) + ", which is in use (Status " +
                         Num(s.Status(current)) + "): the free chain runs through a record in use");
          }
        }
      });
}

// A removal's successor s copied over the removed record x: the same bytes
// from the file name to the record's end, both in use.
bool SameBody(const Scan& s, int32_t x, int32_t succ) {
  return std::memcmp(s.Rec(x) + kEntryFileNameAt, s.Rec(succ) + kEntryFileNameAt,
                     kFileEntrySize - kEntryFileNameAt) == 0;
}

// Whether `succ` is the leftmost record under x's Right (the walk bounded).
bool IsLeftmostUnderRight(const Scan& s, int32_t x, int32_t succ) {
  int32_t at = s.Field(x, kRightAt);
  for (int32_t steps = 0; s.InFile(at) && steps <= s.N; ++steps) {
    if (at == succ) return s.Field(at, kLeftAt) == 0;
    at = s.Field(at, kLeftAt);
  }
  return false;
}

// The patterns a cut removal leaves in the tree (directory_verify.h), and
// whatever else they resemble as damage.
void JudgeRemovalPatterns(Scan& s) {
  auto offChainEntry = [&](int32_t n) {
    return s.InFile(n) && s.TreeState[n] != 0 && !s.InChain[n] && s.Status(n) == 0;
  };
  for (Scan::Pending& p : s.SharedBranch) {
    const int32_t x = p.Recs[0], r = p.Recs[1], l = p.Recs[2];
    if (offChainEntry(x) && s.Field(x, kRightAt) == r && s.Field(x, kLeftAt) == l) {
      s.Leftover("removal-shared-branch", {x, r},
                 Named(s, x) + " and its right child " + Named(s, r) + " both name " +
                     RecordText(l) + " as their Left: a removal of " + RecordText(x) +
                     " (already off the date chain) was cut while its successor took its"
                     " place; every lookup still ends and finds every entry");
    } else {
      s.Damage(p.Kind, {r, l}, p.DamageText);
    }
  }
  for (Scan::Pending& p : s.TwinName) {
    const int32_t x = p.Recs[0], succ = p.Recs[1];
    if (offChainEntry(x) && s.Status(succ) == 0 && s.InChain[succ] && SameBody(s, x, succ) &&
        IsLeftmostUnderRight(s, x, succ)) {
      s.Leftover("removal-copy", {x, succ},
                 RecordText(x) + ", being removed, holds a copy of its successor " +
                     Named(s, succ) +
                     ": a removal was cut while the successor moved into its place; lookups"
                     " find the entry in either record, the date chain lists it once");
    } else {
      s.Damage(p.Kind, p.Recs, p.DamageText);
    }
  }
  std::map<std::string, int32_t> byName;
  if (!s.Strangers.empty()) {
    for (int32_t n : s.R->NameOrder) {
      byName.emplace(GetPString(s.Rec(n), kEntryFileNameAt, kEntryFileNameMax), n);
    }
  }
  for (Scan::Pending& p : s.Strangers) {
    const int32_t succ = p.Recs.back();
    const auto it = byName.find(GetPString(s.Rec(succ), kEntryFileNameAt, kEntryFileNameMax));
    const int32_t x = it == byName.end() ? 0 : it->second;
    if (x != 0 && offChainEntry(x) && s.Status(succ) == 0 && SameBody(s, x, succ)) {
      ++s.MovingSuccessors;
      s.Leftover("removal-successor-out", {x, succ},
                 Named(s, succ) + " is in the date chain but out of the name tree, and " +
                     RecordText(x) +
                     ", being removed, holds its copy in the tree: a removal was cut while"
                     " the successor moved into its place; lookups find the copy");
    } else {
      s.Damage(p.Kind, p.Recs, p.DamageText);
    }
  }
}

std::string RangeText(int32_t first, int32_t last) {
  return first == last ? RecordText(first) : "records " + Num(first) + "-" + Num(last);
}

// Every record not reached by any of the three walks, and the tree's
// records missing from the date chain.
void AccountForRecords(Scan& s, int32_t& notInChain, int32_t& unlinked) {
  notInChain = 0;
  unlinked = 0;
  for (int32_t n : s.R->NameOrder) {
    if (s.InChain[n]) continue;
    ++notInChain;
    // A cut insertion leaves the new entry's chain links as built (0) or
    // naming records of the chain; a link to a record off the chain means
    // the chain itself was broken here.
    int32_t off = 0;
    const char* field = "";
    for (int at : {kChainPrevAt, kChainNextAt}) {
      const int32_t v = s.Field(n, at);
      if (v != 0 && !(s.InFile(v) && s.InChain[v]) && off == 0) {
        off = v;
        field = at == kChainPrevAt ? "ChainPrev" : "ChainNext";
      }
    }
    if (off != 0) {
      s.Damage("chain-cut", {n, off},
               Named(s, n) + " is in the name tree but not in the date chain, and its " + field +
                   " names record " + Num(off) +
                   ", not in the chain either: the date chain is broken there");
    } else {
      s.Leftover("not-in-chain", {n},
                 Named(s, n) +
                     " is in the name tree but not in the date chain: an insertion was cut"
                     " between linking it by name and by date; it is found by name (a later"
                     " run skips it as present) but missing from the newest-first order");
    }
  }

  int32_t runStart = 0;
  auto endRun = [&](int32_t last) {
    if (runStart == 0) return;
    std::vector<int32_t> recs;
    for (int32_t r = runStart; r <= last; ++r) recs.push_back(r);
    const int64_t records = static_cast<int64_t>(last) - runStart + 1;
    s.Leftover("free-orphan", recs,
               RangeText(runStart, last) + (records == 1 ? " is" : " are") +
                   " free (Status 255) but not on the free chain: a growth or allocation was"
                   " cut before the header named " +
                   (records == 1 ? "it" : "them") + "; costs " +
                   GroupThousands(records * kFileEntrySize) +
                   " bytes for good (allocation takes only from the free chain and growth"
                   " appends behind them), no entry is lost");
    runStart = 0;
  };
  for (int32_t n = 1; n <= s.N; ++n) {
    const bool reached = s.TreeState[n] != 0 || s.InChain[n] || s.OnFree[n];
    if (!reached && s.Status(n) == kFreeStatus) {
      if (runStart == 0) runStart = n;
      continue;
    }
    endRun(n - 1);
    if (reached) continue;
    if (s.Status(n) != 0) {
      s.Damage("stray-record", {n},
               Named(s, n) +
                   " is in neither the name tree nor the date chain nor the free"
                   " chain, and its Status " +
                   Num(s.Status(n)) + " is neither 0 (in use) nor 255 (free)");
      continue;
    }
    ++unlinked;
    s.Leftover("unlinked-record", {n},
               Named(s, n) +
                   " is in use but in neither the name tree nor the date chain: an insertion"
                   " was cut after taking (or writing) it and before linking it; costs its " +
                   Num(kFileEntrySize) +
                   " bytes for good, no entry is lost (that file was never added; a later run"
                   " adds it again)");
  }
  endRun(s.N);
}

void CheckCount(Scan& s, int32_t notInChain, int32_t unlinked) {
  const int64_t entries = static_cast<int64_t>(s.R->NameOrder.size());
  const int64_t count = s.R->Count;
  // A power cut can keep Count of an insertion whose link under its parent
  // never reached the disk: every such count comes with its entry unlinked.
  if (count > entries && count - entries <= unlinked + s.MovingSuccessors) {
    s.Leftover("count-ahead", {},
               "Count is " + Num(count) + ", " + Num(count - entries) + " above the " +
                   Num(entries) +
                   " entries of the name tree: a power cut kept the count of an"
                   " insertion whose link by name never reached the disk (its entry is an"
                   " unlinked record); only the number of files shown is off");
  } else if (count > entries) {
    s.Damage("count-high", {},
             "Count is " + Num(count) + ", but the name tree holds " + Num(entries) + " entries");
  } else if (count < entries) {
    const int64_t below = entries - count;
    // Count is written after the parent link, and a cut there also leaves
    // the entry out of the date chain for good: every missing count comes
    // with an entry missing from the chain.
    if (below <= notInChain) {
      s.Leftover("count-low", {},
                 "Count is " + Num(count) + ", " + Num(below) + " below the " + Num(entries) +
                     " entries of the name tree: an insertion was cut after linking an entry"
                     " by name and before counting it; only the number of files shown is off");
    } else {
      s.Damage("count-low", {},
               "Count is " + Num(count) + ", " + Num(below) + " below the " + Num(entries) +
                   " entries of the name tree, more than the " + Num(notInChain) +
                   " entries missing from the date chain can explain");
    }
  }
}

}  // namespace

const uint8_t* ScanRecordBytes(const uint8_t* data, const ScanReport& report, int32_t n) {
  return data + report.FirstRecordOffset +
         static_cast<size_t>(n - 1) * static_cast<size_t>(kFileEntrySize);
}

namespace {

// True when record `target` is reached from the header: as Root or
// ChainHead, through a link of a record in use, or along the free chain from
// FreeHead. A growth's own run of free records, off the chain, does not count.
bool NamedByAnyLink(const uint8_t* data, int64_t first, int64_t whole, int64_t target) {
  for (int at : {kIndexHeaderPosition + kDirRootAt, kIndexHeaderPosition + kDirChainHeadAt})
    if (GetI32(data, at) == target) return true;
  for (int64_t r = 0; r < whole; ++r) {
    const uint8_t* rec = data + first + r * kFileEntrySize;
    if (rec[kStatusAt] == kFreeStatus) continue;
    for (int at : {kLeftAt, kRightAt, kChainPrevAt, kChainNextAt})
      if (GetI32(rec, at) == target) return true;
  }
  int64_t next = GetI32(data, 8);
  for (int64_t steps = 0; next != 0 && steps <= whole; ++steps) {
    if (next == target) return true;
    if (next < 1 || next > whole) return false;
    next = GetI32(data + first + (next - 1) * kFileEntrySize, 2);
  }
  return false;
}

}  // namespace

void ScanDirectory(const uint8_t* data, size_t size, ScanReport& out) {
  out = ScanReport{};
  if (size < static_cast<size_t>(kHeadersEnd)) {
    out.Error = "the file is " + Num(static_cast<int64_t>(size)) +
                " bytes long, shorter than its headers (" + Num(kHeadersEnd) + " bytes)";
    return;
  }
  out.Readable = true;
  FileHeader fh;
  DecodeFileHeader(data, fh);
  out.RecordSize = fh.RecordSize;
  out.FirstRecordOffset = fh.FirstRecordOffset;
  out.FreeHead = fh.FreeHead;
  const uint8_t* dh = data + kDirectoryHeaderPosition;
  out.Root = GetI32(dh, kDirRootAt);
  out.ChainHead = GetI32(dh, kDirChainHeadAt);
  out.Count = GetI32(dh, kDirCountAt);
  out.Title = GetPString(dh, kDirTitleAt, kDirTitleMax);
  out.FilePath = GetPString(dh, kDirFilePathAt, kDirFilePathMax);

  Scan s;
  s.Data = data;
  s.R = &out;
  if (fh.RecordSize != kFileEntrySize) {
    s.Damage("header", {},
             "RecordSize is " + Num(fh.RecordSize) + ", not " + Num(kFileEntrySize) +
                 ": not a directory file's layout, records not examined");
    return;
  }
  if (fh.FirstRecordOffset < kDirectoryFirstRecordOffset) {
    s.Damage("header", {},
             "FirstRecordOffset is " + Num(fh.FirstRecordOffset) + ", below " +
                 Num(kDirectoryFirstRecordOffset) +
                 " (records over the directory header): records not examined");
    return;
  }
  // Every listed file is looked for under FilePath: a run refuses the
  // directory while it holds a byte that would cut the path.
  if (const std::string why = DosPathControlByteWords(out.FilePath); !why.empty()) {
    s.Damage("header-path", {}, "FilePath is refused: " + why + " (a run stops at this directory)");
  }
  const int64_t first = fh.FirstRecordOffset;
  const int64_t total = static_cast<int64_t>(size);
  if (total < first) {
    s.Damage(
        "truncated", {},
        "the file ends at byte " + Num(total) + ", before its first record at byte " + Num(first));
  } else {
    const int64_t whole = (total - first) / kFileEntrySize;
    const int64_t rest = (total - first) % kFileEntrySize;
    s.N = whole > INT32_MAX ? INT32_MAX : static_cast<int32_t>(whole);
    if (rest != 0) {
      // A kill can cut growth's one write of 16 records at a page boundary;
      // the file then ends inside a record that begins with a free stamp.
      // Nothing names it, and the next growth starts at its place.
      const int64_t partial = first + whole * kFileEntrySize;
      if (data[partial] == kFreeStatus && !NamedByAnyLink(data, first, whole, whole + 1)) {
        s.Leftover("torn-growth", {},
                   "the file ends " + Num(rest) + " bytes into record " + Num(whole + 1) +
                       ", a free record cut short while the file grew: nothing links to it"
                       " and the next growth writes over it; costs nothing");
      } else {
        s.Damage("truncated", {},
                 "the file ends " + Num(rest) + " bytes into record " + Num(whole + 1) +
                     ": not a whole number of records");
      }
    }
  }
  out.Records = s.N;
  const size_t slots = static_cast<size_t>(s.N) + 1;
  s.TreeState.assign(slots, 0);
  s.InChain.assign(slots, 0);
  s.OnFree.assign(slots, 0);
  s.ChainPos.assign(slots, 0);

  WalkTree(s);
  WalkChain(s);
  JudgeRemovalPatterns(s);
  WalkFreeChain(s);
  int32_t notInChain = 0;
  int32_t unlinked = 0;
  AccountForRecords(s, notInChain, unlinked);
  CheckCount(s, notInChain, unlinked);
}

double MeanLookupDepth(const ScanReport& report) {
  if (report.NameOrder.empty()) return 0;
  return static_cast<double>(report.TreeDepthSum) / static_cast<double>(report.NameOrder.size());
}

double LeastMeanLookupDepth(int64_t n) {
  if (n <= 0) return 0;
  // Level d (Root is 1) holds 2^(d-1) entries, the last level the rest.
  int64_t sum = 0, left = n, width = 1;
  for (int64_t depth = 1; left > 0; ++depth, width *= 2) {
    const int64_t here = left < width ? left : width;
    sum += here * depth;
    left -= here;
  }
  return static_cast<double>(sum) / static_cast<double>(n);
}

bool SuggestsRebalance(const ScanReport& report) {
  return report.DamageCount == 0 &&
         MeanLookupDepth(report) >
             2 * LeastMeanLookupDepth(static_cast<int64_t>(report.NameOrder.size()));
}

int ScanExitStatus(const ScanReport& report) {
  if (!report.Readable) return 2;
  if (report.DamageCount > 0) return 1;
  if (report.LeftoverCount > 0) return 3;
  return 0;
}

static_assert(kMaxDirectoryFileBytes == kMaxDirectoryBytes);
static_assert(kMaxDirectoryFileBytes ==
              kDirectoryFirstRecordOffset + kMaxDirectoryRecords * kFileEntrySize);
const char kDirectoryTooLargeText[] =
    "it is larger than a directory file can be (more than 262,144 records, 64 MB); not read";

int LoadDirectoryFile(const std::string& path, std::vector<uint8_t>& bytes, bool& locked,
                      const SharedFiles& shared, DirectoryRead how) {
  bytes.clear();
  locked = false;
  HostHandle h = kNoHandle;
  // Read/write only for the lock (a write lock needs a handle that may
  // write); nothing is ever written through it.
  int code = how == DirectoryRead::Locked ? Host.Open(path, HostOpenMode::ReadWrite, &h)
                                          : kDosAccessDenied;
  const bool mayLock = code == kDosOk;
  if (!mayLock) code = Host.Open(path, HostOpenMode::ReadOnly, &h);
  if (code != kDosOk) return code;
  if (mayLock) {
    BinaryFile file{h, path, FailurePolicy::Report, {}};
    locked = LockRangeWithRetries(shared, HostLockMode::Lock, file, 0, kFileHeaderSize) == kDosOk;
  }
  int64_t size = 0;
  code = Host.Size(h, &size);
  if (code == kDosOk && size > kMaxDirectoryFileBytes) code = kDirectoryTooLarge;
  if (code == kDosOk && size > 0) {
    bytes.resize(static_cast<size_t>(size));
    int64_t at = 0;
    while (at < size) {
      const int64_t left = size - at;
      const uint32_t want = left > (1 << 20) ? (1u << 20) : static_cast<uint32_t>(left);
      uint32_t done = 0;
      code = Host.ReadAt(h, bytes.data() + at, at, want, &done);
      if (code != kDosOk || done == 0) break;  // an error, or the file shrank meanwhile
      at += done;
    }
    bytes.resize(static_cast<size_t>(at));
  }
  if (locked) Host.LockRange(h, HostLockMode::Unlock, 0, kFileHeaderSize);
  Host.Close(h);
  return code;
}
