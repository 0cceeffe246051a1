#include "bbsdata/config_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/error_report.h"
#include "platform/host.h"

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
void GrowToNodeCount(BbsConfig& config, BinaryFile& file, int recordSize, const uint8_t* zeros,
                     void (*write)(BbsConfig&, const uint8_t*, int16_t)) {
  const int64_t present = WholeRecordsOf(file, recordSize);
  for (int64_t n = present; n <= config.NodeCount && !FileStopped(file); ++n)
    write(config, zeros, static_cast<int16_t>(n));
}

// The CONFIG.SL2 a run started as root took its owner from, held open so
// the run reads the very file it judged: looked up again by name, it could
// be another by then (renamed away and back by whoever may write the home).
struct HomeConfigPin {
  bool Held = false;
  HostHandle Handle = kNoHandle;
  std::string HomePath;  // the home it was found in, with its backslash ("" = current folder)
};
HomeConfigPin Pin;

// The search of OpenConfigFiles: the current folder, then DIZER (cut to
// kHomePathMax). True with *homePath and *size of the CONFIG.SL2 found;
// false with *lookedIn saying where it was looked for.
bool FindHomeConfig(std::string* homePath, int64_t* size, std::string* lookedIn) {
  homePath->clear();
  if (FindConfig(kConfigName, *size)) return true;
  // Words for a failure only: the current folder costs a getcwd.
  *lookedIn = FolderInWords(std::string());
  std::string dizer;
  const bool dizerSet = Host.GetEnv("DIZER", &dizer);
  if (!dizerSet) dizer.clear();
  if (dizer.size() > static_cast<size_t>(kHomePathMax)) dizer.resize(kHomePathMax);
  *homePath = dizer;
  AddBackslash(*homePath);
  if (FindConfig(*homePath + kConfigName, *size)) return true;
  *lookedIn +=
      !dizerSet ? std::string(" (DIZER is not set)") : " nor in DIZER " + FolderInWords(*homePath);
  // DIZER is a DOS path, as the BBS's own files give folders.
  if (dizerSet && !dizer.empty() && dizer[0] == '/')
    *lookedIn += "; DIZER takes the home's DOS path (e.g. C:\\BBS), not a Linux path";
  return false;
}

// Root's leave to stay root: --stay-root on the command line, or
// QUILLON_STAY_ROOT=1 in the environment.
// Read from the process's own environment: a leave of the sysop's, not a
// setting of the BBS's.
bool StayRootAllowed(bool asked) {
  const char* value = std::getenv("QUILLON_STAY_ROOT");
  return asked || (value != nullptr && std::strcmp(value, "1") == 0);
}

const char* const kStayRootWords =
    " belongs to root: a run as root would follow every link the BBS's users may plant. Give the"
    " BBS files a user of their own (see Security in the README), or start the run with"
    " --stay-root (QUILLON_STAY_ROOT=1) to run as root anyway";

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

std::string HomeHostFolder() {
  const std::string config = HomeConfigHostPath();
  const size_t slash = config.rfind('/');
  if (slash == std::string::npos) return CurrentHostFolder();
  return slash == 0 ? std::string("/") : config.substr(0, slash);
}

bool LeaveRootForBbs(const std::vector<std::string>& others, bool stayRoot, PrivilegeChoice* choice,
                     std::string* why) {
  *choice = PrivilegeChoice{};
  if (geteuid() != 0) return true;
  std::string home;
  int64_t size = 0;
  std::string lookedIn;
  if (FindHomeConfig(&home, &size, &lookedIn)) {
    // The owner comes from the file opened, and the run reads the
    // configuration from that same descriptor (OpenConfigFiles). The open
    // refuses a link and anything but a regular file.
    const std::string path = home + kConfigName;
    HostHandle h = kNoHandle;
    int code = Host.Open(path, HostOpenMode::ReadWrite, &h);
    if (code != kDosOk) {
      *why = PathInWords(path) + " could not be opened: " + RefusedFileWords(path, code);
      return false;
    }
    uint32_t uid = 0;
    uint32_t gid = 0;
    if (code = Host.Owner(h, &uid, &gid); code != kDosOk) {
      Host.Close(h);
      *why = PathInWords(path) + ": its owner cannot be read: " + DosErrorWords(code);
      return false;
    }
    Pin = {true, h, home};
    *choice = PrivilegeForOwner(uid);
    choice->Owner = path;
    if (!choice->Switch && !StayRootAllowed(stayRoot)) {
      *why = PathInWords(path) + kStayRootWords + ".";
      return false;
    }
    if (!ApplyPrivilege(*choice, why)) {
      *why = "cannot act as " + PrivilegeInWords(*choice) + ", the owner of " + PathInWords(path) +
             ": " + *why;
      return false;
    }
    return true;
  }
  // No home: a file the sysop named on the command line (a directory file
  // given by its path) tells whose it is.
  std::string owner;
  for (size_t i = 0; owner.empty() && i < others.size(); ++i) {
    const std::string& arg = others[i];
    if (arg.empty() || arg[0] == '-') continue;
    HostFoundEntry found;
    if (Host.FindFirst(arg, &found) == kDosOk && !found.IsFolder) {
      ResolveDosPath(arg, false, &owner);
    } else if (arg[0] == '/' && Host.StatPath(arg, &found, nullptr) == kDosOk && !found.IsFolder &&
               !found.IsSpecial) {
      owner = arg;  // a Linux path the sysop typed, outside the drives' view
    }
  }
  // Nothing to take an owner from: root only with root's leave.
  if (owner.empty() && StayRootAllowed(stayRoot)) return true;
  if (owner.empty()) {
    *why = std::string("started as root, a run acts as the owner of ") + kConfigName +
           ", and there is none: " + kConfigName + " not found in " + lookedIn;
    return false;
  }
  *choice = ChoosePrivilege(owner);
  if (!choice->Switch && choice->Problem.empty() && !StayRootAllowed(stayRoot)) {
    *why = owner + kStayRootWords + ".";
    return false;
  }
  if (!ApplyPrivilege(*choice, why)) {
    *why = "cannot act as " + PrivilegeInWords(*choice) + ", the owner of " + owner + ": " + *why;
    return false;
  }
  return true;
}

std::string RelativeFoldersCure(const BbsConfig& config) {
  if (!config.HomeFromDizer) return std::string();
  std::string relative;
  int count = 0;
  for (const auto& [field, value] :
       {std::pair<const char*, std::string>{"DataPath", ConfigSystemDataPath(config.ConfigRecord)},
        {"TextPath", ConfigTextPath(config.ConfigRecord)}}) {
    if (value.empty() || (value.size() >= 2 && value[1] == ':') || value[0] == '\\') continue;
    relative += (relative.empty() ? "" : " and ") + std::string(field) + " " + value;
    ++count;
  }
  if (relative.empty()) return std::string();
  return "; " + relative + " of CONFIG.SL2 " + (count == 1 ? "has" : "have") +
         " no drive letter, so " + (count == 1 ? "it counts" : "they count") + " from " +
         FolderInWords("") + ", not from the home " + config.HomePath +
         " that DIZER names: run from the home (cd there), or give CONFIG.SL2 full paths";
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

void InitConfigFiles(BbsConfig& config) {
  config.ConfigFileOpen = false;
  config.NodesFileOpen = false;
  config.ChatFileOpen = false;
  config.DataFileOpenMode = kDataFileOpenMode;
  config.HomePath.clear();
  std::memset(config.ConfigRecord.Bytes, 0, sizeof config.ConfigRecord.Bytes);
}

void CloseConfigFiles(BbsConfig& config) {
  CloseBinary(config.ConfigFile, config.ConfigFileOpen);
  CloseBinary(config.NodesFile, config.NodesFileOpen);
  CloseBinary(config.ChatFile, config.ChatFileOpen);
}

bool VersionMismatch(BbsConfig& config) {
  config.ConfigFile.Failure = MessageFailure("Version mismatch -- Please run CONFIG program");
  return false;
}

// A plain read without retries: CONFIG.SL2 is written only by the BBS's
// configuration program.
bool ReadConfigRecord(BbsConfig& config) {
  std::memset(config.ConfigRecord.Bytes, 0, sizeof config.ConfigRecord.Bytes);
  uint32_t done = 0;
  int code =
      Host.ReadAt(config.ConfigFile.Handle, config.ConfigRecord.Bytes, 0, kConfigRecordSize, &done);
  if (code == kDosOk && done != static_cast<uint32_t>(kConfigRecordSize)) code = kIoReadPastEnd;
  if (code == kDosOk) return true;
  config.ConfigFile.Failure = FileFaultFailure("", config.ConfigFile.Path, "read", code);
  return false;
}

bool ReadConfigFileAt(const std::string& dosPath, ConfigRecordData& record) {
  BbsConfig config;
  config.ConfigFile.Path = dosPath;
  if (Host.Open(dosPath, HostOpenMode::ReadOnly, &config.ConfigFile.Handle) != kDosOk) return false;
  const bool read = ReadConfigRecord(config);
  Host.Close(config.ConfigFile.Handle);
  record = config.ConfigRecord;
  return read;
}

const FileFailure* ConfigFailure(const BbsConfig& config) {
  for (const BinaryFile* file : {&config.ConfigFile, &config.NodesFile, &config.ChatFile}) {
    if (FileStopped(*file)) return &file->Failure;
  }
  return nullptr;
}

int16_t NodeRecordCount(BbsConfig& config) {
  return WholeRecords(config.NodesFile, kNodeRecordSize);
}
int16_t ChatRecordCount(BbsConfig& config) {
  return WholeRecords(config.ChatFile, kChatRecordSize);
}

void ReadNodeRecord(BbsConfig& config, uint8_t* buffer, int16_t n) {
  // DOS takes a seek position unsigned: a negative node number seeks 2 GB or
  // more into the file, past the end of any NODES.SL2.
  if (n < 0) {
    ReportFileError(config.NodesFile, FileOp::Read, kIoReadPastEnd);
    return;
  }
  ReadBytesAt(config.NodesFile, buffer,
              static_cast<int64_t>(static_cast<int32_t>(n) * kNodeRecordSize), kNodeRecordSize);
}

void WriteNodeRecord(BbsConfig& config, const uint8_t* buffer, int16_t n) {
  WriteBytesAt(config.NodesFile, buffer,
               static_cast<int64_t>(static_cast<int32_t>(n) * kNodeRecordSize), kNodeRecordSize);
}

void WriteChatRecord(BbsConfig& config, const uint8_t* buffer, int16_t n) {
  WriteBytesAt(config.ChatFile, buffer,
               static_cast<int64_t>(static_cast<int32_t>(n) * kChatRecordSize), kChatRecordSize);
}

bool OpenConfigFiles(BbsConfig& config, SharedFiles& shared, ConfigFileKinds kinds) {
  bool ok = true;
  config.ConfigOpenProblem.clear();
  for (BinaryFile* file : {&config.ConfigFile, &config.NodesFile, &config.ChatFile})
    ClearFileFailure(*file);

  if (kinds.Contains(ConfigFileKind::Config) && Pin.Held &&
      (config.HomePath.empty() || config.HomePath == Pin.HomePath)) {
    // Started as root: the file the owner was taken from, never a second
    // look by name. The handle passes to `config`, which closes it.
    config.HomeFromDizer = !Pin.HomePath.empty();  // empty: the current folder's
    config.HomePath = Pin.HomePath;
    config.ConfigFile.Path = config.HomePath + kConfigName;
    config.ConfigFile.Handle = Pin.Handle;
    config.ConfigFileOpen = true;
    Pin = HomeConfigPin{};
    int64_t size = 0;
    if (const int code = Host.Size(config.ConfigFile.Handle, &size); code != kDosOk) {
      ok = false;
      config.ConfigFile.Failure = FileFaultFailure("", config.ConfigFile.Path, "measured", code);
    } else if (size != kConfigRecordSize) {
      ok = VersionMismatch(config);
    }
  } else if (kinds.Contains(ConfigFileKind::Config)) {
    AddBackslash(config.HomePath);
    int64_t size = 0;
    std::string lookedIn;
    bool found = false;
    config.HomeFromDizer = false;
    if (config.HomePath.empty()) {
      found = FindHomeConfig(&config.HomePath, &size, &lookedIn);
      config.HomeFromDizer = found && !config.HomePath.empty();
    } else {
      found = FindConfig(config.HomePath + kConfigName, size);
      if (!found) lookedIn = FolderInWords(config.HomePath);
    }
    if (!found) {
      ok = false;
      config.ConfigOpenProblem = std::string(kConfigName) + " not found in " + lookedIn;
    } else if (size != kConfigRecordSize) {
      ok = VersionMismatch(config);
    } else if (const int code = OpenBinary(config.ConfigFile, config.HomePath + kConfigName);
               code != kDosOk) {
      ok = false;
      config.ConfigOpenProblem =
          PathInWords(config.HomePath + kConfigName) +
          " could not be opened: " + RefusedFileWords(config.HomePath + kConfigName, code);
    } else {
      config.ConfigFileOpen = true;
    }
  }

  if (ok) ok = ReadConfigRecord(config);
  if (ok) {
    shared.MultiNode = ConfigNodeCount(config.ConfigRecord) > 1;
    shared.WaitMethod = ConfigWaitMethod(config.ConfigRecord);
    // NODES.SL2 and CHAT.SL2 are opened after this: their transfers wait
    // as the BBS says.
    for (BinaryFile* file : {&config.ConfigFile, &config.NodesFile, &config.ChatFile})
      file->WaitMethod = shared.WaitMethod;
    if (ConfigVersion(config.ConfigRecord) < kConfigVersionMin) ok = VersionMismatch(config);
  }
  if (ok) {
    config.NodeNumber = ConfigNodeNumber(config.ConfigRecord);
    config.NodeCount = ConfigNodeCount(config.ConfigRecord);
    // The folders every run writes in: a control byte would reach the file
    // system as a cut path (a NUL ends it at the system call).
    const std::string bad = ConfigPathProblem(config.ConfigRecord);
    if (!bad.empty()) {
      ok = false;
      config.ConfigOpenProblem = bad;
    }
  }

  if (ok && kinds.Contains(ConfigFileKind::Nodes)) {
    const int inDataPath =
        OpenBinary(config.NodesFile, ConfigSystemDataPath(config.ConfigRecord) + "NODES.SL2");
    const int inHome =
        inDataPath == kDosOk ? kDosOk : OpenBinary(config.NodesFile, config.HomePath + "NODES.SL2");
    if (inHome != kDosOk) {
      ok = false;
      const std::string dataPath = ConfigSystemDataPath(config.ConfigRecord) + "NODES.SL2";
      const std::string homePath = config.HomePath + "NODES.SL2";
      config.ConfigOpenProblem = "NODES.SL2 could not be opened: " + PathInWords(dataPath) + ": " +
                                 RefusedFileWords(dataPath, inDataPath) + "; " +
                                 PathInWords(homePath) + ": " + RefusedFileWords(homePath, inHome) +
                                 RelativeFoldersCure(config);
    } else {
      config.NodesFileOpen = true;
      // Counted in 32 bits: a NodeCount of 32767 must end the loop.
      std::memset(config.NodeRecord, 0, sizeof config.NodeRecord);
      GrowToNodeCount(config, config.NodesFile, kNodeRecordSize, config.NodeRecord,
                      WriteNodeRecord);
      if (!FileStopped(config.NodesFile))
        ReadNodeRecord(config, config.NodeRecord, config.NodeNumber);
      if (FileStopped(config.NodesFile)) ok = false;
    }
  }

  if (ok && kinds.Contains(ConfigFileKind::Chat)) {
    std::string folder = ConfigChatPath(config.ConfigRecord);
    if (folder.empty()) folder = ConfigSystemDataPath(config.ConfigRecord);
    const std::string path = folder + "CHAT.SL2";
    bool opened = OpenBinary(config.ChatFile, path) == kDosOk;
    if (!opened) {
      HostHandle h = kNoHandle;
      if (Host.Open(path, HostOpenMode::CreateNew, &h) == kDosOk) {
        config.ChatFile.Handle = h;
        opened = true;
      }
    }
    if (!opened) {
      ok = false;
      config.ConfigOpenProblem =
          "CHAT.SL2 could neither be opened nor created: " + PathInWords(path);
    } else {
      const uint8_t zeros[kChatRecordSize] = {};
      config.ChatFileOpen = true;
      GrowToNodeCount(config, config.ChatFile, kChatRecordSize, zeros, WriteChatRecord);
      if (FileStopped(config.ChatFile)) ok = false;
    }
  }

  if (!ok) CloseConfigFiles(config);
  return ok;
}
