// What the file-base reports share (export, dupes, check --files): the
// directories of the BBS home, one directory's entries streamed record by
// record under its lock, an entry as fields, and the entry's file in the
// directory's file folder. All of it only reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/subboard_list.h"

// --- an entry as fields --------------------------------------------------------
struct EntryFields {
  int32_t Record = 0;
  std::string Name;     // CP437 as stored
  std::string Desc[3];  // CP437 as stored
  int32_t SizeBlocks = 0;
  PackedDate Date;
};
EntryFields EntryFieldsOf(const FileEntry& entry, int32_t record);
// The size an entry stands for: its blocks of 128 bytes (the last partial
// block is not stored).
inline int64_t ListedSize(int32_t blocks) { return static_cast<int64_t>(blocks) * 128; }
// "YYYY-MM-DD" of the entry's AddedDate.
std::string EntryDateText(const EntryFields& e);
// The entry as `list` shows it: name, "~size", date and the first
// description line, the other lines indented under it; printable CP437,
// lines joined by '\n', without a last line end.
std::string EntryTextBlock(const EntryFields& e);
// The three description lines joined as the import's list gives them: padded
// to the import's cuts (40, then 60), so that its split gives them back;
// printable CP437.
std::string JoinedDescription(const EntryFields& e);
// The same with the bytes as stored (for a reader that removes ANSI
// sequences whole before the control bytes go).
std::string JoinedStoredLines(const EntryFields& e);

// --- the directories of the BBS home --------------------------------------------
struct BaseDirectory {
  std::string Name;   // as in FILEDIR.SL2
  std::string Title;  // FILEDIR.SL2's title (the header's may differ)
};
// The file base as one report loads it.
struct FileBase {
  SharedFiles Shared;                   // as the run reads it
  BbsConfig Config;                     // CONFIG.SL2, closed once the list is loaded
  Subboards List;                       // FILEDIR.SL2 as loaded
  std::vector<BaseDirectory> All;       // its directories, in name order
  std::vector<BaseDirectory> Selected;  // those the report covers
};
// The home (current folder, else DIZER), CONFIG.SL2 and FILEDIR.SL2, as
// quillon finds them; every file directory in FILEDIR.SL2's name order.
// False with what quillon prints when the configuration is not found or
// FILEDIR.SL2 cannot be read.
bool LoadFileBase(FileBase& base, std::string* problem);
// Selects the directories `names` name, each as quillon finds its DIRNAME
// (upper case, full or abbreviated); all of them when `names` is empty.
// False with the words for the first name that selects none
// (NoSuchSubboardWords).
bool SelectBaseDirectories(FileBase& base, const std::vector<std::string>& names,
                           std::string* unknown);

// --- one directory streamed -------------------------------------------------------
enum class EntryOrder : uint8_t { NewestFirst, ByName };

// Entries are read in batches under the directory's lock (bytes 0-11, as a
// node takes it); between batches the lock is free, so a slow reader of the
// output (a pipe to a pager) never keeps the nodes waiting. A batch ends on a
// record whose links are read again under the next lock, so an insertion
// made between two batches is either seen whole or not at all; a directory
// rewritten meanwhile (its Root gone, the last entry read no longer there)
// ends the stream with a problem rather than a listing of two states.
// Memory: one batch, and for the name order a stack as deep as the tree.
struct EntryStream {
  DirectoryFile Dir;
  EntryOrder Order = EntryOrder::NewestFirst;
  size_t BatchSize = 256;
  bool LockRefused = false;  // some batch was read without the lock
  std::string Problem;       // why the stream ended early; empty when whole
  // Internal state of the walk.
  std::vector<FileEntry> Batch;
  std::vector<int32_t> BatchRecords;
  size_t Next = 0;
  bool Started = false, AtEnd = false;
  int32_t Root = 0;
  int32_t Last = 0;  // newest first: the last record handed over
  std::string LastName;
  int32_t Descend = 0;         // by name: the subtree to go down next
  std::vector<int32_t> Stack;  // by name: records whose right side is to come
  RecordWalk Walk;
};
// Opens the directory called `name` (as FILEDIR.SL2 spells it) for reading.
// False with the reason.
bool OpenEntryStream(FileBase& base, EntryStream& s, const std::string& name, EntryOrder order,
                     std::string* problem);
// The next entry; false at the end, or when the stream ended early
// (s.Problem says why).
bool NextStreamEntry(EntryStream& s, EntryFields& entry);
void CloseEntryStream(EntryStream& s);
// The directory header as read at opening.
inline const DirectoryHeader& StreamHeader(const EntryStream& s) { return s.Dir.DirHeader; }

// --- the entry's file -------------------------------------------------------------
// The folder of a directory's files, resolved once for all its entries.
// Its names are read (once) when an entry's file is not spelt as stored:
// then they are held, folded to upper case and sorted, about 40 bytes a
// file of the folder.
struct EntryFolder {
  std::string FilePath;  // as stored: a plain prefix of the entries' names
  std::string From;      // the host folder a relative FilePath starts from
  std::string Host;      // the host folder; empty when not found
  std::string Problem;   // why it was not found
  bool Listed = false;
  std::vector<std::pair<std::string, std::string>> Names;  // (upper case, as stored)
};
// A relative FilePath is taken from the BBS home (HomeHostFolder), as the
// nodes see it, wherever the report runs.
void FindEntryFolder(const std::string& filePath, EntryFolder& out);

enum class FileState : uint8_t { Present, Missing, SizeDiffers, Refused };
struct EntryFile {
  FileState State = FileState::Missing;
  int64_t Size = -1;   // bytes on disk; -1 when there is no file
  std::string Host;    // host path of the file found
  std::string Reason;  // Refused: why the name is not looked up
};
// The file of an entry called `name` with `sizeBlocks`: FilePath + name, as
// the import measures it, found in any letter case (the first match in byte
// order, as the DOS paths resolve). The name as stored costs one stat;
// another spelling or a missing file a look into the folder's names. A
// name that is no plain file name (a separator, a
// wildcard, a control byte, "." or "..") is refused without a look.
void LookAtEntryFile(EntryFolder& folder, const std::string& name, int32_t sizeBlocks,
                     EntryFile& out);
// "present", "missing", "size-differs", "refused".
const char* FileStateName(FileState s);
// The folder a FilePath names as a DOS path (no separator at its end, "."
// for an empty one).
std::string FilePathDosFolder(const std::string& filePath);
// The host folder a FilePath names, relative forms taken from the current
// folder as quillon takes them (FilePathHostFolderFrom: from `from`); false
// with the reason.
bool FilePathHostFolder(const std::string& filePath, std::string* folder, std::string* reason);
bool FilePathHostFolderFrom(const std::string& from, const std::string& filePath,
                            std::string* folder, std::string* reason);

// --- progress -----------------------------------------------------------------------
// A line per directory on standard error once a run has taken a few
// seconds, when standard error is a terminal or when asked.
struct Progress {
  const char* Subcommand = "";
  bool Wanted = false;
  int64_t StartMs = 0;
};
void BeginProgress(Progress& p, const char* subcommand, bool asked);
void ShowProgress(Progress& p, const std::string& directory, size_t index, size_t count);
