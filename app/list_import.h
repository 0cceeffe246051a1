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
  NotPlainName,      // the name would open a path outside the directory's folder
  NotAdded,          // AddFileEntry answered Refused: the lock was refused, now or on
                     // an earlier line ("directory locked")
  NotMeasured,       // the file could not be opened or measured: see DosCode
  NotDosName,        // the name cannot be a DOS file name (too long, a forbidden character)
  PresentMeanwhile,  // another process added the name between the lookup and the addition
};

struct LineDecision {
  LineOutcome Outcome = LineOutcome::Skipped;
  LineError Why = LineError::None;
  // For NotMeasured: the DOS error number (2 file not found, 3 path not
  // found, 5 access denied, ...), or 201 for a length beyond 32 bits.
  int DosCode = 0;
  // The words the console shows after " Error" as ": " + Reason, e.g.
  // "file not found"; empty for PresentMeanwhile, which shows
  // " Error" alone.
  std::string Reason;
  int32_t Size = 0;  // bytes, measured; for Add
  FileEntry Entry;   // the new entry, links zero; for Add
};

// Whether a line's failure keeps the list from being erased: only a line a
// later run could add does (a file not found or refused, a lock refused);
// not PresentMeanwhile (the file is in the directory), nor NotDosName and
// NotPlainName (no run can ever add that name: a list holding one would
// never be erased).
bool KeepsListFile(const LineDecision& decision);
// The words for a DOS error of measuring, e.g. "file not found" for 2.
std::string MeasureErrorWords(int dosCode);

// The two steps of deciding, as the import interleaves them with its
// console lines. LookUpListLine: Skipped, or on to MeasureListLine (false
// when the directory's lookup failed: dir.Records.File.Failure). MeasureListLine:
// Error (NotPlainName or NotDosName, never measured; NotMeasured with the
// DOS code) or Add with the measured size and the entry. Nothing is written
// and nothing ends the run.
bool LookUpListLine(DirectoryFile& dir, const ListLineParts& parts, LineDecision& decision);
void MeasureListLine(const DirectoryFile& dir, const ListLineParts& parts, LineDecision& decision);
// Both steps, for a dry run.
bool DecideListLine(DirectoryFile& dir, const ListLineParts& parts, LineDecision& decision);

// Applies a decision to add, without console output: the insertion under the
// directory's lock, run.AddedBytes, the announcement (run.AddedCount). When
// AddFileEntry answers Present the decision becomes Error PresentMeanwhile,
// when it answers Refused Error NotAdded; nothing else happens then.
// False when the run must end: the directory's file stopped, or the
// announcement failed (run.Failure).
bool ApplyListLine(ImportRun& run, const ListLineParts& parts, LineDecision& decision);

// The console pieces of a list line, shared with previews: the name padded
// to 12 and " - "; the description lines; the end " Error" or " Error: why".
void ShowListLineName(const std::string& name);
void ShowDescriptionLines(const std::string& line1, const std::string& line2,
                          const std::string& line3);
std::string ErrorLineText(const std::string& reason);

// Imports run.ListLine into run.Dir: console line, entry, announcement.
// A line that fails is counted in run.ErrorLineCount when it keeps the
// list, in run.DroppedLineCount when its name can never be added, and the
// first NotMeasured code is kept in run.FirstMeasureError for the run's exit
// code. False when the run must end (run.Failure says why), with nothing
// more shown for the line.
bool ImportListLine(ImportRun& run);

// A name that would change which path is opened: it holds "\" or ":", or is
// "." or "..". Such a line is never measured or added.
bool IsPlainFileName(const std::string& name);

// The three directory description lines cut from a left-trimmed description:
// characters 1-40, 41-100 and 101-160, each right-trimmed.
void CutDescriptionLines(const std::string& description, std::string& line1, std::string& line2,
                         std::string& line3);
