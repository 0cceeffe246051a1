#include "platform/dos_path.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ascii_case.h"

namespace {

constexpr int kDriveC = 3;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string Join(const std::string& folder, const std::string& name) {
  if (folder == "/") return "/" + name;
  return folder + "/" + name;
}

// Collapses repeated slashes and drops a trailing one ("/" stays "/").
bool IsTidy(const std::string& path) {
  return path.find("//") == std::string::npos && (path.size() <= 1 || path.back() != '/');
}

std::string TidySlashes(const std::string& path) {
  if (IsTidy(path)) return path;
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// True when `path` is `root` or lies below it.
bool IsWithin(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

enum class ListResult { Found, NotFound, NoFolder };

// Calls `consider` for every name in `folder` except "." and "..".
template <typename Fn>
ListResult ForEachName(const std::string& folder, Fn consider) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return ListResult::NoFolder;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    consider(name);
  }
  closedir(dir);
  return ListResult::Found;
}

// The stored spelling of `name` in `folder`: the exact spelling when it
// exists (one lstat, no listing), else the first case-insensitive match in
// byte order.
ListResult FindNameInListing(const std::string& folder, const std::string& name,
                             std::string* stored);

ListResult FindName(const std::string& folder, const std::string& name, std::string* stored) {
  if (EntryExists(Join(folder, name))) {
    *stored = name;
    return ListResult::Found;
  }
  return FindNameInListing(folder, name, stored);
}

// The same once the name is known not to exist as spelt.
ListResult FindNameInListing(const std::string& folder, const std::string& name,
                             std::string* stored) {
  if (name == "." || name == "..") return ListResult::NotFound;
  bool any = false;
  ListResult r = ForEachName(folder, [&](const std::string& candidate) {
    if (EqualsIgnoringAsciiCase(candidate, name) && (!any || candidate < *stored)) {
      *stored = candidate;
      any = true;
    }
  });
  if (r == ListResult::NoFolder) return r;
  return any ? ListResult::Found : ListResult::NotFound;
}

enum class Want { Existing, Create, Folder };

struct SplitDrive {
  int Drive = 0;          // 0 = none given
  std::string_view Rest;  // the path after "X:", within the path given
};

SplitDrive TakeDrive(const std::string& dosPath) {
  SplitDrive s;
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    const unsigned char c = static_cast<unsigned char>(UpperAscii(dosPath[0]));
    if (c >= 'A' && c <= 'Z') {
      s.Drive = c - 'A' + 1;
      s.Rest = std::string_view(dosPath).substr(2);
      return s;
    }
  }
  s.Rest = dosPath;
  return s;
}

// `reached`, when given, receives on a missing folder the path as far as it
// was found, the rest as spelt.
int Resolve(const std::string& cwd, const std::string& dosPath, Want want, std::string* hostPath,
            std::string* reached = nullptr) {
  const SplitDrive split = TakeDrive(dosPath);
  const std::string_view rest = split.Rest;
  const bool fromRoot = !rest.empty() && IsSeparator(rest[0]);
  // The current drive costs a look at every drive's setting: asked only when
  // the path needs it.
  const int current = split.Drive == 0 || !fromRoot ? CurrentDriveOf(cwd) : 0;
  const int drive = split.Drive != 0 ? split.Drive : current;
  std::string root;
  if (!DriveRoot(drive, cwd, &root)) return kDosPathNotFound;

  std::string host;
  if (fromRoot) {
    host = root;
  } else if (drive == current) {
    if (cwd.empty()) return kDosPathNotFound;
    host = cwd;
  } else {
    host = root;  // X:name on another drive starts at its root
  }
  // ".." never climbs above the drive's root: a DOS drive has nothing above.
  const std::string floor = IsWithin(host, root) ? root : std::string("/");

  std::vector<std::string> parts;
  std::string part;
  for (char c : rest) {
    if (IsSeparator(c)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  // A trailing separator names a folder: nothing is to be created there.
  const bool endsInFolder = !rest.empty() && IsSeparator(rest.back());

  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    if (name == ".") continue;
    if (name == "..") {
      if (host != floor) {
        size_t slash = host.rfind('/');
        host = slash == 0 ? std::string("/") : host.substr(0, slash);
      }
      continue;
    }
    const bool last = i + 1 == parts.size() && !endsInFolder && want != Want::Folder;
    std::string stored;
    if (FindName(host, name, &stored) == ListResult::Found) {
      host = Join(host, stored);
      continue;
    }
    if (!last) {
      if (reached != nullptr) {
        std::string rest = Join(host, name);
        for (size_t k = i + 1; k < parts.size(); ++k) rest = Join(rest, parts[k]);
        *reached = rest;
      }
      return kDosPathNotFound;
    }
    *hostPath = Join(host, name);
    return want == Want::Create ? kDosOk : kDosFileNotFound;
  }
  *hostPath = host;
  return kDosOk;
}

// The setting of `drive` as written: QUILLON_DRIVE_X, or "/" for C without
// one; false when the drive has no mapping.
bool DriveSetting(int drive, std::string* value) {
  if (drive < 1 || drive > 26) return false;
  std::string name = "QUILLON_DRIVE_";
  name.push_back(static_cast<char>('A' + drive - 1));
  if (!Host.GetEnv(name.c_str(), value) || value->empty()) {
    if (drive != kDriveC) return false;
    *value = "/";
  }
  return true;
}

// Whether resolving `dosPath` needs the current folder: every path but one
// from a drive's root under an absolute setting (or an unmapped drive).
bool NeedsCwd(const std::string& dosPath) {
  const SplitDrive split = TakeDrive(dosPath);
  if (split.Drive == 0 || split.Rest.empty() || !IsSeparator(split.Rest[0])) return true;
  std::string setting;
  return DriveSetting(split.Drive, &setting) && setting[0] != '/';
}

// The host path of `dosPath` if every component is taken as spelt, without
// a system call; false for the forms whose meaning needs the current drive
// or the folders themselves: "..", rooted paths without a drive, X:name.
// Without `cwd` a relative path stays relative to the process's folder.
bool SpeltPath(const std::string* cwd, const std::string& dosPath, std::string* hostPath) {
  const SplitDrive split = TakeDrive(dosPath);
  const std::string_view rest = split.Rest;
  const bool fromRoot = !rest.empty() && IsSeparator(rest[0]);
  std::string host;
  if (split.Drive != 0 && fromRoot) {
    if (!DriveSetting(split.Drive, &host)) return false;
    if (host[0] != '/' && cwd != nullptr) host = *cwd + "/" + host;
    // Every measured file's path comes this way: a tidy root is kept as it is.
    if (!IsTidy(host)) host = TidySlashes(host);
  } else if (split.Drive == 0 && !fromRoot) {
    if (cwd != nullptr) {
      if (cwd->empty()) return false;
      host = *cwd;
    }
  } else {
    return false;
  }
  // Each measured file's path is built here: in one string, part by part.
  host.reserve(host.size() + rest.size() + 1);
  for (size_t i = 0; i <= rest.size();) {
    size_t end = i;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const size_t len = end - i;
    if (len == 2 && rest[i] == '.' && rest[i + 1] == '.') return false;
    if (len > 0 && !(len == 1 && rest[i] == '.')) {
      if (!host.empty() && host != "/") host.push_back('/');
      host.append(rest, i, len);
    }
    i = end + 1;
  }
  if (host.empty()) return false;
  *hostPath = std::move(host);
  return true;
}

// The common case in one lstat: when every component exists as spelt, the
// full way would find exactly these names, so neither the current folder,
// nor the drive's canonical root (a readlink per folder of it), nor a look
// at each folder on the way is needed. Anything else goes the full way.
bool ResolveAsSpelt(const std::string* cwd, const std::string& dosPath, std::string* hostPath) {
  std::string host;
  if (!SpeltPath(cwd, dosPath, &host)) return false;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return false;
  *hostPath = host;
  return true;
}

// `st` is the entry's own lstat (zero when it has none): a link is told
// apart, its target gives the rest (a dangling one keeps the link's own
// answers).
void FillFoundFrom(const std::string& path, const std::string& name, struct stat st,
                   HostFoundEntry* found) {
  found->IsLink = S_ISLNK(st.st_mode);
  if (found->IsLink) {
    struct stat target;
    if (stat(path.c_str(), &target) == 0) st = target;
  }
  found->Name = name;
  found->Size = static_cast<int64_t>(st.st_size);
  found->IsFolder = S_ISDIR(st.st_mode);
  found->Device = static_cast<uint64_t>(st.st_dev);
  found->Inode = static_cast<uint64_t>(st.st_ino);
  found->ModifiedTime = static_cast<int64_t>(st.st_mtime);
  // A dangling link is neither a file nor a folder either.
  found->IsSpecial = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

void FillFound(const std::string& folder, const std::string& name, HostFoundEntry* found) {
  if (found == nullptr) return;
  const std::string path = Join(folder, name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) st = {};
  FillFoundFrom(path, name, st, found);
}

bool Clean(const std::string& dosPath) { return DosPathControlByteAt(dosPath) < 0; }

}  // namespace

int DosPathControlByteAt(const std::string& dosPath) {
  for (size_t i = 0; i < dosPath.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(dosPath[i]);
    if (c < 0x20 || c == 0x7F) return static_cast<int>(i);
  }
  return -1;
}

std::string DosPathControlByteWords(const std::string& dosPath) {
  const int at = DosPathControlByteAt(dosPath);
  if (at < 0) return std::string();
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X",
                static_cast<unsigned char>(dosPath[static_cast<size_t>(at)]));
  return std::string("the path holds the control byte ") + hex + " at offset " + std::to_string(at);
}

bool DriveRoot(int drive, const std::string& cwd, std::string* root) {
  std::string value;
  if (!DriveSetting(drive, &value)) return false;
  if (value[0] != '/') value = cwd + "/" + value;
  // The canonical form, so that it compares with getcwd()'s answer; a root
  // that does not exist (yet) is kept as written.
  char resolved[PATH_MAX];
  if (realpath(value.c_str(), resolved) != nullptr) value = resolved;
  *root = TidySlashes(value);
  return true;
}

int CurrentDriveOf(const std::string& cwd) {
  int best = kDriveC;
  size_t bestLength = 0;
  if (cwd.empty()) return best;
  for (int drive = 1; drive <= 26; ++drive) {
    std::string root;
    if (!DriveRoot(drive, cwd, &root)) continue;
    // Ties go to the earlier letter.
    if (IsWithin(cwd, root) && root.size() > bestLength) {
      best = drive;
      bestLength = root.size();
    }
  }
  return best;
}

std::string CurrentHostFolder() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return std::string();
  return buf;
}

int ResolveDosPathFrom(const std::string& cwd, const std::string& dosPath, bool forCreate,
                       std::string* hostPath) {
  if (!Clean(dosPath)) return kDosPathNotFound;
  if (ResolveAsSpelt(&cwd, dosPath, hostPath)) return kDosOk;
  return Resolve(cwd, dosPath, forCreate ? Want::Create : Want::Existing, hostPath);
}

// Every open of a file goes through here: a path that exists as spelt costs
// one lstat and no getcwd.
int ResolveDosPath(const std::string& dosPath, bool forCreate, std::string* hostPath) {
  if (!Clean(dosPath)) return kDosPathNotFound;
  if (ResolveAsSpelt(nullptr, dosPath, hostPath)) return kDosOk;
  return Resolve(NeedsCwd(dosPath) ? CurrentHostFolder() : std::string(), dosPath,
                 forCreate ? Want::Create : Want::Existing, hostPath);
}

bool HasDosWildcard(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

bool MatchDosWildcard(const std::string& pattern, const std::string& name) {
  // matches[j] after step i: pattern[i..] matches name[j..]. Built from the
  // ends backwards, so a pattern of many "*" costs no backtracking.
  const size_t pn = pattern.size(), nn = name.size();
  std::vector<char> next(nn + 1, 0), cur(nn + 1, 0);
  next[nn] = 1;  // empty pattern matches only the empty rest
  for (size_t i = pn; i-- > 0;) {
    const char p = pattern[i];
    for (size_t j = nn + 1; j-- > 0;) {
      const bool atEnd = j == nn;
      bool m = false;
      if (p == '*') {
        m = next[j] || (!atEnd && cur[j + 1]);
      } else if (p == '?') {
        m = (!atEnd && name[j] != '.' && next[j + 1]) || ((atEnd || name[j] == '.') && next[j]);
      } else if (p == '.') {
        m = (!atEnd && name[j] == '.' && next[j + 1]) || (atEnd && next[j]);
      } else {
        m = !atEnd && UpperAscii(p) == UpperAscii(name[j]) && next[j + 1];
      }
      cur[j] = m ? 1 : 0;
    }
    next.swap(cur);
  }
  return next[0] != 0;
}

namespace {

// The process's current folder when `cwd` is null: asked only when the
// path needs it (NeedsCwd).
std::string CwdFor(const std::string* cwd) { return cwd != nullptr ? *cwd : CurrentHostFolder(); }

// The folder of a search: one stat when it exists as spelt and is a folder
// (the look as spelt and the folder test at once), else the full way.
int SearchFolder(const std::string* cwd, const std::string& folderPart, std::string* folder) {
  struct stat st;
  std::string spelt;
  if (SpeltPath(cwd, folderPart, &spelt) && stat(spelt.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *folder = std::move(spelt);
    return kDosOk;
  }
  const std::string here =
      cwd != nullptr || folderPart.empty() || NeedsCwd(folderPart) ? CwdFor(cwd) : std::string();
  int err = ResolveAsSpelt(&here, folderPart, folder)
                ? kDosOk
                : Resolve(here, folderPart, Want::Folder, folder);
  if (err != kDosOk) return kDosPathNotFound;
  if (stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
  return kDosOk;
}

int FindFirstWith(const std::string* cwd, const std::string& dosPattern, HostFoundEntry* found) {
  if (!Clean(dosPattern)) return kDosPathNotFound;
  const SplitDrive split = TakeDrive(dosPattern);
  size_t cut = split.Rest.find_last_of("\\/");
  const size_t prefix = dosPattern.size() - split.Rest.size();  // "X:" or nothing
  std::string folderPart, name;
  if (cut == std::string::npos) {
    folderPart = dosPattern.substr(0, prefix);
    name = std::string(split.Rest);
  } else {
    folderPart = dosPattern.substr(0, prefix + cut + 1);
    name = std::string(split.Rest.substr(cut + 1));
  }
  std::string folder;
  if (SearchFolder(cwd, folderPart, &folder) != kDosOk) return kDosPathNotFound;
  if (name.empty()) return kDosPathNotFound;  // "C:\BBS\": a folder path names no entry

  if (!HasDosWildcard(name)) {
    // The name as spelt: its lstat both finds it and fills what is found.
    const std::string path = Join(folder, name);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
      if (found != nullptr) FillFoundFrom(path, name, st, found);
      return kDosOk;
    }
    std::string stored;
    ListResult r = FindNameInListing(folder, name, &stored);
    if (r == ListResult::NoFolder) return kDosPathNotFound;
    if (r == ListResult::NotFound) return kDosFileNotFound;
    FillFound(folder, stored, found);
    return kDosOk;
  }
  bool any = false;
  std::string first;
  ListResult r = ForEachName(folder, [&](const std::string& candidate) {
    if (MatchDosWildcard(name, candidate) && (!any || candidate < first)) {
      first = candidate;
      any = true;
    }
  });
  if (r == ListResult::NoFolder) return kDosPathNotFound;
  if (!any) return kDosNoMoreFiles;
  FillFound(folder, first, found);
  return kDosOk;
}

}  // namespace

int FindFirstFrom(const std::string& cwd, const std::string& dosPattern, HostFoundEntry* found) {
  return FindFirstWith(&cwd, dosPattern, found);
}

int FindFirstHere(const std::string& dosPattern, HostFoundEntry* found) {
  return FindFirstWith(nullptr, dosPattern, found);
}

std::string DosFormUnderDrives(const std::string& cwd, const std::string& real) {
  std::string best;
  size_t bestLength = 0;
  for (int drive = 1; drive <= 26; ++drive) {
    std::string root;
    if (!DriveRoot(drive, cwd, &root)) continue;
    const std::string prefix = root == "/" ? "/" : root + "/";
    if (real != root && real.compare(0, prefix.size(), prefix) != 0) continue;
    if (!best.empty() && root.size() <= bestLength) continue;
    std::string rest = real == root ? "" : real.substr(prefix.size());
    for (char& c : rest) {
      if (c == '/') c = '\\';
    }
    best = std::string(1, static_cast<char>('A' + drive - 1)) + ":\\" + rest;
    bestLength = root.size();
  }
  return best;
}

int ListFolderFrom(const std::string& cwd, const std::string& dosFolder,
                   std::vector<HostFoundEntry>* entries) {
  entries->clear();
  if (!Clean(dosFolder)) return kDosPathNotFound;
  std::string folder;
  const std::string asked = dosFolder.empty() ? std::string(".") : dosFolder;
  if (!ResolveAsSpelt(&cwd, asked, &folder) && Resolve(cwd, asked, Want::Folder, &folder) != kDosOk)
    return kDosPathNotFound;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr)
    return errno == EACCES || errno == EPERM ? kDosAccessDenied : kDosPathNotFound;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  entries->resize(names.size());
  for (size_t i = 0; i < names.size(); ++i) FillFound(folder, names[i], &(*entries)[i]);
  return kDosOk;
}

bool DosPathAsSpelt(const std::string& dosPath, std::string* hostPath) {
  return Clean(dosPath) && SpeltPath(nullptr, dosPath, hostPath);
}

namespace {

char DriveLetterOf(const std::string& dosPath, const std::string& cwd) {
  const SplitDrive split = TakeDrive(dosPath);
  const int drive = split.Drive != 0 ? split.Drive : CurrentDriveOf(cwd);
  return static_cast<char>('A' + drive - 1);
}

// The nearest existing folder above `path` (the missing one named first).
std::string FirstMissingFolder(const std::string& path) {
  std::string probe = path;
  std::string missing = path;
  while (!probe.empty() && probe != "/") {
    const size_t slash = probe.rfind('/');
    const std::string parent = slash == 0 ? std::string("/") : probe.substr(0, slash);
    if (EntryExists(parent)) return probe;
    missing = parent;
    probe = parent;
    if (slash == std::string::npos) break;
  }
  return missing;
}

}  // namespace

bool DescribeDosPathFrom(const std::string& cwd, const std::string& dosPath, std::string* linuxPath,
                         std::string* problem) {
  linuxPath->clear();
  problem->clear();
  *problem = DosPathControlByteWords(dosPath);
  if (!problem->empty()) return false;
  const char letter = DriveLetterOf(dosPath, cwd);
  std::string root;
  if (!DriveRoot(letter - 'A' + 1, cwd, &root)) {
    *problem = std::string("drive ") + letter + ": not mapped: set QUILLON_DRIVE_" + letter;
    return false;
  }
  std::string host, reached;
  const int code = ResolveAsSpelt(&cwd, dosPath, &host)
                       ? kDosOk
                       : Resolve(cwd, dosPath, Want::Existing, &host, &reached);
  if (code == kDosOk || code == kDosFileNotFound) {
    *linuxPath = host;
    return true;
  }
  if (!reached.empty()) {
    *linuxPath = reached;
    *problem = "folder " + FirstMissingFolder(reached) + " does not exist";
  } else {
    *problem = "the current folder cannot be read";
  }
  return false;
}

bool DescribeDosPath(const std::string& dosPath, std::string* linuxPath, std::string* problem) {
  return DescribeDosPathFrom(CurrentHostFolder(), dosPath, linuxPath, problem);
}

namespace {

bool SameFile(const std::string& a, const HostFoundEntry& b) {
  HostFoundEntry e;
  return Host.StatPath(a, &e, nullptr) == kDosOk && e.Device == b.Device && e.Inode == b.Inode;
}

// The DOS form of `rest` (a host path below a drive's root) on `drive`.
std::string OnDrive(char drive, const std::string& rest) {
  std::string dos = std::string(1, drive) + ":\\";
  for (char c : rest) dos.push_back(c == '/' ? '\\' : c);
  return dos;
}

bool Resolves(const std::string& dos, const HostFoundEntry& target) {
  std::string host;
  return ResolveDosPath(dos, false, &host) == kDosOk && SameFile(host, target);
}

}  // namespace

std::string HostPathAsDosPath(const std::string& hostPath) {
  if (hostPath.empty() || LooksLikeDosPath(hostPath)) return std::string();
  // Through the host: the path is the user's, a question the host answers.
  HostFoundEntry target;
  if (Host.StatPath(hostPath, &target, nullptr) != kDosOk || target.IsFolder) return std::string();
  if (Resolves(hostPath, target)) return hostPath;

  // The canonical folder, the name as given: a derived name (NAME.SL2.BAK)
  // then lands beside the file.
  const size_t slash = hostPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : hostPath.substr(0, slash);
  const std::string name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  std::string real;
  if (Host.StatPath(folder, nullptr, &real) != kDosOk) return std::string();
  const std::string canonical = real == "/" ? "/" + name : real + "/" + name;
  const std::string cwd = CurrentHostFolder();

  // Under a mapped drive: the longest root wins, as for the current drive.
  // A file lies below a root, never is one.
  const std::string underDrive = DosFormUnderDrives(cwd, canonical);
  if (!underDrive.empty() && underDrive.back() != '\\' && Resolves(underDrive, target))
    return underDrive;

  // Otherwise a drive of its own, from Z down.
  for (char drive = 'Z'; drive >= 'D'; --drive) {
    const std::string variable = std::string("QUILLON_DRIVE_") + drive;
    std::string setting;
    if (Host.GetEnv(variable.c_str(), &setting)) continue;
    if (setenv(variable.c_str(), real.c_str(), 1) != 0) return std::string();
    if (Resolves(OnDrive(drive, name), target)) return OnDrive(drive, name);
    unsetenv(variable.c_str());
  }
  return std::string();
}
