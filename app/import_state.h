// The state of one import run, passed by reference to every step of it: the
// list line being imported, the run's counters, the open directory and what
// the announcement and the list file reader keep between calls. A plain
// struct, so a tool can run the same steps on a state of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/list_reader.h"
#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "platform/host.h"

// NewFiles.Txt while a run writes it.
struct NewFilesText {
  HostHandle Handle = kNoHandle;
  std::string Path;  // as opened, for a report
  // Holds the lock of the end-mark cut until the run's header is out.
  HostHandle CutLockHandle = kNoHandle;
  bool TrailerWritten = false;
};

struct ImportRun {
  ImportRun() = default;
  // Takes the run's exit handlers (OpenImportFiles, BeginAnnouncement) out
  // of the chain: a run that ends before the program leaves none behind.
  ~ImportRun();
  ImportRun(const ImportRun&) = delete;
  ImportRun& operator=(const ImportRun&) = delete;

  std::string DirArgument;  // argument 1, upper-cased
  std::string ListPath;     // the directory's FilePath + argument 2
  // Argument 2 when it named the list as a Linux path (ListPath is then a
  // DOS form reaching it): what the run's own lines call the list.
  std::string ListTyped;
  std::string ListLine;    // the list line being imported
  int32_t AddedCount = 0;  // files announced in this run
  // Bytes of the files added in this run: 64 bits, since a run of a few
  // large files passes 2 GB and a 32-bit total would read negative.
  int64_t AddedBytes = 0;
  int32_t ErrorLineCount = 0;  // lines that ended as " Error" and keep the list
  // How the list is read (ReadListLine): its layout, whether it is UTF-8
  // (ListCharsetGiven: the tool's --charset decided, the environment's
  // QUILLON_LIST_CHARSET does not), and the characters CP437 lacks.
  ListFormat ListLayout = ListFormat::NameSlash;
  bool ListUtf8 = false;
  bool ListCharsetGiven = false;
  int32_t UnmappableCount = 0;
  // Lines that ended as " Error" for a name no run can add (no DOS name):
  // they do not keep the list, and its erasure says how many it dropped.
  int32_t DroppedLineCount = 0;
  // The DOS error of the first listed file that could not be measured, 0
  // while there is none: the exit code of a run that otherwise completes.
  int FirstMeasureError = 0;
  SharedFiles Shared;  // read by OpenImportFiles
  BbsConfig Config;    // CONFIG.SL2 and NODES.SL2, opened by OpenImportFiles
  // The directory imported into, opened by OpenImportFiles; closed at any
  // end of the program, which releases a lock still held.
  DirectoryFile Dir;
  Subboards FileDirs;  // FILEDIR.SL2, loaded by OpenImportFiles
  NewFilesText NewFiles;
  ListReader List;
  // What ends the run early, once a step answered false: a file's report,
  // a stop with its own message or a run-time fault (ExitFailure prints it).
  FileFailure Failure;
};

// True once something ends the run: run.Failure, or a failure that stops
// the directory or the configuration's files, taken into run.Failure.
bool RunStopped(ImportRun& run);

// A stop with a message of its own before anything is written: closes the
// configuration's files and the directory, then run.Failure is `text`, the
// lines for exit code 1. Answers false, for the step to return.
bool StopRun(ImportRun& run, const std::string& text);
