#include "tools/doctor/doctor_state.h"

#include "bbsdata/record_file.h"
#include "platform/ascii_case.h"
#include "platform/dos_path.h"
#include "platform/host.h"

namespace doctor {

const char* LevelName(Level l) {
  return l == Level::Error ? "error" : l == Level::Warning ? "warning" : "note";
}

bool Accessible(const Doctor& d, const std::string& path, int mode) {
  return d.JudgeAsOwner ? Host.MayAccessAs(path, mode, d.As) : Host.MayAccess(path, mode);
}

std::string ChownMend(const Doctor& d, const std::string& hostPath, int64_t ownerUid) {
  if (!d.JudgeAsOwner || ownerUid < 0 || ownerUid == static_cast<int64_t>(d.Owner.Uid)) return "";
  return "; '" + ChownCommand(d.Owner, hostPath) + "' mends it";
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The drive letter a DOS path names, or that of the current folder.
char DriveOf(const Doctor& d, const std::string& dos) {
  if (dos.size() >= 2 && dos[1] == ':') {
    const char c = UpperAscii(dos[0]);
    if (c >= 'A' && c <= 'Z') return c;
  }
  return static_cast<char>('A' + CurrentDriveOf(d.Cwd) - 1);
}

// DOS paths name the same place in any letter case.
void NoteDrive(Doctor& d, const std::string& dos, const std::string& what,
               const std::string& namedIn) {
  const char letter = DriveOf(d, dos);
  DriveInfo& info = d.Drives[letter];
  DriveUse* use = nullptr;
  for (DriveUse& u : info.UsedBy) {
    if (u.What == what && EqualsIgnoringAsciiCase(u.Dos, dos)) use = &u;
  }
  if (use == nullptr) {
    info.UsedBy.push_back({what, dos, {}});
    use = &info.UsedBy.back();
  }
  if (namedIn.empty()) return;
  for (const std::string& n : use->NamedIn) {
    if (n == namedIn) return;
  }
  use->NamedIn.push_back(namedIn);
}

// "FilePath of SL200 D:\FILES\SL200\ (FILEDIR.SL2 and its directory header)".
std::string UseText(const DriveUse& u) {
  std::string s = u.What + " " + (u.Dos.empty() ? std::string("(current folder)") : u.Dos);
  for (size_t i = 0; i < u.NamedIn.size(); ++i) {
    s += (i == 0 ? " (" : i + 1 == u.NamedIn.size() ? " and " : ", ") + u.NamedIn[i];
  }
  return s + (u.NamedIn.empty() ? "" : ")");
}

// The first `most` uses, then "and N more".
std::string UsesText(const std::vector<DriveUse>& uses, size_t most) {
  std::string s;
  for (size_t i = 0; i < uses.size() && i < most; ++i) s += (i ? ", " : "") + UseText(uses[i]);
  if (uses.size() > most) s += " and " + std::to_string(uses.size() - most) + " more";
  return s;
}

Place& Look(Doctor& d, const std::string& role, const std::string& dos, bool folder) {
  Place p;
  p.Role = role;
  p.Dos = dos;
  p.Folder = folder;
  p.Resolved = DescribeDosPathFrom(d.Cwd, dos, &p.Linux, &p.Problem);
  NoteDrive(d, dos, role);
  if (p.Resolved) {
    // The entry as the host's search sees it (the doctor stands in d.Cwd);
    // a drive's root or a name with wildcards has no entry to search for.
    std::string entry = dos;
    while (!entry.empty() && (entry.back() == '\\' || entry.back() == '/')) entry.pop_back();
    const size_t cut = entry.find_last_of("\\/:");
    const std::string name = cut == std::string::npos ? entry : entry.substr(cut + 1);
    HostFoundEntry found;
    if (!name.empty() && !HasDosWildcard(name)) {
      // A dangling link leads to nothing: missing, as for the run's open.
      if (Host.FindFirst(entry, &found) == kDosOk &&
          !(found.IsLink && found.IsSpecial && !Accessible(d, p.Linux, kHostAccessExists))) {
        p.Exists = true;
        p.IsLink = found.IsLink;
        p.IsFolder = found.IsFolder;
        p.IsSpecial = found.IsSpecial;
        p.Size = p.IsFolder ? -1 : found.Size;
      }
    } else if (Host.StatPath(p.Linux, &found, nullptr) == kDosOk) {
      p.Exists = true;
      p.IsFolder = found.IsFolder;
      p.IsSpecial = found.IsSpecial;
      p.Size = p.IsFolder ? -1 : found.Size;
    }
    if (p.Exists) {
      // What the run's user may do there: this process's, or, started as
      // root, the owner's of CONFIG.SL2, as the run would be.
      p.Readable = Accessible(d, p.Linux, kHostAccessRead);
      p.Writable = Accessible(d, p.Linux, kHostAccessWrite);
      HostFoundEntry owned;
      if (Host.StatPath(p.Linux, &owned, nullptr) == kDosOk) p.OwnerUid = owned.OwnerUid;
    }
  }
  d.Places.push_back(p);
  return d.Places.back();
}

bool DriveProblem(const std::string& problem) { return problem.rfind("drive ", 0) == 0; }
bool DriveProblem(const Place& p) { return DriveProblem(p.Problem); }

// The finding for a place the run opens for reading and writing (or, for a
// folder, lists, reads and writes in). Nothing when all is well.
bool Require(Doctor& d, const Place& p, bool write, const std::string& effect) {
  const std::string where = p.Role + " " + p.Dos;
  if (!p.Resolved) {
    if (DriveProblem(p)) return false;  // one finding per drive, below
    if (DosPathControlByteAt(p.Dos) >= 0) {
      d.Add(Level::Error, "control-byte",
            where + " is refused: " + p.Problem + (effect.empty() ? "" : "; " + effect));
      return false;
    }
    d.Add(Level::Error, p.Folder ? "folder-missing" : "missing",
          where + " leads nowhere: " + p.Problem + (effect.empty() ? "" : "; " + effect));
    return false;
  }
  if (!p.Exists) {
    d.Add(Level::Error, p.Folder ? "folder-missing" : "missing",
          where + " is " + p.Linux + ", which does not exist" +
              (effect.empty() ? "" : "; " + effect));
    return false;
  }
  if (p.Folder != p.IsFolder) {
    d.Add(Level::Error, "wrong-type",
          where + " is " + p.Linux + ", which is " + (p.IsFolder ? "a folder" : "not a folder"));
    return false;
  }
  if (p.IsSpecial) {
    d.Add(Level::Error, "not-regular",
          where + " is " + p.Linux +
              ", which is not a regular file (a FIFO, device or socket):"
              " the run refuses it" +
              (effect.empty() ? "" : "; " + effect));
    return false;
  }
  if (write && p.IsLink && !p.Folder) {
    d.Add(Level::Error, "symlink",
          where + " (" + p.Linux + ") is a symbolic link: the run never writes through one" +
              (effect.empty() ? "" : "; " + effect));
    return false;
  }
  if (!p.Readable || (write && !p.Writable)) {
    const bool r = !p.Readable;
    d.Add(Level::Error, r ? "not-readable" : "not-writable",
          where + " (" + p.Linux + ") is not " + (r ? "readable" : "writable") + " for " +
              d.RunUser + (write && !p.Folder ? ": the run opens it for reading and writing" : "") +
              (effect.empty() ? "" : "; " + effect) + ChownMend(d, p.Linux, p.OwnerUid));
    return false;
  }
  return true;
}

// The place can be read, so what it names can be checked too.
bool CanRead(const Place& p) {
  // A BBS file the run opens for writing is never read through a link in
  // its place: the run refuses it, and its target (a file of root's, say)
  // is no one's configuration to show.
  if (p.Bbs && !p.Folder && p.IsLink) return false;
  return p.Resolved && p.Exists && p.Folder == p.IsFolder && !p.IsSpecial && p.Readable;
}

// Reads up to `count` bytes at 0 of the place, through the host's read-only
// open (never held by a FIFO or device put in a BBS file's place). The
// doctor runs in the folder it checks from, so the DOS path resolves as the
// place's Linux path says.
int RunWaitSeconds(uint8_t waitMethod) { return LockRetryWaitSeconds(waitMethod); }

std::string RunWaitText(const Doctor& d) {
  const std::string method = "(WaitMethod " + std::to_string(d.WaitMethodValue) + ")";
  const int seconds = RunWaitSeconds(d.WaitMethodValue);
  if (seconds == 0) return "a run tries 46 times without waiting " + method;
  return "a run waits about " + std::to_string(seconds) + " s for it " + method;
}

}  // namespace doctor
