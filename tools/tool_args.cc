#include "tools/tool_args.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/error_report.h"
#include "platform/host.h"

namespace {

bool SameFile(const std::string& a, const struct stat& b) {
  struct stat st;
  return stat(a.c_str(), &st) == 0 && st.st_dev == b.st_dev && st.st_ino == b.st_ino;
}

// The DOS form of `rest` (a host path below a drive's root) on `drive`.
std::string OnDrive(char drive, const std::string& rest) {
  std::string dos = std::string(1, drive) + ":\\";
  for (char c : rest) dos.push_back(c == '/' ? '\\' : c);
  return dos;
}

bool Resolves(const std::string& dos, const struct stat& target) {
  std::string host;
  return ResolveDosPath(dos, false, &host) == kDosOk && SameFile(host, target);
}

int UsageError(const ToolSyntax& syntax, const std::string& message) {
  return ToolUsageError(syntax.Subcommand, message,
                        std::string("\nusage: ") + syntax.Usage + "   ('--help' for more)\n");
}

}  // namespace

bool NextToolArg(ToolArgReader& r, std::string* word) {
  if (r.Next >= r.Argc) return false;
  *word = r.Argv[r.Next++];
  return true;
}

bool ToolArgValue(ToolArgReader& r, std::string* value) { return NextToolArg(r, value); }

void RestOfToolArgs(ToolArgReader& r, std::vector<std::string>* words) {
  for (std::string w; NextToolArg(r, &w);) words->push_back(w);
}

int ShowToolHelp(const char* help) {
  std::fputs(help, stdout);
  std::fflush(stdout);
  return 0;
}

int ToolUsageError(const char* subcommand, const std::string& message, const std::string& after) {
  std::fprintf(stderr, "quillon-tool %s: %s%s", subcommand, message.c_str(), after.c_str());
  return 2;
}

int ParseDirFileArgs(int argc, char** argv, const ToolSyntax& syntax,
                     std::initializer_list<ToolFlag> flags, std::string& path) {
  std::string typed;
  return ParseDirFileArgs(argc, argv, syntax, flags, path, typed);
}

int ParseDirFileArgs(int argc, char** argv, const ToolSyntax& syntax,
                     std::initializer_list<ToolFlag> flags, std::string& path, std::string& typed) {
  path.clear();
  typed.clear();
  ToolArgReader r{argc, argv};
  for (std::string a; NextToolArg(r, &a);) {
    if (IsHelpArg(a)) return ShowToolHelp(syntax.Help);
    bool matched = false;
    for (const ToolFlag& f : flags) {
      if (a == f.Name) {
        *f.Value = true;
        matched = true;
      }
    }
    if (matched) continue;
    if (IsOptionArg(a)) return UsageError(syntax, "unknown option '" + a + "'");
    if (!path.empty()) return UsageError(syntax, "only one DIRFILE, please");
    path = a;
  }
  if (path.empty()) return UsageError(syntax, "no DIRFILE given");
  typed = path;
  const std::string dos = HostPathAsDosPath(path);
  if (!dos.empty()) path = dos;
  return -1;
}

std::string HostPathAsDosPath(const std::string& hostPath) {
  if (hostPath.empty() || LooksLikeDosPath(hostPath)) return std::string();
  struct stat target;
  if (stat(hostPath.c_str(), &target) != 0 || S_ISDIR(target.st_mode)) return std::string();
  if (Resolves(hostPath, target)) return hostPath;

  // The canonical folder, the name as given: a derived name (NAME.SL2.BAK)
  // then lands beside the file.
  const size_t slash = hostPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
  const std::string name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  char buf[PATH_MAX];
  if (realpath(folder.c_str(), buf) == nullptr) return std::string();
  const std::string canonical = std::string(buf) == "/" ? "/" + name : std::string(buf) + "/" + name;
  const std::string cwd = CurrentHostFolder();

  // Under a mapped drive: the longest root wins, as for the current drive.
  // A file lies below a root, never is one.
  const std::string underDrive = DosFormUnderDrives(cwd, canonical);
  if (!underDrive.empty() && underDrive.back() != '\\' && Resolves(underDrive, target)) return underDrive;

  // Otherwise a drive of its own, from Z down.
  for (char drive = 'Z'; drive >= 'D'; --drive) {
    const std::string variable = std::string("QUILLON_DRIVE_") + drive;
    std::string setting;
    if (Host.GetEnv(variable.c_str(), &setting)) continue;
    if (setenv(variable.c_str(), buf, 1) != 0) return std::string();
    if (Resolves(OnDrive(drive, name), target)) return OnDrive(drive, name);
    unsetenv(variable.c_str());
  }
  return std::string();
}

std::string UnreadableText(const std::string& shown, const std::string& path, int code) {
  std::string text = "cannot be read: " + RefusedFileWords(path, code) + " (DOS error " + std::to_string(code) + ")";
  std::string linuxPath, problem;
  if (DescribeDosPath(path, &linuxPath, &problem)) {
    if (linuxPath != shown) text += "; it is " + linuxPath;
  } else {
    text += "; " + problem;
  }
  return text;
}
