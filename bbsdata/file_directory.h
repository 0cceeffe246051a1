// A file directory of the BBS: one shared record file per file subboard,
// named after the directory, holding a 256-byte DirectoryHeader at byte 12
// and one 256-byte FileEntry per file, linked into a name tree (by FileName)
// and a newest-first date chain (by AddedDate).
//
// Records and the header are kept as raw bytes: the BBS writes non-zero
// bytes into every field this program does not interpret, and an entry or a
// header read here and written back must come out byte-identical. Fields are
// reached through the offsets and accessors below.
#pragma once

#include <cstdint>
#include <string>

#include "bbsdata/byte_fields.h"
#include "bbsdata/date_chain.h"
#include "bbsdata/filedir_record.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_list.h"
#include "bbsdata/tree_index.h"

// --- the directory file ------------------------------------------------------
constexpr int kDirectoryHeaderPosition = 12;      // file byte of the DirectoryHeader
constexpr int kFileEntrySize = 256;               // the only RecordSize accepted
constexpr int kDirectoryFirstRecordOffset = 268;  // lowest FirstRecordOffset accepted

// --- FileEntry: offsets inside the 256-byte record -----------------------------
// 0 Status, 1 Left, 5 Right, 9 ChainPrev, 13 ChainNext: the record prefix of
// tree_index.h (kStatusAt ... kChainNextAt).
constexpr int kEntryFileNameAt = 17;  // string, at most 12 characters
constexpr int kEntryFileNameMax = 12;
constexpr int kEntryDescLine1At = 30;  // string, at most 40
constexpr int kEntryDescLine1Max = 40;
constexpr int kEntryDescLine2At = 71;  // string, at most 60
constexpr int kEntryDescLine2Max = 60;
constexpr int kEntryDescLine3At = 132;  // string, at most 60
constexpr int kEntryDescLine3Max = 60;
constexpr int kEntrySizeBlocksAt = 194;  // signed 32: length / 128
constexpr int kEntryAuxValueAt = 198;    // 32 bits
constexpr int kEntryAuxWordAt = 202;     // 16 bits
constexpr int kEntryAddedDateAt = 204;   // PackedDate: key of the date chain
constexpr int kEntryAuxLongAt = 207;     // 32 bits
constexpr int kEntryAuxDateAt = 211;     // 3 bytes, PackedDate form
constexpr int kEntryAuxByteAt = 214;     // 8 bits
// 193 and 215..255 are not interpreted.

struct FileEntry {
  uint8_t Bytes[kFileEntrySize] = {};
};

// --- an open directory ----------------------------------------------------------
// Its Records.File.Policy says whether a refused lock is shown at once (the
// import) or only recorded (a tool); Records.AlwaysLock asks for a real lock
// whatever MultiNode says; Records.File.Access ReadOnly opens it for a
// reader that locks nothing and writes nothing. OpenDirectory keeps all
// three and takes the run's SharedFiles.
struct DirectoryFile {
  RecordFile Records;         // the directory file
  DirectoryHeader DirHeader;  // as read at opening; not refreshed
  std::string DirName;        // at most 8 characters: the name it was opened by
  uint16_t Drive = 0;         // drive of its files, 1 = A (from its SubboardNode)
};

// The directory file of the directory `name` (as typed, upper-cased) that
// FILEDIR.SL2's `node` found: its DataPath + name + ".SL2".
std::string DirectoryFilePathOf(const SubboardNode& node, const std::string& name);
// Why an abbreviation that found `node` leads to no file: the file is named
// after the name typed. " (UTI matched the directory UTILS, whose file is
// DATA\UTILS.SL2: give its full name)"; empty when `name` is the
// directory's own.
std::string AbbreviationWords(const SubboardNode& node, const std::string& name);

// Finds `name` (full or abbreviated) in the loaded subboard list and opens
// DataPath + name + ".SL2". False, without a message, when no subboard
// matches or the file cannot be opened; a file whose RecordSize is not 256
// or whose FirstRecordOffset is below 268 is closed again and refused.
bool OpenDirectory(Subboards& list, const std::string& name, const SharedFiles& shared,
                   DirectoryFile& dir);
// The opening of OpenDirectory for the file at `dosPath`, opened by `name`,
// with its DirectoryHeader read. On a refusal of the file's headers
// *damage says why: Short (it ends inside the FileHeader and the
// DirectoryHeader) or Layout.
// A file over kMaxDirectoryBytes is refused too (*damage TooLarge): no
// reader of this program walks more records than that.
constexpr int64_t kMaxDirectoryBytes =
    kDirectoryFirstRecordOffset + int64_t{kMaxWalkedRecords} * kFileEntrySize;
bool OpenDirectoryFile(DirectoryFile& dir, const std::string& dosPath, const std::string& name,
                       const SharedFiles& shared, RecordDamage* damage = nullptr);
void CloseDirectory(DirectoryFile& dir);
// 256 bytes at file byte 12, without the lock.
bool ReadDirectoryHeader(DirectoryFile& dir, DirectoryHeader& header);

// A new, empty directory file at `dosPath` (created or truncated): FileHeader
// with RecordSize 256, FirstRecordOffset 268, FreeHead 0, then `header` with
// its Root, ChainHead and Count set to 0. Answers a DOS error code, 0 = done.
int CreateDirectoryFile(const std::string& dosPath, const DirectoryHeader& header);

// These answer false on a failure (dir.Records.File.Failure says why; one
// that stops the file ends the run).
bool ReadFileEntry(DirectoryFile& dir, FileEntry& entry, int32_t n);
// n = the entry called `name` (cut to 12 characters, case counts), or 0;
// `entry` receives it when found and is left alone otherwise.
bool FindFileEntry(DirectoryFile& dir, const std::string& name, FileEntry& entry, int32_t& n);
// Inserts by name and by date under the directory's lock, as one step for
// the stop signals. Added: n = the new record. Present: `entry` holds the
// stored entry of that name. Refused: the lock was refused, now or on an
// earlier addition (RecordFile::LockGivenUp). Stopped: see the file's
// Failure. n = 0 unless Added. The four links are set here, whatever
// `entry` carried (an entry taken from another file).
Outcome AddFileEntry(DirectoryFile& dir, FileEntry& entry, int32_t& n);

// The directory's two orderings (RecordCompare callbacks on whole entries).
CompareResult CompareFileNames(const uint8_t* a, const uint8_t* b);
CompareResult CompareAddedDates(const uint8_t* a, const uint8_t* b);

// --- accessors -------------------------------------------------------------------
inline int32_t EntryLeft(const FileEntry& e) { return GetI32(e.Bytes, kLeftAt); }
inline int32_t EntryRight(const FileEntry& e) { return GetI32(e.Bytes, kRightAt); }
inline int32_t EntryChainPrev(const FileEntry& e) { return GetI32(e.Bytes, kChainPrevAt); }
inline int32_t EntryChainNext(const FileEntry& e) { return GetI32(e.Bytes, kChainNextAt); }
inline std::string EntryFileName(const FileEntry& e) {
  return GetPString(e.Bytes, kEntryFileNameAt, kEntryFileNameMax);
}
inline void SetEntryFileName(FileEntry& e, const std::string& s) {
  PutPString(e.Bytes, kEntryFileNameAt, kEntryFileNameMax, s);
}
inline std::string EntryDescLine1(const FileEntry& e) {
  return GetPString(e.Bytes, kEntryDescLine1At, kEntryDescLine1Max);
}
inline void SetEntryDescLine1(FileEntry& e, const std::string& s) {
  PutPString(e.Bytes, kEntryDescLine1At, kEntryDescLine1Max, s);
}
inline std::string EntryDescLine2(const FileEntry& e) {
  return GetPString(e.Bytes, kEntryDescLine2At, kEntryDescLine2Max);
}
inline void SetEntryDescLine2(FileEntry& e, const std::string& s) {
  PutPString(e.Bytes, kEntryDescLine2At, kEntryDescLine2Max, s);
}
inline std::string EntryDescLine3(const FileEntry& e) {
  return GetPString(e.Bytes, kEntryDescLine3At, kEntryDescLine3Max);
}
inline void SetEntryDescLine3(FileEntry& e, const std::string& s) {
  PutPString(e.Bytes, kEntryDescLine3At, kEntryDescLine3Max, s);
}
inline int32_t EntrySizeBlocks(const FileEntry& e) { return GetI32(e.Bytes, kEntrySizeBlocksAt); }
inline void SetEntrySizeBlocks(FileEntry& e, int32_t v) { PutI32(e.Bytes, kEntrySizeBlocksAt, v); }
inline PackedDate GetPackedDate(const uint8_t* p, int at) {
  return PackedDate{p[at], p[at + 1], p[at + 2]};
}
inline void PutPackedDate(uint8_t* p, int at, PackedDate d) {
  p[at] = d.Year;
  p[at + 1] = d.Month;
  p[at + 2] = d.Day;
}
inline PackedDate EntryAddedDate(const FileEntry& e) {
  return GetPackedDate(e.Bytes, kEntryAddedDateAt);
}
inline void SetEntryAddedDate(FileEntry& e, PackedDate d) {
  PutPackedDate(e.Bytes, kEntryAddedDateAt, d);
}
