/*
 * Finds running processes through /proc and reads how they were started, and compares folder
 * paths. ProcessesNamed yields process ids, ProcessArguments turns an id into its argument list,
 * and OptionValue picks one option out of such a list. PathOfProcess then anchors a relative value
 * at that process's working directory. CanonicalPath brings paths into the form without a trailing
 * slash that PathHolds needs for its folder.
 */
#include "tools/doctor_share.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

std::string CanonicalPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  // The fallback works on the text alone: symbolic links stay unresolved and a relative path stays
  // relative.
  if (ec) p = std::filesystem::path(path).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The byte after the prefix must be a slash: "/srv/bbs" holds "/srv/bbs/files" but not
// "/srv/bbs2".
bool PathHolds(const std::string& folder, const std::string& path) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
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
    // The last read is usually short, so gcount, not the buffer size, says how much to add.
    s->append(buf, static_cast<size_t>(in.gcount()));
  }
  return true;
}

bool StartsWithFolded(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Arguments are separated by NUL and empty ones are kept. A process with an empty command line
// gives true and no arguments, so callers check before using args[0].
bool ProcessArguments(pid_t pid, std::vector<std::string>* args) {
  args->clear();
  std::string raw;
  if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/cmdline", &raw)) return false;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args->push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// With joined, "-c/etc/x" answers "/etc/x" for "-c". An absent option and one without a value both
// give an empty string.
std::string OptionValue(const std::vector<std::string>& args, const std::string& name, bool joined) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") break;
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
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return path;
  // readlink writes no terminating NUL, so the length comes from n.
  return std::string(buf, static_cast<size_t>(n)) + "/" + path;
}

std::vector<pid_t> ProcessesNamed(const std::string& program) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Entries that are not wholly a number, such as "self", are no processes; this process itself
    // is skipped too.
    if (pid <= 0 || *end != '\0' || pid == getpid()) continue;
    std::string comm;
    ReadSmallFile("/proc/" + std::string(e->d_name) + "/comm", &comm);
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
    bool match = StartsWithFolded(comm, program.substr(0, 15));  // comm keeps 15 bytes
    std::vector<std::string> args;
    if (!match && ProcessArguments(static_cast<pid_t>(pid), &args) && !args.empty()) {
      const size_t slash = args[0].rfind('/');
      match = StartsWithFolded(slash == std::string::npos ? args[0] : args[0].substr(slash + 1), program);
    }
    if (match) out.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return out;
}
