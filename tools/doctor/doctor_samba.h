// The Samba part of quillon-tool doctor: which shares of the Samba
// configuration hold the BBS files, and whether their settings let the nodes
// on other PCs and Quillon see each other's locks and see each other's writes.
//
// Read through `testparm -s -v`, so includes, defaults and Samba's own
// spelling of values are Samba's business. The settings that matter:
//   locking, posix locking      the nodes' locks reach the Linux kernel as
//                               OFD locks on the file, where Quillon meets
//                               them (off: neither side sees the other)
//   oplocks, level2 oplocks,    a caching node serves its own copy; Quillon's
//   smb2 leases, fake oplocks   local writes break no oplock or lease
//   veto oplock files           oplocks and leases refused for matching names
//   kernel oplocks              breaks them at Quillon's open, but a node that
//                               never answers holds that open ~35 s
//   smbd force process locks,   informative: classic locks still exclude
//   strict locking              Quillon; strict locking only decides whether
//                               reads and writes are checked against locks
#pragma once

#include <string>
#include <vector>

// One [section] of testparm's dump, parameters in its order and spelling.
struct TestparmSection {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Params;
};

struct SambaShareFinding {
  std::string Share;                  // the section name, without brackets
  std::string SharePath;              // its `path`, as configured
  std::vector<std::string> BbsPaths;  // the given paths it holds
  // Effective values for this share (its own line, else the global default).
  bool Locking = true;
  bool PosixLocking = true;
  bool Oplocks = true;
  bool Level2Oplocks = true;
  bool FakeOplocks = false;
  bool KernelOplocks = false;
  bool Smb2Leases = true;          // global
  bool ForceProcessLocks = false;  // global (smbd force process locks)
  std::string StrictLocking = "Auto";
  std::string VetoOplockFiles;  // as configured, e.g. "/*.SL2/"
  // Every given path's file name matches a veto oplock files pattern.
  bool VetoCoversBbsFiles = false;
  // Whether a node can be granted caching on the BBS files at all.
  bool OplocksGranted = true;
  bool LeasesGranted = true;
  std::vector<std::string> Warnings;  // empty: the share is right for Quillon
};

// Runs `testparm -s -v` (on smbConf, or Samba's default configuration when
// empty) and reports every share whose path holds one of bbsLinuxPaths (the
// BBS files, or their folders). out is cleared first; no share holding them
// is no error (out stays empty). False, with the reason in *err, when
// testparm is missing, fails or prints nothing to parse.
bool CheckSambaShares(const std::vector<std::string>& bbsLinuxPaths, const std::string& smbConf,
                      std::vector<SambaShareFinding>* out, std::string* err);

// The two steps of CheckSambaShares on testparm's standard output.
bool ParseTestparmOutput(const std::string& text, std::vector<TestparmSection>* out,
                         std::string* err);
void FindSambaShares(const std::vector<TestparmSection>& sections,
                     const std::vector<std::string>& bbsLinuxPaths,
                     std::vector<SambaShareFinding>* out);

// True when `name` (a file name, no folder) matches one of the patterns of a
// veto oplock files list ("/*.SL2/*.TMP/"); * and ? as wildcards, letter case
// ignored, as Samba compares for a client with case sensitive = auto.
bool VetoOplockListMatches(const std::string& list, const std::string& name);

// Text for people: a block per share, warnings last; a line saying so when
// no share holds the BBS files.
std::string FormatSambaFindings(const std::vector<SambaShareFinding>& findings);
// One JSON object per share, one a line.
std::string FormatSambaFindingsJsonLines(const std::vector<SambaShareFinding>& findings);

// The lines to put in each share's section (and [global] for smb2 leases).
extern const char* const kSambaRecommendedLines;
