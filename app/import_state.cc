/*
 * Keeps the one failure that ends an import run: the first one found is copied into run.Failure,
 * and later checks answer from there.
 */
#include "app/import_state.h"

#include "bbsdata/record_file.h"
#include "platform/program_exit.h"

ImportRun::~ImportRun() { RemoveExitHandlers(this); }

bool RunStopped(ImportRun& run) {
  if (run.Failure.Failed) return true;
  // When the directory and a configuration file have both failed, the directory's report is the
  // one kept.
  if (FileStopped(run.Dir.Records.File)) {
    run.Failure = run.Dir.Records.File.Failure;
  } else if (const FileFailure* config = ConfigFailure(run.Config)) {
    run.Failure = *config;
  }
  return run.Failure.Failed;
}

bool StopRun(ImportRun& run, const std::string& text) {
  CloseConfigFiles(run.Config);
  CloseDirectory(run.Dir);
  // Replaces a failure recorded earlier.
  run.Failure = MessageFailure(text);
  return false;
}
