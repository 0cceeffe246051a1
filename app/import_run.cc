#include "app/import_run.h"

#include <vector>

#include "app/announce.h"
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

constexpr size_t kMaxString = 255;
constexpr char kCtrlZ = 26;

std::string Cut255(const std::string& s) { return s.size() > kMaxString ? s.substr(0, kMaxString) : s; }

// The next byte, or -1 at the end of the file. Read errors are faults.
int PeekByte(ListReader& list) {
  if (list.Next < list.Filled) return static_cast<unsigned char>(list.Buffer[list.Next]);
  if (list.AtFileEnd) return -1;
  list.Position += static_cast<int64_t>(list.Filled);
  list.Next = list.Filled = 0;
  uint32_t got = 0;
  int rc = Host.ReadAt(list.Handle, list.Buffer.data(), list.Position,
                       static_cast<uint32_t>(list.Buffer.size()), &got);
  if (rc != kDosOk) RunError(rc);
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
  if (run->NewFiles.Handle == kNoHandle || run->NewFiles.TrailerWritten) return;
  WriteRunTrailer(*run);
  CloseNewFilesText(*run);
}

// The second line of "could not open NAME": a name FILEDIR.SL2 lacks, or
// the directory file that would not open, and why. A refused lock or a file
// of another layout has said its own line already.
std::string DirectoryOpenProblem(const std::string& name) {
  const SubboardNode* node = FindSubboard(name);
  // An empty list: FILEDIR.SL2 could not be read, and its report said so.
  if (node == nullptr) return SubboardCount == 0 ? std::string() : "no file directory " + name + " in FILEDIR.SL2";
  const std::string path = node->DataPath + name + ".SL2";
  const std::string control = DosPathControlByteWords(path);
  if (!control.empty()) return "FILEDIR.SL2: the DataPath of " + name + " is refused: " + control;
  HostHandle h = kNoHandle;
  const int rc = Host.Open(path, HostOpenMode::ReadWrite, &h);
  if (rc == kDosOk) {
    Host.Close(h);
    return std::string();
  }
  return PathInWords(path) + " could not be opened: " + RefusedFileWords(path, rc);
}

void PrintUsage() {
  static const char* const kUsage[] = {
      "",
      "no command line parameters present",
      "",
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

// A line ends at CR (one LF after it is skipped) or at a bare LF; a Ctrl-Z
// ends the file. Lists from tools on Linux end their lines with LF alone.
void ReadListLine(ImportRun& run) {
  ListReader& list = run.List;
  run.ListLine.clear();
  for (;;) {
    int c = PeekByte(list);
    if (c < 0 || c == kCtrlZ) return;
    SkipByte(list);
    if (c == '\r') {
      if (PeekByte(list) == '\n') SkipByte(list);
      return;
    }
    if (c == '\n') return;
    if (run.ListLine.size() < kMaxString) run.ListLine.push_back(static_cast<char>(c));
  }
}

bool ListAtEnd(ListReader& list) {
  int c = PeekByte(list);
  return c < 0 || c == kCtrlZ;
}

void OpenListFile(ImportRun& run) {
  run.List = ListReader();
  run.List.Buffer.resize(64 * 1024);
  int rc = Host.Open(run.ListPath, HostOpenMode::ReadOnly, &run.List.Handle);
  if (rc == kDosAccessDenied) StopForRefusedList(run, rc);
  if (rc != kDosOk) RunError(rc);
}

void CloseListFile(ListReader& list) {
  int rc = Host.Close(list.Handle);
  list.Handle = kNoHandle;
  if (rc != kDosOk) RunError(rc);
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
void StopForRefusedList(ImportRun& run, int code) {
  CloseConfigFiles();
  CloseDirectory(*run.Dir);
  ConsoleWriteLine("could not open " + PathInWords(run.ListPath) + ": " +
                   RefusedFileWords(run.ListPath, code, false));
  Halt(1);
}

std::string ListPathFor(const ImportRun& run, const std::string& listArgument) {
  return Cut255(IsAbsoluteDosPath(listArgument) ? listArgument
                                                : DirFilePath(run.Dir->DirHeader) + listArgument);
}

void StopForMissingList(ImportRun& run) {
  CloseConfigFiles();
  CloseDirectory(*run.Dir);
  ConsoleWriteLine("No " + PathInWords(run.ListPath));
  Halt(1);
}

void StartUp(bool withSignalHandlers) {
  InstallErrorReporter();
  if (withSignalHandlers) InstallSignalHandlers();
  BindConsole();
  DetectMultitasker();
  InitRecordFiles();
  InitConfigFiles();
  InitSpareRecordFile();
  InitFileDirectory();
  // Runs before the directory's handler: the trailer goes out first.
  KeptExitProc = ExitProc;
  ExitProc = StopExitHandler;
}

void OpenImportFiles(ImportRun& run, bool preview) {
  // A preview leaves NODES.SL2 alone (opening it may grow it) and takes no
  // lock: it reads as a node's unlocked lookup does.
  const ConfigFileKinds kinds = preview ? ConfigFileKinds{ConfigFileKind::Config}
                                        : ConfigFileKinds{ConfigFileKind::Config, ConfigFileKind::Nodes};
  if (!OpenConfigFiles(kinds)) {
    ConsoleWriteLine("could not open config or nodes file..");
    if (!ConfigOpenProblem.empty()) ConsoleWriteLine(ConfigOpenProblem);
    Halt(1);
  }
  if (preview) {
    MultiNode = false;
    run.Dir->Records.AlwaysLock = false;
  }

  LoadSubboardList(FileDirFile);

  if (!OpenDirectory(run.DirArgument, *run.Dir)) {
    ConsoleWriteLine("could not open " + run.DirArgument);
    const std::string why = DirectoryOpenProblem(run.DirArgument);
    if (!why.empty()) ConsoleWriteLine(why);
    CloseConfigFiles();
    CloseDirectory(*run.Dir);
    Halt(1);
  }
  // The folder every listed file and the list itself are looked for in: a
  // control byte there would reach the file system as a cut path.
  const std::string control = DosPathControlByteWords(DirFilePath(run.Dir->DirHeader));
  if (!control.empty()) {
    ConsoleWriteLine("could not open " + run.DirArgument);
    ConsoleWriteLine(run.Dir->Records.File.Path + ": its FilePath is refused: " + control);
    CloseConfigFiles();
    CloseDirectory(*run.Dir);
    Halt(1);
  }
  // quillon-tool rebalance and repair keep NAME.SL2.BAK only while their
  // rewrite is unfinished: a cut rebalance can hide a run of names from
  // lookups, and an import would then add them a second time.
  const std::string backup = run.Dir->Records.File.Path + ".BAK";
  if (Host.FindFirst(backup, nullptr) == kDosOk) {
    ConsoleWriteLine("could not open " + run.DirArgument);
    ConsoleWriteLine(PathInWords(backup) + " is present: a rebalance or repair of " + run.DirArgument +
                     " did not finish; 'quillon-tool rebalance " + run.Dir->Records.File.Path +
                     "' shows how to restore it");
    CloseConfigFiles();
    CloseDirectory(*run.Dir);
    Halt(1);
  }
}

void BeginAnnouncement(ImportRun& run) {
  OpenNewFilesText(run, ConfigTextPath());
  WriteRunHeader(run);
  AnnouncingRun = &run;
}

void ImportListFile(ImportRun& run) {
  if (run.List.Handle == kNoHandle) OpenListFile(run);
  do {
    ReadListLine(run);
    ImportListLine(run);
  } while (!ListAtEnd(run.List));
}

void FinishImport(ImportRun& run, bool commit) {
  if (commit) CommitRecordFile(run.Dir->Records);
  CloseDirectory(*run.Dir);
  CloseConfigFiles();

  WriteRunTrailer(run);

  if (run.List.Handle != kNoHandle) CloseListFile(run.List);
  if (commit) CommitNewFilesText(run);
  CloseNewFilesText(run);
  if (AnnouncingRun == &run) AnnouncingRun = nullptr;
}

void RunImport(ImportRun& run, int argc, char** argv) {
  run.AddedCount = 0;
  run.AddedBytes = 0;
  ConsoleWriteLine(std::string("Quillon v") + VersionText + " - long description importer");
  ConsoleWriteLine();

  if (argc < 2) {
    PrintUsage();
    Halt(1);
  }

  // "--dry-run" and the like are no request to erase the list: the only
  // copy of the descriptions must not go on a mistyped option.
  if (argc >= 4 && argv[3][0] == '-') {
    PrintUsage();
    Halt(1);
  }

  run.DirArgument = UpperCase(Cut255(argv[1]));

  // As root, the BBS's own user from here on: before any BBS file is opened.
  PrivilegeChoice choice;
  std::string why;
  if (!LeaveRootForBbs({}, &choice, &why)) {
    ConsoleWriteLine("could not open config or nodes file..");
    ConsoleWriteLine(why);
    Halt(1);
  }

  OpenImportFiles(run);

  run.ListPath = ListPathFor(run, argc >= 3 ? argv[2] : "");
  if (DosPathControlByteAt(run.ListPath) >= 0) StopForRefusedList(run, kDosPathNotFound);
  bool regular = true;
  if (!ListFileExists(run.ListPath, &regular)) StopForMissingList(run);
  if (!regular) StopForRefusedList(run, kDosAccessDenied);
  // Opened before the announcement: a list this user may not read stops the
  // run before NewFiles.Txt is touched.
  OpenListFile(run);

  BeginAnnouncement(run);
  ImportListFile(run);
  // Erasing the list must never reach the disk before what it gave: the
  // directory and NewFiles.Txt are committed first.
  const bool erasing = argc >= 4 && run.ErrorLineCount == 0;
  FinishImport(run, erasing);

  if (argc >= 4) {
    // Erasing a list whose files were not all added would lose the only copy
    // of their descriptions; a later run retries them.
    if (run.ErrorLineCount > 0) {
      ConsoleWriteLine(run.ListPath + " not erased: " + std::to_string(run.ErrorLineCount) +
                       " not added.");
    } else {
      int rc = Host.Erase(run.ListPath);
      if (rc != kDosOk) {
        ConsoleWriteLine(PathInWords(run.ListPath) + " could not be erased: " +
                         RefusedFileWords(run.ListPath, rc));
        RunError(rc);
      }
      ConsoleWriteLine(run.ListPath + " erased.");
    }
  }

  // Everything else done: the exit code tells a hook that some listed files
  // could not be measured, with the line for the first one's DOS error, and
  // no fault line, since nothing crashed.
  if (run.FirstMeasureError != 0) {
    ReportStopAs(run.FirstMeasureError);
    Halt(run.FirstMeasureError);
  }
  Halt(0);
}
