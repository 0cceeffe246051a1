/*
 * Reads what Linux shows under /proc about mounts and processes, and compares and reads host
 * paths. ProcessesNamed returns the pids that ProcessArguments and PathOfProcess take, and
 * OptionValue searches the list that ProcessArguments fills. PathHolds compares text only, so both
 * its paths have to go through CanonicalPath first. Nothing is kept between calls: a process can
 * end after its pid was listed, and the later reads then report failure or fall back.
 */
#include "tools/doctor/doctor_share.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

std::string CanonicalPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p =
      std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  // The fallback only tidies the text: links stay unresolved, and a relative path stays relative.
  if (ec) p = std::filesystem::path(path).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool PathHolds(const std::string& folder, const std::string& path) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  // The slash after the prefix keeps a sibling out: with folder /srv/bbs (8 characters), /srv/bbs2
  // has '2' at index 8 and is refused, while /srv/bbs/x is held.
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

bool ParseMountInfoLine(const std::string& line, MountEntry* out) {
  // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
  std::istringstream fields(line);
  std::string id, parent, root, options, word;
  MountEntry e;
  if (!(fields >> id >> parent >> e.Device >> root >> e.Point >> options)) return false;
  bool dash = false;
  // The number of optional fields varies, so the type can be found only by walking to the lone
  // dash.
  while (fields >> word) {
    if (word == "-") {
      dash = true;
      break;
    }
  }
  std::string super;
  if (!dash || !(fields >> e.Type)) return false;
  fields >> e.Source >> super;
  e.Options = options + (super.empty() ? "" : "," + super);
  // mountinfo writes a blank, tab, newline and backslash in a path as octal.
  std::string point;
  // Decoding waits until the line is split, since a decoded blank would end the field early. For
  // \040 the sum is 0*64 + 4*8 + 0 = 32, a blank, and the index then skips the three digits.
  for (size_t i = 0; i < e.Point.size(); ++i) {
    const auto octal = [&](size_t k) {
      return k < e.Point.size() && e.Point[k] >= '0' && e.Point[k] <= '7';
    };
    if (e.Point[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      point += static_cast<char>((e.Point[i + 1] - '0') * 64 + (e.Point[i + 2] - '0') * 8 +
                                 (e.Point[i + 3] - '0'));
      i += 3;
    } else {
      point += e.Point[i];
    }
  }
  e.Point = point;
  *out = e;
  return true;
}

bool MountOfDevice(dev_t dev, MountEntry* out) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  bool found = false;
  while (std::getline(in, line)) {
    MountEntry e;
    if (ParseMountInfoLine(line, &e) && e.Device == want) {
      *out = e;
      found = true;
    }
  }
  return found;
}

namespace {

// A command line is at most a few pages; past 1 MiB nothing is looked at.
bool ReadSmallFile(const std::string& path, std::string* s) {
  s->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char buf[4096];
  while (in && s->size() < (1u << 20)) {
    in.read(buf, sizeof buf);
    s->append(buf, static_cast<size_t>(in.gcount()));
  }
  return true;
}

bool StartsWithFolded(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReadRegularFile(const std::string& path, size_t cap, std::string* text, std::string* err) {
  text->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *err = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  struct stat st;
  // Checked on the open descriptor, so the file judged is the one read, even if the name is
  // replaced meanwhile.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) *err = "is not a regular file";
  char buf[8192];
  // The size is tested before a block is added: exactly cap bytes pass, one more fails, and text
  // then keeps the blocks already read.
  while (ok) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = std::string("cannot be read: ") + std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (text->size() + static_cast<size_t>(n) > cap) {
      *err = "is larger than " + std::to_string(cap >> 10) + " KiB";
      ok = false;
    } else {
      text->append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return ok;
}

bool ProcessArguments(pid_t pid, std::vector<std::string>* args) {
  args->clear();
  std::string raw;
  if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/cmdline", &raw)) return false;
  // Empty for a kernel thread, a zombie, and a process in the middle of its
  // exec: its new name is in comm before its arguments are in place, so a
  // server caught then would be taken as started without -f.
  if (raw.empty()) return false;
  size_t start = 0;
  // Each NUL ends an argument, so an empty one in the middle is kept while the final NUL adds
  // none: "x\0-f\0" is 5 bytes, start goes 0, 2, 5, and the loop ends with two arguments.
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args->push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

std::string OptionValue(const std::vector<std::string>& args, const std::string& name,
                        bool joined) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") break;
    // The exact name is tried before the joined form, and the first match settles it; a name in
    // last place gives an empty string, the same as an absent one.
    if (args[i] == name) return i + 1 < args.size() ? args[i + 1] : std::string();
    if (joined && args[i].size() > name.size() && args[i].compare(0, name.size(), name) == 0) {
      return args[i].substr(name.size());
    }
  }
  return std::string();
}

std::string PathOfProcess(pid_t pid, const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char buf[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
  // readlink adds no terminating NUL, so the string is built from the returned length.
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return path;
  return std::string(buf, static_cast<size_t>(n)) + "/" + path;
}

std::vector<pid_t> ProcessesNamed(const std::string& program) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == getpid()) continue;
    std::string comm;
    ReadSmallFile("/proc/" + std::string(e->d_name) + "/comm", &comm);
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
    bool match = StartsWithFolded(comm, program.substr(0, 15));  // comm keeps 15 bytes
    std::vector<std::string> args;
    // The command line is read only when comm did not match; a process that has ended by now fails
    // both tests and is left out.
    if (!match && ProcessArguments(static_cast<pid_t>(pid), &args) && !args.empty()) {
      const size_t slash = args[0].rfind('/');
      match = StartsWithFolded(slash == std::string::npos ? args[0] : args[0].substr(slash + 1),
                               program);
    }
    if (match) out.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return out;
}
