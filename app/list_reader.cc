#include "app/list_reader.h"

#include <algorithm>
#include <cstring>

#include "app/import_state.h"
#include "app/text_helpers.h"
#include "bbsdata/file_directory.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/error_report.h"
#include "platform/host.h"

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

// A list that is a FIFO or device would hold the run or never end. Said
// here in order, before NewFiles.Txt is touched; one swapped in afterwards
// is refused by the open, which checks the descriptor.
bool StopForRefusedList(ImportRun& run, int code) {
  return StopRun(run, "could not open " + PathInWords(run.ListPath) + ": " +
                          RefusedFileWords(run.ListPath, code, false));
}

}  // namespace

void SetListPath(ImportRun& run, const std::string& listArgument) {
  SetListPath(run, listArgument, DirFilePath(run.Dir.DirHeader));
}

void SetListPath(ImportRun& run, const std::string& listArgument, const std::string& folder) {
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
  run.ListPath = Cut255(IsAbsoluteDosPath(listArgument) ? listArgument : folder + listArgument);
}

const std::string& ListName(const ImportRun& run) {
  return run.ListTyped.empty() ? run.ListPath : run.ListTyped;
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

bool OpenImportList(ImportRun& run, const std::string& listArgument) {
  return OpenImportList(run, listArgument, DirFilePath(run.Dir.DirHeader));
}

bool OpenImportList(ImportRun& run, const std::string& listArgument, const std::string& folder) {
  SetListPath(run, listArgument, folder);
  if (DosPathControlByteAt(run.ListPath) >= 0) return StopForRefusedList(run, kDosPathNotFound);
  bool regular = true;
  if (!ListFileExists(run.ListPath, &regular))
    return StopRun(run, "No " + PathInWords(run.ListPath));
  if (!regular) return StopForRefusedList(run, kDosAccessDenied);
  return OpenListFile(run);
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

namespace {

// A line ends at CR (one LF after it is skipped) or at a bare LF; a Ctrl-Z
// ends the file. Lists from tools on Linux end their lines with LF alone.
void ReadRawLine(ListReader& list, std::string& line) {
  line.clear();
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
    const size_t room = kMaxString - std::min(kMaxString, line.size());
    line.append(from, std::min(text, room));
    list.Next += text;
    if (z != nullptr) return;    // the Ctrl-Z stays: ListAtEnd sees it
    if (text == left) continue;  // the line goes on past the buffer
    const char end = list.Buffer[list.Next];
    SkipByte(list);
    if (end == '\r' && PeekByte(list) == '\n') SkipByte(list);
    return;
  }
}

bool RawAtEnd(ListReader& list) {
  int c = PeekByte(list);
  return c < 0 || c == kCtrlZ;
}

constexpr size_t kFilesBbsDescriptionMax = 160;

bool IsLineBlank(char c) { return c == ' ' || c == '\t'; }

// The text a continuation line adds ("   | more text"), false for a line
// that is none.
bool ContinuationText(const std::string& line, std::string* text) {
  size_t i = 0;
  while (i < line.size() && IsLineBlank(line[i])) ++i;
  if (i == 0 || i >= line.size() || (line[i] != '|' && line[i] != '+')) return false;
  ++i;
  while (i < line.size() && IsLineBlank(line[i])) ++i;
  *text = line.substr(i);
  while (!text->empty() && IsLineBlank(text->back())) text->pop_back();
  return true;
}

void ReadLine(ImportRun& run, std::string& line) {
  ReadRawLine(run.List, line);
  if (run.ListUtf8) line = Utf8ToCp437(line, &run.UnmappableCount);
}

// One FILES.BBS entry as the line the import takes: "NAME/description".
void ReadFilesBbsEntry(ImportRun& run) {
  ListReader& list = run.List;
  std::string line;
  if (list.HasPending) {
    line = std::move(list.Pending);
    list.HasPending = false;
  } else {
    ReadLine(run, line);
  }
  run.ListLine.clear();
  // Empty lines and lines starting with a blank (headings, comments, a
  // stray continuation) start no entry: passed over.
  const auto noEntry = [](const std::string& l) { return l.empty() || IsLineBlank(l[0]); };
  while (noEntry(line) && !RawAtEnd(list) && list.Fault == kDosOk) ReadLine(run, line);
  if (noEntry(line)) return;
  size_t end = 0;
  while (end < line.size() && !IsLineBlank(line[end])) ++end;
  size_t from = end;
  while (from < line.size() && IsLineBlank(line[from])) ++from;
  std::string description = line.substr(from);
  while (!description.empty() && IsLineBlank(description.back())) description.pop_back();
  while (!RawAtEnd(list) && list.Fault == kDosOk) {
    std::string next, more;
    ReadLine(run, next);
    if (!ContinuationText(next, &more)) {
      list.Pending = std::move(next);
      list.HasPending = true;
      break;
    }
    if (!more.empty()) description += (description.empty() ? "" : " ") + more;
  }
  if (description.size() > kFilesBbsDescriptionMax) description.resize(kFilesBbsDescriptionMax);
  run.ListLine = line.substr(0, end) + "/" + description;
  if (run.ListLine.size() > kMaxString) run.ListLine.resize(kMaxString);
}

}  // namespace

void ReadListLine(ImportRun& run) {
  if (run.ListLayout == ListFormat::FilesBbs) {
    ReadFilesBbsEntry(run);
    return;
  }
  ReadLine(run, run.ListLine);
}

bool ListAtEnd(ListReader& list) { return !list.HasPending && RawAtEnd(list); }

bool ListFailed(ImportRun& run) {
  if (run.List.Fault == kDosOk) return false;
  run.Failure = FileFaultFailure("the list", run.List.Path, "read", run.List.Fault);
  return true;
}

int CloseListFile(ListReader& list) {
  int rc = Host.Close(list.Handle);
  list.Handle = kNoHandle;
  return rc;
}
