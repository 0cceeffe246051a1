// What one run of quillon-tool doctor has found so far, and the steps every
// check takes on it: a place looked at (resolved as the run resolves it,
// with what this user may do there), a drive's uses, a finding added.
// Discovery (doctor_discovery.h) fills the home and the configuration, the
// checks (doctor_checks.h) the rest, and rendering (doctor_render.h) shows
// it as text or JSON.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/lock_holders.h"
#include "platform/privilege.h"
#include "tools/doctor/doctor_dosbox.h"
#include "tools/doctor/doctor_nfs.h"
#include "tools/doctor/doctor_samba.h"

namespace doctor {

enum class Level { Error, Warning, Note };

const char* LevelName(Level l);

struct Finding {
  Level Severity = Level::Error;
  std::string Code;  // stable short name
  std::string Message;
};

// One file or folder a run uses.
struct Place {
  std::string Role;  // "CONFIG.SL2", "directory SL200", "FilePath of SL200"...
  std::string Dos;   // as the run composes it
  std::string Linux;
  std::string Problem;  // of the resolution (drive not mapped, folder missing)
  bool Resolved = false;
  bool Folder = false;  // expected to be a folder
  bool Exists = false;
  bool IsFolder = false;
  bool Readable = false;
  bool Writable = false;
  bool IsLink = false;     // the last component is a symbolic link
  bool IsSpecial = false;  // a FIFO, device or socket: the run refuses it
  int64_t Size = -1;
  int64_t OwnerUid = -1;  // -1 where it cannot be told
  bool Bbs = false;       // a shared BBS file: probed for locks and holders
  // What a run that meets another's lock on bytes 0-11 of this file ends up
  // doing; empty for files the run never locks (CONFIG.SL2, NODES.SL2).
  std::string LockEffect;
  std::string LockName;  // "SL200", "FILEDIR.SL2": what the run then misses
  bool Used = true;      // what the run uses (a NODES.SL2 candidate it would skip: false)
};

// One use of a drive: a file or folder of the run, and the BBS files that
// name it, so one path named twice is listed once.
struct DriveUse {
  std::string What;  // "FilePath of SL200", "home"...
  std::string Dos;
  std::vector<std::string> NamedIn;  // "FILEDIR.SL2", "its directory header"
};

struct DriveInfo {
  bool Mapped = false;
  std::string Variable;  // QUILLON_DRIVE_X
  std::string Setting;   // its value, or "/" for C without one
  bool FromVariable = false;
  std::string Root;
  bool RootExists = false;
  std::vector<DriveUse> UsedBy;
};

struct FileSystemInfo {
  std::string Example;  // a file on it
  std::string Mount, Type;
  bool OfdWorks = false;
  std::string Detail;
};

struct HolderInfo {
  std::string Role, Dos, Linux;
  FileUsers Users;
};

struct DirectoryInfo {
  std::string Name, DataPath, FilePath, HeaderFilePath;
};

struct Doctor {
  std::string Cwd;
  std::string User;     // who runs the doctor
  std::string RunUser;  // who a run acts as: User, or the owner of CONFIG.SL2 when started as root
  // Started as root with a CONFIG.SL2 of another owner: every access is
  // judged as that user (As), whom a run becomes before it opens a BBS file.
  bool JudgeAsOwner = false;
  HostIdentity As;
  PrivilegeChoice Owner;
  std::string HomeSource;  // "current folder", "DIZER", "HOME argument"
  std::string HomePath;    // as the run would hold it
  std::string Dizer;
  bool DizerSet = false;
  bool ConfigFound = false;
  bool ConfigRead = false;
  int16_t Version = 0, NodeCount = 0, NodeNumber = 0;
  uint8_t WaitMethodValue = 0;
  std::string SystemDataPath, ChatPath, TextPath;
  std::vector<Place> Places;
  std::map<char, DriveInfo> Drives;
  std::vector<FileSystemInfo> FileSystems;
  std::vector<HolderInfo> Holders;
  std::vector<pid_t> HolderPids;  // processes that have a BBS file open or locked
  std::vector<DirectoryInfo> Directories;
  std::vector<Finding> Findings;
  std::string SmbConf;  // --smb-conf; empty: Samba's default configuration
  bool SambaChecked = false;
  std::string SambaError;
  std::vector<SambaShareFinding> Samba;
  std::string GaneshaConf;               // --ganesha-conf
  std::vector<std::string> DosboxConfs;  // --dosbox-conf
  NfsReport Nfs;
  std::vector<DosboxConfig> Dosbox;

  void Add(Level l, const std::string& code, const std::string& message) {
    Findings.push_back({l, code, message});
  }
  bool Stops() const {
    for (const Finding& f : Findings) {
      if (f.Severity == Level::Error) return true;
    }
    return false;
  }
};

// Whether the user a run acts as may do `mode` (HostAccess bits) with the path.
bool Accessible(const Doctor& d, const std::string& path, int mode);
// "; 'chown bbs:bbs '/srv/bbs/TEXT/NEWFILES.TXT'' mends it" for a place of
// another owner than the one a run started as root acts as; else empty.
std::string ChownMend(const Doctor& d, const std::string& hostPath, int64_t ownerUid);
std::string Quoted(const std::string& s);
// The drive letter a DOS path names, or that of the current folder.
char DriveOf(const Doctor& d, const std::string& dos);
// Records a use of the drive `dos` names; the same path named twice (in any
// letter case) is one use, with every BBS file that names it.
void NoteDrive(Doctor& d, const std::string& dos, const std::string& what,
               const std::string& namedIn = "");
// "FilePath of SL200 D:\FILES\SL200\ (FILEDIR.SL2 and its directory header)".
std::string UseText(const DriveUse& u);
// The first `most` uses, then "and N more".
std::string UsesText(const std::vector<DriveUse>& uses, size_t most);
// Resolves and looks at one place the run uses; appended to d.Places.
Place& Look(Doctor& d, const std::string& role, const std::string& dos, bool folder);
// A resolution problem of the drive itself: one finding per drive, not per place.
bool DriveProblem(const std::string& problem);
bool DriveProblem(const Place& p);
// The finding for a place the run opens for reading and writing (or, for a
// folder, lists, reads and writes in); false after adding it.
bool Require(Doctor& d, const Place& p, bool write, const std::string& effect);
// The place can be read, so what it names can be checked too.
bool CanRead(const Place& p);

// The wait a run makes for a lock a node keeps, from the lock retry rule
// (LockRetryWaitSeconds): 46 tries, each refusal followed by WaitTicks(9),
// which waits to the 9th tick edge (9 to 10 ticks, about 0.52 s); methods 3
// and up do not wait at all.
int RunWaitSeconds(uint8_t waitMethod);
// "a run waits about 25 s for it (WaitMethod 0)", or that it does not wait.
std::string RunWaitText(const Doctor& d);

}  // namespace doctor
