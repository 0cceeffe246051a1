// The import run from start to exit, in steps a driver can call: the
// program's own run (ProgramRun), the benchmark, the node stand-in and the
// tools share them instead of copies.
#pragma once

#include "app/import_state.h"

// The process's start-up steps in their fixed order (the error reporter's
// exit handler first). Without signal handlers for drivers (the fuzzers)
// that leave faults to the sanitizers. A run's own exit handlers come with
// its files: OpenImportFiles adds the one that closes run.Dir,
// BeginAnnouncement the one that ends the block of a run stopped by a
// signal, and FinishImport (or the run's end) takes them out.
void StartUp(bool withSignalHandlers = true);

// Every step below answers false when the run must end; run.Failure then
// holds what the program's top prints and ends with (ExitFailure).

// CONFIG.SL2 and NODES.SL2, FILEDIR.SL2, then the directory named by
// run.DirArgument into run.Dir. A file that cannot be opened closes what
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
