#include "tools/tool_args.h"

#include <cstdio>
#include <cstring>

namespace {

int UsageError(const ToolSyntax& syntax, const std::string& message) {
  std::fprintf(stderr, "quillon-tool %s: %s\n", syntax.Subcommand, message.c_str());
  std::fprintf(stderr, "usage: %s   ('--help' for more)\n", syntax.Usage);
  return 2;
}

}  // namespace

int ParseDirFileArgs(int argc, char** argv, const ToolSyntax& syntax,
                     std::initializer_list<ToolFlag> flags, std::string& path) {
  path.clear();
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      std::fputs(syntax.Help, stdout);
      std::fflush(stdout);
      return 0;
    }
    bool matched = false;
    for (const ToolFlag& f : flags) {
      if (!std::strcmp(a, f.Name)) {
        *f.Value = true;
        matched = true;
      }
    }
    if (matched) continue;
    if (a[0] == '-' && a[1] != '\0') return UsageError(syntax, std::string("unknown option '") + a + "'");
    if (!path.empty()) return UsageError(syntax, "only one DIRFILE, please");
    path = a;
  }
  if (path.empty()) return UsageError(syntax, "no DIRFILE given");
  return -1;
}
