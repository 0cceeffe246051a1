#include "app/folder_scan.h"

#include <fnmatch.h>

#include <algorithm>

#include "app/dos_names.h"
#include "platform/error_report.h"
#include "platform/host.h"

namespace {

// The list files a scan must never take for uploads.
const std::vector<std::string> kListFilePatterns = {"*.BBS", "*.DSC"};

// fnmatch(3) reads "[" as a bracket expression; a DOS pattern has none, so
// it is matched as itself. FNM_NOESCAPE: "\" is no escape either.
std::string FnmatchPattern(const std::string& dosPattern) {
  std::string out;
  for (const char c : dosPattern) {
    if (c == '[')
      out += "[[]";
    else
      out += c;
  }
  return out;
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

bool MatchesAnyPattern(const std::string& name, const std::vector<std::string>& patterns) {
  for (const std::string& p : patterns)
    if (fnmatch(FnmatchPattern(p).c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0)
      return true;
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
  std::vector<std::pair<std::string, std::string>> names;  // upper-cased, stored
  for (const HostFoundEntry& e : entries) {
    // A link counts as what it leads to; a dangling one, a FIFO or device is
    // no upload.
    if (e.IsFolder || e.IsSpecial) continue;
    if (MatchesAnyPattern(e.Name, kListFilePatterns) || MatchesAnyPattern(e.Name, excludePatterns))
      continue;
    names.emplace_back(UpperAscii(e.Name), e.Name);
  }
  std::sort(names.begin(), names.end());
  candidates->reserve(names.size());
  for (const auto& [upper, name] : names) {
    ScanCandidate c;
    c.Name = name;
    c.DosNameOk = CheckDosFileName(name, &c.DosNameReason);
    candidates->push_back(std::move(c));
  }
  return true;
}
