/*
 * Loads a directory file, runs the verifier over the bytes and turns the report's record numbers
 * into names, so bytes, report and name lists all come from one read. The other functions work on
 * that result or on plain sets of strings: Minus can leave the leftover ids that are new, and
 * IsOneInsertionsLeftovers then judges whether they fit a single cut insertion.
 */
#include "testing/dir_snapshot.h"

#include "bbsdata/byte_fields.h"
#include "bbsdata/file_directory.h"
#include "testing/test_support.h"

namespace live {

DirSnapshot Snapshot(const std::string& path) {
  DirSnapshot s;
  s.Bytes = ReadFileBytes(path);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(s.Bytes.data());
  ScanDirectory(data, s.Bytes.size(), s.Report);
  auto name = [&](int32_t n) {
    return GetPString(ScanRecordBytes(data, s.Report, n), kEntryFileNameAt, kEntryFileNameMax);
  };
  for (int32_t n : s.Report.NameOrder) s.TreeNames.push_back(name(n));
  for (int32_t n : s.Report.DateOrder) s.ChainNames.push_back(name(n));
  return s;
}

bool HasTornGrowth(const DirSnapshot& s) {
  for (const ScanProblem& p : s.Report.Problems)
    if (p.Class == ProblemClass::Leftover && p.Kind == "torn-growth") return true;
  return false;
}

bool IsOneInsertionsLeftovers(const std::set<std::string>& fresh) {
  std::multiset<std::string> kinds;
  // The kind is the text before the first blank: "count-low 4" gives "count-low", and an id
  // without records is kept whole. The multiset counts two ids of one kind as two, so they match
  // neither pair below.
  for (const std::string& id : fresh) kinds.insert(id.substr(0, id.find(' ')));
  // A growth cut inside a record adds its torn tail to the growth's set.
  kinds.erase("torn-growth");
  // Nothing left, or one leftover of whatever kind, passes.
  if (kinds.size() <= 1) return true;
  if (kinds.size() > 2) return false;
  const std::multiset<std::string> pairs[] = {{"not-in-chain", "count-low"},
                                              {"unlinked-record", "free-orphan"}};
  for (const auto& p : pairs)
    if (kinds == p) return true;
  return false;
}

std::set<std::string> Minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  for (const std::string& x : a)
    if (!b.count(x)) out.insert(x);
  return out;
}

std::string MissingFrom(const DirSnapshot& s, const std::vector<std::string>& names) {
  const std::set<std::string> tree = s.TreeSet(), chain = s.ChainSet();
  std::string out;
  for (const std::string& n : names) {
    if (!tree.count(n)) out += n + " not in the name tree\n";
    if (!chain.count(n)) out += n + " not in the date chain\n";
  }
  return out;
}

}  // namespace live
