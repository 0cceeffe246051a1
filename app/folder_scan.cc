/*
 * Turns one host folder listing into the sorted names a scan works from. Entries are filtered
 * first by kind, then by name, against the fixed list patterns and the caller's own. What is left
 * is sorted and only then given its DOS name verdict.
 */
#include "app/folder_scan.h"

#include <algorithm>

#include "app/dos_names.h"
#include "platform/ascii_case.h"
#include "platform/dos_path.h"
#include "platform/error_report.h"
#include "platform/host.h"

namespace {

// The list files a scan must never take for uploads.
const char* const kListFilePatterns[] = {"*.BBS", "*.DSC"};

bool IsListFile(const std::string& name) {
  for (const char* p : kListFilePatterns)
    if (MatchDosWildcard(p, name)) return true;
  return false;
}

}  // namespace

// With no patterns the loop never runs and the answer is false, so an empty exclude list drops
// nothing.
bool MatchesAnyPattern(const std::string& name, const std::vector<std::string>& patterns) {
  for (const std::string& p : patterns)
    if (MatchDosWildcard(p, name)) return true;
  return false;
}

bool ListScanCandidates(const std::string& folderPath,
                        const std::vector<std::string>& excludePatterns,
                        std::vector<ScanCandidate>* candidates, std::string* reason) {
  candidates->clear();
  reason->clear();
  std::vector<HostFoundEntry> entries;
  const int rc = Host.ListFolder(folderPath, &entries);
  if (rc != kDosOk) {
    *reason = "cannot read folder " + PathInWords(folderPath) + ": " + DosErrorWords(rc);
    return false;
  }
  // Pairs compare by first, then second: "GAME.ZIP" and "game.zip" share an upper-cased key, and
  // the stored name settles which comes first.
  std::vector<std::pair<std::string, std::string>> names;  // upper-cased, stored
  for (const HostFoundEntry& e : entries) {
    // A link counts as what it leads to; a dangling one, a FIFO or device is
    // no upload.
    if (e.IsFolder || e.IsSpecial) continue;
    if (IsListFile(e.Name) || MatchesAnyPattern(e.Name, excludePatterns)) continue;
    names.emplace_back(UpperAscii(e.Name), e.Name);
  }
  std::sort(names.begin(), names.end());
  candidates->reserve(names.size());
  for (const auto& [upper, name] : names) {
    ScanCandidate c;
    c.Name = name;
    // A name that fails stays in the list with its reason, so the caller can report it.
    c.DosNameOk = CheckDosFileName(name, &c.DosNameReason);
    candidates->push_back(std::move(c));
  }
  return true;
}
