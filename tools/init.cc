// quillon-tool init: lays out a working BBS home for trials and tests.
//
// The home, seen from inside (folder fields relative to the home, or X:\...
// with --drive X, the drive's root being the home):
//   CONFIG.SL2             6858 bytes, version 200; NodeCount, NodeNumber 1,
//                          SystemDataPath, TextPath and WaitMethod set, every
//                          other byte zero
//   DATA\NODES.SL2         NodeCount + 1 zero records of 128 bytes
//   DATA\FILEDIR.SL2       record file, RecordSize 160 (bytes 0..159 of the
//                          FILEDIR layout, nothing more), FirstRecordOffset 24
//                          (the 12-byte FileHeader, then the IndexHeader),
//                          one record per file directory linked into the
//                          name tree; DataPath = SystemDataPath
//   DATA\NAME.SL2          one empty directory file per directory: RecordSize
//                          256, FirstRecordOffset 268, FreeHead 0, the header
//                          with Title = NAME and FilePath set
//   FILES\NAME\ (or FOLDER) the directory's files; TEXT\ for NewFiles.Txt
//
// A home at a DOS path (--home C:\BBS) stores every folder field as a full
// DOS path under it; --dir NAME=D:\FILES\NAME puts a directory's files on
// another drive; --drive X=FOLDER maps a drive for the layout and for the
// printed environment. Every folder is created through the drive mappings,
// an existing one matched in any letter case as the run matches it.
//
// Everything is written through the bbsdata modules, from the home as the
// current folder; locking stays off (nobody else uses a new home).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/file_failure.h"
#include "bbsdata/config_files.h"
#include "bbsdata/directory_verify.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_list.h"
#include "bbsdata/tree_index.h"
#include "platform/ascii_case.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/printable_text.h"
#include "tools/file_tools.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"

namespace {

// Folders are made 0775 (files 0664): never writable by others, whatever
// the umask; missing parents too, as mkdir -p makes them.
constexpr mode_t kFolderMode = 0775;

void MakeFolders(const std::string& path, std::error_code& ec) {
  ec.clear();
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string prefix = path.substr(0, at);
    if (mkdir(prefix.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      ec = std::error_code(errno, std::generic_category());
      return;
    }
  }
}

constexpr int kListRecordSize = 160;
constexpr int kListFirstRecordOffset = 24;

const char* const kUsage =
    "usage: quillon-tool init HOME [--nodes N] [--wait-method M]\n"
    "                         [--dir NAME[=FOLDER][:TITLE] ...] [--drive X] [--force [--wipe]]\n"
    "       quillon-tool init --home X:\\HOME [--drive X=FOLDER ...]\n"
    "                         [--dir NAME[=FOLDER][:TITLE] ...] [--nodes N] [--wait-method M]\n"
    "                         [--force [--wipe]]\n"
    "\n"
    "Lays out a working BBS home in the folder HOME (created if missing):\n"
    "CONFIG.SL2, DATA\\NODES.SL2, DATA\\FILEDIR.SL2, an empty directory file\n"
    "DATA\\NAME.SL2 for every file directory, its folder, and TEXT\\ for\n"
    "NewFiles.Txt. Run quillon from HOME afterwards, as a BBS batch file would.\n"
    "\n"
    "  --nodes N          NodeCount, 1 to 32766 (default 1; above 1 turns locking on)\n"
    "  --wait-method M    WaitMethod byte, 0 to 255 (default 0; 3 or more: no waiting)\n"
    "  --dir NAME=FOLDER  a file directory NAME (1 to 8 DOS file-name characters,\n"
    "                     stored in upper case)\n"
    "                     whose files lie in FOLDER, relative to HOME, or a DOS path\n"
    "                     on any mapped drive (D:\\FILES\\NAME)\n"
    "                     (default FILES\\NAME\\); may be given several times\n"
    "  --dir NAME=FOLDER:TITLE  the same with the title callers see (at most 40\n"
    "                     characters; default NAME); NAME=:TITLE keeps the\n"
    "                     default folder\n"
    "  --drive X          write the folders as X:\\... (HOME being the root of drive\n"
    "                     X), for a home reached through QUILLON_DRIVE_X=HOME; then\n"
    "                     quillon runs from anywhere with DIZER=X:\\\n"
    "  --home X:\\HOME     the home as the BBS names it, instead of HOME: every folder\n"
    "                     field is a full DOS path under it, and the folders are\n"
    "                     created where the drive mappings put them\n"
    "  --drive X=FOLDER   drive X is the Linux FOLDER (as QUILLON_DRIVE_X=FOLDER);\n"
    "                     may be given for several drives\n"
    "  --force            overwrite the BBS files of an existing home; a directory\n"
    "                     file that holds entries is refused (nothing is written)\n"
    "  --wipe             with --force: overwrite those too, emptying them\n"
    "\n"
    "Folders are matched in any letter case, as quillon matches them: an existing\n"
    "folder is used whatever the case given. The environment lines printed at the\n"
    "end are quoted for a shell.\n"
    "\n"
    "Field room: a directory's FilePath (with the drive) holds 38 characters.\n";

struct DirSpec {
  std::string Name;
  std::string Folder;  // DOS form ending in '\': relative to the home, or X:\...
  std::string Title;   // CP437, at most 40; empty: the name
};

// What an existing directory file holds that an empty one would lose, in
// words ("holds 12 entries"); empty when it reads as an empty directory.
std::string HeldEntries(const std::string& dosPath) {
  std::vector<uint8_t> bytes;
  bool locked = false;
  const int rc = LoadProgramDirectoryFile(dosPath, bytes, locked);
  if (rc != 0) return "cannot be read (DOS error " + std::to_string(rc) + ")";
  ScanReport report;
  ScanDirectory(bytes.data(), bytes.size(), report);
  if (!report.Readable) return "is no directory file init can judge (" + report.Error + ")";
  const int64_t entries = std::max<int64_t>(static_cast<int64_t>(report.NameOrder.size()),
                                            std::max<int64_t>(report.Count, 0));
  if (entries == 0) return std::string();
  return "holds " + std::to_string(entries) + (entries == 1 ? " entry" : " entries");
}

struct InitOptions {
  std::string Home;                                    // Linux folder (HOME)
  std::string HomeDos;                                 // --home: X:\... without a trailing '\'
  std::vector<std::pair<char, std::string>> Mappings;  // --drive X=FOLDER
  int Nodes = 1;
  int WaitMethodValue = 0;
  char Drive = 0;
  bool Force = false;
  bool Wipe = false;  // --wipe: directory files holding entries too
  std::vector<DirSpec> Dirs;
};

std::string DirTitleOf(const DirSpec& d) { return d.Title.empty() ? d.Name : d.Title; }

int UsageError(const std::string& message) {
  return ToolUsageError("init", message, " (see 'quillon-tool init --help')\n");
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "quillon-tool init: %s\n", message.c_str());
  return 1;
}

bool ParseNumber(const std::string& text, int low, int high, int& out) {
  if (text.empty() || text.size() > 6) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return false;
  out = value;
  return true;
}

// FOLDER:TITLE after --dir NAME=: the title follows the first colon that is
// not a drive's ("D:\FILES\X:Title"; a letter and a colon are always a
// drive, so a one-letter folder with a title is written "D\:Title");
// `spec` keeps the folder (empty for the default one).
bool SplitDirTitle(std::string& spec, std::string& title, std::string& why) {
  const char first = UpperAscii(spec.empty() ? '\0' : spec[0]);
  const bool drive = spec.size() >= 2 && spec[1] == ':' && first >= 'A' && first <= 'Z';
  const size_t colon = spec.find(':', drive ? 2 : 0);
  if (colon == std::string::npos) return true;
  title = HostTextAsCp437(spec.substr(colon + 1));
  spec.resize(colon);
  for (const char c : title) {
    if (IsControlByte(c)) {
      why = "the title holds a control byte";
      return false;
    }
  }
  if (title.size() > static_cast<size_t>(kSubTitleMax)) {
    why = "the title is " + std::to_string(title.size()) + " characters long; it holds at most " +
          std::to_string(kSubTitleMax);
    return false;
  }
  return true;
}

bool IsNameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("_-$#&@!%'(){}~^`", c) != nullptr && c != '\0';
}

bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 8) return false;
  for (char c : name) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

// FOLDER relative to the home, '/' or '\' between its parts; gives the DOS
// form ending in '\'.
bool NormaliseFolder(const std::string& text, std::string& out, std::string& why) {
  if (text.empty()) {
    why = "empty FOLDER";
    return false;
  }
  out.clear();
  std::string body = text;
  if (text.size() >= 2 && text[1] == ':') {
    const char drive = UpperAscii(text[0]);
    if (drive < 'A' || drive > 'Z' || text.size() < 3 || (text[2] != '\\' && text[2] != '/')) {
      why = "FOLDER '" + text + "' must be relative to HOME or a full DOS path (X:\\...)";
      return false;
    }
    out = std::string(1, drive) + ":\\";
    body = text.substr(3);
  } else if (text[0] == '\\' || text[0] == '/') {
    why = "FOLDER '" + text + "' must be relative to HOME or a full DOS path (X:\\...)";
    return false;
  }
  const size_t start = out.size();
  std::string part;
  auto flush = [&]() {
    if (part.empty()) return true;
    if (part == "." || part == "..") return false;
    out += part;
    out += '\\';
    part.clear();
    return true;
  };
  bool bad = false;
  for (char c : body) {
    if (c == '\\' || c == '/') {
      if (!flush()) {
        bad = true;
        break;
      }
      continue;
    }
    if (!IsNameChar(c) && c != '.') {
      why = "FOLDER '" + text + "' holds a character DOS does not allow in names";
      return false;
    }
    part += c;
  }
  if (bad || !flush() || out.size() == start || out.find("..") != std::string::npos) {
    why = "FOLDER '" + text + "' must name a folder inside HOME or on a drive";
    return false;
  }
  return true;
}

// Returns 0 when the options are complete, else the exit code to end with
// (help: 0 after printing, flagged through `helped`).
int ParseOptions(int argc, char** argv, InitOptions& o, bool& helped) {
  helped = false;
  ToolArgReader r{argc, argv};
  for (std::string arg; NextToolArg(r, &arg);) {
    auto value = [&r](std::string& v) { return ToolArgValue(r, &v); };
    std::string v;
    if (IsHelpArg(arg)) {
      helped = true;
      return ShowToolHelp(kUsage);
    } else if (arg == "--nodes") {
      if (!value(v) || !ParseNumber(v, 1, 32766, o.Nodes)) {
        return UsageError("--nodes wants a number from 1 to 32766");
      }
    } else if (arg == "--wait-method") {
      if (!value(v) || !ParseNumber(v, 0, 255, o.WaitMethodValue)) {
        return UsageError("--wait-method wants a number from 0 to 255");
      }
    } else if (arg == "--drive" && PeekToolArg(r) != nullptr &&
               std::strchr(PeekToolArg(r), '=') != nullptr) {
      value(v);
      const size_t eq = v.find('=');
      std::string letter = v.substr(0, eq);
      if (letter.size() == 2 && letter[1] == ':') letter.resize(1);
      const char c = UpperAscii(letter.size() == 1 ? letter[0] : '\0');
      if (c < 'A' || c > 'Z')
        return UsageError("--drive wants X=FOLDER with a drive letter A to Z, not '" + v + "'");
      const std::string folder = v.substr(eq + 1);
      if (folder.empty()) return UsageError("--drive " + v + ": FOLDER missing");
      for (const auto& m : o.Mappings) {
        if (m.first == c) return UsageError(std::string("drive ") + c + ": mapped twice");
      }
      o.Mappings.push_back({c, folder});
    } else if (arg == "--home") {
      if (!value(v)) return UsageError("--home wants the home as a DOS path, X:\\FOLDER");
      const char c =
          UpperAscii(v.size() >= 3 && v[1] == ':' && (v[2] == '\\' || v[2] == '/') ? v[0] : '\0');
      if (c < 'A' || c > 'Z')
        return UsageError("--home wants a DOS path X:\\FOLDER, not '" + v + "'");
      std::string folder, why;
      if (v.size() == 3) {
        folder = std::string(1, c) + ":\\";
      } else if (!NormaliseFolder(v, folder, why)) {
        return UsageError("--home " + v + ": " + why);
      }
      folder[0] = c;
      o.HomeDos = folder;  // ends in '\\'
    } else if (arg == "--drive") {
      if (!value(v)) return UsageError("--drive wants a drive letter");
      if (v.size() == 2 && v[1] == ':') v.resize(1);
      const char c = UpperAscii(v.size() == 1 ? v[0] : '\0');
      if (c < 'A' || c > 'Z')
        return UsageError("--drive wants a drive letter A to Z, not '" + v + "'");
      o.Drive = c;
    } else if (arg == "--dir") {
      if (!value(v)) return UsageError("--dir wants NAME, NAME=FOLDER or NAME=FOLDER:TITLE");
      DirSpec d;
      size_t eq = v.find('=');
      // quillon upper-cases the name it is given, so a directory is only
      // reachable under an upper-case name.
      d.Name = UpperAscii(v.substr(0, eq));
      if (!ValidName(d.Name)) {
        return UsageError("directory name '" + d.Name +
                          "' must be 1 to 8 DOS file-name characters");
      }
      std::string folder = eq == std::string::npos ? std::string() : v.substr(eq + 1);
      std::string why;
      if (!SplitDirTitle(folder, d.Title, why)) return UsageError("--dir " + v + ": " + why);
      if (folder.empty()) folder = "FILES\\" + d.Name;
      if (!NormaliseFolder(folder, d.Folder, why)) return UsageError(why);
      for (const DirSpec& other : o.Dirs) {
        if (other.Name == d.Name) return UsageError("directory '" + d.Name + "' given twice");
      }
      o.Dirs.push_back(d);
    } else if (arg == "--force") {
      o.Force = true;
    } else if (arg == "--wipe") {
      o.Wipe = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return UsageError("unknown option '" + arg + "'");
    } else if (o.Home.empty()) {
      o.Home = arg;
    } else {
      return UsageError("more than one HOME given ('" + o.Home + "', '" + arg + "')");
    }
  }
  if (o.Wipe && !o.Force) return UsageError("--wipe goes with --force");
  if (!o.HomeDos.empty() && !o.Home.empty()) {
    return UsageError("HOME and --home both given ('" + o.Home + "', '" + o.HomeDos + "')");
  }
  if (!o.HomeDos.empty() && o.Drive)
    return UsageError("--drive X (HOME as a drive's root) goes with HOME, not --home");
  if (o.Home.empty() && o.HomeDos.empty()) return UsageError("HOME missing");
  return 0;
}

bool HasDrive(const std::string& dos) { return dos.size() >= 2 && dos[1] == ':'; }

// Creates the folders of the DOS folder `dos` that are missing, an existing
// one matched in any letter case as the run matches it, so that FILES\A
// and Files\B end up in one folder. *linux receives the Linux folder.
bool EnsureDosFolder(const std::string& dos, std::string* linux, std::string* why) {
  std::string sofar;
  size_t i = 0;
  if (HasDrive(dos)) {
    sofar = dos.substr(0, 3);  // "X:\"
    i = 3;
    std::string root, problem;
    if (!DescribeDosPath(sofar, &root, &problem)) {
      *why = problem;
      return false;
    }
    std::error_code ec;
    MakeFolders(root, ec);
    if (ec) {
      *why = "cannot create " + root + ": " + ec.message();
      return false;
    }
    *linux = root;
  }
  std::string part;
  for (; i <= dos.size(); ++i) {
    const bool end = i == dos.size();
    if (!end && dos[i] != '\\' && dos[i] != '/') {
      part.push_back(dos[i]);
      continue;
    }
    if (part.empty()) continue;
    sofar += part;
    part.clear();
    std::string host;
    if (ResolveDosPath(sofar, true, &host) != kDosOk) {
      *why = "cannot find the way to " + sofar;
      return false;
    }
    if (mkdir(host.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      *why = "cannot create " + host + ": " + std::strerror(errno);
      return false;
    }
    struct stat st;
    if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      *why = host + " is not a folder";
      return false;
    }
    *linux = host;
    sofar += '\\';
  }
  return true;
}

// A word for a shell: quoted unless it is made of characters no shell
// treats specially.
std::string ShellWord(const std::string& text) {
  bool plain = !text.empty();
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
          std::strchr("_-./,:+@%=", c) != nullptr)) {
      plain = false;
    }
  }
  if (plain) return text;
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

std::string AbsoluteFolder(const std::string& folder) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(folder, ec);
  if (ec) return folder;
  std::string text = abs.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Files are created exclusively: the one --force replaces is erased first
// (a link in its place is refused by the erase, never written through).
int MakeRoomFor(const std::string& path) {
  const int code = Host.FindFirst(path, nullptr);
  if (code != kDosOk) return kDosOk;
  return Host.Erase(path);
}

// Creates (or replaces) `path` and writes `bytes` at 0 through the shared
// file layer. Answers a DOS code of the open.
int WriteNewFile(const std::string& path, const void* bytes, uint32_t count) {
  if (int code = MakeRoomFor(path); code != kDosOk) return code;
  BinaryFile file;
  file.Path = path;
  int code = Host.Open(path, HostOpenMode::CreateNew, &file.Handle);
  if (code != kDosOk) return code;
  if (count > 0) WriteBytesAt(file, bytes, 0, count);
  Host.Commit(file.Handle);
  Host.Close(file.Handle);
  return kDosOk;
}

struct CwdGuard {
  std::string Saved;
  bool Changed = false;
  ~CwdGuard() {
    if (Changed && chdir(Saved.c_str()) != 0) std::perror("quillon-tool init: chdir back");
  }
};

int LayOut(const InitOptions& o) {
  // The drive mappings of --drive X=FOLDER hold for this layout as for a run.
  for (const auto& [letter, folder] : o.Mappings) {
    const std::string variable = std::string("QUILLON_DRIVE_") + letter;
    setenv(variable.c_str(), AbsoluteFolder(folder).c_str(), 1);
  }
  std::string homeAbsolute = o.Home.empty() ? std::string() : AbsoluteFolder(o.Home);
  // --drive X: HOME is the root of X, for the layout too.
  if (o.Drive && !o.Home.empty()) {
    const std::string variable = std::string("QUILLON_DRIVE_") + o.Drive;
    std::string setting;
    if (!Host.GetEnv(variable.c_str(), &setting) || setting.empty() ||
        std::none_of(o.Mappings.begin(), o.Mappings.end(),
                     [&](const auto& m) { return m.first == o.Drive; })) {
      setenv(variable.c_str(), homeAbsolute.c_str(), 1);
    }
  }

  const std::string prefix = !o.HomeDos.empty() ? o.HomeDos
                             : o.Drive          ? std::string(1, o.Drive) + ":\\"
                                                : std::string();
  const std::string homeName = o.HomeDos.empty()      ? o.Home
                               : o.HomeDos.size() > 3 ? o.HomeDos.substr(0, o.HomeDos.size() - 1)
                                                      : o.HomeDos;
  const std::string dataPath = prefix + "DATA\\";
  const std::string textPath = prefix + "TEXT\\";

  std::vector<std::string> filePaths;
  for (const DirSpec& d : o.Dirs) {
    std::string fp = HasDrive(d.Folder) ? d.Folder : prefix + d.Folder;
    if (fp.size() > static_cast<size_t>(kDirFilePathMax)) {
      return Failure("the folder of directory " + d.Name + ", " + fp + ", is " +
                     std::to_string(fp.size()) + " characters long; FilePath holds at most " +
                     std::to_string(kDirFilePathMax));
    }
    filePaths.push_back(fp);
  }
  // DataPath of FILEDIR.SL2 runs into Title after 40 characters.
  if (dataPath.size() > 40 || dataPath.size() > static_cast<size_t>(kConfigSystemDataPathMax)) {
    return Failure("data folder " + dataPath + " does not fit its field");
  }
  if (textPath.size() > static_cast<size_t>(kConfigTextPathMax)) {
    return Failure("text folder " + textPath + " does not fit its field");
  }

  std::error_code ec;
  std::string homeFolder = homeAbsolute;
  if (!o.HomeDos.empty()) {
    std::string why;
    if (!EnsureDosFolder(o.HomeDos, &homeFolder, &why)) {
      return Failure("cannot lay out the home " + o.HomeDos + ": " + why +
                     (why.rfind("drive ", 0) == 0 ? " (or give --drive X=FOLDER)" : ""));
    }
  } else {
    MakeFolders(o.Home, ec);
    if (ec) return Failure("cannot create " + o.Home + ": " + ec.message());
  }
  CwdGuard cwd;
  {
    char buf[4096];
    if (getcwd(buf, sizeof buf) == nullptr) return Failure("cannot read the current folder");
    cwd.Saved = buf;
  }
  if (chdir(homeFolder.c_str()) != 0)
    return Failure("cannot enter " + homeFolder + ": " + std::strerror(errno));
  cwd.Changed = true;

  std::vector<std::string> files = {"CONFIG.SL2", "DATA\\NODES.SL2", "DATA\\FILEDIR.SL2"};
  for (const DirSpec& d : o.Dirs) files.push_back("DATA\\" + d.Name + ".SL2");
  // Overwriting (or creating through a dangling link) would write to the
  // link's target, anywhere: a link in a file's own place is refused, one
  // on the way to it (DATA on another disk) is fine.
  for (const std::string& f : files) {
    HostFoundEntry found;
    if (Host.FindFirst(f, &found) != kDosOk) continue;
    if (found.IsLink || found.IsFolder || found.IsSpecial) {
      std::string host;
      ResolveDosPath(f, false, &host);
      return Failure(AbsoluteFolder(host) +
                     (found.IsLink ? " is a symbolic link" : " is not a regular file") +
                     "; init writes no BBS file through it: remove it first");
    }
  }
  // The folders init keeps in the home (DATA, TEXT, a relative file
  // folder) may be links the sysop made (DATA on another disk), but not
  // links of another user's: one planted by the BBS's user (DATA pointed at
  // a folder of root's) would make init erase and create files there. As
  // protected_symlinks judges: followed when it is this user's or root's.
  std::vector<std::string> homeFolders = {"DATA", "TEXT"};
  for (const DirSpec& d : o.Dirs) {
    if (!HasDrive(d.Folder)) homeFolders.push_back(d.Folder);
  }
  for (const std::string& f : homeFolders) {
    std::string sofar;
    for (size_t i = 0; i <= f.size(); ++i) {
      if (i < f.size() && f[i] != '\\' && f[i] != '/') continue;
      sofar = f.substr(0, i);
      std::string host;
      struct stat st;
      if (sofar.empty() || ResolveDosPath(sofar, false, &host) != kDosOk) continue;
      if (lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != geteuid() &&
          st.st_uid != 0) {
        return Failure(AbsoluteFolder(host) + " is a symbolic link of uid " +
                       std::to_string(st.st_uid) +
                       "; init follows no link in the home another user made: remove it first");
      }
    }
  }
  if (!o.Force) {
    for (const std::string& f : files) {
      if (Host.FindFirst(f, nullptr) == kDosOk) {
        return Failure(homeName + " already holds " + f +
                       "; give --force to overwrite the BBS files");
      }
    }
  }
  // A forced layout writes empty directory files: one that holds entries
  // (or cannot be read as a directory at all) is a BBS's file base, kept
  // unless asked otherwise.
  if (!o.Wipe) {
    for (const DirSpec& d : o.Dirs) {
      const std::string f = "DATA\\" + d.Name + ".SL2";
      if (Host.FindFirst(f, nullptr) != kDosOk) continue;
      const std::string held = HeldEntries(f);
      if (!held.empty()) {
        return Failure(homeName + "'s " + f + " " + held +
                       "; nothing was written: give --wipe as well to empty it");
      }
    }
  }

  // Relative folders from the home (the current folder now), the others
  // through their drives.
  std::vector<std::string> folders = {"DATA", "TEXT"};
  for (const DirSpec& d : o.Dirs) folders.push_back(d.Folder);
  for (const std::string& f : folders) {
    std::string linux, why;
    if (!EnsureDosFolder(f, &linux, &why)) {
      return Failure("cannot create the folder " + f + ": " + why +
                     (why.rfind("drive ", 0) == 0 ? " (or give --drive X=FOLDER)" : ""));
    }
  }

  SharedFiles shared;
  BbsConfig bbs;
  InitProgramFiles(shared);
  InitConfigFiles(bbs);

  // CONFIG.SL2
  ConfigRecordData config;
  SetConfigNodeCount(config, static_cast<int16_t>(o.Nodes));
  SetConfigNodeNumber(config, 1);
  SetConfigVersion(config, kConfigVersionMin);
  SetConfigSystemDataPath(config, dataPath);
  SetConfigTextPath(config, textPath);
  SetConfigWaitMethod(config, static_cast<uint8_t>(o.WaitMethodValue));
  if (int code = WriteNewFile("CONFIG.SL2", config.Bytes, kConfigRecordSize); code != kDosOk) {
    return Failure("cannot create CONFIG.SL2 (DOS error " + std::to_string(code) + ")");
  }

  // NODES.SL2: records 0 to NodeCount.
  bbs.NodesFile.Path = "DATA\\NODES.SL2";
  if (int code = MakeRoomFor(bbs.NodesFile.Path); code != kDosOk) {
    return Failure("cannot create DATA\\NODES.SL2 (DOS error " + std::to_string(code) + ")");
  }
  if (int code = Host.Open(bbs.NodesFile.Path, HostOpenMode::CreateNew, &bbs.NodesFile.Handle);
      code != kDosOk) {
    return Failure("cannot create DATA\\NODES.SL2 (DOS error " + std::to_string(code) + ")");
  }
  bbs.NodesFileOpen = true;
  const uint8_t zeros[kNodeRecordSize] = {};
  for (int n = 0; n <= o.Nodes; ++n) WriteNodeRecord(bbs, zeros, static_cast<int16_t>(n));
  CloseConfigFiles(bbs);

  // FILEDIR.SL2: header, then the records through the name tree.
  {
    uint8_t head[kListFirstRecordOffset] = {};
    FileHeader fh;
    fh.RecordSize = kListRecordSize;
    fh.FirstRecordOffset = kListFirstRecordOffset;
    EncodeFileHeader(fh, head);
    if (int code = WriteNewFile("DATA\\FILEDIR.SL2", head, sizeof head); code != kDosOk) {
      return Failure("cannot create DATA\\FILEDIR.SL2 (DOS error " + std::to_string(code) + ")");
    }
    RecordFile list;
    list.File.Path = "DATA\\FILEDIR.SL2";
    if (!OpenRecordFile(list, shared)) return Failure("cannot open DATA\\FILEDIR.SL2 again");
    for (size_t i = 0; i < o.Dirs.size(); ++i) {
      uint8_t rec[kSubboardRecordMax] = {};
      PutPString(rec, kSubNameAt, kSubNameMax, o.Dirs[i].Name);
      PutPString(rec, kSubDataPathAt, kSubDataPathMax, dataPath);
      PutPString(rec, kSubTitleAt, kSubTitleMax, DirTitleOf(o.Dirs[i]));
      PutPString(rec, kSubFilePathAt, kSubFilePathMax, filePaths[i]);
      int32_t placed = 0;
      if (TreeInsert(list, rec, CompareSubboardNames, 0, placed) != Outcome::Added) {
        CloseRecordFile(list);
        return Failure("could not link directory " + o.Dirs[i].Name + " into FILEDIR.SL2");
      }
    }
    CommitRecordFile(list);
    CloseRecordFile(list);
  }

  // One empty directory file each.
  for (size_t i = 0; i < o.Dirs.size(); ++i) {
    DirectoryHeader header;
    SetDirTitle(header, DirTitleOf(o.Dirs[i]));
    SetDirFilePath(header, filePaths[i]);
    const std::string path = "DATA\\" + o.Dirs[i].Name + ".SL2";
    int code = MakeRoomFor(path);
    if (code == kDosOk) code = CreateDirectoryFile(path, header);
    if (code != kDosOk) {
      return Failure("cannot create " + path + " (DOS error " + std::to_string(code) + ")");
    }
  }

  std::printf("laid out a BBS home in %s%s: %d node%s, %zu file director%s\n", homeName.c_str(),
              o.HomeDos.empty() ? "" : (" (" + homeFolder + ")").c_str(), o.Nodes,
              o.Nodes == 1 ? "" : "s", o.Dirs.size(), o.Dirs.size() == 1 ? "y" : "ies");
  for (size_t i = 0; i < o.Dirs.size(); ++i) {
    std::printf("  %-8s %s\n", o.Dirs[i].Name.c_str(), filePaths[i].c_str());
  }
  // The environment a run needs: every drive the layout names.
  std::vector<char> drives;
  auto use = [&](const std::string& dos) {
    if (HasDrive(dos) && std::find(drives.begin(), drives.end(), dos[0]) == drives.end())
      drives.push_back(dos[0]);
  };
  use(prefix);
  for (const std::string& fp : filePaths) use(fp);
  std::sort(drives.begin(), drives.end());
  std::string exports;
  for (char letter : drives) {
    const std::string variable = std::string("QUILLON_DRIVE_") + letter;
    std::string setting;
    if (!Host.GetEnv(variable.c_str(), &setting) || setting.empty()) continue;  // C: the host root
    exports += " " + variable + "=" + ShellWord(setting);
  }
  if (!prefix.empty()) {
    std::string dizer = prefix;
    if (dizer.size() > 3) dizer.pop_back();  // C:\BBS, as a sysop writes it
    std::printf("run quillon from anywhere with:\n");
    if (!exports.empty()) std::printf("  export%s\n", exports.c_str());
    std::printf("  export DIZER=%s\n", ShellWord(dizer).c_str());
  } else {
    std::printf("run quillon from %s\n", o.Home.c_str());
    if (!exports.empty()) std::printf("with:\n  export%s\n", exports.c_str());
  }
  return 0;
}

}  // namespace

int ToolInit(int argc, char** argv) {
  InitOptions o;
  bool helped = false;
  int code = ParseOptions(argc, argv, o, helped);
  if (helped || code != 0) return code;
  return LayOut(o);
}
