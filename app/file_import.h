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

// The import of one file as that line, into the run's open directory; false
// when the run must end (run.Failure).
bool ImportFileLine(ImportRun& run, const std::string& name, const std::string& description);

// The preview's OpenImportFiles: CONFIG.SL2, FILEDIR.SL2 and the directory
// named by run.DirArgument, every lock off, each failure as in the import.
bool OpenPreviewFiles(ImportRun& run);
// Closes what OpenPreviewFiles opened.
void ClosePreviewFiles(ImportRun& run);

// The list read as the import reads it (OpenListFile, ReadListLine):
// NextPreviewLine (first: the first call) puts the next line into
// run.ListLine and answers false after the last one, or at a failed read
// (ListFailed). ClosePreviewList: false on a failed close (run.Failure).
bool NextPreviewLine(ImportRun& run, bool first);
bool ClosePreviewList(ImportRun& run);
