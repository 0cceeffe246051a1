#include "tools/tool_args.h"

#include <cstdio>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/error_report.h"
#include "platform/host.h"

namespace {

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
