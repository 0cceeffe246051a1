// A BBS home for the file-base reports (export, dupes, check --files):
// several directories with old and new entries, CP437 text, the BBS's
// colour codes and a control byte, a name in three directories, two files of
// the same content under other names, two directories sharing one folder,
// and entries whose file is missing or of another size.
//
//   MIRROR   FILES\SL200\  OLD.ZIP (the very file SL200 lists)
//   REBUILT  FILES\SL200\  empty: where a files-bbs export is imported again
//   SL200    FILES\SL200\  title with CP437; NEW.ZIP, LONG.TXT, OLD.ZIP
//   UTILS    FILES\UTILS\  COPY.ZIP (NEW.ZIP's bytes), RESIZED.ZIP,
//                          CTRL.ZIP, MISSING.ZIP (no file), OLD.ZIP (other bytes)
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testing/bbs_fixture.h"

struct ReportEntry {
  std::string Dir;
  FixtureEntry Entry;
  int FileBytes = -1;  // -1: no file on disk
  char Fill = 'x';     // the file's bytes: equal Fill and size, equal content
  // What a web page shows of the description: the lines joined as the
  // import cut them, runs of blanks as one, colour codes and ANSI sequences
  // dropped, CP437 as UTF-8, control bytes as '?'.
  std::string Shown;
};

// The entries of the home, in FILEDIR.SL2 name order of their directories
// and, within one, newest first.
const std::vector<ReportEntry>& ReportEntries();
// Lays the home out under `root` (the home folder itself) with the files.
void LayOutReportHome(const std::string& root);
// SL200's title as stored, and as shown in UTF-8.
extern const char kReportTitle[];
extern const char kReportTitleUtf8[];
