/*
 * Joins two views of /proc to tell which processes have given files open and which hold locks on
 * them. A walk over every other process's descriptors comes first: it collects the openers, the
 * locks each descriptor carries and the device numbers the kernel prints for each file. The
 * system-wide lock table is read second, because matching its lines to files and naming holders
 * without a PID both draw on what the walk gathered. The search for a conflicting holder builds on
 * that result and filters out the locks of the calling process. No state outlives a call, so each
 * answer is a snapshot that may already be out of date.
 */
#include "platform/lock_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace {

// The whole of a small /proc file; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The kernel ends comm with a newline, which is stripped so the name can stand inside a sentence.
// Empty when the process has already gone.
std::string ProgramOf(pid_t pid) {
  std::string comm = ReadSmallFile("/proc/" + std::to_string(pid) + "/comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  return comm;
}

// Arguments are separated and ended by NUL bytes. The trailing ones go first, so that
// "vim\0a.txt\0" becomes "vim a.txt" with no blank at the end.
std::string CommandLineOf(pid_t pid) {
  std::string line = ReadSmallFile("/proc/" + std::to_string(pid) + "/cmdline");
  while (!line.empty() && line.back() == '\0') line.pop_back();
  for (char& c : line) {
    if (c == '\0') c = ' ';
  }
  return line;
}

// Accepts the text only if strtoull consumes all of it without overflow; errno is cleared first
// because strtoull leaves it alone on success. *value is untouched on failure.
bool ParseNumber(const std::string& text, int base, uint64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  *value = v;
  return true;
}

// Picks the process directories out of /proc and the descriptors out of an fd directory; "self",
// "." and ".." fail the digit test.
bool IsNumber(const char* name) {
  if (*name == '\0') return false;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// Pid is left out on purpose: this comparison serves locks whose holder is still unknown, so only
// kind, mode, range and waiting state can identify them.
bool SameLock(const FileLockInfo& a, const FileLockInfo& b) {
  return a.KindName == b.KindName && a.Write == b.Write && a.Start == b.Start && a.End == b.End &&
         a.Waiting == b.Waiting;
}

// Several device pairs may belong to one file, since on some file systems stat reports another
// device than the lock table prints. The set starts with stat's pair and gains those found in
// fdinfo.
struct Identity {
  std::set<std::pair<unsigned, unsigned>> Devices;  // as the kernel prints them
  uint64_t Inode = 0;
  bool Matches(unsigned major, unsigned minor, uint64_t inode) const {
    return inode == Inode && Devices.count({major, minor}) != 0;
  }
};

// The "lock:" lines of one descriptor's fdinfo that concern the file.
std::vector<FileLockInfo> FdLocks(const std::string& fdinfo, uint64_t inode,
                                  std::set<std::pair<unsigned, unsigned>>* devices) {
  std::vector<FileLockInfo> locks;
  std::istringstream in(fdinfo);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("lock:", 0) != 0) continue;
    FileLockInfo lock;
    unsigned major = 0, minor = 0;
    uint64_t ino = 0;
    // The inode alone is enough here, as the caller has already matched the descriptor to the file
    // by stat; the device printed beside it is thereby learned as another name for the same file.
    if (!ParseProcLocksLine(line.substr(5), &lock, &major, &minor, &ino) || ino != inode) continue;
    devices->insert({major, minor});
    locks.push_back(lock);
  }
  return locks;
}

struct OpenerLocks {
  pid_t Pid;
  std::vector<FileLockInfo> Locks;
};

}  // namespace

bool ParseProcLocksLine(const std::string& line, FileLockInfo* lock, unsigned* major,
                        unsigned* minor, uint64_t* inode) {
  std::istringstream in(line);
  std::vector<std::string> t;
  for (std::string word; in >> word;) t.push_back(word);
  size_t i = 0;
  if (i < t.size() && !t[i].empty() && t[i].back() == ':') ++i;  // "12:"
  // Filled locally and copied out only at the end, so a line refused halfway leaves the caller's
  // variables unchanged.
  FileLockInfo l;
  while (i < t.size() && t[i] == "->") {
    l.Waiting = true;
    ++i;
  }
  // Seven fields must follow the number and arrow. In "1: POSIX ADVISORY WRITE 1234 08:01:5678 0
  // EOF", i is 1, so the type is t[3], the PID t[4], the file t[5] and the range t[6] to t[7]. The
  // ADVISORY field is not used.
  if (t.size() < i + 7) return false;
  l.KindName = t[i];
  if (l.KindName == "POSIX") {
    l.Kind = FileLockKind::Posix;
  } else if (l.KindName == "OFDLCK") {
    l.Kind = FileLockKind::Ofd;
  } else if (l.KindName == "FLOCK") {
    l.Kind = FileLockKind::Flock;
  } else {
    l.Kind = FileLockKind::Other;
  }
  const std::string& type = t[i + 2];
  if (type != "READ" && type != "WRITE" && type != "UNLCK") return false;
  l.Write = type == "WRITE";
  char* end = nullptr;
  const long pid = std::strtol(t[i + 3].c_str(), &end, 10);
  if (end == nullptr || *end != '\0') return false;
  // The -1 printed for an OFD lock becomes 0, the mark for an unknown holder that later steps
  // test.
  l.Pid = pid > 0 ? static_cast<pid_t>(pid) : 0;
  // MAJ:MIN:INODE, the device numbers in hex.
  const std::string& id = t[i + 4];
  const size_t c1 = id.find(':');
  const size_t c2 = c1 == std::string::npos ? c1 : id.find(':', c1 + 1);
  if (c2 == std::string::npos) return false;
  uint64_t maj = 0, min = 0, ino = 0, start = 0, last = 0;
  // For "fd:01:5678" this gives major 253, minor 1 and inode 5678: the device parts are hex, the
  // inode decimal.
  if (!ParseNumber(id.substr(0, c1), 16, &maj) ||
      !ParseNumber(id.substr(c1 + 1, c2 - c1 - 1), 16, &min) ||
      !ParseNumber(id.substr(c2 + 1), 10, &ino) || !ParseNumber(t[i + 5], 10, &start)) {
    return false;
  }
  if (t[i + 6] == "EOF") {
    l.End = -1;
  } else if (ParseNumber(t[i + 6], 10, &last)) {
    l.End = static_cast<int64_t>(last);
  } else {
    return false;
  }
  l.Start = static_cast<int64_t>(start);
  *lock = l;
  *major = static_cast<unsigned>(maj);
  *minor = static_cast<unsigned>(min);
  *inode = ino;
  return true;
}

bool FindFileUsers(const std::string& hostPath, FileUsers* users, std::string* problem) {
  std::vector<FileUsers> all;
  std::vector<std::string> problems;
  // A false result leaves no usable table, so the openers already found are dropped too; a path
  // that merely failed stat comes back through problems[0] below.
  if (!FindUsersOfFiles({hostPath}, &all, &problems)) {
    *users = FileUsers();
    *problem = problems.empty() ? std::string() : problems[0];
    return false;
  }
  *users = all[0];
  *problem = problems[0];
  return problem->empty();
}

bool FindUsersOfFiles(const std::vector<std::string>& hostPaths, std::vector<FileUsers>* users,
                      std::vector<std::string>* problems) {
  users->assign(hostPaths.size(), FileUsers());
  problems->assign(hostPaths.size(), std::string());
  std::vector<Identity> ids(hostPaths.size());
  // Each key holds a list because two of the paths may name one file, through a hard link or a
  // repeat; every index then gets its own full answer.
  std::map<std::pair<dev_t, ino_t>, std::vector<size_t>> byFile;  // as stat sees them
  for (size_t i = 0; i < hostPaths.size(); ++i) {
    struct stat target;
    if (stat(hostPaths[i].c_str(), &target) != 0) {
      (*problems)[i] = hostPaths[i] + ": " + std::strerror(errno);
      continue;
    }
    ids[i].Inode = static_cast<uint64_t>(target.st_ino);
    ids[i].Devices.insert({major(target.st_dev), minor(target.st_dev)});
    byFile[{target.st_dev, target.st_ino}].push_back(i);
  }

  // Openers, and the locks each one's descriptors hold: one walk of /proc.
  std::vector<std::vector<OpenerLocks>> held(hostPaths.size());
  bool hidden = false;
  const pid_t self = getpid();
  if (DIR* proc = opendir("/proc")) {
    while (dirent* p = readdir(proc)) {
      if (!IsNumber(p->d_name)) continue;
      const pid_t pid = static_cast<pid_t>(std::atol(p->d_name));
      if (pid == self) continue;
      const std::string base = std::string("/proc/") + p->d_name;
      DIR* fds = opendir((base + "/fd").c_str());
      if (fds == nullptr) {
        // Only a refusal counts as hidden. A process that ended since readdir named it also fails
        // to open, but has nothing left to report.
        if (errno == EACCES || errno == EPERM) hidden = true;
        continue;
      }
      std::string program, commandLine;
      bool named = false;
      while (dirent* f = readdir(fds)) {
        if (!IsNumber(f->d_name)) continue;
        struct stat st;
        // Flag 0 follows the /proc link to the open file itself, so a descriptor matches whatever
        // path it was opened by.
        if (fstatat(dirfd(fds), f->d_name, &st, 0) != 0) continue;
        auto it = byFile.find({st.st_dev, st.st_ino});
        if (it == byFile.end()) continue;
        // Names are read at the first matching descriptor and reused for the rest, which spares
        // two reads for each process that has none of the files open.
        if (!named) {
          program = ProgramOf(pid);
          commandLine = CommandLineOf(pid);
          named = true;
        }
        const std::string info = ReadSmallFile(base + "/fdinfo/" + f->d_name);
        for (size_t i : it->second) {
          FileOpener o;
          o.Pid = pid;
          o.Fd = std::atoi(f->d_name);
          o.Program = program;
          o.CommandLine = commandLine;
          (*users)[i].Openers.push_back(o);
          // Also widens ids[i].Devices, which Matches consults when the table is read below; the
          // walk must therefore come first.
          std::vector<FileLockInfo> locks = FdLocks(info, ids[i].Inode, &ids[i].Devices);
          if (!locks.empty()) held[i].push_back({pid, std::move(locks)});
        }
      }
      closedir(fds);
    }
    closedir(proc);
  }

  const std::string table = ReadSmallFile("/proc/locks");
  // An empty table is normal when nobody holds a lock, so access decides whether it was empty or
  // unreadable.
  if (table.empty() && access("/proc/locks", R_OK) != 0) {
    for (std::string& problem : *problems) {
      if (problem.empty()) problem = "/proc/locks cannot be read";
    }
    return false;
  }
  // Inode to the files that have it; the device is checked per file.
  std::map<uint64_t, std::vector<size_t>> byInode;
  for (size_t i = 0; i < hostPaths.size(); ++i) {
    // Paths that failed stat stay out, as their Inode is still 0 and identifies nothing.
    if ((*problems)[i].empty()) byInode[ids[i].Inode].push_back(i);
  }
  std::istringstream in(table);
  std::string line;
  // /proc/locks is produced a page at a time; while other processes lock and
  // unlock between two pages, a lock can come twice, under another line
  // number (its position in the table). Repeats are told by the rest of the
  // line: kind, holder, file and range.
  std::set<std::string> seen;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (!seen.insert(colon == std::string::npos ? line : line.substr(colon + 1)).second) continue;
    FileLockInfo lock;
    unsigned maj = 0, min = 0;
    uint64_t ino = 0;
    if (!ParseProcLocksLine(line, &lock, &maj, &min, &ino)) continue;
    auto it = byInode.find(ino);
    if (it == byInode.end()) continue;
    for (size_t i : it->second) {
      if (!ids[i].Matches(maj, min, ino)) continue;
      FileLockInfo mine = lock;
      if (mine.Pid == 0 && !mine.Waiting) {
        // An OFD lock (PID -1): the descriptor whose fdinfo lists it names it.
        for (const OpenerLocks& o : held[i]) {
          for (const FileLockInfo& l : o.Locks) {
            if (SameLock(l, mine)) mine.Pid = o.Pid;
          }
          // The first process found with a matching lock gives the name, even if others share the
          // same open file description.
          if (mine.Pid != 0) break;
        }
      }
      if (mine.Pid != 0) mine.Program = ProgramOf(mine.Pid);
      (*users)[i].Locks.push_back(mine);
    }
  }
  for (FileUsers& u : *users) u.SomeHidden = hidden;
  return true;
}

namespace {

// The locks this process holds on the file through any of its descriptors
// (its fdinfo names them): never the holder that refused us.
std::vector<FileLockInfo> OwnLocksOn(const std::string& hostPath) {
  // The walk in FindUsersOfFiles skips this process, so its own OFD locks come back without a PID;
  // this list is what lets IsOwnLock recognise them.
  std::vector<FileLockInfo> own;
  struct stat target;
  if (stat(hostPath.c_str(), &target) != 0) return own;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return own;
  while (dirent* f = readdir(fds)) {
    struct stat st;
    if (f->d_name[0] == '.' || fstatat(dirfd(fds), f->d_name, &st, 0) != 0) continue;
    if (st.st_dev != target.st_dev || st.st_ino != target.st_ino) continue;
    std::istringstream info(ReadSmallFile(std::string("/proc/self/fdinfo/") + f->d_name));
    std::string line;
    while (std::getline(info, line)) {
      FileLockInfo lock;
      unsigned major = 0, minor = 0;
      uint64_t inode = 0;
      if (line.rfind("lock:", 0) == 0 &&
          ParseProcLocksLine(line.substr(5), &lock, &major, &minor, &inode))
        own.push_back(lock);
    }
  }
  closedir(fds);
  return own;
}

bool IsOwnLock(const FileLockInfo& lock, const std::vector<FileLockInfo>& own) {
  if (lock.Pid == getpid()) return true;
  // A known PID other than ours settles it. Only an unnamed lock needs comparing with our own
  // descriptors' locks.
  if (lock.Pid != 0) return false;
  for (const FileLockInfo& o : own) {
    if (o.KindName == lock.KindName && o.Write == lock.Write && o.Start == lock.Start &&
        o.End == lock.End)
      return true;
  }
  return false;
}

}  // namespace

std::string OtherLockHolder(const std::string& hostPath, int64_t pos, int64_t len) {
  FileUsers users;
  std::string problem;
  // Empty therefore also covers a failed lookup, not just the absence of a holder.
  if (!FindFileUsers(hostPath, &users, &problem)) return std::string();
  const std::vector<FileLockInfo> own = OwnLocksOn(hostPath);
  for (const FileLockInfo& lock : users.Locks) {
    // End is inclusive while pos + len is exclusive. For pos 10 and len 5, a lock on 0-9 misses (9
    // < 10) and one on 14-20 overlaps (14 < 15). A negative End reaches to the end of the file.
    const bool overlaps = lock.Start < pos + len && (lock.End < 0 || lock.End >= pos);
    if (lock.Waiting || !overlaps || IsOwnLock(lock, own)) continue;
    return LockHolderText(lock);
  }
  return std::string();
}

std::string LockHolderText(const FileLockInfo& lock) {
  if (lock.Pid == 0) return "another open file description";
  std::string text = "PID " + std::to_string(lock.Pid);
  if (!lock.Program.empty()) text += " (" + lock.Program + ")";
  return text;
}

std::string LockText(const FileLockInfo& lock) {
  std::string range = "bytes " + std::to_string(lock.Start) + "-" +
                      (lock.End < 0 ? std::string("end") : std::to_string(lock.End));
  return lock.KindName + " " + (lock.Write ? "WRITE" : "READ") + " lock on " + range +
         (lock.Waiting ? " wanted by " : " held by ") + LockHolderText(lock);
}
