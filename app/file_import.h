// Files imported without a list (quillon-tool scan and add) and the preview
// of an import (--dry-run).
//
// A file is imported as the list line "NAME/description" through
// ImportListLine, so it is looked up, entered, locked, announced and shown
// exactly as a listed file. The name is cut off at the first "/", which a
// file name never holds, so a description may hold one.
//
// A preview opens the same files the import opens, reads them and decides
// every line with DecideListLine, but takes no lock (it reads as a node's
// unlocked lookup does) and writes nothing: NODES.SL2 is not opened (the
// import may grow it), NewFiles.Txt is not touched.
#pragma once

#include <string>

#include "app/import_state.h"

// "NAME/description" cut to the 255 characters a list line holds.
std::string FileListLine(const std::string& name, const std::string& description);

// The import of one file as that line, into the run's open directory.
void ImportFileLine(ImportRun& run, const std::string& name, const std::string& description);

// The preview's counterpart of OpenImportFiles: CONFIG.SL2, FILEDIR.SL2 and
// the directory named by run.DirArgument, every lock off. Each failure
// prints the import's line and ends the program with exit code 1.
void OpenPreviewFiles(ImportRun& run);
// Closes what OpenPreviewFiles opened.
void ClosePreviewFiles(ImportRun& run);

// The list path the import would read for `listArgument` (the directory's
// FilePath + the argument, cut to 255), and whether the import would find a
// list there (a folder is none).
std::string ImportListPath(const ImportRun& run, const std::string& listArgument);
bool ImportListExists(const std::string& listPath);

// The list file's lines as the import reads them: a line ends at CR (one LF
// after it skipped) or a bare LF, is cut to 255 characters, and a Ctrl-Z or
// the end of the file ends the list; an empty file is one empty line.
// OpenPreviewList opens run.ListPath read-only (a failure is a run-time
// error, as in the import); NextPreviewLine (first: the first call) puts
// the next line into run.ListLine and answers false after the last one.
void OpenPreviewList(ImportRun& run);
bool NextPreviewLine(ImportRun& run, bool first);
void ClosePreviewList(ImportRun& run);
