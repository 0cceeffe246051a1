// The import run from start to exit, in steps a driver can call: the
// program's own run (ProgramRun), the benchmark, the node stand-in and the
// tools share them instead of copies.
#pragma once

#include "app/import_state.h"

// The start-up steps in their fixed order. Without signal handlers for
// drivers (the fuzzers) that leave faults to the sanitizers.
void StartUp(bool withSignalHandlers = true);

// CONFIG.SL2 and NODES.SL2, FILEDIR.SL2, then the directory named by
// run.DirArgument into *run.Dir. Each failure prints its line, closes what
// is open and ends the program with exit code 1.
// With preview: CONFIG.SL2 alone, and every lock off.
void OpenImportFiles(ImportRun& run, bool preview = false);
// NewFiles.Txt in the configured TextPath, opened and headed.
void BeginAnnouncement(ImportRun& run);
// The list the run reads for `listArgument`: an absolute DOS path (a drive
// and a colon, or a leading separator) as it stands, anything else after the
// directory's FilePath; cut to 255. A folder is no list.
std::string ListPathFor(const ImportRun& run, const std::string& listArgument);
// *regular (when given) is false for a list that exists but is no regular
// file (a FIFO, device or socket).
bool ListFileExists(const std::string& listPath, bool* regular = nullptr);
// "could not open <list>: why": closes what is open, exit code 1.
[[noreturn]] void StopForRefusedList(ImportRun& run, int code);
// "No <list>": closes what is open and ends the program with exit code 1.
[[noreturn]] void StopForMissingList(ImportRun& run);

// The list file at run.ListPath, read-only (a failure is a run-time error).
// A line ends at CR (one LF after it skipped) or a bare LF and is cut to 255
// characters; a Ctrl-Z or the end of the file ends the list. The run reads
// one line, then goes on while ListAtEnd says bytes are left.
void OpenListFile(ImportRun& run);
void ReadListLine(ImportRun& run);
bool ListAtEnd(ListReader& list);
void CloseListFile(ListReader& list);

// Every line of the list file at run.ListPath through ImportListLine.
void ImportListFile(ImportRun& run);
// Closes the directory and the configuration, writes the trailer, closes
// the list file (if open) and NewFiles.Txt.
// With commit, the directory and NewFiles.Txt reach the disk before they
// close (a list about to be erased).
void FinishImport(ImportRun& run, bool commit = false);

// The whole run with the command line's arguments; ends the program.
[[noreturn]] void RunImport(ImportRun& run, int argc, char** argv);
