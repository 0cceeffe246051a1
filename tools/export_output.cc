#include "tools/export_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/host.h"
#include "platform/privilege.h"
#include "platform/program_exit.h"

namespace {

bool IsPageName(const std::string& name) {
  return name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0;
}

// Removes the folder `path` that an export wrote: its pages (regular files
// named *.html), then the folder itself. Nothing is followed; a folder
// holding anything else stays. False when it stays.
bool RemovePageFolder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  if (DIR* d = fdopendir(fd)) {
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
      if (IsPageName(e->d_name)) names.push_back(e->d_name);
    }
    for (const std::string& name : names) {
      struct stat st;
      if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        unlinkat(dirfd(d), name.c_str(), 0);
    }
    closedir(d);
  } else {
    close(fd);
  }
  return rmdir(path.c_str()) == 0;
}

// What a run leaves unfinished while it writes: a stop signal or a fault
// ends it through the exit handlers, and these remove the temporary file,
// or the temporary folder with the pages in it. Each is added with what it
// removes and taken out when that is closed.
void OutputExitHandler(void* context) { unlink(static_cast<Sink*>(context)->Temp.c_str()); }
void FolderExitHandler(void* context) { RemovePageFolder(static_cast<PageFolder*>(context)->Temp); }

// Files are created exclusively, never through a link, and never writable
// by others whatever the umask (a published page must not be editable by
// every local user).
constexpr mode_t kPageMode = 0644;
constexpr mode_t kFolderMode = 0755;

}  // namespace

void FlushSink(Sink& s) {
  if (s.Fd < 0) {
    Host.WriteOut(s.Buffer.data(), s.Buffer.size());
  } else {
    size_t at = 0;
    while (at < s.Buffer.size() && s.Error == 0) {
      const ssize_t n = write(s.Fd, s.Buffer.data() + at, s.Buffer.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) s.Error = n < 0 ? errno : EIO;
      if (n > 0) at += static_cast<size_t>(n);
    }
  }
  s.Buffer.clear();
}

void FlushIfFull(Sink& s) {
  if (s.Buffer.size() >= (1u << 16)) FlushSink(s);
}

void Put(Sink& s, const std::string& text) {
  s.Buffer += text;
  FlushIfFull(s);
}

bool OpenSink(Sink& s, const std::string& path) {
  if (path.empty() || path == "-") return true;
  s.Final = path;
  s.Temp = path + "." + std::to_string(getpid()) + ".tmp";
  s.Fd = open(s.Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPageMode);
  if (s.Fd < 0) {
    s.Error = errno;
    return false;
  }
  AddExitHandler(OutputExitHandler, &s);
  return true;
}

bool CloseSink(Sink& s, bool keep) {
  FlushSink(s);
  if (s.Fd < 0) return true;
  if (close(s.Fd) != 0 && s.Error == 0) s.Error = errno;
  s.Fd = -1;
  if (s.Temp.empty()) return s.Error == 0;  // a page of a folder
  if (s.Error == 0 && keep && rename(s.Temp.c_str(), s.Final.c_str()) != 0) s.Error = errno;
  if (s.Error != 0 || !keep) unlink(s.Temp.c_str());
  RemoveExitHandlers(&s);
  return s.Error == 0;
}

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool OpenPageFolder(PageFolder& f, std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  f.Final = path;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      f.Problem = "it is no folder (a link or a file is never replaced)";
      return false;
    }
    DIR* d = opendir(path.c_str());
    if (d == nullptr) {
      f.Problem = SystemErrorWords(errno, path);
      return false;
    }
    bool pagesOnly = true;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat inner;
      if (!IsPageName(name) || fstatat(dirfd(d), e->d_name, &inner, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(inner.st_mode))
        pagesOnly = false;
    }
    closedir(d);
    if (!pagesOnly) {
      f.Problem = "it holds more than an export's pages; give a new or an empty folder";
      return false;
    }
  } else if (errno != ENOENT) {
    f.Problem = SystemErrorWords(errno, path);
    return false;
  }
  const size_t slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  f.Temp = ParentFolder(path) + "/." + base + "." + std::to_string(getpid()) + ".tmp";
  if (mkdir(f.Temp.c_str(), kFolderMode) != 0) {
    f.Problem = SystemErrorWords(errno, ParentFolder(path));
    return false;
  }
  AddExitHandler(FolderExitHandler, &f);
  f.Fd = open(f.Temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // The umask may have taken bits away; it never adds any.
  if (f.Fd < 0 || fchmod(f.Fd, kFolderMode) != 0) {
    f.Problem = std::strerror(errno);
    return false;
  }
  return true;
}

bool OpenPage(PageFolder& f, Sink& s, const std::string& name) {
  s = Sink{};
  s.Fd =
      openat(f.Fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPageMode);
  if (s.Fd < 0) {
    s.Error = errno;
    return false;
  }
  if (fchmod(s.Fd, kPageMode) != 0) s.Error = errno;
  return s.Error == 0;
}

bool ClosePageFolder(PageFolder& f, bool keep) {
  if (f.Fd >= 0 && keep && fsync(f.Fd) != 0 && f.Error == 0) f.Error = errno;
  if (f.Fd >= 0) close(f.Fd);
  f.Fd = -1;
  bool placed = false;
  if (keep && f.Error == 0) {
    struct stat st;
    if (lstat(f.Final.c_str(), &st) != 0 && errno == ENOENT) {
      placed = rename(f.Temp.c_str(), f.Final.c_str()) == 0;
      if (!placed) f.Error = errno;
    } else if (renameat2(AT_FDCWD, f.Temp.c_str(), AT_FDCWD, f.Final.c_str(), RENAME_EXCHANGE) ==
               0) {
      placed = true;  // the old pages are now at the temporary name
    } else if (errno == EINVAL || errno == ENOSYS) {
      // No atomic swap here: the old folder steps aside for a moment.
      const std::string old = f.Temp + ".old";
      if (rename(f.Final.c_str(), old.c_str()) != 0) {
        f.Error = errno;
      } else if (rename(f.Temp.c_str(), f.Final.c_str()) != 0) {
        f.Error = errno;
        rename(old.c_str(), f.Final.c_str());
      } else {
        placed = true;
        RemovePageFolder(old);
      }
    } else {
      f.Error = errno;
    }
  }
  // The old pages, or the unfinished new ones. Something else put into the
  // old folder meanwhile keeps it, under the temporary name.
  if (!RemovePageFolder(f.Temp) && placed) {
    std::fprintf(stderr,
                 "quillon-tool export: note: the old folder holds more than pages and stays as"
                 " %s\n",
                 f.Temp.c_str());
  }
  RemoveExitHandlers(&f);
  return placed;
}
