// The list a run imports: where it is (the second argument after the
// directory's FilePath, or a path of its own), the checks before it is
// opened, and its lines read in large positioned chunks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host.h"

struct ImportRun;

// How a list's lines are laid out: quillon's own "NAME/description", or the
// common FILES.BBS layout (the name, blanks, the description; continuation
// lines that start with blanks and "|" or "+" go on the entry above).
enum class ListFormat : uint8_t { NameSlash, FilesBbs };

// The list file, read in large positioned chunks.
struct ListReader {
  HostHandle Handle = kNoHandle;
  std::string Path;      // DOS form: what a fault on it names
  int64_t Position = 0;  // file position of Buffer[0]
  // Not zeroed: a short list touches only the pages its reads fill.
  std::unique_ptr<char[]> Buffer;
  uint32_t Size = 0;  // of Buffer
  size_t Next = 0;    // next unread byte in Buffer
  size_t Filled = 0;
  bool AtFileEnd = false;
  int Fault = 0;  // the DOS code of a failed read, 0 while there is none
  // FILES.BBS: the line read after an entry to see whether it goes on it,
  // which is the next entry's when it does not.
  std::string Pending;
  bool HasPending = false;
};

// The list the run reads for `listArgument`, into run.ListPath (cut to 255)
// and run.ListTyped: a Linux path, starting with "/", that names an existing
// file as given is that file (a DOS form reaching it, whatever the drive
// mappings); else an absolute DOS path (a drive and a colon, or a leading
// separator) as it stands; anything else after the directory's FilePath. A
// folder is no list.
void SetListPath(ImportRun& run, const std::string& listArgument);
// The same with the folder a relative list is taken in given, for a reader
// of lists outside an import (run.Dir unused).
void SetListPath(ImportRun& run, const std::string& listArgument, const std::string& folder);
// What the run's messages call the list: as typed when it was a Linux path.
const std::string& ListName(const ImportRun& run);
// *regular (when given) is false for a list that exists but is no regular
// file (a FIFO, device or socket).
bool ListFileExists(const std::string& listPath, bool* regular = nullptr);

// The list for `listArgument` (SetListPath) opened for reading, after the
// checks the import and its preview make alike: a path holding a control
// byte, a list that is a FIFO, device or socket, or one this user may not
// read is "could not open <list>: why"; a missing one "No <list>" (each
// closes what is open, the line for exit code 1). False with run.Failure.
bool OpenImportList(ImportRun& run, const std::string& listArgument);
// The same with the folder a relative list is taken in given (run.Dir
// unused), for a reader of lists outside an import.
bool OpenImportList(ImportRun& run, const std::string& listArgument, const std::string& folder);

// The list file at run.ListPath, read-only (a failure is a run-time fault).
// A line ends at CR (one LF after it skipped) or a bare LF and is cut to 255
// characters; a Ctrl-Z or the end of the file ends the list. A UTF-8 list
// (run.ListUtf8) is converted to CP437 line by line, each character CP437
// lacks a '?' counted in run.UnmappableCount. A FILES.BBS list
// (run.ListLayout) gives each entry as the line "NAME/description", its
// continuation lines joined on with blanks up to the description's 160
// characters; lines that start no entry (empty, or starting with a blank)
// are passed over (given empty only when nothing else is left). The run reads
// one line, then goes on while ListAtEnd says bytes are left. A failed read
// ends the list with run.List.Fault set; ListFailed takes it into
// run.Failure.
bool OpenListFile(ImportRun& run);
void ReadListLine(ImportRun& run);
bool ListAtEnd(ListReader& list);
bool ListFailed(ImportRun& run);
// The DOS code of the close, 0 = done.
int CloseListFile(ListReader& list);
