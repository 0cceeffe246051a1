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

// Fills `path` and the flags. A DIRFILE that names an existing host file as
// given (absolute, or relative to the current folder) is that file whatever
// the drive mappings: `path` is then a DOS form that resolves to it
// (HostPathAsDosPath). Anything else is a DOS path, taken as it is. Returns -1 to go on; otherwise the exit code
// to end with: 0 after --help, 2 after a usage error on standard error.
int ParseDirFileArgs(int argc, char** argv, const ToolSyntax& syntax,
                     std::initializer_list<ToolFlag> flags, std::string& path);
// The same, and `typed`: DIRFILE as the user gave it, which messages and
// JSON name the file by.
int ParseDirFileArgs(int argc, char** argv, const ToolSyntax& syntax,
                     std::initializer_list<ToolFlag> flags, std::string& path, std::string& typed);

// A DOS path that the host layer resolves to the existing host file
// `hostPath`, whatever QUILLON_DRIVE_X say: the path itself when it already
// resolves there; else X:\... under the mapped drive whose root holds it;
// else a drive letter no mapping uses is mapped (in this process's
// environment) onto the file's folder. Empty when `hostPath` is no existing
// host file, or looks like a DOS path (a drive letter or a backslash).
std::string HostPathAsDosPath(const std::string& hostPath);

// "cannot be read: file not found (DOS error 2)", with the Linux path it
// led to when the DIRFILE was typed as a DOS path.
std::string UnreadableText(const std::string& shown, const std::string& path, int code);
