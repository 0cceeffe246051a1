// The command line of the subcommands that work on one directory file:
// DIRFILE, a few on/off flags, --help.
#pragma once

#include <initializer_list>
#include <string>

struct ToolFlag {
  const char* Name;  // "--json"
  bool* Value;       // set when the flag is given
};

struct ToolSyntax {
  const char* Subcommand;  // "check"
  const char* Usage;       // "quillon-tool check DIRFILE [--json]"
  const char* Help;        // the --help text
};

// Fills `path` and the flags. Returns -1 to go on; otherwise the exit code
// to end with: 0 after --help, 2 after a usage error on standard error.
int ParseDirFileArgs(int argc, char** argv, const ToolSyntax& syntax,
                     std::initializer_list<ToolFlag> flags, std::string& path);
