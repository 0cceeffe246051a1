// The new-files announcement: NewFiles.Txt, the text in the BBS's colour-code
// mark-up that the BBS shows its callers. One block per run: the header (the
// header line and an empty line), one paragraph per added file, the trailer
// (the totals line and an empty line). Lines end in CR LF.
//
// Two runs may append to the same file at once, so the file is opened for
// appending (every write lands at the end) and each piece goes out in one
// write: concurrent runs interleave whole pieces, never parts of them.
// Each step answers false on a failure, recorded in run.Failure: a run-time
// fault with the DOS code (a short write 101), or for the commit the WRITE
// report of the file.
#pragma once

#include <cstdint>
#include <string>

#include "app/import_state.h"

// "2.03": the banner and the trailer alike.
extern const char* const VersionText;

// Indexed by TodayWeekday, 0 = Sunday.
extern const char* const DayNames[7];
// Indexed by TodayMonth, 1 = January; entry 0 is empty.
extern const char* const MonthNames[13];

// Opens textPath + "NewFiles.Txt" for appending; the name is found in any
// letter case and an existing file keeps its spelling, a new one is created
// as "NewFiles.Txt". A Ctrl-Z among the last 128 bytes of an existing file is
// cut off first (at the first one of them) so the new block replaces the
// end-of-file mark.
// The run takes NewFiles.Txt's end lock for the cut and its header, and
// holds a byte of the writers' range (NewFilesWriters) until it closes the
// file; a run that waited for the end lock while a trim replaced the file
// opens the new one.
bool OpenNewFilesText(ImportRun& run, const std::string& textPath);
bool CloseNewFilesText(ImportRun& run);
// Has the host write what was appended to disk (before the list is erased).
bool CommitNewFilesText(ImportRun& run);

// NewFiles.Txt's locks, between our runs and tools only (the nodes do not
// lock it), on bytes far beyond any real size of the file:
// - the end lock, one byte: a run's cut of the end mark and its header, a
//   trim's whole rewrite;
// - the writers' range below it: a run holds one byte of it on its
//   appending handle from its header until it closes the file. A trim
//   renames a new file over the old one only while it holds the whole
//   range, so no run is left appending to a file no longer there.
constexpr int64_t kNewFilesEndLock = 0x7FFFFFFE;
constexpr int64_t kNewFilesWriterSlots = 64;
constexpr int64_t kNewFilesWritersFrom = kNewFilesEndLock - kNewFilesWriterSlots;

// Takes the end lock on `h` by the shared files' retry rule (the lock-wait
// notice naming `path`). True with `locked` set when held, true with
// `locked` false on a file system without locks, false when another run or
// tool kept it through every try.
bool TakeNewFilesEndLock(const SharedFiles& shared, HostHandle h, const std::string& path,
                         bool& locked);
// Whether `path` still names the file open as `h`, on which this process
// holds the end lock (a trim may have renamed a new file in while we waited
// for it): *replaced true when it names another or none. Answers the DOS
// code of a failed look.
int NewFilesReplaced(HostHandle h, const std::string& path, bool* replaced);

// The header line with today's date, then an empty line.
bool WriteRunHeader(ImportRun& run);
// Counts the file in run.AddedCount, then writes its paragraph. sizeText is
// FormatThousands(size, 6); its leading blanks are dropped.
bool AnnounceNewFile(ImportRun& run, const std::string& name, const std::string& description,
                     const std::string& sizeText, const std::string& dirName);
// The totals line from run.AddedCount and run.AddedBytes, then an empty line.
bool WriteRunTrailer(ImportRun& run);

// The pieces in the mark-up, for NewFiles.Txt and for the bulletins the
// tools write in its form (lines end in CR LF):
// the date as the header line gives it ("\\whMonday June 10\\gy,\\wh 2024");
std::string MarkedUpDate(int16_t weekday, int16_t month, int16_t day, int16_t year);
// one added file's paragraph, empty line included;
std::string NewFileParagraph(const std::string& name, const std::string& description,
                             const std::string& sizeText, const std::string& dirName);
// the totals line and the empty line after it.
std::string RunTrailerText(int64_t count, int64_t bytes);

// Breaks a description once, at the last blank within its first 50
// characters (or after the 50th when there is none); the blank belongs to
// neither part. Descriptions of 50 characters or fewer stay whole.
void WrapDescription(const std::string& description, std::string& first, std::string& rest);
// Largest 1-based position p <= column holding a blank, 0 when none.
int FindLastBlank(const std::string& description, int column);
