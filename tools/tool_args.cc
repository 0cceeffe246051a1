#include "tools/tool_args.h"

#include <cstdio>
#include <cstring>

namespace {

int UsageError(const ToolArgsSpec& spec, const std::string& message) {
  std::fprintf(stderr, "quillon-tool %s: %s\n", spec.Subcommand, message.c_str());
  std::fprintf(stderr, "usage: %s   ('--help' for more)\n", spec.Usage);
  return 2;
}

}  // namespace

int ParseDirFileArgs(int argc, char** argv, const ToolArgsSpec& spec,
                     std::initializer_list<ToolFlag> flags, std::string& path) {
  path.clear();
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      std::fputs(spec.Help, stdout);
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
    if (a[0] == '-' && a[1] != '\0') return UsageError(spec, std::string("unknown option '") + a + "'");
    if (!path.empty()) return UsageError(spec, "only one DIRFILE, please");
    path = a;
  }
  if (path.empty()) return UsageError(spec, "no DIRFILE given");
  return -1;
}
