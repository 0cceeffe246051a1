/*
 * Resets the program's global state around each fuzz input, so one process can run many in a row.
 * The order is BeginFuzzInput, then the input's files, the run, and EndFuzzInput. A broken promise
 * aborts the process instead.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "app/import_run.h"
#include "app/list_import.h"
#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_list.h"
#include "platform/console.h"
#include "platform/error_report.h"
#include "platform/multitasker.h"
#include "platform/program_exit.h"
#include "testing/memory_host.h"
#include "testing/sample_bbs.h"

SharedFiles FuzzShared;
BbsConfig FuzzConfig;
DirectoryFile FuzzDirectory;

void BeginFuzzInput() {
  static bool installed = false;
  if (!installed) {
    InstallMemoryHost();
    installed = true;
  }
  ClearMemoryHost();
  // These globals outlive an input, so they are reset before StartUp runs again.
  ClearExitHandlers();
  ExitCode = 0;
  FaultPending = false;
  StartUp(/*withSignalHandlers=*/false);
  InitRecordFiles(FuzzShared);
  InitConfigFiles(FuzzConfig);
  FuzzDirectory = DirectoryFile{};
}

void PutSampleBbs() {
  // Static, so the sample bytes are built on the first call only and reused for later inputs.
  static const std::string config = SampleConfigBytes();
  static const std::string nodes = SampleNodesBytes();
  static const std::string fileDir = SampleFileDirBytes();
  static const std::string directory = SampleDirectoryBytes();
  PutMemoryFile(kSampleConfigPath, config);
  PutMemoryFile(kSampleNodesPath, nodes);
  PutMemoryFile(kSampleFileDirPath, fileDir);
  PutMemoryFile(kSampleDirectoryPath, directory);
}

void EndFuzzInput() {
  CloseDirectory(FuzzDirectory);
  CloseConfigFiles(FuzzConfig);
  ConsoleFlush();
  ClearExitHandlers();
}

void FuzzFailure(const std::string& what) {
  // A started line waits in the console's buffer; without this flush the report below would lack
  // it.
  ConsoleFlush();
  std::fprintf(stderr, "\n*** broken promise: %s\n--- console ---\n%s\n---\n", what.c_str(),
               MemoryConsoleText().c_str());
  std::abort();
}
