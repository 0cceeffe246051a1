// Taking entries out of a file directory and changing them in place, beside
// nodes that read it without the lock. The write orders, and what a kill or
// a power cut leaves between their writes, are set out in
// bbsdata/directory_verify.h beside the insertion's.
//
// Every operation here takes the directory's lock itself (bytes 0-11, as
// AddFileEntry does); the lock nests, so a caller that works in batches
// takes LockRecordFile(dir.Records) around a batch, calls these inside and
// unlocks between batches, and nodes wait for one batch at most. Each
// removal or change is one step for the stop signals (BeginOneStep).
//
// The entries are named by record number AND name: a record listed before
// the lock was taken may have been removed and reused by another run since,
// so the name is checked under the lock before anything is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/date_chain.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/outcome.h"

// One entry as a walk found it.
struct NumberedEntry {
  int32_t Record = 0;
  FileEntry Entry;
};

// --- finding entries (no lock: a snapshot, checked again at removal) ---------
// Every entry of the name tree, in name order. Bounded by the file's records;
// a damaged tree ends the walk with the READ report (code 13) in
// dir.Records.File.Failure and false.
bool ListFileEntries(DirectoryFile& dir, std::vector<NumberedEntry>& out);
// Every entry of the date chain from ChainHead, newest first (the same bounds).
bool ListEntriesByDate(DirectoryFile& dir, std::vector<NumberedEntry>& out);
// The same walk without keeping the entries: visit(context, entry) for each,
// newest first; a visit answering false ends the walk there (true is still
// the answer). For a selection by age, which keeps only what it takes.
using EntryVisit = bool (*)(void* context, const NumberedEntry& entry);
bool WalkEntriesByDate(DirectoryFile& dir, EntryVisit visit, void* context);
// The entries whose FileName matches `pattern` through MatchDosWildcard
// (platform/dos_path.h: case ignored, "*" and "?"), in name order. A pattern
// without a wildcard matches its one name, case ignored as well.
bool FindMatchingEntries(DirectoryFile& dir, const std::string& pattern,
                         std::vector<NumberedEntry>& out);

// --- removing ------------------------------------------------------------------
// What a removal that ran (Outcome::Done) did.
enum class RemoveResult : uint8_t {
  Removed,  // out of the tree and the chain, Count one lower, the record free
  Absent,   // record n does not hold an entry called `name` in the tree: nothing written
};

// Removes the entry at record `n`, which must be the name tree's entry
// called `name` (FileName, exactly as stored). `was` receives the entry as
// it stood, whole, for a journal. Done (with `result`), Refused (the lock:
// nothing written), or Stopped (a failure of the file, in
// dir.Records.File.Failure; what a cut removal leaves is a listed leftover,
// never a lost entry).
Outcome RemoveFileEntry(DirectoryFile& dir, int32_t n, const std::string& name, FileEntry& was,
                        RemoveResult& result);
// The same for the entry found by `name` (exact, case counts: FindFileEntry's
// lookup); n receives its record number, 0 unless Removed.
Outcome RemoveFileEntryNamed(DirectoryFile& dir, const std::string& name, FileEntry& was,
                             int32_t& n, RemoveResult& result);

// --- changing in place -----------------------------------------------------------
// What to change; fields not asked for keep their bytes. Only the bytes that
// differ are written, each field in its own write, so a torn write never
// touches a link. Description lines are stored cut at 40, 60 and 60
// characters (the caller cuts them as the import does).
struct EntryChange {
  bool SetSize = false;
  int32_t SizeBlocks = 0;
  bool SetDescription = false;
  std::string DescLine1, DescLine2, DescLine3;
  // A new AddedDate takes the entry out of the date chain and puts it back
  // where an insertion of that date goes: before the entries of its day,
  // so today's date makes it the chain's head. The same date leaves the
  // chain alone.
  bool SetDate = false;
  PackedDate AddedDate;
};

// What a change that ran (Outcome::Done) did.
enum class ChangeResult : uint8_t {
  Changed,    // the asked-for fields now hold the new values
  Unchanged,  // they held them already: nothing written
  Absent,     // record n does not hold the entry called `name`: nothing written
};

// Changes the entry at record `n` (named `name`, as for RemoveFileEntry);
// `now` receives the entry as it stands afterwards. Done (with `result`),
// Refused or Stopped as for a removal.
Outcome ChangeFileEntry(DirectoryFile& dir, int32_t n, const std::string& name,
                        const EntryChange& change, FileEntry& now, ChangeResult& result);
