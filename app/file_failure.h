// The program's side of the record layer's failures and notices: the layer
// records what failed and tells what happens meanwhile; here it is put in
// words on the console (or standard error) and mapped to an exit code.
// `quillon` and the tools both go through these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/record_file.h"

// The report of a failure as the console shows it: a started line ended,
// then its lines (FailureReportLines). Nothing for a fault on no file,
// whose line the exit handlers write.
void ShowFileFailure(const FileFailure& failure);

// The exit code a run ends with on `failure`: 0 when it stops nothing, the
// fault's number for a run-time fault, 1 for a refusal of the run's input
// (FailureEnd::Message), else 2.
int FailureExitCode(const FileFailure& failure);

// The program's notice: a refused lock's report on the console at once; a
// long lock wait's line on the console, or on standard error for a file
// under FailurePolicy::Report (a tool whose standard output may be JSON).
FileNotice ProgramFileNotice();

// InitRecordFiles with the program's notice: how every run of the program
// and of the tools sets up its shared files.
void InitProgramFiles(SharedFiles& shared);
// LoadDirectoryFile with shared files of the program's own: how a command
// reads one directory file whole under its lock (list, check, init).
int LoadProgramDirectoryFile(const std::string& path, std::vector<uint8_t>& bytes, bool& locked);
