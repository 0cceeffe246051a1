// quillon-tool scan DIRNAME [--dry-run] [--json] [--all] [--exclude PATTERN]...:
// every file of the directory's folder that the directory lacks, imported as
// quillon imports a list line, its description taken from its archive.
#include <ctime>
#include <string>
#include <vector>

#include "app/folder_scan.h"
#include "app/import_state.h"
#include "platform/console.h"
#include "platform/program_exit.h"
#include "tools/file_tools.h"
#include "tools/tool_commands.h"

namespace {

const char kScanHelp[] =
    "usage: quillon-tool scan DIRNAME [--dry-run] [--json] [--all] [--exclude PATTERN]...\n"
    "\n"
    "Adds every file of the directory's file folder (its FilePath) that the\n"
    "directory does not hold yet, exactly as 'quillon DIRNAME LIST' adds a\n"
    "list line: the same lookup, entry, lock per addition, NewFiles.Txt\n"
    "header, paragraph and trailer, console lines and exit codes. Files are\n"
    "taken in the order that keeps the name tree balanced: by name, the middle\n"
    "one first, then the middles of each half (name order would build a\n"
    "chain); folders, list files (*.BBS, *.DSC, DESCRIPT.ION)\n"
    "and names matching a PATTERN are left out, and so are files changed in\n"
    "the last minute (still arriving from a mailer, say), which the run\n"
    "counts in a line of its own. A name that is no DOS 8.3 name is shown\n"
    "with the reason (\" Error: ...\") and not added.\n"
    "\n"
    "The description is the archive's own FILE_ID.DIZ (else DESC.SDI) at its\n"
    "top level, as one line. Where none is found the description is empty\n"
    "and the reason follows the file's status line, e.g. \"   (no FILE_ID.DIZ)\".\n"
    "Run it from the BBS home (or with DIZER naming it), as quillon.\n"
    "\n"
    "options:\n"
    "  --dry-run          show what each file would become; no lock is taken,\n"
    "                     nothing is written\n"
    "  --json             with --dry-run: one JSON object: directory, dry_run,\n"
    "                     added, skipped, errors, files [{name, outcome, reason,\n"
    "                     recent_skipped, archive, description, size}]\n"
    "  --exclude PATTERN  leave out names matching PATTERN (* and ?, any case);\n"
    "                     may be given more than once\n"
    "  --all              take files changed in the last minute too\n"
    "  --help             this text\n"
    "\n"
    "exit status: as quillon's (0 a complete run, 1 the directory or its\n"
    "configuration not found, 2 a shared file failed); 1 also when the folder\n"
    "cannot be read; 2 bad arguments\n";

const FileToolSyntax kScanSyntax = {
    "scan",    "quillon-tool scan DIRNAME [--dry-run] [--json] [--all] [--exclude PATTERN]...",
    kScanHelp, 1,
    1,         true,
    true};

// A file changed this recently may still be arriving (a mailer writes it
// under its final name, or renames its temporary file only at the end).
constexpr int64_t kRecentSeconds = 60;

}  // namespace

int ToolScan(int argc, char** argv) {
  FileToolArgs args;
  ImportRun run;
  std::string folder;
  if (const int end = OpenFileToolFolder(argc, argv, kScanSyntax, args, run, &folder); end >= 0)
    return end;
  std::string reason;
  std::vector<ScanCandidate> candidates;
  if (!ListScanCandidates(DirectoryDosFolder(run), args.Excludes, &candidates, &reason)) {
    return EndWithToolError(run, "scan", "the folder of " + run.DirArgument + ": " + reason);
  }
  std::vector<FileToImport> files;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const ScanCandidate& c : candidates) {
    // A time in the future counts as recent: the clock of the machine that
    // wrote it runs ahead, and the file may still be growing.
    if (!args.All && c.ModifiedTime != 0 && c.ModifiedTime > now - kRecentSeconds) {
      ++args.RecentLeftOut;
      continue;
    }
    FileToImport f;
    f.Name = c.Name;
    f.DosNameOk = c.DosNameOk;
    f.DosNameReason = c.DosNameReason;
    files.push_back(f);
  }
  OrderForBalancedTree(files);
  return ImportFiles(run, files, args);
}
