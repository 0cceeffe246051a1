// Trimming NewFiles.Txt: the blocks of runs older than a number of days
// taken off its front, everything after them kept byte for byte.
//
// A block is what one run appends: from its header line ("The following
// were received on <date>.") up to the next header. Runs append in time
// order, so old blocks lie at the front; the trim drops the longest run of
// leading blocks whose date is older than the cut-off and stops at the
// first one that is not (or whose date it cannot read). Text before the
// first header (a sysop's own lines) is kept.
//
// The rewrite holds NewFiles.Txt's end lock and its whole writers' range
// (app/announce.h), so no run cuts, starts or goes on appending while the
// kept text is copied into a new file beside it, which then replaces the
// old one by a rename: a reader sees the old file or the new one, whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/record_file.h"

struct NewFilesBlock {
  size_t Start = 0, End = 0;  // byte range, End exclusive
  bool Dated = false;         // the header's date could be read
  int32_t Day = 0;            // days since 1970-01-01
};

// The blocks of `text` in order; *preamble the bytes before the first.
std::vector<NewFilesBlock> SplitNewFilesBlocks(const std::string& text, size_t* preamble);

// The day a header's date names (days since 1970-01-01), from the text at
// the start of a header line; false when it is no header or no date.
bool NewFilesHeaderDay(const std::string& text, size_t at, int32_t* day);

struct NewFilesTrim {
  std::string Path;  // the file, as found (DOS path)
  int DroppedBlocks = 0;
  int KeptBlocks = 0;
  int64_t DroppedBytes = 0;
  int64_t KeptBytes = 0;
};

enum class TrimOutcome {
  Trimmed,     // old blocks removed (or, dry run, would be)
  NothingOld,  // no block older than the cut-off: the file is left alone
  Missing,     // no NewFiles.Txt
  Refused,     // a link or no regular file, too large, no locks, in use
  Failed,      // a read, write or rename failed: the old file stays
};

// Trims textPath + "NewFiles.Txt" (found in any letter case) of its leading
// blocks dated before `today` - `keepDays` (days since 1970-01-01). With
// `dryRun` it only counts. *why says what refused or failed.
TrimOutcome TrimNewFilesText(const SharedFiles& shared, const std::string& textPath, int keepDays,
                             int32_t today, bool dryRun, NewFilesTrim* trim, std::string* why);
