#include "app/program_run.h"

#include <vector>

#include "app/announce.h"
#include "app/list_import.h"
#include "app/text_helpers.h"
#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_list.h"
#include "platform/console.h"
#include "platform/error_report.h"
#include "platform/host.h"
#include "platform/multitasker.h"
#include "platform/program_exit.h"

std::string DirArgument;
std::string ListPath;
std::string ListLine;
int32_t AddedCount = 0;
int32_t AddedBytes = 0;

const char* const VersionText = "2.03";

namespace {

constexpr size_t kMaxString = 255;
constexpr char kCtrlZ = 26;

std::string Cut255(const std::string& s) { return s.size() > kMaxString ? s.substr(0, kMaxString) : s; }

// The list file, read in large positioned chunks.
struct ListReader {
  HostHandle Handle = kNoHandle;
  int64_t Position = 0;  // file position of Buffer[0]
  std::vector<char> Buffer;
  size_t Next = 0;  // next unread byte in Buffer
  size_t Filled = 0;
  bool AtFileEnd = false;
};

ListReader List;

// The next byte, or -1 at the end of the file. Read errors are faults.
int PeekByte() {
  if (List.Next < List.Filled) return static_cast<unsigned char>(List.Buffer[List.Next]);
  if (List.AtFileEnd) return -1;
  List.Position += static_cast<int64_t>(List.Filled);
  List.Next = List.Filled = 0;
  uint32_t got = 0;
  int rc = Host.ReadAt(List.Handle, List.Buffer.data(), List.Position,
                       static_cast<uint32_t>(List.Buffer.size()), &got);
  if (rc != kDosOk) RunError(rc);
  List.Filled = got;
  if (got == 0) {
    List.AtFileEnd = true;
    return -1;
  }
  return static_cast<unsigned char>(List.Buffer[0]);
}

void SkipByte() { ++List.Next; }

// A line ends at CR (one LF after it is skipped) or at a bare LF; a Ctrl-Z
// ends the file. Lists from tools on Linux end their lines with LF alone.
void ReadListLine() {
  ListLine.clear();
  for (;;) {
    int c = PeekByte();
    if (c < 0 || c == kCtrlZ) return;
    SkipByte();
    if (c == '\r') {
      if (PeekByte() == '\n') SkipByte();
      return;
    }
    if (c == '\n') return;
    if (ListLine.size() < kMaxString) ListLine.push_back(static_cast<char>(c));
  }
}

bool ListAtEnd() {
  int c = PeekByte();
  return c < 0 || c == kCtrlZ;
}

void OpenListFile() {
  List = ListReader();
  List.Buffer.resize(64 * 1024);
  int rc = Host.Open(ListPath, HostOpenMode::ReadOnly, &List.Handle);
  if (rc != kDosOk) RunError(rc);
}

void CloseListFile() {
  int rc = Host.Close(List.Handle);
  List.Handle = kNoHandle;
  if (rc != kDosOk) RunError(rc);
}

// A folder is no list: with one argument ListPath is the directory's folder.
bool ListFileExists() {
  if (ListPath.empty()) return false;
  const char last = ListPath.back();
  if (last == '\\' || last == '/' || last == ':') return false;
  // One search answers both questions: FileExists's (missing only for 2, 3
  // and 18) and whether the name is a folder.
  HostFoundEntry found;
  const int rc = Host.FindFirst(ListPath, &found);
  if (SearchFoundNothing(rc)) return false;
  return !(rc == kDosOk && found.IsFolder);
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

void StartUp(bool withSignalHandlers) {
  InstallErrorReporter();
  if (withSignalHandlers) InstallSignalHandlers();
  BindConsole();
  DetectMultitasker();
  InitRecordFiles();
  InitConfigFiles();
  InitSpareRecordFile();
  InitFileDirectory();
}

void ProgramRun(int argc, char** argv) {
  StartUp();

  AddedCount = 0;
  AddedBytes = 0;
  ConsoleWriteLine(std::string("Quillon v") + VersionText + " - long description importer");
  ConsoleWriteLine();

  if (argc < 2) {
    PrintUsage();
    Halt(1);
  }

  DirArgument = UpperCase(Cut255(argv[1]));

  if (!OpenConfigFiles(ConfigFileKinds{ConfigFileKind::Config, ConfigFileKind::Nodes})) {
    ConsoleWriteLine("could not open config or nodes file..");
    Halt(1);
  }

  LoadSubboardList(FileDirFile);

  if (!OpenDirectory(DirArgument, Directory)) {
    ConsoleWriteLine("could not open " + DirArgument);
    CloseConfigFiles();
    CloseDirectory(Directory);
    Halt(1);
  }

  ListPath = Cut255(DirFilePath(Directory.DirHeader) + (argc >= 3 ? argv[2] : ""));

  if (!ListFileExists()) {
    CloseConfigFiles();
    CloseDirectory(Directory);
    ConsoleWriteLine("No " + ListPath);
    Halt(1);
  }

  OpenNewFilesText(ConfigTextPath());
  WriteRunHeader();

  OpenListFile();
  do {
    ReadListLine();
    ImportListLine();
  } while (!ListAtEnd());

  // Erasing the list must never reach the disk before what it gave: the
  // directory and NewFiles.Txt are committed first.
  const bool erasing = argc >= 4 && ErrorLineCount == 0;
  if (erasing) CommitRecordFile(Directory.Records);
  CloseDirectory(Directory);
  CloseConfigFiles();

  WriteRunTrailer();

  CloseListFile();
  if (erasing) CommitNewFilesText();
  CloseNewFilesText();

  if (argc >= 4) {
    // Erasing a list whose files were not all added would lose the only copy
    // of their descriptions; a later run retries them.
    if (ErrorLineCount > 0) {
      ConsoleWriteLine(ListPath + " not erased: " + std::to_string(ErrorLineCount) + " not added.");
    } else {
      int rc = Host.Erase(ListPath);
      if (rc != kDosOk) RunError(rc);
      ConsoleWriteLine(ListPath + " erased.");
    }
  }

  Halt(0);
}
