/*
 * Reads the command line of a directory tool, turns its argument into the DOS path of a directory
 * file, and runs a report over the whole of FILEDIR.SL2 when none is given. A reader hands out the
 * words; the DIRFILE parser takes flags and one argument from it and sends what looks like a name
 * through the home's configuration. The parser answers -1 to go on, or an exit code once help or
 * an error is printed. A report over the directories gathers statuses and JSON in one
 * EveryDirectoryReport, which must be filled before its end is written.
 */
#include "tools/tool_args.h"

#include <cstdio>
#include <cstring>

#include "app/file_failure.h"
#include "app/text_helpers.h"
#include "bbsdata/config_files.h"
#include "bbsdata/directory_verify.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_list.h"
#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/error_report.h"
#include "platform/host.h"
#include "platform/printable_text.h"
#include "tools/tool_json.h"

namespace {

int UsageError(const ToolSyntax& syntax, const std::string& message) {
  return ToolUsageError(syntax.Subcommand, message,
                        std::string("\nusage: ") + syntax.Usage + "   ('--help' for more)\n");
}

}  // namespace

// Takes the next word whatever it says, --help included, so an option's value is not mistaken for
// a request for help. When no word is left, *value stays as it was.
bool ToolArgValue(ToolArgReader& r, std::string* value) {
  if (r.Next >= r.Argc) return false;
  *value = r.Argv[r.Next++];
  return true;
}

bool NextToolArg(ToolArgReader& r, std::string* word) {
  // Exit is tested first: once the help is shown, further calls keep answering false even though
  // words are left.
  if (r.Exit >= 0 || !ToolArgValue(r, word)) return false;
  if (r.Help == nullptr || !IsHelpArg(*word)) return true;
  r.Exit = ShowToolHelp(r.Help);
  return false;
}

void RestOfToolArgs(ToolArgReader& r, std::vector<std::string>* words) {
  // Appends without clearing, and help words come through as plain words.
  for (std::string w; ToolArgValue(r, &w);) words->push_back(w);
}

bool TakeToolFlag(const std::string& word, std::initializer_list<ToolFlag> flags) {
  for (const ToolFlag& f : flags) {
    // The whole word must match, so "--json=1" is not "--json". A flag that is not given is left
    // untouched: the caller sets its starting value.
    if (word == f.Name) {
      *f.Value = true;
      return true;
    }
  }
  return false;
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

namespace {

int ParseDirFileArgsFor(int argc, char** argv, const ToolSyntax& syntax,
                        std::initializer_list<ToolFlag> flags, std::string& path,
                        std::string& typed, bool everyWithout) {
  // An empty path stands for "no argument yet" below, so a leftover value would make the first
  // DIRFILE look like a second one.
  path.clear();
  typed.clear();
  ToolArgReader r{argc, argv, syntax.Help};
  for (std::string a; NextToolArg(r, &a);) {
    // Flags go before the option test, which would otherwise refuse them as unknown.
    if (TakeToolFlag(a, flags)) continue;
    if (IsOptionArg(a)) return UsageError(syntax, "unknown option '" + a + "'");
    if (!path.empty()) return UsageError(syntax, "only one DIRFILE, please");
    path = a;
  }
  // The loop ends both when the words run out and after the help. Testing Exit before the empty
  // path makes "check --help" end with 0 instead of a complaint about the argument.
  if (r.Exit >= 0) return r.Exit;
  if (path.empty() && everyWithout) return -1;
  if (path.empty()) return UsageError(syntax, "no DIRFILE or DIRNAME given");
  // Kept before path is rewritten, so that messages can show the user's own spelling.
  typed = path;
  if (IsDirNameArgument(path)) return DirNameToFile(syntax, path, typed);
  const std::string dos = HostPathAsDosPath(path);
  if (!dos.empty()) path = dos;
  return -1;
}

// The home's configuration and FILEDIR.SL2 for a lookup of their own: the
// tool's own sharing and waiting stay as they are. Empty when loaded, else
// why not.
std::string LoadDirectoryList(Subboards& dirs) {
  SharedFiles shared;
  BbsConfig config;
  InitProgramFiles(shared);
  InitConfigFiles(config);
  std::string problem;
  FileFailure failure;
  if (!OpenConfigFiles(config, shared, ConfigFileKinds{ConfigFileKind::Config})) {
    const FileFailure* found = ConfigFailure(config);
    problem = found != nullptr
                  ? found->Text
                  : "could not open config or nodes file.." +
                        (config.ConfigOpenProblem.empty() ? std::string()
                                                          : ": " + config.ConfigOpenProblem);
  } else if (!LoadSubboardList(dirs, FileDirFile, ConfigSystemDataPath(config.ConfigRecord), shared,
                               &failure)) {
    problem = failure.Text;
  }
  // Reached after a failed open too; problem holds its own copy of the words by now.
  CloseConfigFiles(config);
  return problem;
}

}  // namespace

int ParseDirFileArgs(int argc, char** argv, const ToolSyntax& syntax,
                     std::initializer_list<ToolFlag> flags, std::string& path, std::string& typed) {
  return ParseDirFileArgsFor(argc, argv, syntax, flags, path, typed, false);
}

int ParseDirFileArgsOrEvery(int argc, char** argv, const ToolSyntax& syntax,
                            std::initializer_list<ToolFlag> flags, std::string& path,
                            std::string& typed) {
  return ParseDirFileArgsFor(argc, argv, syntax, flags, path, typed, true);
}

bool EveryDirectoryFile(const ToolSyntax& syntax, std::vector<DirFileArgument>* files) {
  files->clear();
  Subboards dirs;
  std::string problem = LoadDirectoryList(dirs);
  // An empty list counts as a failure, so a run that looked at nothing does not end as clean.
  if (problem.empty() && dirs.SubboardList.empty()) problem = "FILEDIR.SL2 holds no directory";
  if (!problem.empty()) {
    std::fprintf(stderr, "quillon-tool %s: no DIRFILE or DIRNAME given, and %s\n",
                 syntax.Subcommand, PrintableText(problem).c_str());
    return false;
  }
  // The file path is built from the name passed in, so the directory's full name goes in here, not
  // an abbreviation.
  for (const SubboardNode& node : dirs.SubboardList)
    files->push_back({DirectoryFilePathOf(node, node.Name), node.Name});
  return true;
}

bool ReportEveryDirectory(
    const ToolSyntax& syntax, EveryDirectoryReport& report,
    const std::function<int(const std::string& path, std::string* collect)>& one) {
  std::vector<DirFileArgument> dirs;
  if (!EveryDirectoryFile(syntax, &dirs)) return false;
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (!report.Json && i > 0) ConsoleWriteLine();
    std::string out;
    const int status = one(dirs[i].Path, report.Json ? &out : nullptr);
    // In text mode `one` gets a null pointer and prints for itself, so out stays empty. In JSON
    // mode its object must end in one newline, which is cut off here. Two objects are joined as
    // "\n{..},\n{..}", and the end of the report adds the last newline and the bracket.
    if (!out.empty()) {
      out.pop_back();  // its line end: it is a member of the array now
      report.Objects += (report.Objects.empty() ? "\n" : ",\n") + out;
    }
    ConsoleFlush();
    report.Statuses.push_back(status);
    report.Worst = WorseDirectoryStatus(report.Worst, status);
  }
  return true;
}

int EndEveryDirectoryReport(const EveryDirectoryReport& report, const char* verb,
                            const std::string& summary) {
  if (report.Json) {
    const std::string out = "{\"status\": " + std::to_string(report.Worst) +
                            ", \"summary\": " + JsonString(summary) + ", \"directories\": [" +
                            report.Objects + "\n]}\n";
    Host.WriteOut(out.data(), out.size());
  } else {
    ConsoleWriteLine();
    ConsoleWriteLine(std::string(verb) + " " + summary);
    ConsoleFlush();
  }
  return report.Worst;
}

// The numbers are not in order of severity, so they are ranked first: 3 and 4 rank 2 and 3, giving
// 4, while 5 and 2 rank 4 and 5, giving 2. An unlisted status ranks 1, above clean and below the
// listed troubles. On a tie a is kept.
int WorseDirectoryStatus(int a, int b) {
  const auto rank = [](int s) {
    switch (s) {
      case 1:
        return 6;
      case 2:
        return 5;
      case 5:
        return 4;
      case 4:
        return 3;
      case 3:
        return 2;
      case 0:
        return 0;
      default:
        return 1;
    }
  };
  return rank(b) > rank(a) ? b : a;
}

bool IsDirNameArgument(const std::string& arg) {
  if (arg.find_first_of("/\\:") != std::string::npos) return false;
  // The length test keeps size() - 4 from wrapping round on a shorter word, which would make
  // substr throw.
  if (arg.size() >= 4 && UpperAscii(arg.substr(arg.size() - 4)) == ".SL2") return false;
  return Host.StatPath(arg, nullptr, nullptr) != kDosOk;
}

int DirNameToFile(const ToolSyntax& syntax, std::string& path, std::string& typed) {
  const std::string name = UpperAscii(path.size() > 255 ? path.substr(0, 255) : path);
  Subboards dirs;
  std::string problem = LoadDirectoryList(dirs);
  if (problem.empty()) {
    const SubboardNode* node = FindSubboard(dirs, name);
    if (node == nullptr) {
      problem = NoSuchSubboardWords(dirs, name);
    } else {
      path = DirectoryFilePathOf(*node, name);
      typed = path;
      // The file is named after the name typed: an abbreviation finds its
      // directory but not that directory's file, and the words say which
      // directory it matched, as the import's do.
      const int rc = node->Name == name ? kDosOk : Host.FindFirst(path, nullptr);
      if (SearchFoundNothing(rc)) {
        problem = PathInWords(path) +
                  " cannot be read: " + RefusedFileWords(path, kDosFileNotFound) +
                  AbbreviationWords(*node, name);
      }
    }
  }
  if (problem.empty()) return -1;
  // path may already be the DOS path of the abbreviation's file, so the message uses name, in
  // upper case: "sl2" is reported as SL2.
  std::fprintf(stderr, "quillon-tool %s: %s is no file, and as a directory name: %s\n",
               syntax.Subcommand, name.c_str(), problem.c_str());
  return 2;
}

std::string UnreadableText(const std::string& shown, const std::string& path, int code) {
  if (code == kDirectoryTooLarge) return kDirectoryTooLargeText;
  std::string text = "cannot be read: " + RefusedFileWords(path, code) + " (DOS error " +
                     std::to_string(code) + ")";
  std::string linuxPath, problem;
  if (DescribeDosPath(path, &linuxPath, &problem)) {
    // The Linux path is added just when it differs from what the message already shows.
    if (linuxPath != shown) text += "; it is " + linuxPath;
  } else {
    text += "; " + problem;
  }
  return text;
}
