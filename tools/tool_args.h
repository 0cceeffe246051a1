// The tools' command lines: one reader that every subcommand walks its
// words with (help, option values, the usage error), and on it the parser
// of the subcommands that work on one directory file: DIRFILE, a few on/off
// flags, --help.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

// The words after the subcommand's name, read one at a time.
struct ToolArgReader {
  int Argc = 0;
  char** Argv = nullptr;
  // With a help text, a help word read by NextToolArg ends the reading: the
  // text is shown and Exit holds the code the subcommand returns.
  const char* Help = nullptr;
  int Next = 1;  // argv[0] names the subcommand
  int Exit = -1;
};

// The next word; false when none is left or the reading ended (Exit).
bool NextToolArg(ToolArgReader& r, std::string* word);
// The next word without reading it; null when none is left.
inline const char* PeekToolArg(const ToolArgReader& r) {
  return r.Next < r.Argc ? r.Argv[r.Next] : nullptr;
}
// The value of the option just read (the following word); false when none
// is left.
bool ToolArgValue(ToolArgReader& r, std::string* value);
// Every word not yet read.
void RestOfToolArgs(ToolArgReader& r, std::vector<std::string>* words);

inline bool IsHelpArg(const std::string& word) { return word == "--help" || word == "-h"; }
// "-x", "--name": an option word ("-" alone is none: it names a file).
inline bool IsOptionArg(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// Prints a subcommand's --help text on standard output; answers exit code 0.
int ShowToolHelp(const char* help);
// "quillon-tool SUBCOMMAND: MESSAGE" and `after` (the rest of the line and
// any usage line) on standard error; answers exit code 2.
int ToolUsageError(const char* subcommand, const std::string& message, const std::string& after);

#include "platform/dos_path.h"

// The paragraph of every DIRFILE tool's help that says how its argument is
// read; a macro so the help texts stay single string literals.
#define QUILLON_DIR_ARGUMENT_HELP                                                  \
  "DIRFILE is a host path or a DOS path (C:\\BBS\\DATA\\SL200.SL2). An argument\n" \
  "without \"/\", \"\\\" or \":\", not ending in .SL2 and naming no file is a\n"   \
  "DIRNAME instead: a directory's name (SL200), looked up in FILEDIR.SL2 from\n"   \
  "the BBS home (the current folder, else DIZER), as quillon looks it up.\n"

// The same for a tool that, without one, covers every directory.
#define QUILLON_EVERY_DIR_ARGUMENT_HELP                                      \
  QUILLON_DIR_ARGUMENT_HELP                                                  \
  "Without either it covers every directory of FILEDIR.SL2, one after the\n" \
  "other, and ends with a summary; its exit status is the worst of theirs.\n"

struct ToolFlag {
  const char* Name;  // "--json"
  bool* Value;       // set when the flag is given
};

// Sets the flag `word` names; false when it names none of them.
bool TakeToolFlag(const std::string& word, std::initializer_list<ToolFlag> flags);

struct ToolSyntax {
  const char* Subcommand;  // "check"
  const char* Usage;       // "quillon-tool check DIRFILE [--json]"
  const char* Help;        // the --help text
};

// Fills `path` and the flags. The argument is a DIRFILE when it holds "/",
// "\" or ":", ends in ".SL2" (any case) or names an existing file as given;
// anything else is a DIRNAME (IsDirNameArgument). A DIRFILE that names an
// existing host file as given (absolute, or relative to the current folder)
// is that file whatever the drive mappings: `path` is then a DOS form that
// resolves to it (HostPathAsDosPath); any other is a DOS path, taken as it
// is. A DIRNAME is looked up in FILEDIR.SL2 from the BBS home (the current
// folder, else DIZER), as quillon looks up its first argument: `path` is
// then its directory file's DOS path (DirNameToFile). Returns -1 to go on;
// otherwise the exit code to end with: 0 after --help, 2 after a usage
// error or a DIRNAME that names no directory, on standard error.
int ParseDirFileArgs(int argc, char** argv, const ToolSyntax& syntax,
                     std::initializer_list<ToolFlag> flags, std::string& path);
// The same, and `typed`: DIRFILE as the user gave it, which messages and
// JSON name the file by.
int ParseDirFileArgs(int argc, char** argv, const ToolSyntax& syntax,
                     std::initializer_list<ToolFlag> flags, std::string& path, std::string& typed);

// The same for a tool that covers every directory when none is given:
// `path` and `typed` stay empty then.
int ParseDirFileArgsOrEvery(int argc, char** argv, const ToolSyntax& syntax,
                            std::initializer_list<ToolFlag> flags, std::string& path,
                            std::string& typed);

// Every file directory of FILEDIR.SL2 in name order, each by its directory
// file's DOS path (a DIRNAME that is also a folder of the home would be
// taken for a DIRFILE) and its name, for the tools that cover them all.
// False with the reason on standard error (no home, FILEDIR.SL2 unreadable,
// no directory in it): the tool ends with exit code 2.
struct DirFileArgument {
  std::string Path;  // DOS path of the directory file
  std::string Name;  // as in FILEDIR.SL2
};
bool EveryDirectoryFile(const ToolSyntax& syntax, std::vector<DirFileArgument>* files);

// The run of a report tool (check, list) over every directory: each
// reported by `one` as on its own (its JSON object into *collect when Json,
// else its text, a blank line between two), the statuses kept in order.
// False when the directories cannot be listed (EveryDirectoryFile). Then
// EndEveryDirectoryReport writes the summary: a line "<verb> <summary>"
// after a blank one, or the object {status, summary, directories}; it
// answers the worst status.
struct EveryDirectoryReport {
  bool Json = false;
  std::string Objects;  // the directories' JSON objects, joined
  std::vector<int> Statuses;
  int Worst = 0;
};
bool ReportEveryDirectory(
    const ToolSyntax& syntax, EveryDirectoryReport& report,
    const std::function<int(const std::string& path, std::string* collect)>& one);
int EndEveryDirectoryReport(const EveryDirectoryReport& report, const char* verb,
                            const std::string& summary);

// The worse of two exit statuses of the directory tools, worst first:
// 1 damage, 2 unreadable, 5 a folder missing, 4 files missing, 3 leftovers,
// 0 clean.
int WorseDirectoryStatus(int a, int b);

bool IsDirNameArgument(const std::string& arg);
// `path` (a DIRNAME) replaced by its directory file's DOS path, and `typed`
// with it (the tools' messages name the file). -1 to go on, else 2 after
// the reason on standard error (no home, no such directory).
int DirNameToFile(const ToolSyntax& syntax, std::string& path, std::string& typed);

// "cannot be read: file not found (DOS error 2)", with the Linux path it
// led to when the DIRFILE was typed as a DOS path.
std::string UnreadableText(const std::string& shown, const std::string& path, int code);
