#include "app/file_import.h"

#include "app/list_import.h"
#include "app/text_helpers.h"
#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_list.h"
#include "platform/console.h"
#include "platform/error_report.h"
#include "platform/host.h"
#include "platform/program_exit.h"

namespace {

constexpr size_t kMaxLine = 255;
constexpr char kCtrlZ = 26;

std::string Cut255(const std::string& s) { return s.size() > kMaxLine ? s.substr(0, kMaxLine) : s; }

int PeekByte(ListReader& list) {
  if (list.Next < list.Filled) return static_cast<unsigned char>(list.Buffer[list.Next]);
  if (list.AtFileEnd) return -1;
  list.Position += static_cast<int64_t>(list.Filled);
  list.Next = list.Filled = 0;
  uint32_t got = 0;
  const int rc = Host.ReadAt(list.Handle, list.Buffer.data(), list.Position,
                             static_cast<uint32_t>(list.Buffer.size()), &got);
  if (rc != kDosOk) RunError(rc);
  list.Filled = got;
  if (got == 0) {
    list.AtFileEnd = true;
    return -1;
  }
  return static_cast<unsigned char>(list.Buffer[0]);
}

bool AtListEnd(ListReader& list) {
  const int c = PeekByte(list);
  return c < 0 || c == kCtrlZ;
}

}  // namespace

std::string FileListLine(const std::string& name, const std::string& description) {
  return Cut255(name + "/" + description);
}

void ImportFileLine(ImportRun& run, const std::string& name, const std::string& description) {
  run.ListLine = FileListLine(name, description);
  ImportListLine(run);
}

void OpenPreviewFiles(ImportRun& run) {
  if (!OpenConfigFiles(ConfigFileKinds{ConfigFileKind::Config})) {
    ConsoleWriteLine("could not open config or nodes file..");
    Halt(1);
  }
  // Locks are taken only with several nodes; a preview takes none.
  MultiNode = false;
  run.Dir->Records.AlwaysLock = false;
  LoadSubboardList(FileDirFile);
  if (!OpenDirectory(run.DirArgument, *run.Dir)) {
    ConsoleWriteLine("could not open " + run.DirArgument);
    CloseConfigFiles();
    CloseDirectory(*run.Dir);
    Halt(1);
  }
}

void ClosePreviewFiles(ImportRun& run) {
  CloseDirectory(*run.Dir);
  CloseConfigFiles();
}

std::string ImportListPath(const ImportRun& run, const std::string& listArgument) {
  return Cut255(DirFilePath(run.Dir->DirHeader) + listArgument);
}

bool ImportListExists(const std::string& listPath) {
  if (listPath.empty()) return false;
  const char last = listPath.back();
  if (last == '\\' || last == '/' || last == ':') return false;
  HostFoundEntry found;
  const int rc = Host.FindFirst(listPath, &found);
  if (SearchFoundNothing(rc)) return false;
  return !(rc == kDosOk && found.IsFolder);
}

void OpenPreviewList(ImportRun& run) {
  run.List = ListReader();
  run.List.Buffer.resize(64 * 1024);
  const int rc = Host.Open(run.ListPath, HostOpenMode::ReadOnly, &run.List.Handle);
  if (rc != kDosOk) RunError(rc);
}

bool NextPreviewLine(ImportRun& run, bool first) {
  ListReader& list = run.List;
  // The import reads at least one line, then goes on while bytes are left.
  if (!first && AtListEnd(list)) return false;
  run.ListLine.clear();
  for (;;) {
    const int c = PeekByte(list);
    if (c < 0 || c == kCtrlZ) break;
    ++list.Next;
    if (c == '\r') {
      if (PeekByte(list) == '\n') ++list.Next;
      break;
    }
    if (c == '\n') break;
    if (run.ListLine.size() < kMaxLine) run.ListLine.push_back(static_cast<char>(c));
  }
  return true;
}

void ClosePreviewList(ImportRun& run) {
  if (run.List.Handle == kNoHandle) return;
  Host.Close(run.List.Handle);
  run.List.Handle = kNoHandle;
}
