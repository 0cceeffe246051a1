// What scan, add and import share: their command line, the run that adds
// files as list lines, and the preview (--dry-run) printing.
#pragma once

#include <string>
#include <vector>

#include "app/import_state.h"
#include "app/list_import.h"
#include "tools/replace_copy.h"

struct FileToolArgs {
  std::vector<std::string> Positional;
  bool DryRun = false;
  bool Json = false;
  std::vector<std::string> Excludes;  // --exclude PATTERN, scan only
  bool All = false;                   // --all, scan only: recent files too
  // Files scan left out as changed in the last minute (not with --all);
  // CountsRecent for the tool that leaves them out.
  bool CountsRecent = false;
  int RecentLeftOut = 0;
  ReplaceOptions Replace;  // add and import: --replaces MASK and its kin
  // import: --format and --charset, how the list is read.
  ListFormat ListLayout = ListFormat::NameSlash;
  bool ListUtf8 = false;
  bool ListCharsetGiven = false;
};

struct FileToolSyntax {
  const char* Subcommand;  // "scan"
  const char* Usage;       // one line
  const char* Help;        // the --help text
  size_t MinPositional, MaxPositional;
  bool TakesExclude;
  bool TakesAll;
  bool TakesReplaces = false;     // --replaces MASK, --all-matches, --delete-files, --journal
  bool TakesReplaceSame = false;  // --replace-same
  bool TakesListOptions = false;  // --format quillon|files-bbs, --charset utf-8|cp437
};

// -1 to go on; otherwise the exit code to end with: 0 after --help, 2 after
// a usage error on standard error.
int ParseFileToolArgs(int argc, char** argv, const FileToolSyntax& syntax, FileToolArgs& args);

// A file to import as the line NAME/description.
struct FileToImport {
  std::string Name;  // as stored in the folder
  bool DosNameOk = true;
  std::string DosNameReason;
  bool GivenDescription = false;  // else read from the archive
  std::string Description;        // CP437, one line
};

// `files` reordered so that inserting them one by one builds a balanced
// name tree: by the tree's key (the upper-cased name, its first 12
// characters), the middle name first, then the middles of the two halves,
// and so on, level by level. A folder read in name order would otherwise
// go in as a chain.
void OrderForBalancedTree(std::vector<FileToImport>& files);

// The directory's FilePath as a DOS folder path ("." for an empty one).
std::string DirectoryDosFolder(const ImportRun& run);

// Start-up, the banner and the directory named `dirName` opened for a run
// (OpenImportFiles) or a preview (OpenPreviewFiles); false when the run
// must end (run.Failure: EndFileToolRun).
bool OpenFileToolRun(ImportRun& run, const std::string& dirName, const FileToolArgs& args);
// The host folder of the open directory's FilePath; false with the reason.
bool DirectoryHostFolder(const ImportRun& run, std::string* folder, std::string* reason);
// The start of a tool that adds files of the directory's folder (scan,
// add): its arguments read (ParseFileToolArgs), OpenFileToolRun on the
// first of them, then *folder, the host folder. -1 to go on; otherwise the
// exit code to end with (for a folder that cannot be had, "the folder of
// NAME: why" said as the subcommand's).
int OpenFileToolFolder(int argc, char** argv, const FileToolSyntax& syntax, FileToolArgs& args,
                       ImportRun& run, std::string* folder);

// A failure of the tool's own (no such file, a folder that cannot be read):
// the directory and configuration closed, `message` on standard error;
// answers exit code 1.
int EndWithToolError(ImportRun& run, const char* subcommand, const std::string& message);

// The end of a scan, add or import on run.Failure: its report, the exit
// handlers; answers the exit code.
int EndFileToolRun(ImportRun& run);

// Imports the files in the order given and ends the run: each as a list
// line through ImportListLine between the announcement's header and trailer
// (exit code 0 as after a list), or, previewing, each decided and shown.
// Answers the exit code.
int ImportFiles(ImportRun& run, const std::vector<FileToImport>& files, const FileToolArgs& args);

// --- the preview ---------------------------------------------------------------
struct Preview {
  bool Json = false;
  bool CountsRecent = false;  // a scan's: the JSON says how many it left out
  int RecentLeftOut = 0;
  std::string JsonFiles;  // the "files" array's members so far
  int Added = 0, Skipped = 0, Errors = 0;
  std::vector<std::string> AddedNames;  // cut to 12: a later line naming one is Skipped
};

// The words for why a decision is Error.
std::string PreviewReason(const LineDecision& decision);
// What a line would become, as text (the import's console layout, with the
// reason after " Error:") or as a JSON member. `reason` overrides
// PreviewReason (a name refused before deciding); `archiveNote` is why no
// description came from the file's archive.
void ShowPreviewLine(Preview& preview, const ListLineParts& parts, const LineDecision& decision,
                     const std::string& reason, const std::string& archiveNote);
// Decides the line in run.ListLine against the open directory (without a
// lock or a write) and shows it; false when a failed read ends the run.
bool PreviewListLine(ImportRun& run, Preview& preview, const std::string& archiveNote);
// The totals (text) or the whole JSON object, then the files closed; ends
// the run, answering its exit code (0).
int FinishPreview(ImportRun& run, Preview& preview);

// Text typed on the command line (UTF-8 when valid) as CP437.
std::string HostTextAsCp437(const std::string& text);
