#include "app/import_run.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/announce.h"
#include "app/list_import.h"
#include "app/text_helpers.h"
#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_list.h"
#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/error_report.h"
#include "platform/host.h"
#include "platform/multitasker.h"
#include "platform/program_exit.h"

namespace {

constexpr char kCtrlZ = 26;

// The next byte, or -1 at the end of the file. A read error is a fault,
// kept in list.Fault; the list then ends.
int PeekByte(ListReader& list) {
  if (list.Next < list.Filled) return static_cast<unsigned char>(list.Buffer[list.Next]);
  if (list.AtFileEnd || list.Fault != kDosOk) return -1;
  list.Position += static_cast<int64_t>(list.Filled);
  list.Next = list.Filled = 0;
  uint32_t got = 0;
  int rc = Host.ReadAt(list.Handle, list.Buffer.get(), list.Position, list.Size, &got);
  if (rc != kDosOk) {
    list.Fault = rc;
    return -1;
  }
  list.Filled = got;
  if (got == 0) {
    list.AtFileEnd = true;
    return -1;
  }
  return static_cast<unsigned char>(list.Buffer[0]);
}

void SkipByte(ListReader& list) { ++list.Next; }

// A second argument that names the list absolutely (a drive and a colon, or
// a leading separator) is taken as it stands: the usage text's own example.
bool IsAbsoluteDosPath(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    return true;
  return !path.empty() && (path[0] == '\\' || path[0] == '/');
}

ExitHandler KeptDirectoryExit = nullptr;

// The run that is writing its NewFiles.Txt block, for a stop by a signal.
ImportRun* AnnouncingRun = nullptr;
ExitHandler KeptExitProc = nullptr;

// A run stopped by SIGINT, SIGTERM or SIGHUP gives its block the trailer of
// what it added so far, as a complete run does, so the block reads whole.
void StopExitHandler() {
  ExitProc = KeptExitProc;
  ImportRun* run = AnnouncingRun;
  AnnouncingRun = nullptr;
  if (run == nullptr || ExitCode != 255 || FaultPending) return;
  // Nothing to report any more: the program is ending by the signal.
  if (run->NewFiles.Handle == kNoHandle || run->NewFiles.TrailerWritten) return;
  WriteRunTrailer(*run);
  CloseNewFilesText(*run);
}

// `why` stands on the usage text's second line: there was nothing to do,
// or an option that is none; --help shows the text without it.
void PrintUsage(const std::string& why = "no command line parameters present") {
  ConsoleWriteLine();
  if (!why.empty()) {
    ConsoleWriteLine(why);
    ConsoleWriteLine();
  }
  static const char* const kUsage[] = {
      "Quillon [dirname] [files.bbs]",
      "quillon SL200 D:\\FILES\\SL200\\FILES.DSC",
      "",
      "ListFmt var in tic.cfg _must_ be listfmt %3:-13/%1:-160",
      "you should probably delete the 'files.bbs' file after this is run",
      "",
  };
  for (const char* line : kUsage) ConsoleWriteLine(line);
}

}  // namespace

// The second line of "could not open NAME": a name FILEDIR.SL2 lacks, or
// the directory file that would not open, and why. A refused lock or a file
// of another layout has said its own line already.
std::string DirectoryOpenProblem(Subboards& list, const std::string& name) {
  const SubboardNode* node = FindSubboard(list, name);
  // An empty list: FILEDIR.SL2 could not be read, and its report said so.
  if (node == nullptr)
    return list.SubboardCount == 0 ? std::string()
                                   : "no file directory " + name + " in FILEDIR.SL2";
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
  return PathInWords(path) + " could not be opened: " + RefusedFileWords(path, rc);
}

// A line ends at CR (one LF after it is skipped) or at a bare LF; a Ctrl-Z
// ends the file. Lists from tools on Linux end their lines with LF alone.
void ReadListLine(ImportRun& run) {
  ListReader& list = run.List;
  run.ListLine.clear();
  for (;;) {
    if (PeekByte(list) < 0) return;
    const char* from = list.Buffer.get() + list.Next;
    const size_t left = list.Filled - list.Next;
    // The first CR, LF or Ctrl-Z of what is buffered: a CR or Ctrl-Z can only
    // come before the first LF.
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', left));
    const size_t span = lf != nullptr ? static_cast<size_t>(lf - from) : left;
    const char* cr = static_cast<const char*>(std::memchr(from, '\r', span));
    const size_t upToCr = cr != nullptr ? static_cast<size_t>(cr - from) : span;
    const char* z = static_cast<const char*>(std::memchr(from, kCtrlZ, upToCr));
    const size_t text = z != nullptr ? static_cast<size_t>(z - from) : upToCr;
    const size_t room = kMaxString - std::min(kMaxString, run.ListLine.size());
    run.ListLine.append(from, std::min(text, room));
    list.Next += text;
    if (z != nullptr) return;    // the Ctrl-Z stays: ListAtEnd sees it
    if (text == left) continue;  // the line goes on past the buffer
    const char end = list.Buffer[list.Next];
    SkipByte(list);
    if (end == '\r' && PeekByte(list) == '\n') SkipByte(list);
    return;
  }
}

bool ListAtEnd(ListReader& list) {
  int c = PeekByte(list);
  return c < 0 || c == kCtrlZ;
}

bool OpenListFile(ImportRun& run) {
  run.List = ListReader();
  run.List.Size = 64 * 1024;
  run.List.Buffer = std::make_unique_for_overwrite<char[]>(run.List.Size);
  run.List.Path = run.ListPath;
  int rc = Host.Open(run.ListPath, HostOpenMode::ReadOnly, &run.List.Handle);
  if (rc == kDosOk) return true;
  if (rc == kDosAccessDenied) return StopForRefusedList(run, rc);
  run.Failure = FileFaultFailure("the list", run.ListPath, "opened for reading", rc);
  return false;
}

int CloseListFile(ListReader& list) {
  int rc = Host.Close(list.Handle);
  list.Handle = kNoHandle;
  return rc;
}

bool ListFailed(ImportRun& run) {
  if (run.List.Fault == kDosOk) return false;
  run.Failure = FileFaultFailure("the list", run.List.Path, "read", run.List.Fault);
  return true;
}

// A folder is no list: with one argument ListPath is the directory's folder.
bool ListFileExists(const std::string& listPath, bool* regular) {
  if (regular != nullptr) *regular = true;
  if (listPath.empty()) return false;
  const char last = listPath.back();
  if (last == '\\' || last == '/' || last == ':') return false;
  // One search answers both questions: FileExists's (missing only for 2, 3
  // and 18) and whether the name is a folder.
  HostFoundEntry found;
  const int rc = Host.FindFirst(listPath, &found);
  if (SearchFoundNothing(rc)) return false;
  if (regular != nullptr && rc == kDosOk) *regular = !found.IsSpecial;
  return !(rc == kDosOk && found.IsFolder);
}

// A list that is a FIFO or device would hold the run or never end. Said
// here in order, before NewFiles.Txt is touched; one swapped in afterwards
// is refused by the open, which checks the descriptor.
bool StopForRefusedList(ImportRun& run, int code) {
  CloseConfigFiles(run.Config);
  CloseDirectory(*run.Dir);
  run.Failure = MessageFailure("could not open " + PathInWords(run.ListPath) + ": " +
                                   RefusedFileWords(run.ListPath, code, false),
                               1);
  return false;
}

void SetListPath(ImportRun& run, const std::string& listArgument) {
  run.ListTyped.clear();
  // A leading "/" has always meant the root of the current drive; a Linux
  // path is taken only where it names a file as it stands, so a DOS path
  // that happened to work before still does.
  if (!listArgument.empty() && listArgument[0] == '/') {
    const std::string dos = HostPathAsDosPath(listArgument);
    if (!dos.empty() && dos.size() <= kMaxString) {
      run.ListPath = dos;
      if (dos != listArgument) run.ListTyped = listArgument;
      return;
    }
  }
  run.ListPath =
      Cut255(IsAbsoluteDosPath(listArgument) ? listArgument
                                             : DirFilePath(run.Dir->DirHeader) + listArgument);
}

const std::string& ListName(const ImportRun& run) {
  return run.ListTyped.empty() ? run.ListPath : run.ListTyped;
}

DirectoryFile Directory;

void InitFileDirectory() {
  Directory = DirectoryFile{};
  KeptDirectoryExit = ExitProc;
  ExitProc = DirectoryExitHandler;
}

void DirectoryExitHandler() {
  ExitProc = KeptDirectoryExit;
  if (Directory.Records.IsOpen) CloseDirectory(Directory);
}

bool StopForMissingList(ImportRun& run) {
  CloseConfigFiles(run.Config);
  CloseDirectory(*run.Dir);
  run.Failure = MessageFailure("No " + PathInWords(run.ListPath), 1);
  return false;
}

bool RunStopped(ImportRun& run) {
  if (run.Failure.Failed) return true;
  if (FileStopped(run.Dir->Records.File)) {
    run.Failure = run.Dir->Records.File.Failure;
  } else if (const FileFailure* config = ConfigFailure(run.Config)) {
    run.Failure = *config;
  }
  return run.Failure.Failed;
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
      ReportStopWith(std::string());  // the report says all
      break;
    case FailureEnd::Fault:
      MarkFault(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
      break;
  }
  return failure.ExitCode;
}

void StartUp(bool withSignalHandlers) {
  InstallErrorReporter();
  if (withSignalHandlers) InstallSignalHandlers();
  BindConsole();
  DetectMultitasker();
  InitFileDirectory();
  // Runs before the directory's handler: the trailer goes out first.
  KeptExitProc = ExitProc;
  ExitProc = StopExitHandler;
}

bool OpenImportFiles(ImportRun& run, bool preview) {
  // A preview leaves NODES.SL2 alone (opening it may grow it) and takes no
  // lock: it reads as a node's unlocked lookup does.
  const ConfigFileKinds kinds =
      preview ? ConfigFileKinds{ConfigFileKind::Config}
              : ConfigFileKinds{ConfigFileKind::Config, ConfigFileKind::Nodes};
  InitRecordFiles(run.Shared);
  InitConfigFiles(run.Config);
  if (!OpenConfigFiles(run.Config, run.Shared, kinds)) {
    if (const FileFailure* config = ConfigFailure(run.Config)) {
      run.Failure = *config;
    } else {
      std::string text = "could not open config or nodes file..";
      if (!run.Config.ConfigOpenProblem.empty()) text += "\n" + run.Config.ConfigOpenProblem;
      run.Failure = MessageFailure(text, 1);
    }
    return false;
  }
  if (preview) {
    run.Shared.MultiNode = false;
    run.Dir->Records.AlwaysLock = false;
  }

  if (!LoadSubboardList(run.FileDirs, FileDirFile, ConfigSystemDataPath(run.Config.ConfigRecord),
                        run.Shared, &run.Failure))
    return false;

  if (!OpenDirectory(run.FileDirs, run.DirArgument, run.Shared, *run.Dir)) {
    if (RunStopped(run)) return false;
    std::string text = "could not open " + run.DirArgument;
    const std::string why = DirectoryOpenProblem(run.FileDirs, run.DirArgument);
    if (!why.empty()) text += "\n" + why;
    CloseConfigFiles(run.Config);
    CloseDirectory(*run.Dir);
    run.Failure = MessageFailure(text, 1);
    return false;
  }
  // The folder every listed file and the list itself are looked for in: a
  // control byte there would reach the file system as a cut path.
  const std::string control = DosPathControlByteWords(DirFilePath(run.Dir->DirHeader));
  if (!control.empty()) {
    const std::string text = "could not open " + run.DirArgument + "\n" +
                             run.Dir->Records.File.Path + ": its FilePath is refused: " + control;
    CloseConfigFiles(run.Config);
    CloseDirectory(*run.Dir);
    run.Failure = MessageFailure(text, 1);
    return false;
  }
  // quillon-tool rebalance and repair keep NAME.SL2.BAK only while their
  // rewrite is unfinished: a cut rebalance can hide a run of names from
  // lookups, and an import would then add them a second time. NAME.SL2.BAK.TMP
  // is the copy being made: a rewrite about to start, or one cut before it
  // changed anything.
  std::string backup = run.Dir->Records.File.Path + ".BAK";
  if (Host.FindFirst(backup, nullptr) != kDosOk) backup += ".TMP";
  if (Host.FindFirst(backup, nullptr) == kDosOk) {
    const bool copying = backup.size() > 4 && backup.compare(backup.size() - 4, 4, ".TMP") == 0;
    const std::string text =
        "could not open " + run.DirArgument + "\n" + PathInWords(backup) +
        " is present: a rebalance or repair of " + run.DirArgument +
        (copying ? std::string(" is making its copy, or stopped before changing anything; when none"
                               " runs, remove it")
                 : " did not finish; 'quillon-tool rebalance " + run.Dir->Records.File.Path +
                       "' shows how to restore it");
    CloseConfigFiles(run.Config);
    CloseDirectory(*run.Dir);
    run.Failure = MessageFailure(text, 1);
    return false;
  }
  return true;
}

bool BeginAnnouncement(ImportRun& run) {
  if (!OpenNewFilesText(run, ConfigTextPath(run.Config.ConfigRecord))) return false;
  if (!WriteRunHeader(run)) return false;
  AnnouncingRun = &run;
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
    const int rc = CommitRecordFile(run.Dir->Records);
    if (rc != kDosOk) {
      CommitFailure(run.Dir->Records.File, rc);
      run.Failure = run.Dir->Records.File.Failure;
      return false;
    }
  }
  CloseDirectory(*run.Dir);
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
  if (AnnouncingRun == &run) AnnouncingRun = nullptr;
  return true;
}

void RunImport(ImportRun& run, int argc, char** argv) { Halt(ImportProgram(run, argc, argv)); }

int ImportProgram(ImportRun& run, int argc, char** argv) {
  run.AddedCount = 0;
  run.AddedBytes = 0;
  // Root's leave to stay root over a BBS of root's comes first, before the
  // arguments the run reads by position.
  const bool stayRoot = argc >= 2 && std::strcmp(argv[1], "--stay-root") == 0;
  if (stayRoot) {
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  // No directory name starts with "-": a script asking for the version gets
  // that line alone.
  const std::string option = argc >= 2 && argv[1][0] == '-' ? argv[1] : "";
  if (option == "--version") {
    ConsoleWriteLine(std::string("quillon (Quillon) ") + VersionText);
    return 0;
  }
  ConsoleWriteLine(std::string("Quillon v") + VersionText + " - long description importer");
  ConsoleWriteLine();

  if (argc < 2) {
    PrintUsage();
    return 1;
  }
  if (!option.empty()) {
    const bool help = option == "--help" || option == "-h";
    PrintUsage(help ? std::string() : "unknown option '" + option + "'");
    return help ? 0 : 1;
  }

  // "--dry-run" and the like are no request to erase the list: the only
  // copy of the descriptions must not go on a mistyped option.
  if (argc >= 4 && argv[3][0] == '-') {
    PrintUsage();
    return 1;
  }

  run.DirArgument = UpperAscii(Cut255(argv[1]));

  // As root, the BBS's own user from here on: before any BBS file is opened.
  PrivilegeChoice choice;
  std::string why;
  if (!LeaveRootForBbs({}, stayRoot, &choice, &why)) {
    return ExitFailure(MessageFailure("could not open config or nodes file..\n" + why, 1));
  }

  if (!OpenImportFiles(run)) return ExitRunFailure(run);

  SetListPath(run, argc >= 3 ? argv[2] : "");
  bool regular = true;
  if (DosPathControlByteAt(run.ListPath) >= 0 && !StopForRefusedList(run, kDosPathNotFound))
    return ExitRunFailure(run);
  if (!ListFileExists(run.ListPath, &regular) && !StopForMissingList(run))
    return ExitRunFailure(run);
  if (!regular && !StopForRefusedList(run, kDosAccessDenied)) return ExitRunFailure(run);
  // Opened before the announcement: a list this user may not read stops the
  // run before NewFiles.Txt is touched.
  if (!OpenListFile(run)) return ExitRunFailure(run);

  if (!BeginAnnouncement(run) || !ImportListFile(run)) return ExitRunFailure(run);
  // Erasing the list must never reach the disk before what it gave: the
  // directory and NewFiles.Txt are committed first, and a commit that failed
  // ends the run with the list kept.
  const bool erasing = argc >= 4 && run.ErrorLineCount == 0;
  if (!FinishImport(run, erasing)) return ExitRunFailure(run);

  if (argc >= 4) {
    // Erasing a list whose files were not all added would lose the only copy
    // of their descriptions; a later run retries them.
    if (run.ErrorLineCount > 0) {
      ConsoleWriteLine(ListName(run) + " not erased: " + std::to_string(run.ErrorLineCount) +
                       " not added.");
    } else {
      int rc = Host.Erase(run.ListPath);
      if (rc != kDosOk) return ExitFailure(FileFaultFailure("", run.ListPath, "erased", rc));
      if (run.DroppedLineCount == 0) {
        ConsoleWriteLine(ListName(run) + " erased.");
      } else {
        ConsoleWriteLine(ListName(run) + " erased; " + std::to_string(run.DroppedLineCount) +
                         " dropped (no DOS name).");
      }
    }
  }

  // Everything else done: the exit code tells a hook that some listed files
  // could not be measured, with the line for the first one's DOS error, and
  // no fault line, since nothing crashed.
  if (run.FirstMeasureError != 0) {
    ReportStopAs(run.FirstMeasureError);
    return run.FirstMeasureError;
  }
  return 0;
}
