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
void OpenImportFiles(ImportRun& run);
// NewFiles.Txt in the configured TextPath, opened and headed.
void BeginAnnouncement(ImportRun& run);
// Every line of the list file at run.ListPath through ImportListLine.
void ImportListFile(ImportRun& run);
// Closes the directory and the configuration, writes the trailer, closes
// the list file (if open) and NewFiles.Txt.
// With commit, the directory and NewFiles.Txt reach the disk before they
// close (a list about to be erased).
void FinishImport(ImportRun& run, bool commit = false);

// The whole run with the command line's arguments; ends the program.
[[noreturn]] void RunImport(ImportRun& run, int argc, char** argv);
