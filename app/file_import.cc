/*
 * Feeds single files into the list import as composed list lines, and steps a preview through
 * opening, reading and closing, with all state carried in the ImportRun.
 */
#include "app/file_import.h"

#include "app/import_run.h"
#include "app/list_import.h"
#include "app/list_reader.h"
#include "app/text_helpers.h"
#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_list.h"
#include "platform/console.h"
#include "platform/error_report.h"
#include "platform/host.h"
#include "platform/program_exit.h"

std::string FileListLine(const std::string& name, const std::string& description) {
  // The name comes first, so the cut takes the description's end: a 12-character name and its
  // slash leave 242 characters.
  return Cut255(name + "/" + description);
}

bool ImportFileLine(ImportRun& run, const std::string& name, const std::string& description) {
  run.ListLine = FileListLine(name, description);
  return ImportListLine(run);
}

bool OpenPreviewFiles(ImportRun& run) { return OpenImportFiles(run, true); }

void ClosePreviewFiles(ImportRun& run) {
  CloseDirectory(run.Dir);
  CloseConfigFiles(run.Config);
}

bool NextPreviewLine(ImportRun& run, bool first) {
  // The import reads at least one line, then goes on while bytes are left.
  if (!first && ListAtEnd(run.List)) return false;
  // A fault already noted in the list ends the preview before another read.
  if (run.List.Fault != kDosOk) return false;
  ReadListLine(run);
  return run.List.Fault == kDosOk;
}

bool ClosePreviewList(ImportRun& run) {
  if (run.List.Handle == kNoHandle) return true;
  // Copied before the close, so the failure can name the list whatever CloseListFile does to
  // run.List.
  const std::string listPath = run.List.Path;
  const int rc = CloseListFile(run.List);
  if (rc == kDosOk) return true;
  run.Failure = FileFaultFailure("the list", listPath, "closed", rc);
  return false;
}
