// The journal of a run that removes or changes directory entries: every
// entry as it was before the run touched it, whole (all 256 bytes, the
// fields this program does not interpret included), so `restore` can put it
// back byte for byte; and beside it the same entries as a list in the
// import's NAME/description format, for a sysop who would rather import.
//
// The journal is written before the directory: a batch's entries are
// appended and committed before the first of them is removed or changed, so
// a run killed at any moment leaves a journal holding at least every entry
// it took. The JSON file is one entry a line and is read line by line, so a
// journal cut short by a kill (its closing lines missing) still restores.
//
// Both files are created exclusively, never following a link, and never
// writable by others (the host's CreateNew), at DOS paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/entry_removal.h"
#include "bbsdata/file_directory.h"

// An entry whole, as read before the change, with the record it was in
// (informative only: restore puts it wherever the directory has room).
using JournalEntry = NumberedEntry;

struct EntryJournal {
  std::string Path;      // DOS path of the JSON file
  std::string ListPath;  // DOS path of the list: Path + ".lst"
  HostHandle Json = -1;
  HostHandle List = -1;
  int Entries = 0;
  int Error = 0;  // the first DOS error of a write, 0 = none
};

// The default journal of a run of `command` on the directory file
// `dirDosPath`: beside it, NAME.SL2.<command>-YYYYMMDD-HHMMSS-PID.journal.
std::string DefaultJournalPath(const std::string& dirDosPath, const std::string& command);

// Creates both files and writes the JSON head. False with the reason
// (a name taken: the run is refused before anything is written).
bool OpenEntryJournal(EntryJournal& j, const std::string& dosPath, const std::string& command,
                      const std::string& dirName, const std::string& dirDosPath,
                      std::string* problem);
// Appends the entries and commits both files: true once they are on disk.
bool JournalEntries(EntryJournal& j, const std::vector<JournalEntry>& entries,
                    std::string* problem);
// Writes the JSON's end and closes both files; false with the reason.
bool CloseEntryJournal(EntryJournal& j, std::string* problem);

// A journal as read back.
struct JournalContents {
  std::string Command;      // "remove", "purge", ...
  std::string DirName;      // as the run was given it
  std::string DirDosPath;   // the directory file the run changed
  std::string DirHostPath;  // the same as a host path, when it was known
  std::vector<JournalEntry> Entries;
};
// Reads a journal's JSON text; false with the reason (not a journal, a
// damaged entry line). Each entry line must hold 256 bytes whose Status is
// 0 and whose name is not empty; nothing else of the line is trusted.
bool ParseEntryJournal(const std::string& text, JournalContents& out, std::string* problem);
// The JSON object of an entry's fields (record, name, size, date, the three
// description lines), with `extra` members (", \"x\": 1") added.
std::string EntryJson(const JournalEntry& e, const std::string& extra = "");
// The entry as a line of the import's list (CP437, no line end): its name,
// "/", and its three description lines padded to the import's cuts.
std::string JournalListLine(const FileEntry& e);
