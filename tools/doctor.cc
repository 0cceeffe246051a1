// quillon-tool doctor: everything a run of quillon would need, checked the
// way the run does it, without writing anything and without taking or
// dropping a lock: where CONFIG.SL2 is found, the drives the BBS files name
// and their mappings, every file and folder a run uses with what this user
// may do there, whether OFD locks work on each file system, and which
// processes have the BBS files open or locked.
//
// The BBS files are read with plain open/pread on the resolved host paths
// (bbsdata's readers end the program on a failure); offsets come from the
// bbsdata headers. Descriptors are opened read-only and this process holds
// no lock, so closing them disturbs nobody's locks.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bbsdata/byte_fields.h"
#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_list.h"
#include "bbsdata/tree_index.h"
#include "platform/ascii_case.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/lock_holders.h"
#include "platform/printable_text.h"
#include "tools/doctor_samba.h"
#include "tools/tool_json.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"

namespace {

// Checks the setting of a run in a fixed chain and gathers what it learns in one Doctor record,
// which is printed at the end as text or JSON. The home is settled first, then CONFIG.SL2 is
// decoded, and the folders it names lead to the node file, the directory list, the directories and
// the text file. Look resolves each of these paths, appends a Place and notes the drive it uses;
// Require turns a Place into findings. The drive, file system, lock holder and Samba checks work
// on the collected lists, so they have to come after the last Look. The two output functions only
// read the record, and a single finding of level Error makes the exit code 1.
const char* const kUsage =
    "usage: quillon-tool doctor [HOME] [--json] [--smb-conf FILE]\n"
    "\n"
    "Checks everything a run of quillon from here would need, the way the run\n"
    "does it, and writes nothing: where CONFIG.SL2 is found (the current folder,\n"
    "then DIZER; or HOME, a Linux folder taken as the current folder or a DOS\n"
    "path taken as DIZER), the drives the BBS files name and their\n"
    "QUILLON_DRIVE_X mappings, every file and folder a run uses (CONFIG.SL2,\n"
    "NODES.SL2, FILEDIR.SL2, each directory's file and FilePath, TextPath and\n"
    "NewFiles.Txt) with its Linux path and what this user may do there,\n"
    "whether OFD locks work on each file system, and which processes have the\n"
    "BBS files open or hold byte-range locks on them. Where testparm is\n"
    "installed, every Samba share that holds the BBS files, and whether its\n"
    "settings let nodes on other PCs and Quillon see each other's locks and\n"
    "writes.\n"
    "\n"
    "  --json             one JSON object instead of the text\n"
    "  --smb-conf FILE    the Samba configuration to read (default: Samba's own)\n"
    "\n"
    "Exit code: 0 a run could work (warnings and notes aside), 1 something\n"
    "would stop it, 2 usage error.\n";

// Only Error changes the verdict and the exit code; Warning and Note are printed and nothing more.
// Choosing a level for a finding therefore decides whether scripts see a failure.
enum class Level { Error, Warning, Note };

const char* LevelName(Level l) {
  return l == Level::Error ? "error" : l == Level::Warning ? "warning" : "note";
}

// The JSON output carries the code, while the text output shows just the severity and the message,
// so the message has to make sense without the code.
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
  // While this is false no stat was tried, and the fields below that describe the file on disk
  // keep their defaults.
  bool Resolved = false;
  bool Folder = false;  // expected to be a folder
  bool Exists = false;
  bool IsFolder = false;
  bool Readable = false;
  bool Writable = false;
  // Stays -1 for a folder and for a place that does not exist; the JSON then prints null instead
  // of a number.
  int64_t Size = -1;
  bool Bbs = false;  // a shared BBS file: probed for locks and holders
  // What a run that meets another's lock on bytes 0-11 of this file ends up
  // doing; empty for files the run never locks (CONFIG.SL2, NODES.SL2).
  std::string LockEffect;
  std::string LockName;  // "SL200", "FILEDIR.SL2": what the run then misses
  bool Used = true;  // what the run uses (a NODES.SL2 candidate it would skip: false)
};

// One use of a drive: a file or folder of the run, and the BBS files that
// name it, so one path named twice is listed once.
struct DriveUse {
  std::string What;  // "FilePath of SL200", "home"...
  std::string Dos;
  std::vector<std::string> NamedIn;  // "FILEDIR.SL2", "its directory header"
};

// NoteDrive creates the entry and fills UsedBy while paths are being looked at; CheckDrives fills
// the other fields afterwards. A drive that no path uses gets no entry, so it is not reported as
// unmapped.
struct DriveInfo {
  bool Mapped = false;
  std::string Variable;  // QUILLON_DRIVE_X
  std::string Setting;   // its value, or "/" for C without one
  // True for a variable that is set and not empty; an empty one counts as not set.
  bool FromVariable = false;
  std::string Root;
  bool RootExists = false;
  std::vector<DriveUse> UsedBy;
};

// One entry per device number. The lock test is made on the first suitable BBS file found on that
// device, and its result stands for the whole file system.
struct FileSystemInfo {
  std::string Example;  // a file on it
  std::string Mount, Type;
  bool OfdWorks = false;
  std::string Detail;
};

// Holds copies of the strings of a Place, so the entry does not depend on the Places vector
// staying where it is.
struct HolderInfo {
  std::string Role, Dos, Linux;
  FileUsers Users;
};

// The first three fields come from the record in FILEDIR.SL2. HeaderFilePath comes from the
// directory's own file and stays empty until CheckDirectory has accepted that file's layout.
struct DirectoryInfo {
  std::string Name, DataPath, FilePath, HeaderFilePath;
};

// The state shared by the checks. Each check reads what earlier ones stored here and adds its own
// results, so the order of the calls in ToolDoctor matters.
struct Doctor {
  std::string Cwd;
  std::string User;
  std::string HomeSource;  // "current folder", "DIZER", "HOME argument"
  // Empty when CONFIG.SL2 lies in the current folder. Otherwise it has been through AddBackslash,
  // because file names are appended to it directly.
  std::string HomePath;    // as the run would hold it
  std::string Dizer;
  bool DizerSet = false;
  bool ConfigFound = false;
  // ConfigFound says the name was found; this one says the record had the right size and was
  // copied. The version, node and path fields mean something only when it is true, and it is true
  // for a too old version as well.
  bool ConfigRead = false;
  int16_t Version = 0, NodeCount = 0, NodeNumber = 0;
  uint8_t WaitMethodValue = 0;
  std::string SystemDataPath, ChatPath, TextPath;
  std::vector<Place> Places;
  std::map<char, DriveInfo> Drives;
  std::vector<FileSystemInfo> FileSystems;
  std::vector<HolderInfo> Holders;
  std::vector<DirectoryInfo> Directories;
  std::vector<Finding> Findings;
  std::string SmbConf;  // --smb-conf; empty: Samba's default configuration
  bool SambaChecked = false;
  std::string SambaError;
  std::vector<SambaShareFinding> Samba;

  void Add(Level l, const std::string& code, const std::string& message) {
    Findings.push_back({l, code, message});
  }
  // The one test behind both the exit code and the "ok" field of the JSON, so the two cannot
  // disagree.
  bool Stops() const {
    for (const Finding& f : Findings) {
      if (f.Severity == Level::Error) return true;
    }
    return false;
  }
};

// AT_EACCESS makes the kernel judge by the effective user and group, the ones an open would be
// judged by. Without it the real ids would count, and the answer could differ from the user that
// UserName reports.
bool Accessible(const std::string& path, int mode) {
  return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// A backslash anywhere or a colon in second place is enough: "C:" and "BBS\TEXT" count as DOS
// paths, "/srv/bbs" and a bare "BBS" do not. For the HOME argument this picks between the DIZER
// and the current folder reading.
bool LooksLikeDos(const std::string& path) {
  return path.find('\\') != std::string::npos || (path.size() >= 2 && path[1] == ':');
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The drive letter a DOS path names, or that of the current folder.
char DriveOf(const Doctor& d, const std::string& dos) {
  // A colon after something that is not a letter from A to Z falls through to the drive of the
  // current folder.
  if (dos.size() >= 2 && dos[1] == ':') {
    const char c = UpperAscii(dos[0]);
    if (c >= 'A' && c <= 'Z') return c;
  }
  // CurrentDriveOf counts from 1, so 3 gives 'A' + 3 - 1, which is 'C'.
  return static_cast<char>('A' + CurrentDriveOf(d.Cwd) - 1);
}

// DOS paths name the same place in any letter case.
void NoteDrive(Doctor& d, const std::string& dos, const std::string& what, const std::string& namedIn = "") {
  const char letter = DriveOf(d, dos);
  // The index operator creates the entry on first use. That is what puts the drive on the list
  // CheckDrives goes through later.
  DriveInfo& info = d.Drives[letter];
  DriveUse* use = nullptr;
  // Purpose and path must both match. If FILEDIR.SL2 and a directory header name the same
  // FilePath, that gives one use with two names in NamedIn; if they name different paths, two uses
  // appear side by side and the disagreement is visible.
  for (DriveUse& u : info.UsedBy) {
    if (u.What == what && EqualsIgnoringAsciiCase(u.Dos, dos)) use = &u;
  }
  if (use == nullptr) {
    info.UsedBy.push_back({what, dos, {}});
    // Taken after the push_back, which may move the elements of the vector.
    use = &info.UsedBy.back();
  }
  // Look passes no name: it records the use alone, and CheckDirectory adds where the path was
  // named.
  if (namedIn.empty()) return;
  for (const std::string& n : use->NamedIn) {
    if (n == namedIn) return;
  }
  use->NamedIn.push_back(namedIn);
}

// "FilePath of SL200 D:\FILES\SL200\ (FILEDIR.SL2 and its directory header)".
std::string UseText(const DriveUse& u) {
  // An empty path is the home when CONFIG.SL2 lies in the current folder, so it is shown in words
  // instead of as a blank.
  std::string s = u.What + " " + (u.Dos.empty() ? std::string("(current folder)") : u.Dos);
  for (size_t i = 0; i < u.NamedIn.size(); ++i) {
    // The first name opens the parenthesis, the last is joined by "and", those between by commas:
    // three names give "(A, B and C". The i == 0 test comes first so that a single name gets the
    // parenthesis and not the "and".
    s += (i == 0 ? " (" : i + 1 == u.NamedIn.size() ? " and " : ", ") + u.NamedIn[i];
  }
  return s + (u.NamedIn.empty() ? "" : ")");
}

// The first `most` uses, then "and N more".
std::string UsesText(const std::vector<DriveUse>& uses, size_t most) {
  std::string s;
  // With five uses and a limit of 3 this prints three, and the next line adds "and 2 more".
  for (size_t i = 0; i < uses.size() && i < most; ++i) s += (i ? ", " : "") + UseText(uses[i]);
  if (uses.size() > most) s += " and " + std::to_string(uses.size() - most) + " more";
  return s;
}

// Resolves a DOS path from d.Cwd, records what is on disk and appends the Place even when nothing
// is there, so that the report lists it. It adds no finding; that is left to Require. The returned
// reference points into d.Places and is good only until the next Look, which may move the vector,
// so callers copy the Place or keep its index.
Place& Look(Doctor& d, const std::string& role, const std::string& dos, bool folder) {
  Place p;
  p.Role = role;
  p.Dos = dos;
  p.Folder = folder;
  p.Resolved = DescribeDosPathFrom(d.Cwd, dos, &p.Linux, &p.Problem);
  NoteDrive(d, dos, role);
  if (p.Resolved) {
    struct stat st;
    // stat follows symbolic links, so a link to a file counts as the file, with that file's size
    // and type.
    if (stat(p.Linux.c_str(), &st) == 0) {
      p.Exists = true;
      p.IsFolder = S_ISDIR(st.st_mode);
      p.Size = p.IsFolder ? -1 : static_cast<int64_t>(st.st_size);
      p.Readable = Accessible(p.Linux, R_OK);
      p.Writable = Accessible(p.Linux, W_OK);
    }
  }
  d.Places.push_back(p);
  return d.Places.back();
}

// Recognises an unmapped drive by the first word of the text that DescribeDosPathFrom writes. If
// that wording changes, this test has to follow, or each place on an unmapped drive gets a finding
// of its own besides the one from CheckDrives.
bool DriveProblem(const std::string& problem) { return problem.rfind("drive ", 0) == 0; }
bool DriveProblem(const Place& p) { return DriveProblem(p.Problem); }

// The finding for a place the run opens for reading and writing (or, for a
// folder, lists, reads and writes in). Nothing when all is well.
bool Require(Doctor& d, const Place& p, bool write, const std::string& effect) {
  // The tests go from resolving through existence and type to access rights, and the first that
  // fails ends the check, so a place gets at most one finding here. With write false a missing
  // write permission is accepted. False does not prove that a finding was added: an unmapped drive
  // returns false silently.
  const std::string where = p.Role + " " + p.Dos;
  if (!p.Resolved) {
    if (DriveProblem(p)) return false;  // one finding per drive, below
    d.Add(Level::Error, p.Folder ? "folder-missing" : "missing",
          where + " leads nowhere: " + p.Problem + (effect.empty() ? "" : "; " + effect));
    return false;
  }
  if (!p.Exists) {
    d.Add(Level::Error, p.Folder ? "folder-missing" : "missing",
          where + " is " + p.Linux + ", which does not exist" + (effect.empty() ? "" : "; " + effect));
    return false;
  }
  if (p.Folder != p.IsFolder) {
    d.Add(Level::Error, "wrong-type",
          where + " is " + p.Linux + ", which is " + (p.IsFolder ? "a folder" : "not a folder"));
    return false;
  }
  if (!p.Readable || (write && !p.Writable)) {
    // When both rights are missing the message speaks of reading, the more basic of the two.
    const bool r = !p.Readable;
    d.Add(Level::Error, r ? "not-readable" : "not-writable",
          where + " (" + p.Linux + ") is not " + (r ? "readable" : "writable") + " for user " + d.User +
              (write && !p.Folder ? ": the run opens it for reading and writing" : "") +
              (effect.empty() ? "" : "; " + effect));
    return false;
  }
  return true;
}

// The place can be read, so what it names can be checked too.
bool CanRead(const Place& p) { return p.Resolved && p.Exists && p.Folder == p.IsFolder && p.Readable; }

// Reads up to `count` bytes at 0 with a plain read-only descriptor.
bool ReadHead(const std::string& path, std::vector<uint8_t>& bytes, size_t count) {
  // Returns true as soon as the file could be opened, even if fewer bytes came than were asked
  // for. Callers must therefore compare bytes.size() with what they need before they touch a
  // field.
  bytes.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.resize(count);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = pread(fd, bytes.data() + done, count - done, static_cast<off_t>(done));
    // A signal may interrupt the read before it has transferred anything; the same range is then
    // asked for again.
    if (n < 0 && errno == EINTR) continue;
    // The end of the file and a read error both stop the loop, and what was read so far is kept.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  // Cuts the buffer down to the bytes really read, so its size tells the caller how much is valid.
  bytes.resize(done);
  return true;
}

// --- finding CONFIG.SL2 ------------------------------------------------------------

bool HasConfig(const Doctor& d, const std::string& homePath) {
  // homePath must be empty or end in a separator, as the file name is appended as it is. A folder
  // named CONFIG.SL2 does not count as found.
  HostFoundEntry found;
  return FindFirstFrom(d.Cwd, homePath + "CONFIG.SL2", &found) == kDosOk && !found.IsFolder;
}

// A DOS form of the Linux folder `linux` under one of the mapped drives.
std::string SuggestDosForm(const Doctor& d, const std::string& linux) {
  char buf[PATH_MAX];
  // Resolves links and dots first, since the drive roots are compared with this path as plain
  // text.
  if (realpath(linux.c_str(), buf) == nullptr) return std::string();
  const std::string real = buf;
  std::string best;
  size_t bestLength = 0;
  for (int drive = 1; drive <= 26; ++drive) {
    std::string root;
    if (!DriveRoot(drive, d.Cwd, &root)) continue;
    // The trailing slash keeps a root from matching a sibling with a longer name: /srv/bbs must
    // not match /srv/bbs2.
    const std::string prefix = root == "/" ? "/" : root + "/";
    if (real != root && real.compare(0, prefix.size(), prefix) != 0) continue;
    // The longest root wins, and on equal length the earlier letter stays. With C on / and D on
    // /srv/bbs, the folder /srv/bbs/home first gives C:\srv\bbs\home and then the shorter D:\home,
    // which replaces it.
    if (!best.empty() && root.size() <= bestLength) continue;
    // A folder that is itself the root leaves nothing behind the prefix, and the result is just
    // "D:\". The caller has to expect this trailing backslash.
    std::string rest = real == root ? "" : real.substr(prefix.size());
    for (char& c : rest) {
      if (c == '/') c = '\\';
    }
    best = std::string(1, static_cast<char>('A' + drive - 1)) + ":\\" + rest;
    bestLength = root.size();
  }
  return best;
}

// Called once HasConfig has failed for this home. It adds exactly one error, the most specific
// that fits: a Linux path given as a DOS path, an unmapped drive, a folder that is not there, or a
// folder without CONFIG.SL2. The label is the name of the setting as the messages show it.
void DiagnoseMissingHome(Doctor& d, const std::string& given, const std::string& label) {
  std::string home = given;
  AddBackslash(home);
  // A forward slash without a backslash or drive letter marks a Linux path. A bare name has no
  // slash and is treated as a relative DOS path below.
  const bool linuxLike = !LooksLikeDos(given) && given.find('/') != std::string::npos;
  std::string where, problem;
  const bool resolves = DescribeDosPathFrom(d.Cwd, home, &where, &problem);
  if (linuxLike) {
    std::string hint = "give the home as the DOS path the BBS files use";
    struct stat st;
    if (stat(given.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      const std::string dos = SuggestDosForm(d, given);
      // The DOS form is offered only when CONFIG.SL2 is really found through it. A drive root such
      // as "D:\" already ends in a backslash, so none is added there.
      if (!dos.empty() && HasConfig(d, dos + (dos.back() == '\\' ? "" : "\\"))) {
        hint += ", here DIZER=" + Quoted(dos);
      } else {
        // No mapped drive leads to the home, or CONFIG.SL2 is not found through it, so the hint
        // turns to the mapping instead of naming a DOS path.
        hint += ", with QUILLON_DRIVE_X naming the folder the nodes see as drive X:";
      }
    }
    d.Add(Level::Error, "dizer-linux-path",
          label + "=" + given + " is a Linux path; quillon reads it as a DOS path on drive " +
              std::string(1, DriveOf(d, given)) + ": (" + (resolves ? where : problem) +
              "), which holds no CONFIG.SL2: " + hint);
    return;
  }
  if (!resolves) {
    // This finding is needed here because the failed home was not noted as a drive use, so
    // CheckDrives will not report its drive.
    if (DriveProblem(problem)) {
      d.Add(Level::Error, "drive-not-mapped", label + "=" + given + ": " + problem);
    } else {
      d.Add(Level::Error, "dizer-folder-missing",
            label + "=" + given + " names " + where + ": " + problem);
    }
    return;
  }
  struct stat st;
  // A path can resolve and still name a plain file or nothing at all, so the folder itself is
  // tested before the blame goes to a missing CONFIG.SL2.
  if (stat(where.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    d.Add(Level::Error, "dizer-folder-missing",
          label + "=" + given + " names " + where + ", which is not a folder");
    return;
  }
  d.Add(Level::Error, "config-missing",
        label + "=" + given + " names " + where + ", which holds no CONFIG.SL2");
}

// The search of OpenConfigFiles: the current folder, then DIZER (cut to 60).
void FindHome(Doctor& d, const std::string& homeArgument) {
  std::string dizer;
  // Read even when HOME makes it irrelevant, because both outputs show its value.
  d.DizerSet = Host.GetEnv("DIZER", &dizer);
  d.Dizer = dizer;
  // A DOS path given as HOME takes the place of DIZER, and the current folder is not searched in
  // this case.
  if (!homeArgument.empty() && LooksLikeDos(homeArgument)) {
    d.HomeSource = "HOME argument (as DIZER)";
    d.HomePath = homeArgument;
    AddBackslash(d.HomePath);
    if (HasConfig(d, d.HomePath)) {
      d.ConfigFound = true;
    } else {
      DiagnoseMissingHome(d, homeArgument, "HOME");
    }
    return;
  }
  // For a Linux HOME, ToolDoctor has already put that folder into d.Cwd, so the empty prefix
  // serves both the real current folder and the given one. HomePath stays empty.
  if (HasConfig(d, "")) {
    d.HomeSource = homeArgument.empty() ? "current folder" : "HOME argument (as the current folder)";
    d.ConfigFound = true;
    if (d.DizerSet && homeArgument.empty()) {
      d.Add(Level::Note, "config-in-current-folder",
            "CONFIG.SL2 of the current folder " + d.Cwd + " is used; DIZER=" + dizer +
                " is not consulted");
    }
    return;
  }
  // A Linux HOME without the file ends the search. Going on to DIZER would report on a home other
  // than the one asked for.
  if (!homeArgument.empty()) {
    d.Add(Level::Error, "config-missing", "HOME " + d.Cwd + " holds no CONFIG.SL2");
    return;
  }
  if (!d.DizerSet || dizer.empty()) {
    d.Add(Level::Error, "dizer-unset",
          "CONFIG.SL2 is not in the current folder (" + d.Cwd +
              ") and DIZER is not set: set DIZER to the BBS home as the BBS names it, e.g. "
              "DIZER='C:\\BBS', or run from the home");
    return;
  }
  // Only the local copy is cut; d.Dizer keeps the full value for the report. The cut comes before
  // the search, so a path that no longer fits fails here as it would in the run.
  if (dizer.size() > static_cast<size_t>(kHomePathMax)) {
    d.Add(Level::Warning, "dizer-too-long",
          "DIZER is " + std::to_string(dizer.size()) + " characters; quillon uses its first " +
              std::to_string(kHomePathMax) + ": " + dizer.substr(0, kHomePathMax));
    dizer.resize(kHomePathMax);
  }
  d.HomeSource = "DIZER";
  d.HomePath = dizer;
  AddBackslash(d.HomePath);
  if (HasConfig(d, d.HomePath)) {
    d.ConfigFound = true;
    // The file was found although the value is written the Linux way, so this is a warning and the
    // checks go on.
    if (!LooksLikeDos(dizer) && dizer.find('/') != std::string::npos) {
      d.Add(Level::Warning, "dizer-linux-path",
            "DIZER=" + dizer + " is a Linux path; it works only while drive " +
                std::string(1, DriveOf(d, dizer)) +
                ": leads there; give the DOS path the BBS files use (e.g. DIZER='C:\\BBS')");
    }
    return;
  }
  DiagnoseMissingHome(d, dizer, "DIZER");
}

void ReadConfig(Doctor& d) {
  Place& config = Look(d, "CONFIG.SL2", d.HomePath + "CONFIG.SL2", false);
  // Set on the stored Place before it is copied, because the file system and holder checks read
  // d.Places and not the copy.
  config.Bbs = true;
  const Place c = config;
  // When write permission alone is missing, Require has added its error but the file can still be
  // read. The check then goes on, so that mistakes in the contents show up in the same report.
  if (!Require(d, c, true, "quillon ends with \"could not open config or nodes file..\"") && !CanRead(c)) return;
  // The size must match exactly, a longer file is refused as well. Returning here leaves
  // ConfigRead false, and the checks that depend on the record are skipped.
  if (c.Size != kConfigRecordSize) {
    d.Add(Level::Error, "config-size",
          "CONFIG.SL2 (" + c.Linux + ") is " + std::to_string(c.Size) + " bytes, not " +
              std::to_string(kConfigRecordSize) +
              ": quillon ends with \"Version mismatch -- Please run CONFIG program\"");
    return;
  }
  std::vector<uint8_t> bytes;
  // The file may have become shorter since Look took its size, so the number of bytes read is
  // tested again before the copy.
  if (!ReadHead(c.Linux, bytes, kConfigRecordSize) || bytes.size() != static_cast<size_t>(kConfigRecordSize)) {
    d.Add(Level::Error, "not-readable", "CONFIG.SL2 (" + c.Linux + ") cannot be read");
    return;
  }
  ConfigRecordData record;
  std::memcpy(record.Bytes, bytes.data(), kConfigRecordSize);
  // Set before the version is judged: a record of an old version gives an error, yet its paths are
  // still checked.
  d.ConfigRead = true;
  d.Version = ConfigVersion(record);
  d.NodeCount = ConfigNodeCount(record);
  d.NodeNumber = ConfigNodeNumber(record);
  d.WaitMethodValue = ConfigWaitMethod(record);
  d.SystemDataPath = ConfigSystemDataPath(record);
  d.ChatPath = ConfigChatPath(record);
  d.TextPath = ConfigTextPath(record);
  if (d.Version < kConfigVersionMin) {
    d.Add(Level::Error, "config-version",
          "CONFIG.SL2 is of version " + std::to_string(d.Version) +
              ", below 200: quillon ends with \"Version mismatch -- Please run CONFIG program\"");
  }
  // Matters only when the home was reached through a path, since otherwise home and current folder
  // are the same. The comparison is with the literal texts FindHome stores, so both places have to
  // change together.
  if (d.HomeSource == "DIZER" || d.HomeSource.rfind("HOME argument (as DIZER)", 0) == 0) {
    for (const auto& [name, value] : {std::pair<const char*, std::string>{"SystemDataPath", d.SystemDataPath},
                                      {"TextPath", d.TextPath}}) {
      // An empty value, a drive letter or a leading backslash does not depend on the current
      // folder in the way meant here. "TEXT\" does and gets the warning. The empty test comes
      // first because value[0] is read last.
      if (value.empty() || (value.size() >= 2 && value[1] == ':') || value[0] == '\\') continue;
      d.Add(Level::Warning, "relative-folder",
            std::string(name) + " " + value + " has no drive letter: the run takes it relative to the current folder " +
                d.Cwd + ", not to the home " + d.HomePath + "; run from the home, or give CONFIG.SL2 full paths");
    }
  }
  // The same limit as in BlocksRun and CheckHolders: up to one node the run takes no locks.
  if (d.NodeCount <= 1) {
    d.Add(Level::Note, "single-node",
          "NodeCount " + std::to_string(d.NodeCount) + ": the run takes no locks");
  }
}

// --- NODES.SL2 ---------------------------------------------------------------------

void CheckNodes(Doctor& d) {
  // The file has two possible places, the SystemDataPath and then the home. The first that can be
  // opened for reading and writing is the one used.
  const std::string first = d.SystemDataPath + "NODES.SL2";
  const std::string second = d.HomePath + "NODES.SL2";
  // An index is kept here because the second Look below may move the vector and leave a reference
  // to the first place dangling.
  const size_t a = d.Places.size();
  Look(d, "NODES.SL2", first, false);
  const Place p1 = d.Places[a];
  const bool opens1 = p1.Exists && !p1.IsFolder && p1.Readable && p1.Writable;
  const Place* used = nullptr;
  if (opens1) {
    d.Places[a].Bbs = true;
    used = &d.Places[a];
  } else {
    // The file system and holder checks skip a Place with Used false, so locks on a copy the run
    // does not open are not reported.
    d.Places[a].Used = false;
    Look(d, "NODES.SL2 (second place)", second, false);
    Place& p2 = d.Places.back();
    const bool opens2 = p2.Exists && !p2.IsFolder && p2.Readable && p2.Writable;
    if (opens2) {
      p2.Bbs = true;
      used = &p2;
      // A first place that merely does not exist is passed over without a word. One that exists
      // but cannot be opened gets a warning, since the run then works with a different file than
      // the configuration suggests.
      if (p1.Exists) {
        d.Add(Level::Warning, "nodes-second-place",
              "NODES.SL2 at " + first + " (" + p1.Linux + ") cannot be opened for reading and writing by user " +
                  d.User + "; the run uses " + second + " (" + p2.Linux + ") instead");
      }
    } else {
      p2.Used = false;
      // Name the trouble of the place that was meant: the first one that exists.
      const std::string effect = "quillon ends with \"could not open config or nodes file..\"";
      // The second place is blamed only when it exists and the first does not. In the other cases
      // the error speaks of the first.
      const Place& meant = p1.Exists || !p2.Exists ? d.Places[a] : p2;
      // The text is appended to the last finding, so it must be the one Require has just added.
      // For an unmapped drive Require adds none, and the last finding would then belong to
      // something else; that is why DriveProblem is excluded.
      if (!Require(d, meant, true, effect) && &meant == &d.Places[a] && !p1.Exists && !p2.Exists &&
          !DriveProblem(p1)) {
        d.Findings.back().Message += " (nor is there one at " + second +
                                     (p2.Resolved ? " = " + p2.Linux : ": " + p2.Problem) + ")";
      }
      if (!CanRead(meant)) return;
      // From here on this points into d.Places, so no further Look may be made in this function.
      used = &meant;  // read on: its records are checked in the same pass
    }
  }
  // Integer division, so an incomplete record at the end is not counted. With records of 128
  // bytes, a file of 400 bytes holds 3.
  const int64_t records = used->Size / kNodeRecordSize;
  if (records <= d.NodeCount) {
    d.Add(Level::Note, "nodes-grown",
          "NODES.SL2 holds " + std::to_string(records) + " records of 128 bytes; the run writes zero "
          "records " + std::to_string(records) + " to " + std::to_string(d.NodeCount) +
              " (one per node, 0 to NodeCount)");
  }
  // Counts the records as they will be once the run has filled the file up. With NodeCount 4 and 3
  // records on disk, the run writes records 3 and 4, present becomes 5, and the valid node numbers
  // are 0 to 4.
  const int64_t present = records > d.NodeCount ? records : static_cast<int64_t>(d.NodeCount) + 1;
  if (d.NodeNumber < 0 || d.NodeNumber >= present) {
    d.Add(Level::Error, "node-number",
          "NodeNumber " + std::to_string(d.NodeNumber) + " names no record of NODES.SL2 (records 0 to " +
              std::to_string(present - 1) + "): the run ends with \"READ Error 100\"");
  }
}

// --- FILEDIR.SL2 and the directories -------------------------------------------------

void WalkFileDir(Doctor& d, const Place& p) {
  // Reads the file into memory once and walks its tree there. A directory is taken from each
  // record reached, in the order of the tree, and stored in d.Directories for CheckDirectory.
  std::vector<uint8_t> bytes;
  // 64 MiB, the most that is read into memory. A size of zero, or one at or above this limit, asks
  // for the full limit, and ReadHead cuts the buffer to what came.
  const size_t cap = 64u << 20;
  if (!ReadHead(p.Linux, bytes, p.Size > 0 && static_cast<size_t>(p.Size) < cap ? static_cast<size_t>(p.Size) : cap)) {
    d.Add(Level::Error, "not-readable", "FILEDIR.SL2 (" + p.Linux + ") cannot be read");
    return;
  }
  // Both headers must be complete before the three fields below are read from the buffer.
  if (bytes.size() < static_cast<size_t>(kIndexHeaderPosition + kIndexHeaderSize)) {
    d.Add(Level::Error, "filedir-layout", "FILEDIR.SL2 (" + p.Linux + ") is too short for its headers (" +
                                              std::to_string(bytes.size()) + " bytes)");
    return;
  }
  const uint16_t recordSize = GetU16(bytes.data(), 2);
  const int32_t first = GetI32(bytes.data(), 4);
  const int32_t root = GetI32(bytes.data(), kIndexHeaderPosition);
  // These limits protect the walk as well: first cannot be negative, so its conversion to an
  // unsigned type in recordAt is exact, and the record size is at least the minimum the field
  // offsets count on.
  if (recordSize < kSubboardRecordMin || recordSize > kSubboardRecordMax || first < kFileHeaderSize) {
    d.Add(Level::Error, "filedir-layout",
          "FILEDIR.SL2 (" + p.Linux + ") describes no usable record layout (RecordSize " +
              std::to_string(recordSize) + ", FirstRecordOffset " + std::to_string(first) +
              "): the run finds no directory");
    return;
  }
  // In-order walk with an explicit stack, each record once, inside the file.
  std::set<int32_t> seen;
  std::vector<int32_t> stack;
  int32_t n = root;
  std::string damage;
  // Gives the address of a record, or null when it does not lie wholly inside the bytes read.
  // Records count from 1. With a first offset of 100 and a record size of 200, record 3 begins at
  // 500 and needs 700 bytes. The sum is made in 64 bits so that a large record number cannot
  // overflow.
  auto recordAt = [&](int32_t r) -> const uint8_t* {
    if (r < 1) return nullptr;
    const uint64_t at = static_cast<uint64_t>(first) + static_cast<uint64_t>(r - 1) * recordSize;
    if (at + recordSize > bytes.size()) return nullptr;
    return bytes.data() + at;
  };
  while ((n != 0 || !stack.empty()) && damage.empty()) {
    // Goes down the left links and stacks each record on the way. A record is taken only after its
    // left side is finished, and then its right link is followed. A link of 0 means there is none.
    while (n != 0) {
      if (!seen.insert(n).second) {
        damage = "record " + std::to_string(n) + " is reached twice (a cycle)";
        // Leaves only the inner loop; the test of damage behind it leaves the outer one.
        break;
      }
      if (recordAt(n) == nullptr) {
        damage = "a link names record " + std::to_string(n) + ", outside the file";
        break;
      }
      stack.push_back(n);
      n = GetI32(recordAt(n), kLeftAt);
    }
    if (!damage.empty() || stack.empty()) break;
    const int32_t r = stack.back();
    stack.pop_back();
    const uint8_t* rec = recordAt(r);
    DirectoryInfo info;
    info.Name = GetPString(rec, kSubNameAt, kSubNameMax);
    info.DataPath = GetPString(rec, kSubDataPathAt, kSubDataPathMax);
    info.FilePath = GetPString(rec, kSubFilePathAt, kSubFilePathMax);
    // Directories found before any damage stay in the list, so they are still checked although the
    // file as a whole is reported as damaged.
    d.Directories.push_back(info);
    n = GetI32(rec, kRightAt);
  }
  if (!damage.empty()) {
    d.Add(Level::Error, "filedir-damaged",
          "FILEDIR.SL2 (" + p.Linux + ") is damaged: " + damage + "; the run ends with a READ error");
  }
  // An empty tree is a warning, so the exit code is not changed by it. With damage the error above
  // already explains an empty list.
  if (d.Directories.empty() && damage.empty()) {
    d.Add(Level::Warning, "no-directories", "FILEDIR.SL2 lists no file directory");
  }
}

void CheckDirectory(Doctor& d, DirectoryInfo& dir) {
  const std::string role = "directory " + dir.Name;
  // This path is noted only for its drive. The folder that is looked at further down is the one
  // named in the directory's own header.
  if (!dir.FilePath.empty()) NoteDrive(d, dir.FilePath, "FilePath of " + dir.Name, "FILEDIR.SL2");
  const size_t at = d.Places.size();
  // The parts are joined without anything between them, so DataPath has to bring its own trailing
  // backslash.
  Look(d, role, dir.DataPath + dir.Name + ".SL2", false);
  d.Places[at].Bbs = true;
  // Filling in LockEffect is what lets BlocksRun treat a lock on this file as an obstacle. It has
  // to be done on the stored Place, as CheckHolders reads that one.
  d.Places[at].LockEffect = "adds nothing to " + dir.Name;
  d.Places[at].LockName = dir.Name;
  const Place p = d.Places[at];
  // A file this user may only read is read on: every other mistake shows in the same pass.
  if (!Require(d, p, true, "quillon " + dir.Name + " ends with \"could not open " + dir.Name + "\"") &&
      !CanRead(p)) {
    return;
  }
  std::vector<uint8_t> head;
  // The result can be ignored here: if the file cannot be opened the buffer is empty, and the size
  // test below catches it.
  ReadHead(p.Linux, head, kDirectoryHeaderPosition + kDirectoryHeaderSize);
  if (head.size() < static_cast<size_t>(kDirectoryHeaderPosition + kDirectoryHeaderSize)) {
    d.Add(Level::Error, "directory-layout", role + " (" + p.Linux + ") is shorter than its headers");
    return;
  }
  const uint16_t recordSize = GetU16(head.data(), 2);
  const int32_t first = GetI32(head.data(), 4);
  // The record size must match exactly, while the first record may lie further back than the
  // minimum. Nothing is taken from the header of a file with another layout.
  if (recordSize != kFileEntrySize || first < kDirectoryFirstRecordOffset) {
    d.Add(Level::Error, "directory-layout",
          role + " (" + p.Linux + ") has RecordSize " + std::to_string(recordSize) + " and FirstRecordOffset " +
              std::to_string(first) + ": the run refuses it");
    return;
  }
  dir.HeaderFilePath = GetPString(head.data(), kDirectoryHeaderPosition + kDirFilePathAt, kDirFilePathMax);
  if (dir.HeaderFilePath.empty()) return;  // the list then lies in the current folder
  Place& folder = Look(d, "FilePath of " + dir.Name, dir.HeaderFilePath, true);
  // Copied for the checks below, which then do not depend on the reference into d.Places.
  const Place f = folder;
  NoteDrive(d, dir.HeaderFilePath, "FilePath of " + dir.Name, "its directory header");
  // Measuring a file takes only reading; erasing the list takes writing the
  // folder, and only a run with the third argument erases.
  if (!Require(d, f, false, "its list files cannot be read or measured")) return;
  if (!f.Writable) {
    // Kept apart from Require, which would make the missing write permission an error and the exit
    // code 1.
    d.Add(Level::Warning, "not-writable",
          f.Role + " " + f.Dos + " (" + f.Linux + ") is not writable for user " + d.User +
              ": a run asked to erase its list ends with a run-time error after the import");
  }
}

void CheckText(Doctor& d) {
  const std::string folderDos = d.TextPath.empty() ? std::string() : d.TextPath;
  // With an empty TextPath there is no folder to list, and NewFiles.Txt is looked for in the
  // current folder.
  if (!folderDos.empty()) {
    Place& folder = Look(d, "TextPath", folderDos, true);
    const Place f = folder;
    // Writing NewFiles.Txt takes no listing of its folder: only a folder that is not there ends the check.
    if (!Require(d, f, false, "NewFiles.Txt cannot be written: the run ends with a run-time error") &&
        !(f.Resolved && f.Exists && f.IsFolder)) {
      return;
    }
  }
  Place& text = Look(d, "NewFiles.Txt", d.TextPath + "NewFiles.Txt", false);
  // Marks the file for the lock and holder checks. As LockEffect stays empty, a lock on it is
  // listed as a note and not as something the run waits for.
  text.Bbs = true;
  const Place t = text;
  if (!t.Resolved) return;
  if (t.Exists) {
    // An existing file must be writable itself; the rights of its folder matter only for creating
    // it.
    Require(d, t, true, "the run ends with a run-time error");
    return;
  }
  // Created on the first run: its folder must take a new file.
  const size_t slash = t.Linux.rfind('/');
  // For "/NewFiles.Txt" the part before the slash would be empty, so the root is named outright.
  // "/srv/bbs/NewFiles.Txt" gives "/srv/bbs".
  const std::string parent = slash == 0 ? "/" : t.Linux.substr(0, slash);
  // A new entry in a folder takes the right to write in it and also the right to search it.
  if (!Accessible(parent, W_OK | X_OK)) {
    d.Add(Level::Error, "not-writable",
          "NewFiles.Txt does not exist yet and its folder " + parent + " is not writable for user " + d.User +
              ": the run ends with a run-time error");
  }
}

// --- drives, file systems, holders -----------------------------------------------------

void CheckDrives(Doctor& d) {
  // Gives one finding per drive, which stands for all the places on it that Require left out. It
  // must run after the last path was noted, or late uses would be missing.
  for (auto& [letter, info] : d.Drives) {
    info.Variable = std::string("QUILLON_DRIVE_") + letter;
    std::string value;
    info.FromVariable = Host.GetEnv(info.Variable.c_str(), &value) && !value.empty();
    // C is the one letter with a default when its variable is not set; the root folder is then
    // shown as its setting.
    info.Setting = info.FromVariable ? value : (letter == 'C' ? "/" : "");
    // DriveRoot takes the drive as a number from 1, so 'C' - 'A' + 1 gives 3.
    info.Mapped = DriveRoot(letter - 'A' + 1, d.Cwd, &info.Root);
    struct stat st;
    info.RootExists = info.Mapped && stat(info.Root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // Three uses are enough for the message; the text report lists more of them under the drive.
    const std::string users = UsesText(info.UsedBy, 3);
    if (!info.Mapped) {
      d.Add(Level::Error, "drive-not-mapped",
            std::string("drive ") + letter + ": not mapped: set " + info.Variable +
                " to the folder the nodes see as " + letter + ": (used by " + users + ")");
    } else if (!info.RootExists) {
      d.Add(Level::Error, "drive-root-missing",
            info.Variable + "=" + info.Setting + ": the folder " + info.Root + " does not exist (used by " + users + ")");
    }
  }
}

// Mount point and type of the file system with these device numbers.
void MountOf(dev_t dev, std::string* mount, std::string* type) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  // mountinfo writes a device as major:minor in decimal, so the number is brought into the same
  // form and compared as text.
  const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, point;
    fields >> id >> parent >> devno >> root >> point;
    if (devno != want) continue;
    std::string word;
    // The number of optional fields varies from line to line, so a fixed position would not do.
    // The single "-" ends them, and the type follows right after it.
    while (fields >> word && word != "-") {
    }
    fields >> *type;
    *mount = point;
  }
}

void CheckFileSystems(Doctor& d) {
  // Device numbers already handled, so that many files on one file system lead to a single probe
  // and at most one warning.
  std::set<dev_t> done;
  for (const Place& p : d.Places) {
    if (!p.Bbs || !p.Used || !p.Exists || p.IsFolder) continue;
    struct stat st;
    if (stat(p.Linux.c_str(), &st) != 0 || !done.insert(st.st_dev).second) continue;
    FileSystemInfo fs;
    fs.Example = p.Linux;
    // Both strings stay empty when no line of mountinfo matches, and the text report then shows
    // the example file instead.
    MountOf(st.st_dev, &fs.Mount, &fs.Type);
    // F_OFD_GETLK only asks: it takes nothing and drops nothing.
    const int fd = open(p.Linux.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      fs.Detail = std::string("cannot be probed: ") + std::strerror(errno);
    } else {
      // Zeroed because the OFD lock commands demand l_pid to be 0 and otherwise fail with EINVAL,
      // which would look like missing support.
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = 0;
      // The same bytes at the start of the file that the run locks.
      fl.l_len = kFileHeaderSize;
      // Only the success of the call counts. If another process holds a lock there, the call still
      // succeeds and describes that lock, which shows just as well that OFD locks are supported.
      if (fcntl(fd, F_OFD_GETLK, &fl) == 0) {
        fs.OfdWorks = true;
        fs.Detail = "OFD locks work";
      } else {
        fs.Detail = std::string("OFD locks refused (") + std::strerror(errno) + ")";
        d.Add(Level::Warning, "ofd-unsupported",
              "the file system of " + p.Linux + " (" + fs.Mount + ", " + fs.Type +
                  ") refuses OFD locks: the run falls back to classic POSIX locks");
      }
      close(fd);
    }
    d.FileSystems.push_back(fs);
  }
}

// A lock of another process (this one holds none) that the run's lock on
// bytes 0-11 would meet: the run locks only with more than one node, and
// flock(2) locks and leases do not meet fcntl locks.
bool BlocksRun(const Doctor& d, const Place& p, const FileLockInfo& l) {
  // An empty LockEffect marks a file the run does not lock. Without a readable configuration the
  // number of nodes is unknown, so nothing is called blocking.
  if (p.LockEffect.empty() || !d.ConfigRead || d.NodeCount <= 1) return false;
  if (l.Kind != FileLockKind::Posix && l.Kind != FileLockKind::Ofd) return false;
  // The range of the run begins at byte 0, so comparing the start is enough: a lock beginning at
  // byte 11 overlaps, one beginning at byte 12 does not. Read locks count too.
  return l.Start < kFileHeaderSize;
}

void CheckHolders(Doctor& d) {
  // Process ids already reported as an emulator. One process usually has several BBS files open,
  // and it is named once for all of them.
  std::set<pid_t> warned;
  bool hidden = false;
  bool othersOpen = false;
  // Pointers into d.Places, which hold because nothing is appended in this function. files, paths,
  // all and problems belong together by index.
  std::vector<const Place*> files;
  std::vector<std::string> paths;
  for (const Place& p : d.Places) {
    if (!p.Bbs || !p.Used || !p.Exists || p.IsFolder) continue;
    files.push_back(&p);
    paths.push_back(p.Linux);
  }
  std::vector<FileUsers> all;
  std::vector<std::string> problems;
  // Asks about the files in one call and gets back one entry per path in both result vectors.
  FindUsersOfFiles(paths, &all, &problems);
  for (size_t i = 0; i < files.size(); ++i) {
    const Place& p = *files[i];
    HolderInfo h;
    h.Role = p.Role;
    h.Dos = p.Dos;
    h.Linux = p.Linux;
    h.Users = all[i];
    if (!problems[i].empty()) {
      d.Add(Level::Note, "holders-unknown", "who uses " + p.Linux + " cannot be told: " + problems[i]);
      // Nothing is known about this file, so it gets no HolderInfo and does not appear among the
      // users in the output.
      continue;
    }
    hidden = hidden || h.Users.SomeHidden;
    if (!h.Users.Openers.empty()) othersOpen = true;
    // Emulators, by the names of openers and lock holders.
    std::vector<std::pair<pid_t, std::string>> names;
    for (const FileOpener& o : h.Users.Openers) {
      // The program's own names only: comm, and argv[0] without its folder.
      std::string first = o.CommandLine.substr(0, o.CommandLine.find(' '));
      // Drops the folder part, so that a path such as /opt/dosbox/bin/editor is not mistaken for
      // an emulator. Without a slash the whole word stays.
      first = first.substr(first.rfind('/') == std::string::npos ? 0 : first.rfind('/') + 1);
      names.push_back({o.Pid, o.Program + " " + first});
    }
    // Lock holders are added as well, because a process may show up by its lock while its open
    // files are hidden from this user.
    for (const FileLockInfo& l : h.Users.Locks) names.push_back({l.Pid, l.Program});
    for (const auto& [pid, name] : names) {
      const std::string lower = LowerAscii(name);
      // The name is tested before the insert, so only a process that matches uses up its entry in
      // warned.
      if (lower.find("dosbox") == std::string::npos || !warned.insert(pid).second) continue;
      const std::string who = "PID " + std::to_string(pid) + " (" + name.substr(0, name.find(' ')) + ")";
      // "dosbox-x" contains "dosbox" too, so the longer name has to be tested before the general
      // case.
      if (lower.find("dosbox-x") != std::string::npos) {
        d.Add(Level::Note, "dosbox-x",
              who + " is DOSBox-X: with [dos] share=true it takes classic host locks, and it needs "
                    "'file access tries=3' for coherent I/O with quillon");
      } else {
        d.Add(Level::Warning, "emulator-no-host-locks",
              who + " has " + p.Linux + " open and takes no host locks: Debian's dosbox 0.74 answers "
                    "INT 21h 5Ch with error 1, dosbox-staging keeps its locks inside the emulator; "
                    "nodes there and quillon do not exclude each other (DOSBox-X with [dos] share=true does)");
      }
    }
    std::vector<std::string> blockers;
    for (const FileLockInfo& l : h.Users.Locks) {
      // A waiting request does not hold the bytes yet, so it is neither a note nor a blocker.
      if (l.Waiting) continue;
      if (!BlocksRun(d, p, l)) {
        // A lock the run would not run into is still mentioned, as a note, so that the report
        // accounts for it.
        d.Add(Level::Note, "lock-held", p.Role + " " + p.Dos + ": " + LockText(l));
        continue;
      }
      const std::string who = LockHolderText(l);
      bool known = false;
      // A holder with several locks on the file is named once in the message.
      for (const std::string& b : blockers) known = known || b == who;
      if (!known) blockers.push_back(who);
    }
    if (!blockers.empty()) {
      std::string who;
      for (size_t i = 0; i < blockers.size(); ++i) {
        who += (i == 0 ? "" : i + 1 == blockers.size() ? " and " : ", ") + blockers[i];
      }
      // 46 lock attempts, each followed by a wait of 9 ticks (about 0.49 s).
      d.Add(Level::Warning, "locked-now",
            p.LockName + ": " + p.Dos + " is locked by " + who + ": a run now waits about 23 s, then " +
                p.LockEffect);
    }
    d.Holders.push_back(h);
  }
  // Said once for the whole report, however many files were affected.
  if (hidden) {
    d.Add(Level::Note, "holders-hidden",
          "the open files of some processes of other users cannot be looked at: run doctor as root "
          "to see every holder");
  }
  // Open files alone are reason enough for this warning: with so few nodes the run sets no locks
  // that could hold the others off.
  if (othersOpen && d.ConfigRead && d.NodeCount <= 1) {
    d.Add(Level::Warning, "single-node-shared",
          "other programs have BBS files open but NodeCount is " + std::to_string(d.NodeCount) +
              ": the run takes no locks, so a node's update and an import can interleave");
  }
}

// --- output ---------------------------------------------------------------------------

std::string LockJson(const FileLockInfo& l) {
  // A negative End, a Pid of 0 and an empty program name carry no usable value and become null.
  return "{\"kind\": " + JsonHostString(l.KindName) + ", \"type\": \"" + (l.Write ? "write" : "read") +
         "\", \"start\": " + std::to_string(l.Start) + ", \"end\": " +
         (l.End < 0 ? std::string("null") : std::to_string(l.End)) + ", \"waiting\": " + JsonBool(l.Waiting) +
         ", \"pid\": " + (l.Pid ? std::to_string(l.Pid) : std::string("null")) +
         ", \"program\": " + (l.Program.empty() ? std::string("null") : JsonHostString(l.Program)) +
         ", \"holder\": " + JsonHostString(LockHolderText(l)) + "}";
}

// Builds the object by hand. Strings that come from outside go through JsonHostString, and each
// list puts its comma before an item and not after it, so no comma is left over at the end.
std::string Json(const Doctor& d) {
  std::string o = "{\"ok\": " + JsonBool(!d.Stops()) + ",\n \"user\": " + JsonHostString(d.User) +
                  ", \"cwd\": " + JsonHostString(d.Cwd) + ",\n \"home\": {\"found\": " + JsonBool(d.ConfigFound) +
                  ", \"source\": " + JsonHostString(d.HomeSource) + ", \"home_path\": " + JsonHostString(d.HomePath) +
                  ", \"dizer\": " + (d.DizerSet ? JsonHostString(d.Dizer) : "null") + "}";
  // Without a record that was read, the fields hold their zero defaults, so null is written to
  // keep them from passing as real values.
  if (d.ConfigRead) {
    o += ",\n \"config\": {\"version\": " + std::to_string(d.Version) + ", \"node_count\": " +
         std::to_string(d.NodeCount) + ", \"node_number\": " + std::to_string(d.NodeNumber) +
         ", \"wait_method\": " + std::to_string(d.WaitMethodValue) + ", \"system_data_path\": " +
         JsonHostString(d.SystemDataPath) + ", \"chat_path\": " + JsonHostString(d.ChatPath) + ", \"text_path\": " +
         JsonHostString(d.TextPath) + "}";
  } else {
    o += ",\n \"config\": null";
  }
  o += ",\n \"drives\": [";
  bool firstItem = true;
  for (const auto& [letter, info] : d.Drives) {
    o += std::string(firstItem ? "" : ",") + "\n  {\"drive\": \"" + letter + ":\", \"mapped\": " +
         JsonBool(info.Mapped) + ", \"variable\": " + JsonHostString(info.Variable) + ", \"setting\": " +
         (info.FromVariable ? JsonHostString(info.Setting) : "null") + ", \"root\": " +
         (info.Mapped ? JsonHostString(info.Root) : "null") + ", \"root_exists\": " + JsonBool(info.RootExists) +
         ", \"used_by\": [";
    for (size_t i = 0; i < info.UsedBy.size(); ++i) o += (i ? ", " : "") + JsonHostString(UseText(info.UsedBy[i]));
    o += "]}";
    firstItem = false;
  }
  o += "],\n \"files\": [";
  firstItem = true;
  for (const Place& p : d.Places) {
    o += std::string(firstItem ? "" : ",") + "\n  {\"role\": " + JsonHostString(p.Role) + ", \"dos\": " +
         JsonHostString(p.Dos) + ", \"linux\": " + (p.Linux.empty() ? "null" : JsonHostString(p.Linux)) +
         ", \"problem\": " + (p.Problem.empty() ? "null" : JsonHostString(p.Problem)) + ", \"folder\": " +
         JsonBool(p.Folder) + ", \"used\": " + JsonBool(p.Used) + ", \"exists\": " + JsonBool(p.Exists) +
         ", \"readable\": " + JsonBool(p.Readable) + ", \"writable\": " + JsonBool(p.Writable) +
         ", \"size\": " + (p.Size >= 0 ? std::to_string(p.Size) : "null") + "}";
    firstItem = false;
  }
  o += "],\n \"file_systems\": [";
  firstItem = true;
  for (const FileSystemInfo& fs : d.FileSystems) {
    o += std::string(firstItem ? "" : ",") + "\n  {\"file\": " + JsonHostString(fs.Example) + ", \"mount\": " +
         JsonHostString(fs.Mount) + ", \"type\": " + JsonHostString(fs.Type) + ", \"ofd_locks\": " + JsonBool(fs.OfdWorks) +
         ", \"detail\": " + JsonHostString(fs.Detail) + "}";
    firstItem = false;
  }
  o += "],\n \"users\": [";
  firstItem = true;
  for (const HolderInfo& h : d.Holders) {
    o += std::string(firstItem ? "" : ",") + "\n  {\"role\": " + JsonHostString(h.Role) + ", \"dos\": " +
         JsonHostString(h.Dos) + ", \"linux\": " + JsonHostString(h.Linux) + ", \"some_hidden\": " +
         JsonBool(h.Users.SomeHidden) + ", \"openers\": [";
    for (size_t i = 0; i < h.Users.Openers.size(); ++i) {
      const FileOpener& op = h.Users.Openers[i];
      o += std::string(i ? ", " : "") + "{\"pid\": " + std::to_string(op.Pid) + ", \"fd\": " +
           std::to_string(op.Fd) + ", \"program\": " + JsonHostString(op.Program) + ", \"command_line\": " +
           JsonHostString(op.CommandLine) + "}";
    }
    o += "], \"locks\": [";
    for (size_t i = 0; i < h.Users.Locks.size(); ++i) o += (i ? ", " : "") + LockJson(h.Users.Locks[i]);
    o += "]}";
    firstItem = false;
  }
  o += "],\n \"samba\": {\"checked\": " + JsonBool(d.SambaChecked) + ", \"error\": " +
       (d.SambaError.empty() ? std::string("null") : JsonHostString(d.SambaError)) + ", \"shares\": [";
  {
    // This function gives one JSON object per line, while the array needs commas between them, so
    // the lines are taken apart and joined again. Each object has to end with a newline, as text
    // behind the last one is not copied.
    const std::string lines = FormatSambaFindingsJsonLines(d.Samba);
    size_t from = 0;
    for (size_t nl; (nl = lines.find('\n', from)) != std::string::npos; from = nl + 1) {
      o += (from == 0 ? "\n  " : ",\n  ") + lines.substr(from, nl - from);
    }
  }
  o += "]},\n \"findings\": [";
  firstItem = true;
  for (const Finding& f : d.Findings) {
    o += std::string(firstItem ? "" : ",") + "\n  {\"severity\": \"" + LevelName(f.Severity) +
         "\", \"code\": " + JsonHostString(f.Code) + ", \"message\": " + JsonHostString(f.Message) + "}";
    firstItem = false;
  }
  return o + "]}\n";
}

// The tests follow the order of Require, so the state shown here agrees with the finding for the
// same place.
std::string Access(const Place& p) {
  if (!p.Resolved) return p.Problem;
  if (!p.Exists) return "missing";
  std::string s = p.IsFolder ? "folder" : std::to_string(p.Size) + " bytes";
  s += p.Readable ? ", readable" : ", NOT readable";
  s += p.Writable ? ", writable" : ", NOT writable";
  return s;
}

// For a terminal: a control byte (a newline in a command line, an escape in
// a program name or a path from the BBS files) would break the report's
// lines or drive the terminal, so it shows as '?'; NUL, the separator of
// command-line arguments, as a blank. The JSON keeps every byte, escaped.
std::string Printable(std::string s) {
  for (char& c : s) {
    // This has to happen before PrintableText, which would otherwise handle the NUL like the other
    // control bytes.
    if (c == '\0') c = ' ';
  }
  return PrintableText(s);
}

std::string Text(const Doctor& d) {
  std::string o;
  // Every line goes through here: what it shows is made printable.
  auto line = [&o](const std::string& text) { o += Printable(text) + "\n"; };
  line("quillon-tool doctor: as user " + d.User + ", from " + d.Cwd);
  line("");
  line("home");
  line("  DIZER " + (d.DizerSet ? d.Dizer : std::string("not set")));
  if (d.ConfigFound) {
    // Compares with the texts FindHome stores. The remaining ones begin with "HOME argument" and
    // read on after "through the".
    const std::string how = d.HomeSource == "DIZER" ? "through DIZER"
                            : d.HomeSource == "current folder" ? "in the current folder"
                                                               : "through the " + d.HomeSource;
    line("  CONFIG.SL2 found " + how + (d.HomePath.empty() ? "" : ": home " + d.HomePath));
  } else {
    line("  CONFIG.SL2 not found");
  }
  if (d.ConfigRead) {
    line("  version " + std::to_string(d.Version) + ", NodeCount " + std::to_string(d.NodeCount) + ", NodeNumber " +
         std::to_string(d.NodeNumber) + ", WaitMethod " + std::to_string(d.WaitMethodValue));
    line("  SystemDataPath " + (d.SystemDataPath.empty() ? "(empty)" : d.SystemDataPath) + ", TextPath " +
         (d.TextPath.empty() ? "(empty)" : d.TextPath));
  }
  if (!d.Drives.empty()) {
    line("");
    line("drives");
    for (const auto& [letter, info] : d.Drives) {
      std::string head = std::string("  ") + letter + ":  ";
      if (!info.Mapped) {
        head += "not mapped (set " + info.Variable + ")";
      } else {
        // The root is repeated behind an arrow only when it differs from the setting, for example
        // when the setting was not written the way it resolves.
        head += (info.FromVariable ? info.Variable + "=" + info.Setting : "no " + info.Variable + ": /") +
                (info.Root != info.Setting ? " -> " + info.Root : "") + (info.RootExists ? "" : " (missing)");
      }
      line(head);
      // One line per use; the files section below lists every place anyway.
      const size_t most = 4;
      for (size_t i = 0; i < info.UsedBy.size() && i < most; ++i) {
        line(std::string(i == 0 ? "      used by " : "              ") + UseText(info.UsedBy[i]));
      }
      if (info.UsedBy.size() > most) {
        line("              and " + std::to_string(info.UsedBy.size() - most) + " more (see files and folders)");
      }
    }
  }
  if (!d.Places.empty()) {
    line("");
    line("files and folders");
    for (const Place& p : d.Places) {
      line("  " + p.Role + (p.Used ? "" : " (not used)") + "  " + p.Dos);
      line("      " + (p.Linux.empty() ? "" : p.Linux + ": ") + Access(p));
    }
  }
  if (!d.FileSystems.empty()) {
    line("");
    line("file systems");
    for (const FileSystemInfo& fs : d.FileSystems) {
      line("  " + (fs.Mount.empty() ? fs.Example : fs.Mount) + (fs.Type.empty() ? "" : " (" + fs.Type + ")") + ": " +
           fs.Detail);
    }
  }
  // An entry exists even for a file nobody uses, so the entries are searched first and the heading
  // is left out when there would be nothing below it.
  bool anyUse = false;
  for (const HolderInfo& h : d.Holders) anyUse = anyUse || !h.Users.Openers.empty() || !h.Users.Locks.empty();
  if (anyUse) {
    line("");
    line("open and locked");
    for (const HolderInfo& h : d.Holders) {
      if (h.Users.Openers.empty() && h.Users.Locks.empty()) continue;
      line("  " + h.Role + " " + h.Linux);
      for (const FileOpener& op : h.Users.Openers) {
        line("      open by PID " + std::to_string(op.Pid) + " (" + op.Program + ") fd " + std::to_string(op.Fd) + ": " +
             op.CommandLine);
      }
      for (const FileLockInfo& l : h.Users.Locks) line("      " + LockText(l));
    }
  }
  if (d.SambaChecked) {
    line("");
    line("samba shares");
    const std::string text = FormatSambaFindings(d.Samba);
    size_t from = 0;
    // The text is passed on line by line, because line() would replace the newlines inside a
    // longer text.
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
      line("  " + text.substr(from, nl - from));
    }
  }
  if (!d.Findings.empty()) {
    line("");
    line("findings");
    for (const Finding& f : d.Findings) line(std::string("  ") + LevelName(f.Severity) + ": " + f.Message);
  }
  int errors = 0;
  // Counts the same level that Stops looks for, so the verdict here and the exit code agree.
  for (const Finding& f : d.Findings) errors += f.Severity == Level::Error ? 1 : 0;
  line("");
  line(errors == 0 ? "verdict: a run could work"
                   : "verdict: a run would stop: " + std::to_string(errors) + " error" + (errors == 1 ? "" : "s"));
  return o;
}

bool EndsWithSl2(const std::string& path) {
  // Without this test the subtraction below would wrap around for a short path and substr would
  // throw.
  if (path.size() < 4) return false;
  // The comparison ignores letter case, since a file on the Linux side may be named .sl2 or .SL2.
  return UpperAscii(path.substr(path.size() - 4)) == ".SL2";
}

// The Samba shares that hold the BBS's .SL2 files: a share whose settings
// keep the nodes' locks or writes from Quillon is a warning. Without
// testparm (no Samba here) only a note, unless a configuration was named.
void CheckSamba(Doctor& d) {
  std::vector<std::string> paths;
  // Used is not asked here, so a NODES.SL2 the run would pass over is included as long as it
  // exists. NewFiles.Txt drops out by its ending.
  for (const Place& p : d.Places) {
    if (p.Resolved && p.Exists && !p.IsFolder && EndsWithSl2(p.Linux)) paths.push_back(p.Linux);
  }
  // With no such file there is nothing to ask Samba about. SambaChecked stays false and no error
  // is recorded, so the text report has no Samba section.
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
    // Each warning of a share becomes a finding of its own; a share without warnings appears only
    // in the Samba section.
    for (const std::string& w : f.Warnings) {
      d.Add(Level::Warning, "samba-share", "Samba share [" + f.Share + "] (path " + f.SharePath + "): " + w);
    }
  }
}

std::string UserName() {
  const uid_t uid = geteuid();
  // Null when the user id has no entry in the user database, as can happen in a container. The
  // name then reads "uid (uid 1234)".
  const passwd* pw = getpwuid(uid);
  return (pw != nullptr ? std::string(pw->pw_name) : std::string("uid")) + " (uid " + std::to_string(uid) + ")";
}

}  // namespace

// Reads the arguments, runs the checks in the order their data depends on and prints the result.
// The return value is 1 when a finding is an error and 0 otherwise; wrong arguments leave through
// ToolUsageError before anything is checked.
int ToolDoctor(int argc, char** argv) {
  bool json = false;
  std::string home, smbConf;
  ToolArgReader r{argc, argv};
  for (std::string a; NextToolArg(r, &a);) {
    if (IsHelpArg(a)) return ShowToolHelp(kUsage);
    if (a == "--json") {
      json = true;
    } else if (a == "--smb-conf") {
      if (!ToolArgValue(r, &smbConf)) return ToolUsageError("doctor", "--smb-conf needs a FILE", "\n");
    } else if (!a.empty() && a[0] == '-') {  // "-" too: HOME is a folder's name
      return ToolUsageError("doctor", "unknown option '" + a + "'", " (see 'quillon-tool doctor --help')\n");
    } else if (home.empty()) {
      home = a;
    } else {
      return ToolUsageError("doctor", "only one HOME, please", "\n");
    }
  }

  Doctor d;
  d.SmbConf = smbConf;
  d.User = UserName();
  d.Cwd = CurrentHostFolder();
  // A Linux HOME becomes the folder from which the paths are resolved. The process itself does not
  // change its folder; the checks pass d.Cwd along instead. This has to be settled before
  // FindHome, which searches d.Cwd first.
  if (!home.empty() && !LooksLikeDos(home)) {
    char buf[PATH_MAX];
    struct stat st;
    if (stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || realpath(home.c_str(), buf) == nullptr) {
      return ToolUsageError("doctor", "HOME " + home + " is no folder (a DOS path needs a drive letter or a backslash)",
                            "\n");
    }
    d.Cwd = buf;  // the run started there
  }

  FindHome(d, home);
  if (d.ConfigFound) {
    // With an empty home path this notes the drive of the current folder.
    NoteDrive(d, d.HomePath, "home");
    ReadConfig(d);
  }
  // The paths below come out of the configuration record, so without it there is nothing to look
  // for.
  if (d.ConfigRead) {
    CheckNodes(d);
    Place& fileDir = Look(d, "FILEDIR.SL2", d.SystemDataPath + "FILEDIR.SL2", false);
    fileDir.Bbs = true;
    fileDir.LockEffect = "finds no file directory (\"could not open NAME\")";
    fileDir.LockName = "FILEDIR.SL2";
    // Copied after the lock fields are set and before CheckDirectory makes further Look calls,
    // which may leave the reference dangling.
    const Place f = fileDir;
    // An unwritable FILEDIR.SL2 is an error, yet it is still walked as long as it can be read, so
    // the directories are checked as well.
    if (Require(d, f, true, "the run finds no file directory (\"could not open NAME\")") || CanRead(f)) {
      WalkFileDir(d, f);
    }
    // CheckDirectory writes into dir but adds nothing to d.Directories, so the loop stays valid.
    for (DirectoryInfo& dir : d.Directories) CheckDirectory(d, dir);
    CheckText(d);
  }
  // These four need the complete list of places and drives. If no home was found both lists are
  // empty, and they pass without a finding.
  CheckDrives(d);
  CheckFileSystems(d);
  CheckHolders(d);
  CheckSamba(d);

  const std::string out = json ? Json(d) : Text(d);
  // Written by length, so the output does not depend on a terminating NUL.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return d.Stops() ? 1 : 0;
}
