// The files of a directory's file folder that a scan would consider.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScanCandidate {
  std::string Name;           // as stored in the folder
  int64_t ModifiedTime = 0;   // HostFoundEntry's
  bool DosNameOk = false;     // CheckDosFileName (app/dos_names.h)
  std::string DosNameReason;  // why not, when not
};

// True when a name matches one of the patterns under the folder search's
// rules (MatchDosWildcard, platform/dos_path.h).
bool MatchesAnyPattern(const std::string& name, const std::vector<std::string>& patterns);

// The regular files of the folder at `folderPath` (a DOS path, listed
// through Host.ListFolder; a symbolic link counts as what it points to, so a
// dangling one is left out), in the
// byte order of their upper-cased names (ties in stored byte order). Left
// out: folders and other kinds of file, list files (*.BBS, *.DSC,
// DESCRIPT.ION) and names matching an `excludePatterns` entry. False with the reason when the
// folder cannot be read; `candidates` is then empty.
bool ListScanCandidates(const std::string& folderPath,
                        const std::vector<std::string>& excludePatterns,
                        std::vector<ScanCandidate>* candidates, std::string* reason);
