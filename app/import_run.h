// The import run from start to exit, in steps a driver can call: the
// program's own run (ProgramRun), the benchmark, the node stand-in and the
// tools share them instead of copies.
#pragma once

#include "app/import_state.h"

// Start-up step: Directory closed, DirectoryExitHandler put in front of the
// exit handlers.
void InitFileDirectory();
// Puts the kept handler back, then closes Directory if it is open (which
// releases a lock still held).
void DirectoryExitHandler();

// The start-up steps in their fixed order. Without signal handlers for
// drivers (the fuzzers) that leave faults to the sanitizers.
void StartUp(bool withSignalHandlers = true);

// Every step below answers false when the run must end; run.Failure then
// holds what the program's top prints and ends with (ExitFailure).

// CONFIG.SL2 and NODES.SL2, FILEDIR.SL2, then the directory named by
// run.DirArgument into *run.Dir. A file that cannot be opened closes what
// is open and has its lines for exit code 1; a failed read or write has its
// report.
// With preview: CONFIG.SL2 alone, and every lock off.
bool OpenImportFiles(ImportRun& run, bool preview = false);
// The line after "could not open NAME": no such directory in `list`
// (FILEDIR.SL2), or its file's path and why it did not open; empty when
// neither is known.
std::string DirectoryOpenProblem(Subboards& list, const std::string& name);
// NewFiles.Txt in the configured TextPath, opened and headed.
bool BeginAnnouncement(ImportRun& run);
// The list the run reads for `listArgument`, into run.ListPath (cut to 255)
// and run.ListTyped: a Linux path, starting with "/", that names an existing
// file as given is that file (a DOS form reaching it, whatever the drive
// mappings); else an absolute DOS path (a drive and a colon, or a leading
// separator) as it stands; anything else after the directory's FilePath. A
// folder is no list.
void SetListPath(ImportRun& run, const std::string& listArgument);
// What the run's messages call the list: as typed when it was a Linux path.
const std::string& ListName(const ImportRun& run);
// *regular (when given) is false for a list that exists but is no regular
// file (a FIFO, device or socket).
bool ListFileExists(const std::string& listPath, bool* regular = nullptr);
// "could not open <list>: why" (a FIFO, a device, a list this user may not
// read): closes what is open; the line for exit code 1. Answers false.
bool StopForRefusedList(ImportRun& run, int code);
// "No <list>": closes what is open; the line for exit code 1. Answers false.
bool StopForMissingList(ImportRun& run);

// The list file at run.ListPath, read-only (a failure is a run-time fault).
// A line ends at CR (one LF after it skipped) or a bare LF and is cut to 255
// characters; a Ctrl-Z or the end of the file ends the list. The run reads
// one line, then goes on while ListAtEnd says bytes are left. A failed read
// ends the list with run.List.Fault set; ListFailed takes it into
// run.Failure.
bool OpenListFile(ImportRun& run);
void ReadListLine(ImportRun& run);
bool ListAtEnd(ListReader& list);
bool ListFailed(ImportRun& run);
// The DOS code of the close, 0 = done.
int CloseListFile(ListReader& list);

// Every line of the list file at run.ListPath through ImportListLine.
bool ImportListFile(ImportRun& run);
// Closes the directory and the configuration, writes the trailer, closes
// the list file (if open) and NewFiles.Txt.
// With commit, the directory and NewFiles.Txt reach the disk before they
// close (a list about to be erased); a failed commit is the file's WRITE
// report.
bool FinishImport(ImportRun& run, bool commit = false);

// The end of a run on a failure, for the program's top: prints the report
// and sets the line in words (or the fault) the exit handlers write; answers
// the exit code.
int ExitFailure(const FileFailure& failure);
// ExitFailure on what stopped the run (RunStopped).
int ExitRunFailure(ImportRun& run);

// The whole run with the command line's arguments: everything but the end,
// whose exit code it answers (exit handlers still to run). A first argument
// starting with "-" is an option: --help or -h shows the usage text (exit
// code 0), --version the version (0), any other the usage text (1).
int ImportProgram(ImportRun& run, int argc, char** argv);
// ImportProgram, then the end of the program with its exit code.
[[noreturn]] void RunImport(ImportRun& run, int argc, char** argv);
