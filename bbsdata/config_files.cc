#include "bbsdata/config_files.h"

#include <unistd.h>

#include <cstring>

#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/error_report.h"
#include "platform/host.h"
#include "platform/multitasker.h"

std::string HomePath;
ConfigRecordData ConfigRecord;
BinaryFile ConfigFile;
BinaryFile NodesFile;
BinaryFile ChatFile;
bool ConfigFileOpen = false;
bool NodesFileOpen = false;
bool ChatFileOpen = false;
int16_t NodeNumber = 0;
int16_t NodeCount = 0;
uint8_t NodeRecord[kNodeRecordSize] = {};
std::string ConfigOpenProblem;
uint8_t DataFileOpenMode = kDataFileOpenMode;

namespace {

const char* const kConfigName = "CONFIG.SL2";

// The directory search with attribute 21h: read-only and archive files match,
// folders do not.
bool FindConfig(const std::string& pattern, int64_t& size) {
  HostFoundEntry found;
  if (Host.FindFirst(pattern, &found) != kDosOk || found.IsFolder) return false;
  size = found.Size;
  return true;
}

// A folder in words: "the current folder (/srv/bbs)" or "C:\BBS\ (/srv/bbs)".
std::string FolderInWords(const std::string& folder) {
  if (folder.empty()) {
    const std::string here = CurrentHostFolder();
    return "the current folder (" + (here.empty() ? std::string("unknown") : here) + ")";
  }
  return PathInWords(folder);
}

// Answers the DOS code of the open, 0 = done.
int OpenBinary(BinaryFile& file, const std::string& path) {
  file.Path = path;
  ClearFileFailure(file);
  HostHandle h = kNoHandle;
  const int code = Host.Open(path, HostOpenMode::ReadWrite, &h);
  file.Handle = code == kDosOk ? h : kNoHandle;
  return code;
}

void CloseBinary(BinaryFile& file, bool& open) {
  if (!open) return;
  Host.Close(file.Handle);  // errors of a close are ignored
  file.Handle = kNoHandle;
  open = false;
}

// Size in whole records, as the signed 16-bit count the node numbers use.
// A file too long for that count reads as 32767 records: a wrapped, negative
// count would make the growth below write at negative positions.
// A failed size query is a fault, recorded on the file; the count is then 0.
int64_t WholeRecordsOf(BinaryFile& file, int recordSize) {
  int64_t size = 0;
  int code = Host.Size(file.Handle, &size);
  if (code != kDosOk) {
    if (!FileStopped(file)) file.Failure = FileFaultFailure("", file.Path, "measured", code);
    return 0;
  }
  return size / recordSize;
}

int16_t WholeRecords(BinaryFile& file, int recordSize) {
  const int64_t records = WholeRecordsOf(file, recordSize);
  return records > 32767 ? int16_t{32767} : static_cast<int16_t>(records);
}

// Zero records from the first missing one up to NodeCount. The count is
// compared uncut: a file holding 32768 records or more has nothing missing.
void GrowToNodeCount(BinaryFile& file, int recordSize, const uint8_t* zeros,
                     void (*write)(const uint8_t*, int16_t)) {
  const int64_t present = WholeRecordsOf(file, recordSize);
  for (int64_t n = present; n <= NodeCount && !FileStopped(file); ++n)
    write(zeros, static_cast<int16_t>(n));
}

}  // namespace

// The resolution matches any letter case, as the search of the run does.
std::string HomeConfigHostPath() {
  std::string host;
  if (ResolveDosPath(kConfigName, false, &host) == kDosOk) return host;
  std::string dizer;
  if (!Host.GetEnv("DIZER", &dizer)) return std::string();
  if (dizer.size() > static_cast<size_t>(kHomePathMax)) dizer.resize(kHomePathMax);
  AddBackslash(dizer);
  return ResolveDosPath(dizer + kConfigName, false, &host) == kDosOk ? host : std::string();
}

bool LeaveRootForBbs(const std::vector<std::string>& others, PrivilegeChoice* choice,
                     std::string* why) {
  *choice = PrivilegeChoice{};
  if (geteuid() != 0) return true;
  std::string owner = HomeConfigHostPath();
  for (size_t i = 0; owner.empty() && i < others.size(); ++i) {
    const std::string& arg = others[i];
    if (arg.empty() || arg[0] == '-') continue;
    HostFoundEntry found;
    if (Host.FindFirst(arg, &found) == kDosOk && !found.IsFolder) {
      ResolveDosPath(arg, false, &owner);
    } else if (arg[0] == '/' && ChoosePrivilege(arg).Problem.empty()) {
      owner = arg;  // a Linux path the sysop typed, outside the drives' view
    }
  }
  if (owner.empty()) return true;
  *choice = ChoosePrivilege(owner);
  if (!ApplyPrivilege(*choice, why)) {
    *why = "cannot act as " + PrivilegeInWords(*choice) + ", the owner of " + owner + ": " + *why;
    return false;
  }
  return true;
}

std::string ConfigPathProblem(const ConfigRecordData& config) {
  const struct {
    const char* Field;
    std::string Value;
  } fields[] = {{"DataPath", ConfigSystemDataPath(config)}, {"TextPath", ConfigTextPath(config)}};
  for (const auto& f : fields) {
    const std::string why = DosPathControlByteWords(f.Value);
    if (!why.empty()) return std::string(kConfigName) + ": its " + f.Field + " is refused: " + why;
  }
  return std::string();
}

void AddBackslash(std::string& path) {
  if (path.empty()) return;
  char last = path.back();
  if (last != ':' && last != '\\') path += '\\';
}

void InitConfigFiles() {
  ConfigFileOpen = false;
  NodesFileOpen = false;
  ChatFileOpen = false;
  DataFileOpenMode = kDataFileOpenMode;
  HomePath.clear();
  std::memset(ConfigRecord.Bytes, 0, sizeof ConfigRecord.Bytes);
}

void CloseConfigFiles() {
  CloseBinary(ConfigFile, ConfigFileOpen);
  CloseBinary(NodesFile, NodesFileOpen);
  CloseBinary(ChatFile, ChatFileOpen);
}

bool VersionMismatch() {
  ConfigFile.Failure = MessageFailure("Version mismatch -- Please run CONFIG program", 1);
  return false;
}

// A plain read without retries: CONFIG.SL2 is written only by the BBS's
// configuration program.
bool ReadConfigRecord() {
  std::memset(ConfigRecord.Bytes, 0, sizeof ConfigRecord.Bytes);
  uint32_t done = 0;
  int code = Host.ReadAt(ConfigFile.Handle, ConfigRecord.Bytes, 0, kConfigRecordSize, &done);
  if (code == kDosOk && done != static_cast<uint32_t>(kConfigRecordSize)) code = kIoReadPastEnd;
  if (code == kDosOk) return true;
  ConfigFile.Failure = FileFaultFailure("", ConfigFile.Path, "read", code);
  return false;
}

const FileFailure* ConfigFailure() {
  for (const BinaryFile* file : {&ConfigFile, &NodesFile, &ChatFile}) {
    if (FileStopped(*file)) return &file->Failure;
  }
  return nullptr;
}

int16_t NodeRecordCount() { return WholeRecords(NodesFile, kNodeRecordSize); }
int16_t ChatRecordCount() { return WholeRecords(ChatFile, kChatRecordSize); }

void ReadNodeRecord(uint8_t* buffer, int16_t n) {
  // DOS takes a seek position unsigned: a negative node number seeks 2 GB or
  // more into the file, past the end of any NODES.SL2.
  if (n < 0) {
    ReportFileError(NodesFile, FileOp::Read, kIoReadPastEnd);
    return;
  }
  ReadBytesAt(NodesFile, buffer, static_cast<int64_t>(static_cast<int32_t>(n) * kNodeRecordSize),
              kNodeRecordSize);
}

void WriteNodeRecord(const uint8_t* buffer, int16_t n) {
  WriteBytesAt(NodesFile, buffer, static_cast<int64_t>(static_cast<int32_t>(n) * kNodeRecordSize),
               kNodeRecordSize);
}

void WriteChatRecord(const uint8_t* buffer, int16_t n) {
  WriteBytesAt(ChatFile, buffer, static_cast<int64_t>(static_cast<int32_t>(n) * kChatRecordSize),
               kChatRecordSize);
}

bool OpenConfigFiles(ConfigFileKinds kinds) {
  bool ok = true;
  ConfigOpenProblem.clear();
  for (BinaryFile* file : {&ConfigFile, &NodesFile, &ChatFile}) ClearFileFailure(*file);

  if (kinds.Contains(ConfigFileKind::Config)) {
    AddBackslash(HomePath);
    int64_t size = 0;
    bool found = FindConfig(HomePath + kConfigName, size);
    // Words for a failure only: the current folder costs a getcwd.
    std::string lookedIn = found ? std::string() : FolderInWords(HomePath);
    if (!found && HomePath.empty()) {
      std::string dizer;
      const bool dizerSet = Host.GetEnv("DIZER", &dizer);
      if (!dizerSet) dizer.clear();
      if (dizer.size() > static_cast<size_t>(kHomePathMax)) dizer.resize(kHomePathMax);
      HomePath = dizer;
      AddBackslash(HomePath);
      found = FindConfig(HomePath + kConfigName, size);
      lookedIn += !dizerSet ? std::string(" (DIZER is not set)")
                            : " nor in DIZER " + FolderInWords(HomePath);
      // DIZER is a DOS path, as the BBS's own files give folders.
      if (dizerSet && !dizer.empty() && dizer[0] == '/')
        lookedIn += "; DIZER takes the home's DOS path (e.g. C:\\BBS), not a Linux path";
    }
    if (!found) {
      ok = false;
      ConfigOpenProblem = std::string(kConfigName) + " not found in " + lookedIn;
    } else if (size != kConfigRecordSize) {
      ok = VersionMismatch();
    } else if (const int code = OpenBinary(ConfigFile, HomePath + kConfigName); code != kDosOk) {
      ok = false;
      ConfigOpenProblem = PathInWords(HomePath + kConfigName) + " could not be opened: " +
                          RefusedFileWords(HomePath + kConfigName, code);
    } else {
      ConfigFileOpen = true;
    }
  }

  if (ok) ok = ReadConfigRecord();
  if (ok) {
    MultiNode = ConfigNodeCount() > 1;
    WaitMethod = ConfigWaitMethod();
    if (ConfigVersion() < kConfigVersionMin) ok = VersionMismatch();
  }
  if (ok) {
    NodeNumber = ConfigNodeNumber();
    NodeCount = ConfigNodeCount();
    // The folders every run writes in: a control byte would reach the file
    // system as a cut path (a NUL ends it at the system call).
    const std::string bad = ConfigPathProblem(ConfigRecord);
    if (!bad.empty()) {
      ok = false;
      ConfigOpenProblem = bad;
    }
  }

  if (ok && kinds.Contains(ConfigFileKind::Nodes)) {
    const int inDataPath = OpenBinary(NodesFile, ConfigSystemDataPath() + "NODES.SL2");
    const int inHome = inDataPath == kDosOk ? kDosOk : OpenBinary(NodesFile, HomePath + "NODES.SL2");
    if (inHome != kDosOk) {
      ok = false;
      ConfigOpenProblem = "NODES.SL2 could not be opened: " +
                          PathInWords(ConfigSystemDataPath() + "NODES.SL2") + ": " +
                          RefusedFileWords(ConfigSystemDataPath() + "NODES.SL2", inDataPath) + "; " +
                          PathInWords(HomePath + "NODES.SL2") + ": " +
                          RefusedFileWords(HomePath + "NODES.SL2", inHome);
    } else {
      NodesFileOpen = true;
      // Counted in 32 bits: a NodeCount of 32767 must end the loop.
      std::memset(NodeRecord, 0, sizeof NodeRecord);
      GrowToNodeCount(NodesFile, kNodeRecordSize, NodeRecord, WriteNodeRecord);
      if (!FileStopped(NodesFile)) ReadNodeRecord(NodeRecord, NodeNumber);
      if (FileStopped(NodesFile)) ok = false;
    }
  }

  if (ok && kinds.Contains(ConfigFileKind::Chat)) {
    std::string folder = ConfigChatPath();
    if (folder.empty()) folder = ConfigSystemDataPath();
    const std::string path = folder + "CHAT.SL2";
    bool opened = OpenBinary(ChatFile, path) == kDosOk;
    if (!opened) {
      HostHandle h = kNoHandle;
      if (Host.Open(path, HostOpenMode::CreateNew, &h) == kDosOk) {
        ChatFile.Handle = h;
        opened = true;
      }
    }
    if (!opened) {
      ok = false;
      ConfigOpenProblem = "CHAT.SL2 could neither be opened nor created: " + PathInWords(path);
    } else {
      const uint8_t zeros[kChatRecordSize] = {};
      ChatFileOpen = true;
      GrowToNodeCount(ChatFile, kChatRecordSize, zeros, WriteChatRecord);
      if (FileStopped(ChatFile)) ok = false;
    }
  }

  if (!ok) CloseConfigFiles();
  return ok;
}
