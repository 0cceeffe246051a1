#include "tools/doctor/doctor_checks.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "bbsdata/byte_fields.h"
#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_list.h"
#include "bbsdata/tree_index.h"
#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/lock_holders.h"
#include "tools/doctor/doctor_directory.h"
#include "tools/doctor/doctor_dosbox.h"
#include "tools/doctor/doctor_nfs.h"
#include "tools/doctor/doctor_samba.h"
#include "tools/doctor/doctor_share.h"

namespace doctor {
namespace {

// A list waiting in a directory's folder (*.BBS) that is valid UTF-8 with
// characters beyond ASCII, while quillon reads lists as CP437: stored as
// read, every such character shows on the BBS as two or three signs. Its
// first 64 KB are read, to the last whole line.
void WarnOfUtf8Lists(Doctor& d, const std::string& dirName, const std::string& filePath) {
  std::string charset;
  if (Host.GetEnv("QUILLON_LIST_CHARSET", &charset) &&
      (UpperAscii(charset) == "UTF-8" || UpperAscii(charset) == "UTF8"))
    return;
  std::string folder = filePath;
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  std::vector<HostFoundEntry> entries;
  if (Host.ListFolder(folder, &entries) != kDosOk) return;
  for (const HostFoundEntry& e : entries) {
    if (e.IsFolder || e.IsSpecial || e.IsLink || !MatchDosWildcard("*.BBS", e.Name)) continue;
    HostHandle h = kNoHandle;
    if (Host.Open(filePath + e.Name, HostOpenMode::ReadOnly, &h) != kDosOk) continue;
    std::string text(64 * 1024, '\0');
    uint32_t done = 0;
    const int rc = Host.ReadAt(h, text.data(), 0, static_cast<uint32_t>(text.size()), &done);
    Host.Close(h);
    if (rc != kDosOk) continue;
    text.resize(done);
    if (done == 64 * 1024)
      text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n'));
    if (!IsMultiByteUtf8(text)) continue;
    d.Add(Level::Warning, "list-utf8",
          "the list " + filePath + e.Name + " of " + dirName +
              " is UTF-8 with characters beyond ASCII; quillon reads lists as CP437, so the BBS "
              "would show them garbled: set QUILLON_LIST_CHARSET=utf-8 for the hook's quillon "
              "(or 'quillon-tool import --charset utf-8')");
  }
}

// --- NODES.SL2 ---------------------------------------------------------------------

void CheckNodes(Doctor& d) {
  const std::string first = d.SystemDataPath + "NODES.SL2";
  const std::string second = d.HomePath + "NODES.SL2";
  const size_t a = d.Places.size();
  Look(d, "NODES.SL2", first, false);
  const Place p1 = d.Places[a];
  // What the run's read/write open takes: a plain file, not a link, FIFO or device.
  auto opens = [](const Place& p) {
    return p.Exists && !p.IsFolder && !p.IsSpecial && !p.IsLink && p.Readable && p.Writable;
  };
  const bool opens1 = opens(p1);
  const Place* used = nullptr;
  if (opens1) {
    d.Places[a].Bbs = true;
    used = &d.Places[a];
  } else {
    d.Places[a].Used = false;
    Look(d, "NODES.SL2 (second place)", second, false);
    Place& p2 = d.Places.back();
    const bool opens2 = opens(p2);
    if (opens2) {
      p2.Bbs = true;
      used = &p2;
      if (p1.Exists) {
        d.Add(Level::Warning, "nodes-second-place",
              "NODES.SL2 at " + first + " (" + p1.Linux +
                  ") cannot be opened for reading and writing by " + d.RunUser + "; the run uses " +
                  second + " (" + p2.Linux + ") instead");
      }
    } else {
      // Name the trouble of the place that was meant: the first one that
      // exists. That one is the run's NODES.SL2 (the one it fails on), the
      // other is not used.
      const std::string effect = "quillon ends with \"could not open config or nodes file..\"";
      Place& meant = p1.Exists || !p2.Exists ? d.Places[a] : p2;
      d.Places[a].Used = false;
      p2.Used = false;
      meant.Used = true;
      if (!Require(d, meant, true, effect) && &meant == &d.Places[a] && !p1.Exists && !p2.Exists &&
          !DriveProblem(p1)) {
        d.Findings.back().Message += " (nor is there one at " + second +
                                     (p2.Resolved ? " = " + p2.Linux : ": " + p2.Problem) + ")";
      }
      if (!CanRead(meant)) return;
      used = &meant;  // read on: its records are checked in the same pass
    }
  }
  const int64_t records = used->Size / kNodeRecordSize;
  if (records <= d.NodeCount) {
    d.Add(Level::Note, "nodes-grown",
          "NODES.SL2 holds " + std::to_string(records) +
              " records of 128 bytes; the run writes zero "
              "records " +
              std::to_string(records) + " to " + std::to_string(d.NodeCount) +
              " (one per node, 0 to NodeCount)");
  }
  const int64_t present = records > d.NodeCount ? records : static_cast<int64_t>(d.NodeCount) + 1;
  if (d.NodeNumber < 0 || d.NodeNumber >= present) {
    d.Add(Level::Error, "node-number",
          "NodeNumber " + std::to_string(d.NodeNumber) +
              " names no record of NODES.SL2 (records 0 to " + std::to_string(present - 1) +
              "): the run ends with \"READ Error 100\"");
  }
}

// --- FILEDIR.SL2 and the directories -------------------------------------------------

// Loads FILEDIR.SL2 as the run does, read-only and without a lock (so the
// sharing it is opened under does not matter): the
// nodes before a damaged link are checked too, and the damage is named.
void WalkFileDir(Doctor& d, const Place& p) {
  Subboards list;
  list.Access = FileAccess::ReadOnly;
  const bool loaded = LoadSubboardList(list, FileDirFile, d.SystemDataPath, SharedFiles{});
  const RecordDamage& damage = list.Damage;
  const std::string file = "FILEDIR.SL2 (" + p.Linux + ") ";
  switch (damage.Kind) {
    case DamageKind::Short:
    case DamageKind::TooLarge:
      d.Add(Level::Error, "filedir-layout", file + "is " + ListDamageText(damage));
      return;
    case DamageKind::Layout:
      d.Add(Level::Error, "filedir-layout",
            file + "describes " + ListDamageText(damage) + ": the run finds no directory");
      return;
    case DamageKind::Cycle:
    case DamageKind::OutsideFile:
    case DamageKind::None:
      break;
  }
  if (damage.Kind == DamageKind::None && (!loaded || list.OpenCode != kDosOk)) {
    d.Add(Level::Error, "not-readable", "FILEDIR.SL2 (" + p.Linux + ") cannot be read");
    return;
  }
  for (const SubboardNode& node : list.SubboardList) {
    d.Directories.push_back({node.Name, node.DataPath, node.RawFilePath, ""});
  }
  if (damage.Kind != DamageKind::None) {
    d.Add(Level::Error, "filedir-damaged",
          file + "is damaged: " + ListDamageText(damage) + "; the run ends with a READ error");
  } else if (d.Directories.empty()) {
    d.Add(Level::Warning, "no-directories", "FILEDIR.SL2 lists no file directory");
  }
}

// FILEDIR.SL2 in SystemDataPath, its name tree walked into d.Directories.
void CheckFileDir(Doctor& d) {
  Place& fileDir = Look(d, "FILEDIR.SL2", d.SystemDataPath + "FILEDIR.SL2", false);
  fileDir.Bbs = true;
  fileDir.LockEffect = "finds no file directory (\"could not open NAME\")";
  fileDir.LockName = "FILEDIR.SL2";
  const Place f = fileDir;
  if (Require(d, f, true, "the run finds no file directory (\"could not open NAME\")") ||
      CanRead(f)) {
    WalkFileDir(d, f);
  }
}

void CheckDirectory(Doctor& d, DirectoryInfo& dir) {
  const std::string role = "directory " + dir.Name;
  if (!dir.FilePath.empty()) NoteDrive(d, dir.FilePath, "FilePath of " + dir.Name, "FILEDIR.SL2");
  const size_t at = d.Places.size();
  Look(d, role, dir.DataPath + dir.Name + ".SL2", false);
  d.Places[at].Bbs = true;
  d.Places[at].LockEffect = "adds nothing to " + dir.Name;
  d.Places[at].LockName = dir.Name;
  const Place p = d.Places[at];
  // A file this user may only read is read on: every other mistake shows in the same pass.
  if (!Require(d, p, true,
               "quillon " + dir.Name + " ends with \"could not open " + dir.Name + "\"") &&
      !CanRead(p)) {
    return;
  }
  // Opened as the run opens it, but read-only and without a lock.
  DirectoryFile file;
  file.Records.File.Access = FileAccess::ReadOnly;
  RecordDamage damage;
  const bool opened = OpenDirectoryFile(file, p.Dos, dir.Name, SharedFiles{}, &damage);
  CloseDirectory(file);
  if (!opened && damage.Kind == DamageKind::Layout) {
    d.Add(Level::Error, "directory-layout",
          role + " (" + p.Linux + ") has RecordSize " + std::to_string(damage.RecordSize) +
              " and FirstRecordOffset " + std::to_string(damage.FirstRecordOffset) +
              ": the run refuses it");
    return;
  }
  if (!opened && damage.Kind == DamageKind::TooLarge) {
    d.Add(Level::Error, "directory-layout",
          role + " (" + p.Linux + ") is " + ListDamageText(damage) + ": the run refuses it");
    return;
  }
  if (!opened) {  // too short, or unreadable after all
    d.Add(Level::Error, "directory-layout",
          role + " (" + p.Linux + ") is shorter than its headers");
    return;
  }
  // What the run would meet inside the file: an unfinished rewrite's backup,
  // damage, leftovers, a chain-like tree (check's verifier).
  std::vector<DirectoryFinding> inside;
  LookIntoDirectoryFile(dir.Name, p.Dos, p.Linux, inside);
  for (const DirectoryFinding& f : inside) {
    d.Add(f.Level == DirectoryFindingLevel::Error     ? Level::Error
          : f.Level == DirectoryFindingLevel::Warning ? Level::Warning
                                                      : Level::Note,
          f.Code, f.Message);
  }
  dir.HeaderFilePath = DirFilePath(file.DirHeader);
  if (dir.HeaderFilePath.empty()) return;  // the list then lies in the current folder
  Place& folder = Look(d, "FilePath of " + dir.Name, dir.HeaderFilePath, true);
  const Place f = folder;
  NoteDrive(d, dir.HeaderFilePath, "FilePath of " + dir.Name, "its directory header");
  // Measuring a file takes only reading; erasing the list takes writing the
  // folder, and only a run with the third argument erases.
  if (!Require(d, f, false, "its list files cannot be read or measured")) return;
  if (!f.Writable) {
    d.Add(Level::Warning, "not-writable",
          f.Role + " " + f.Dos + " (" + f.Linux + ") is not writable for " + d.RunUser +
              ": a run asked to erase its list ends with a run-time error after the import" +
              ChownMend(d, f.Linux, f.OwnerUid));
  }
  WarnOfUtf8Lists(d, dir.Name, dir.HeaderFilePath);
}

void CheckText(Doctor& d) {
  const std::string folderDos = d.TextPath.empty() ? std::string() : d.TextPath;
  if (!folderDos.empty()) {
    Place& folder = Look(d, "TextPath", folderDos, true);
    const Place f = folder;
    // Writing NewFiles.Txt takes no listing of its folder: only a folder that is not there ends the
    // check.
    if (!Require(d, f, false,
                 "NewFiles.Txt cannot be written: the run ends with a run-time error") &&
        !(f.Resolved && f.Exists && f.IsFolder)) {
      return;
    }
  }
  Place& text = Look(d, "NewFiles.Txt", d.TextPath + "NewFiles.Txt", false);
  text.Bbs = true;
  const Place t = text;
  if (!t.Resolved) return;
  if (t.Exists) {
    Require(d, t, true, "the run ends with a run-time error");
    return;
  }
  // Created on the first run: its folder must take a new file.
  const size_t slash = t.Linux.rfind('/');
  const std::string parent = slash == 0 ? "/" : t.Linux.substr(0, slash);
  if (!Accessible(d, parent, kHostAccessWrite | kHostAccessSearch)) {
    HostFoundEntry folder;
    const int64_t owner =
        Host.StatPath(parent, &folder, nullptr) == kDosOk ? folder.OwnerUid : int64_t{-1};
    d.Add(Level::Error, "not-writable",
          "NewFiles.Txt does not exist yet and its folder " + parent + " is not writable for " +
              d.RunUser + ": the run ends with a run-time error" + ChownMend(d, parent, owner));
  }
}

// --- drives, file systems, holders -----------------------------------------------------

void CheckDrives(Doctor& d) {
  for (auto& [letter, info] : d.Drives) {
    info.Variable = std::string("QUILLON_DRIVE_") + letter;
    std::string value;
    info.FromVariable = Host.GetEnv(info.Variable.c_str(), &value) && !value.empty();
    info.Setting = info.FromVariable ? value : (letter == 'C' ? "/" : "");
    info.Mapped = DriveRoot(letter - 'A' + 1, d.Cwd, &info.Root);
    HostFoundEntry root;
    info.RootExists =
        info.Mapped && Host.StatPath(info.Root, &root, nullptr) == kDosOk && root.IsFolder;
    const std::string users = UsesText(info.UsedBy, 3);
    if (!info.Mapped) {
      d.Add(Level::Error, "drive-not-mapped",
            std::string("drive ") + letter + ": not mapped: set " + info.Variable +
                " to the folder the nodes see as " + letter + ": (used by " + users + ")");
    } else if (!info.RootExists) {
      d.Add(Level::Error, "drive-root-missing",
            info.Variable + "=" + info.Setting + ": the folder " + info.Root +
                " does not exist (used by " + users + ")");
    }
  }
}

// Mount point and type of the file system with these device numbers.
void MountOf(dev_t dev, std::string* mount, std::string* type) {
  MountEntry e;
  if (!MountOfDevice(dev, &e)) return;
  *mount = e.Point;
  *type = e.Type;
}

void CheckFileSystems(Doctor& d) {
  std::set<dev_t> done;
  for (const Place& p : d.Places) {
    if (!p.Bbs || !p.Used || !p.Exists || p.IsFolder) continue;
    HostFoundEntry file;
    if (Host.StatPath(p.Linux, &file, nullptr) != kDosOk) continue;
    const dev_t device = static_cast<dev_t>(file.Device);
    if (!done.insert(device).second) continue;
    FileSystemInfo fs;
    fs.Example = p.Linux;
    MountOf(device, &fs.Mount, &fs.Type);
    HostLockProbe probe;
    Host.ProbeLocks(p.Linux, 0, kFileHeaderSize, &probe);
    if (!probe.Opened) {
      fs.Detail = "cannot be probed: " + probe.Why;
    } else if (probe.OfdWorks) {
      fs.OfdWorks = true;
      fs.Detail = "OFD locks work";
    } else {
      fs.Detail = "OFD locks refused (" + probe.Why + ")";
      d.Add(Level::Warning, "ofd-unsupported",
            "the file system of " + p.Linux + " (" + fs.Mount + ", " + fs.Type +
                ") refuses OFD locks: the run falls back to classic POSIX locks");
    }
    d.FileSystems.push_back(fs);
  }
}

// What a running DOSBox-X's configuration (read before the holders) does
// with the BBS files; the conditions themselves where it is not known. Its
// own warnings come with the configurations.
std::string DosboxNote(const Doctor& d, pid_t pid) {
  for (const DosboxConfig& c : d.Dosbox) {
    bool its = false;
    for (pid_t p : c.Pids) its = its || p == pid;
    if (!its || !c.ReadError.empty()) continue;
    if (!c.Share) return "its [dos] share = false takes no host locks (see its configuration)";
    return c.FileAccessTries > 0
               ? "its [dos] share = true takes classic host locks, and file "
                 "access tries = " +
                     std::to_string(c.FileAccessTries) + " keeps its I/O coherent with quillon"
               : "its [dos] share = true takes classic host locks; its I/O "
                 "needs 'file access tries=3' (see its configuration)";
  }
  return "with [dos] share=true it takes classic host locks, and it needs 'file access tries=3' "
         "for coherent I/O with quillon (its configuration is not known)";
}

// A lock of another process (this one holds none) that the run's lock on
// bytes 0-11 would meet: the run locks only with more than one node, and
// flock(2) locks and leases do not meet fcntl locks.
bool BlocksRun(const Doctor& d, const Place& p, const FileLockInfo& l) {
  if (p.LockEffect.empty() || !d.ConfigRead || d.NodeCount <= 1) return false;
  if (l.Kind != FileLockKind::Posix && l.Kind != FileLockKind::Ofd) return false;
  return l.Start < kFileHeaderSize;
}

void CheckHolders(Doctor& d) {
  std::set<pid_t> warned;
  bool hidden = false;
  bool othersOpen = false;
  std::vector<const Place*> files;
  std::vector<std::string> paths;
  for (const Place& p : d.Places) {
    if (!p.Bbs || !p.Used || !p.Exists || p.IsFolder) continue;
    files.push_back(&p);
    paths.push_back(p.Linux);
  }
  std::vector<FileUsers> all;
  std::vector<std::string> problems;
  FindUsersOfFiles(paths, &all, &problems);
  for (size_t i = 0; i < files.size(); ++i) {
    const Place& p = *files[i];
    HolderInfo h;
    h.Role = p.Role;
    h.Dos = p.Dos;
    h.Linux = p.Linux;
    h.Users = all[i];
    if (!problems[i].empty()) {
      d.Add(Level::Note, "holders-unknown",
            "who uses " + p.Linux + " cannot be told: " + problems[i]);
      continue;
    }
    hidden = hidden || h.Users.SomeHidden;
    if (!h.Users.Openers.empty()) othersOpen = true;
    // Emulators, by the names of openers and lock holders.
    std::vector<std::pair<pid_t, std::string>> names;
    for (const FileOpener& o : h.Users.Openers) {
      // The program's own names only: comm, and argv[0] without its folder.
      std::string first = o.CommandLine.substr(0, o.CommandLine.find(' '));
      first = first.substr(first.rfind('/') == std::string::npos ? 0 : first.rfind('/') + 1);
      names.push_back({o.Pid, o.Program + " " + first});
    }
    for (const FileLockInfo& l : h.Users.Locks) names.push_back({l.Pid, l.Program});
    for (const auto& [pid, name] : names) {
      if (pid != 0) d.HolderPids.push_back(pid);
      const std::string lower = LowerAscii(name);
      if (lower.find("dosbox") == std::string::npos || !warned.insert(pid).second) continue;
      const std::string who =
          "PID " + std::to_string(pid) + " (" + name.substr(0, name.find(' ')) + ")";
      if (lower.find("dosbox-x") != std::string::npos) {
        d.Add(Level::Note, "dosbox-x", who + " is DOSBox-X: " + DosboxNote(d, pid));
      } else {
        d.Add(Level::Warning, "emulator-no-host-locks",
              who + " has " + p.Linux +
                  " open and takes no host locks: Debian's dosbox 0.74 answers "
                  "INT 21h 5Ch with error 1, dosbox-staging keeps its locks inside the emulator; "
                  "nodes there and quillon do not exclude each other (DOSBox-X with [dos] "
                  "share=true does)");
      }
    }
    std::vector<std::string> blockers;
    for (const FileLockInfo& l : h.Users.Locks) {
      if (l.Waiting) continue;
      if (!BlocksRun(d, p, l)) {
        d.Add(Level::Note, "lock-held", p.Role + " " + p.Dos + ": " + LockText(l));
        continue;
      }
      const std::string who = LockHolderText(l);
      bool known = false;
      for (const std::string& b : blockers) known = known || b == who;
      if (!known) blockers.push_back(who);
    }
    if (!blockers.empty()) {
      std::string who;
      for (size_t i = 0; i < blockers.size(); ++i) {
        who += (i == 0 ? "" : i + 1 == blockers.size() ? " and " : ", ") + blockers[i];
      }
      d.Add(Level::Warning, "locked-now",
            p.LockName + ": " + p.Dos + " is locked by " + who + ": " + RunWaitText(d) + ", then " +
                p.LockEffect);
    }
    d.Holders.push_back(h);
  }
  if (hidden) {
    d.Add(Level::Note, "holders-hidden",
          "the open files of some processes of other users cannot be looked at: run doctor as root "
          "to see every holder");
  }
  if (othersOpen && d.ConfigRead && d.NodeCount <= 1) {
    d.Add(Level::Warning, "single-node-shared",
          "other programs have BBS files open but NodeCount is " + std::to_string(d.NodeCount) +
              ": the run takes no locks, so a node's update and an import can interleave");
  }
}

bool EndsWithSl2(const std::string& path) {
  if (path.size() < 4) return false;
  return UpperAscii(path.substr(path.size() - 4)) == ".SL2";
}

// The Samba shares that hold the BBS's .SL2 files: a share whose settings
// keep the nodes' locks or writes from Quillon is a warning. Without
// testparm (no Samba here) only a note, unless a configuration was named.
std::vector<std::string> Sl2Paths(const Doctor& d) {
  std::vector<std::string> paths;
  for (const Place& p : d.Places) {
    if (p.Resolved && p.Exists && !p.IsFolder && EndsWithSl2(p.Linux)) paths.push_back(p.Linux);
  }
  return paths;
}

void CheckSamba(Doctor& d) {
  const std::vector<std::string> paths = Sl2Paths(d);
  if (paths.empty()) return;
  std::string err;
  if (!CheckSambaShares(paths, d.SmbConf, &d.Samba, &err)) {
    d.SambaError = err;
    d.Add(d.SmbConf.empty() ? Level::Note : Level::Warning, "samba-not-checked",
          "Samba shares not checked: " + err);
    return;
  }
  d.SambaChecked = true;
  for (const SambaShareFinding& f : d.Samba) {
    for (const std::string& w : f.Warnings) {
      d.Add(Level::Warning, "samba-share",
            "Samba share [" + f.Share + "] (path " + f.SharePath + "): " + w);
    }
  }
}

// Nodes on other Linux PCs: the ganesha exports and NFS mount of the BBS
// files (doctor_nfs.h) and the DOSBox-X configurations (doctor_dosbox.h).
// A file named on the command line that cannot be read is a warning; one a
// running process names, a note.
void CheckNodesElsewhere(Doctor& d) {
  const std::vector<std::string> paths = Sl2Paths(d);
  if (!paths.empty() || !d.GaneshaConf.empty())
    d.Nfs = CheckNfs(paths, d.GaneshaConf, d.WaitMethodValue);
  for (const GaneshaServer& s : d.Nfs.Servers) {
    if (!s.ReadError.empty()) {
      d.Add(s.Pids.empty() ? Level::Warning : Level::Note, "ganesha-config",
            "ganesha configuration " + s.Config + " " + s.ReadError);
    }
    for (const std::string& p : s.Problems) {
      d.Add(Level::Note, "ganesha-config", "ganesha configuration: " + p);
    }
  }
  for (const NfsExportFinding& f : d.Nfs.Exports) {
    const std::string what = "ganesha EXPORT " + f.ExportId + " (Path " + f.Path + "): ";
    for (const std::string& w : f.Warnings) d.Add(Level::Warning, "nfs-export", what + w);
    for (const std::string& n : f.Notes) d.Add(Level::Note, "nfs-lease", what + n);
  }
  for (const NfsMountFinding& m : d.Nfs.Mounts) {
    for (const std::string& w : m.Warnings) {
      d.Add(Level::Warning, "nfs-mount", "NFS mount " + m.Mount + " (" + m.Source + "): " + w);
    }
  }
  for (const DosboxConfig& c : d.Dosbox) {
    // A running emulator that has none of the BBS files open or locked
    // serves another BBS, or none: its settings are worth a note only. One
    // named on the command line is the sysop's question: warned as asked.
    bool holds = c.Pids.empty();
    for (pid_t p : c.Pids) {
      for (pid_t h : d.HolderPids) holds = holds || p == h;
    }
    std::string what = "DOSBox-X" + (c.Files.empty() ? std::string() : " " + c.Files.back());
    if (!holds) {
      what += " (PID";
      for (pid_t p : c.Pids) what += " " + std::to_string(p);
      what += ", which has none of the BBS files open)";
    }
    what += ": ";
    if (!c.ReadError.empty()) {
      d.Add(c.Pids.empty() ? Level::Warning : Level::Note, "dosbox-conf", what + c.ReadError);
    }
    for (const std::string& p : c.Problems) d.Add(Level::Note, "dosbox-conf", what + p);
    for (const std::string& w : c.Warnings)
      d.Add(holds ? Level::Warning : Level::Note, "dosbox-conf", what + w);
  }
}

}  // namespace

void RunDoctorChecks(Doctor& d) {
  if (d.ConfigRead) {
    CheckNodes(d);
    CheckFileDir(d);
    for (DirectoryInfo& dir : d.Directories) CheckDirectory(d, dir);
    CheckText(d);
  }
  CheckDrives(d);
  CheckFileSystems(d);
  // The emulators' configurations first: the holders' notes tell of them.
  d.Dosbox = CheckDosboxConfigs(d.DosboxConfs);
  CheckHolders(d);
  CheckSamba(d);
  CheckNodesElsewhere(d);
}

}  // namespace doctor
