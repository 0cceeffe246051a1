// A directory file as it lies on disk, for the live-use tests: its bytes,
// the verifier's report, and the names its tree and chain hold.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "bbsdata/directory_verify.h"

namespace live {

struct DirSnapshot {
  std::string Bytes;
  ScanReport Report;
  std::vector<std::string> TreeNames;   // in name order
  std::vector<std::string> ChainNames;  // newest first

  int Status() const { return ScanExitStatus(Report); }
  std::set<std::string> TreeSet() const { return {TreeNames.begin(), TreeNames.end()}; }
  std::set<std::string> ChainSet() const { return {ChainNames.begin(), ChainNames.end()}; }

  // "kind r1,r2,..." of every leftover, the identity used to tell new ones.
  std::set<std::string> Leftovers() const {
    std::set<std::string> out;
    for (const ScanProblem& p : Report.Problems) {
      if (p.Class != ProblemClass::Leftover) continue;
      std::string id = p.Kind;
      for (int32_t r : p.Records) id += " " + std::to_string(r);
      out.insert(id);
    }
    return out;
  }
  std::string Problems() const {
    std::string out;
    for (const ScanProblem& p : Report.Problems)
      out += (p.Class == ProblemClass::Damage ? "damage: " : "leftover: ") + p.Message + "\n";
    return out;
  }
};

DirSnapshot Snapshot(const std::string& path);

// A kill inside growth's one write of 16 free records can cut it at a page
// boundary: the file then ends in part of a free-stamped record that no link
// reaches and the next growth writes over. check calls that "truncated"
// damage; this tells it from real truncation.
bool HasTornGrowth(const DirSnapshot& s);

// The kinds of leftovers one cut insertion leaves (see
// bbsdata/directory_verify.h): a set of new leftovers is one insertion's when
// it is one of these.
bool IsOneInsertionsLeftovers(const std::set<std::string>& fresh);

std::set<std::string> Minus(const std::set<std::string>& a, const std::set<std::string>& b);

// The names of `names` missing from the tree or the chain of `s`, for a
// failure message; empty when every one is in both.
std::string MissingFrom(const DirSnapshot& s, const std::vector<std::string>& names);

}  // namespace live
