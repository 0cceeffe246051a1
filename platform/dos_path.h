// DOS paths on a Linux file system.
//
// The BBS files hold DOS paths (C:\BBS\FILES\X.SL2) and 8.3 names in any
// letter case; the files on Linux may be spelt otherwise. A drive letter X
// stands for the folder named by QUILLON_DRIVE_X (upper-case letter; drive C
// without a setting is "/", any other drive without one is DOS error 3). "\"
// and "/" both separate folders. Each component of an existing path is
// matched case-insensitively: the exact spelling if present, else the first
// case-insensitive match in byte order. A name being created keeps its
// spelling. The current drive is the one whose root is the longest prefix of
// the current folder, else C.
//
// The functions taking `cwd` resolve against that folder instead of the
// process's current one (tests hand in their own); the environment is read
// through Host.GetEnv.
#pragma once

#include <string>
#include <vector>

#include "platform/host.h"

// A path holding a byte below 0x20 or 0x7F is refused by every function
// here before it reaches the file system: the system calls would cut it at a
// NUL (C:\TMP\X<NUL>FILES.BBS names C:\TMP\X), and no DOS name holds one.
// The offset of the first such byte, or -1.
int DosPathControlByteAt(const std::string& dosPath);
// "the path holds the control byte 0x00 at offset 13", or "" for a clean path.
std::string DosPathControlByteWords(const std::string& dosPath);

// The host folder that stands for the root of `drive` (1 = A), without a
// trailing "/" (except "/" itself); false when the drive has no mapping. A
// relative setting is taken relative to `cwd`.
bool DriveRoot(int drive, const std::string& cwd, std::string* root);

// The drive (1 = A) whose root is the longest prefix of `cwd`, else 3 (C).
int CurrentDriveOf(const std::string& cwd);

// The host path of `dosPath`. Answers 0, or 3 when the drive has no mapping,
// a folder on the way is missing or the path holds a control byte. A missing last component answers
// 2, unless `forCreate`, in which case it is 0 and the name keeps its spelling; either way
// *hostPath holds the path with the name as given.
int ResolveDosPathFrom(const std::string& cwd, const std::string& dosPath, bool forCreate,
                       std::string* hostPath);
// The same against the process's current folder.
int ResolveDosPath(const std::string& dosPath, bool forCreate, std::string* hostPath);

// The host path of `dosPath` with every component taken as spelt, without a
// system call; false for the forms that need the current drive or a look at
// the folders ("..", rooted paths without a drive, X:name). A caller that
// finds nothing there resolves the full way.
bool DosPathAsSpelt(const std::string& dosPath, std::string* hostPath);
// The process's current folder; empty when it cannot be read.
std::string CurrentHostFolder();

// Find-first against `cwd` (see HostServices::FindFirst).
int FindFirstFrom(const std::string& cwd, const std::string& dosPattern, HostFoundEntry* found);
// The same against the process's current folder, which is asked only when
// the pattern needs it (not for one from a drive's root).
int FindFirstHere(const std::string& dosPattern, HostFoundEntry* found);

// A drive letter ("X:") or a backslash: a path typed as DOS, not as Linux.
inline bool LooksLikeDosPath(const std::string& path) {
  return path.find('\\') != std::string::npos || (path.size() >= 2 && path[1] == ':');
}

// The folder listing against `cwd` (see HostServices::ListFolder).
int ListFolderFrom(const std::string& cwd, const std::string& dosFolder,
                   std::vector<HostFoundEntry>* entries);

bool HasDosWildcard(const std::string& name);
// The one DOS wildcard match of a name, used by the folder search and by
// every pattern a user gives (scan --exclude), so both select alike. Letter
// case is ignored (ASCII only). "*" matches any run of characters, the
// dot included ("x*y" matches "xa.by"); "?" matches one character other
// than ".", or nothing at the end of the name or before its "." ("FILE?.ZIP"
// matches "FILE.ZIP", "A?C" does not match "A.C"); a "." in the pattern also
// matches the end of a name without one, so "*.*" matches "README" and
// "FILE.???" matches "FILE". Every other character, "[" and "\" included,
// stands for itself. Cost is bounded by pattern length times name length.
bool MatchDosWildcard(const std::string& pattern, const std::string& name);

// The DOS form ("X:\\REST") of the canonical (absolute, resolved) host path
// `real` under the mapped drive whose root holds it: the longest root wins,
// a tie goes to the earlier letter, and a drive's root itself is "X:\\".
// Empty when no mapped drive holds it. Nothing is looked up on disk.
std::string DosFormUnderDrives(const std::string& cwd, const std::string& real);

// How `dosPath` resolves, in words for messages: true with *linuxPath the
// host path it names (folders matched as an open matches them; a missing
// last component kept as spelt, so the path of a file to be created shows
// too). False with *problem saying why it leads nowhere: "drive X: not
// mapped: set QUILLON_DRIVE_X", or "folder /srv/dosd/FILES does not exist"
// (then *linuxPath holds the path as far as it was found, the rest as spelt).
bool DescribeDosPathFrom(const std::string& cwd, const std::string& dosPath, std::string* linuxPath,
                         std::string* problem);
bool DescribeDosPath(const std::string& dosPath, std::string* linuxPath, std::string* problem);

// A DOS path that the host layer resolves to the existing host file
// `hostPath`, whatever QUILLON_DRIVE_X say: the path itself when it already
// resolves there; else X:\... under the mapped drive whose root holds it;
// else a drive letter no mapping uses is mapped (in this process's
// environment) onto the file's folder. Empty when `hostPath` is no existing
// host file, or looks like a DOS path (a drive letter or a backslash).
std::string HostPathAsDosPath(const std::string& hostPath);
