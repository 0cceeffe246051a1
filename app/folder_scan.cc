#include "app/folder_scan.h"

#include <algorithm>

#include "app/dos_names.h"
#include "platform/ascii_case.h"
#include "platform/dos_path.h"
#include "platform/error_report.h"
#include "platform/host.h"

namespace {

// The list files a scan must never take for uploads (DESCRIPT.ION: the
// description list file managers and mailers keep in a folder).
const char* const kListFilePatterns[] = {"*.BBS", "*.DSC", "DESCRIPT.ION"};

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
  struct Found {
    std::string Upper, Name;
    int64_t ModifiedTime;
    bool operator<(const Found& o) const {
      return Upper != o.Upper ? Upper < o.Upper : Name < o.Name;
    }
  };
  std::vector<Found> names;
  for (const HostFoundEntry& e : entries) {
    // A link counts as what it leads to; a dangling one, a FIFO or device is
    // no upload.
    if (e.IsFolder || e.IsSpecial) continue;
    if (IsListFile(e.Name) || MatchesAnyPattern(e.Name, excludePatterns)) continue;
    names.push_back({UpperAscii(e.Name), e.Name, e.ModifiedTime});
  }
  std::sort(names.begin(), names.end());
  candidates->reserve(names.size());
  for (const Found& f : names) {
    ScanCandidate c;
    c.Name = f.Name;
    c.ModifiedTime = f.ModifiedTime;
    c.DosNameOk = CheckDosFileName(f.Name, &c.DosNameReason);
    candidates->push_back(std::move(c));
  }
  return true;
}
