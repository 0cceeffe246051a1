// The import of one list line: name/description into a new directory entry.
//
// Deciding and applying are apart, so a dry run can decide without writing:
// SplitListLine and DecideListLine write nothing anywhere; ImportListLine
// shows the line on the console while it decides, then applies (the lock,
// the insertion, the announcement, " Added").
#pragma once

#include <cstdint>
#include <string>

#include "app/import_state.h"
#include "bbsdata/file_directory.h"

// A list line split at its first "/" and cleaned, with the three directory
// description lines cut from the description.
struct ListLineParts {
  std::string Name;         // trimmed and upper-cased; empty without a "/"
  std::string Description;  // left-trimmed, up to 255 characters
  std::string Line1, Line2, Line3;
};
void SplitListLine(const std::string& listLine, ListLineParts& parts);

enum class LineOutcome : uint8_t {
  Skipped,  // no name, or the name is in the directory already
  Add,      // would be added as Entry
  Error,    // would end as " Error": see Why
};
enum class LineError : uint8_t {
  None,
  NotPlainName,  // the name would open a path outside the directory's folder
  NotAdded,      // AddFileEntry answered 0 (present meanwhile, or the lock refused)
};

struct LineDecision {
  LineOutcome Outcome = LineOutcome::Skipped;
  LineError Why = LineError::None;
  int32_t Size = 0;  // bytes, measured; for Add
  FileEntry Entry;   // the new entry, links zero; for Add
};

// The two steps of deciding, as the import interleaves them with its
// console lines. LookUpListLine: Skipped, or on to MeasureListLine (false
// only when the directory's failures are reported back). MeasureListLine:
// Error (NotPlainName) or Add with the measured size and the entry; a file
// that cannot be measured ends the run (FileSizeOf).
bool LookUpListLine(DirectoryFile& dir, const ListLineParts& parts, LineDecision& decision);
void MeasureListLine(const DirectoryFile& dir, const ListLineParts& parts, LineDecision& decision);
// Both steps, for a dry run.
bool DecideListLine(DirectoryFile& dir, const ListLineParts& parts, LineDecision& decision);

// Applies a decision to add, without console output: the insertion under the
// directory's lock, run.AddedBytes, the announcement (run.AddedCount). When
// AddFileEntry answers 0 the decision becomes Error (NotAdded) and nothing
// else happens. False only when the directory's failures are reported back.
bool ApplyListLine(ImportRun& run, const ListLineParts& parts, LineDecision& decision);

// Imports run.ListLine into *run.Dir: console line, entry, announcement.
void ImportListLine(ImportRun& run);

// True when the name (cut to 12 characters, case counts) is in the
// directory's name index.
bool IsFileInDirectory(DirectoryFile& dir, const std::string& name);

// A name that would change which path is opened: it holds "\" or ":", or is
// "." or "..". Such a line is never measured or added.
bool IsPlainFileName(const std::string& name);

// The three directory description lines cut from a left-trimmed description:
// characters 1-40, 41-100 and 101-160, each right-trimmed.
void CutDescriptionLines(const std::string& description, std::string& line1,
                         std::string& line2, std::string& line3);
