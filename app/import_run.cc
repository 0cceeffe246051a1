#include "app/import_run.h"

#include <string>

#include "app/announce.h"
#include "app/file_failure.h"
#include "app/list_import.h"
#include "app/text_helpers.h"
#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_list.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/error_report.h"
#include "platform/host.h"
#include "platform/multitasker.h"
#include "platform/program_exit.h"

namespace {

// The run's directory closed at any end of the program: a run that ends
// anywhere releases the directory's lock.
void DirectoryExitHandler(void* context) {
  DirectoryFile& dir = static_cast<ImportRun*>(context)->Dir;
  if (dir.Records.IsOpen) CloseDirectory(dir);
}

// A run stopped by SIGINT, SIGTERM or SIGHUP gives its block the trailer of
// what it added so far, as a complete run does, so the block reads whole.
// Runs before the directory's handler (added later): the trailer goes out
// first.
void StopExitHandler(void* context) {
  ImportRun& run = *static_cast<ImportRun*>(context);
  if (ExitCode != 255 || FaultPending) return;
  // Nothing to report any more: the program is ending by the signal.
  if (run.NewFiles.Handle == kNoHandle || run.NewFiles.TrailerWritten) return;
  WriteRunTrailer(run);
  CloseNewFilesText(run);
}

}  // namespace

// The second line of "could not open NAME": a name FILEDIR.SL2 lacks, or
// the directory file that would not open, and why. A refused lock or a file
// of another layout has said its own line already.
std::string DirectoryOpenProblem(Subboards& list, const std::string& name) {
  const SubboardNode* node = FindSubboard(list, name);
  // An empty list: FILEDIR.SL2 could not be read, and its report said so.
  if (node == nullptr)
    return list.SubboardCount == 0 ? std::string() : NoSuchSubboardWords(list, name);
  const std::string path = DirectoryFilePathOf(*node, name);
  const std::string control = DosPathControlByteWords(path);
  if (!control.empty()) return "FILEDIR.SL2: the DataPath of " + name + " is refused: " + control;
  HostHandle h = kNoHandle;
  const int rc = Host.Open(path, HostOpenMode::ReadWrite, &h);
  if (rc == kDosOk) {
    int64_t size = 0;
    const bool tooLarge = Host.Size(h, &size) == kDosOk && size > kMaxDirectoryBytes;
    Host.Close(h);
    if (tooLarge) {
      RecordDamage damage;
      damage.Kind = DamageKind::TooLarge;
      damage.Size = size;
      return PathInWords(path) + " is refused: it is " + ListDamageText(damage);
    }
    return std::string();
  }
  std::string words = PathInWords(path) + " could not be opened: " + RefusedFileWords(path, rc);
  // The file is named after the name typed: an abbreviation finds its
  // directory in FILEDIR.SL2 but not that directory's file.
  if (rc == kDosFileNotFound) words += AbbreviationWords(*node, name);
  return words;
}

int ExitRunFailure(ImportRun& run) {
  RunStopped(run);
  return ExitFailure(run.Failure);
}

int ExitFailure(const FileFailure& failure) {
  ShowFileFailure(failure);
  switch (failure.End) {
    case FailureEnd::Stop:
      // The line in words names the report's error, not the exit code 2.
      ReportStopAs(failure.Code);
      break;
    case FailureEnd::Silent:
    case FailureEnd::Message:
      ReportStopWith(std::string());  // the report says all
      break;
    case FailureEnd::Fault:
      MarkFault(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
      break;
  }
  return FailureExitCode(failure);
}

void StartUp(bool withSignalHandlers) {
  InstallErrorReporter();
  if (withSignalHandlers) InstallSignalHandlers();
  BindConsole();
  DetectMultitasker();
}

bool OpenImportFiles(ImportRun& run, bool preview) {
  // A preview leaves NODES.SL2 alone (opening it may grow it) and takes no
  // lock: it reads as a node's unlocked lookup does.
  const ConfigFileKinds kinds =
      preview ? ConfigFileKinds{ConfigFileKind::Config}
              : ConfigFileKinds{ConfigFileKind::Config, ConfigFileKind::Nodes};
  InitProgramFiles(run.Shared);
  InitConfigFiles(run.Config);
  AddExitHandler(DirectoryExitHandler, &run);
  if (!OpenConfigFiles(run.Config, run.Shared, kinds)) {
    if (const FileFailure* config = ConfigFailure(run.Config)) {
      run.Failure = *config;
    } else {
      std::string text = "could not open config or nodes file..";
      if (!run.Config.ConfigOpenProblem.empty()) text += "\n" + run.Config.ConfigOpenProblem;
      run.Failure = MessageFailure(text);
    }
    return false;
  }
  if (preview) {
    run.Shared.MultiNode = false;
    run.Dir.Records.AlwaysLock = false;
  }

  if (!LoadSubboardList(run.FileDirs, FileDirFile, ConfigSystemDataPath(run.Config.ConfigRecord),
                        run.Shared, &run.Failure))
    return false;

  if (!OpenDirectory(run.FileDirs, run.DirArgument, run.Shared, run.Dir)) {
    if (RunStopped(run)) return false;
    std::string text = "could not open " + run.DirArgument;
    const std::string why = DirectoryOpenProblem(run.FileDirs, run.DirArgument);
    if (!why.empty()) text += "\n" + why;
    // FILEDIR.SL2 not found where a relative DataPath leads.
    if (run.FileDirs.SubboardCount == 0) {
      const std::string cure = RelativeFoldersCure(run.Config);
      if (!cure.empty()) {
        text += "\n" + PathInWords(ConfigSystemDataPath(run.Config.ConfigRecord) + "FILEDIR.SL2") +
                " lists no directory" + cure;
      }
    }
    // A node kept the lock through every retry: the LOCK lines above said
    // who; what the run left undone follows.
    if (run.Dir.Records.LockGivenUp)
      text += "\nnothing was imported and the list was kept: run again once the lock is let go";
    return StopRun(run, text);
  }
  // The folder every listed file and the list itself are looked for in: a
  // control byte there would reach the file system as a cut path.
  const std::string control = DosPathControlByteWords(DirFilePath(run.Dir.DirHeader));
  if (!control.empty()) {
    const std::string text = "could not open " + run.DirArgument + "\n" +
                             run.Dir.Records.File.Path + ": its FilePath is refused: " + control;
    return StopRun(run, text);
  }
  // quillon-tool rebalance and repair keep NAME.SL2.BAK only while their
  // rewrite is unfinished: a cut rebalance can hide a run of names from
  // lookups, and an import would then add them a second time. NAME.SL2.BAK.TMP
  // is the copy being made: a rewrite about to start, or one cut before it
  // changed anything.
  std::string backup = run.Dir.Records.File.Path + ".BAK";
  if (Host.FindFirst(backup, nullptr) != kDosOk) backup += ".TMP";
  if (Host.FindFirst(backup, nullptr) == kDosOk) {
    const bool copying = backup.size() > 4 && backup.compare(backup.size() - 4, 4, ".TMP") == 0;
    const std::string text =
        "could not open " + run.DirArgument + "\n" + PathInWords(backup) +
        " is present: a rebalance or repair of " + run.DirArgument +
        (copying ? std::string(" is making its copy, or stopped before changing anything; when none"
                               " runs, remove it")
                 : " did not finish; 'quillon-tool rebalance " + run.Dir.Records.File.Path +
                       "' shows how to restore it");
    return StopRun(run, text);
  }
  return true;
}

bool BeginAnnouncement(ImportRun& run) {
  if (!OpenNewFilesText(run, ConfigTextPath(run.Config.ConfigRecord))) return false;
  if (!WriteRunHeader(run)) return false;
  AddExitHandler(StopExitHandler, &run);
  return true;
}

bool ImportListFile(ImportRun& run) {
  if (run.List.Handle == kNoHandle && !OpenListFile(run)) return false;
  do {
    ReadListLine(run);
    if (ListFailed(run)) return false;
    if (!ImportListLine(run)) return false;
    const bool atEnd = ListAtEnd(run.List);
    if (ListFailed(run)) return false;
    if (atEnd) return true;
  } while (true);
}

bool FinishImport(ImportRun& run, bool commit) {
  if (commit) {
    const int rc = CommitRecordFile(run.Dir.Records);
    if (rc != kDosOk) {
      CommitFailure(run.Dir.Records.File, rc);
      run.Failure = run.Dir.Records.File.Failure;
      return false;
    }
  }
  CloseDirectory(run.Dir);
  CloseConfigFiles(run.Config);

  if (!WriteRunTrailer(run)) return false;

  if (run.List.Handle != kNoHandle) {
    const std::string listPath = run.List.Path;
    const int rc = CloseListFile(run.List);
    if (rc != kDosOk) {
      run.Failure = FileFaultFailure("the list", listPath, "closed", rc);
      return false;
    }
  }
  if (commit && !CommitNewFilesText(run)) return false;
  if (!CloseNewFilesText(run)) return false;
  RemoveExitHandlers(&run);  // nothing of the run is left open for them
  return true;
}
