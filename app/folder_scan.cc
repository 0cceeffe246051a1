#include "app/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/dos_names.h"
#include "platform/ascii_case.h"
#include "platform/dos_path.h"

namespace {

// The list files a scan must never take for uploads.
const std::vector<std::string> kListFilePatterns = {"*.BBS", "*.DSC"};

}  // namespace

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
  DIR* dir = opendir(folderPath.c_str());
  if (dir == nullptr) {
    *reason = "cannot read folder " + folderPath + ": " + std::strerror(errno);
    return false;
  }
  const int dirFd = dirfd(dir);
  std::vector<std::pair<std::string, std::string>> names;  // upper-cased, stored
  for (;;) {
    errno = 0;
    const dirent* e = readdir(dir);
    if (e == nullptr) {
      if (errno != 0) {
        *reason = "cannot read folder " + folderPath + ": " + std::strerror(errno);
        closedir(dir);
        return false;
      }
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    if (MatchesAnyPattern(name, kListFilePatterns) || MatchesAnyPattern(name, excludePatterns))
      continue;
    names.emplace_back(UpperAscii(name), name);
  }
  closedir(dir);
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
