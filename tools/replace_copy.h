// A new copy that replaces entries of its directory: the step that import
// --replaces MASK, import --replace-same and add --replaces MASK run before
// their import. A file-distribution processor's hook passes a .TIC's
// Replaces mask; a re-sent file under its own name is the same-name case.
//
// The matched entry becomes the new file's: in place when the names are
// the same (size, description and date rewritten, the record and every
// other byte kept; announced in NewFiles.Txt as new), else removed, and the
// import then adds the new file as any other. Every entry removed or
// rewritten goes to the journal first. An old file is erased only when its
// name differs from the new one's and --delete-files is given.
#pragma once

#include <string>
#include <vector>

#include "app/list_import.h"

struct ReplaceOptions {
  std::string Mask;                   // --replaces MASK; empty: none
  bool AllMatches = false;            // --all-matches
  bool ReplaceSame = false;           // --replace-same (import)
  bool DeleteFiles = false;           // --delete-files
  std::string Journal;                // --journal FILE
  bool PlanOnStderr = false;          // a preview whose standard output is JSON
  const char* Subcommand = "import";  // which command's messages
  bool Wanted() const { return !Mask.empty() || ReplaceSame; }
};

// A new copy: the list line as the import cleans it.
using NewCopy = ListLineParts;

// Runs the replacement in the directory `dirArgument` (a DIRNAME) for the
// new copies `copies`, or, when `list` is given, for the lines of that list
// (read as the import reads it: after the directory's FilePath, or a Linux
// path). previewing: the plan is shown, nothing written. Answers -1 for the
// import to go on (its lines for the copies replaced in place then end
// "Skipped": their entries are there), else the exit code to end with: 1 a
// refused mask, several matches without --all-matches, the lock or the
// journal; 2 a failure of the files.
int ReplaceForNewCopies(const std::string& dirArgument, const std::string& list,
                        std::vector<NewCopy> copies, const ReplaceOptions& options,
                        bool previewing);
