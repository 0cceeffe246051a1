// The BBS's own configuration: its home folder, CONFIG.SL2 (one 6858-byte
// record, read only), NODES.SL2 and CHAT.SL2 (grown with zero records to one
// per node). Sets the run's MultiNode and WaitMethod (SharedFiles,
// record_file.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "bbsdata/byte_fields.h"
#include "bbsdata/record_file.h"
#include "platform/privilege.h"

constexpr int kConfigRecordSize = 6858;
constexpr int16_t kConfigVersionMin = 200;
constexpr int kNodeRecordSize = 128;
constexpr int kChatRecordSize = 512;
constexpr int kHomePathMax = 60;  // DIZER is cut to this before AddBackslash

// --- CONFIG.SL2: offsets of the fields this program reads --------------------
constexpr int kConfigNodeNumberAt = 57;       // signed 16
constexpr int kConfigNodeCountAt = 59;        // signed 16
constexpr int kConfigVersionAt = 61;          // signed 16
constexpr int kConfigSystemDataPathAt = 155;  // string, at most 45
constexpr int kConfigSystemDataPathMax = 45;
constexpr int kConfigChatPathAt = 201;  // string, at most 45
constexpr int kConfigChatPathMax = 45;
constexpr int kConfigTextPathAt = 247;  // length byte + characters, room up to 815
constexpr int kConfigTextPathMax = 255;
constexpr int kConfigWaitMethodAt = 816;  // 8 bits, values of multitasker.h

struct ConfigRecordData {
  uint8_t Bytes[kConfigRecordSize] = {};
};

enum class ConfigFileKind : uint8_t { Config = 0, Nodes = 1, Chat = 2 };

// A set of ConfigFileKind: OpenConfigFiles({ConfigFileKind::Config, ConfigFileKind::Nodes}).
struct ConfigFileKinds {
  uint8_t Bits = 0;
  constexpr ConfigFileKinds() = default;
  constexpr ConfigFileKinds(std::initializer_list<ConfigFileKind> kinds) {
    for (ConfigFileKind k : kinds) Bits = static_cast<uint8_t>(Bits | (1u << static_cast<int>(k)));
  }
  constexpr bool Contains(ConfigFileKind k) const {
    return (Bits & (1u << static_cast<int>(k))) != 0;
  }
};

// DOS open mode of every data file: read/write, deny-none (42h), the
// BbsConfig's DataFileOpenMode; every open of this layer uses
// HostOpenMode::ReadWrite.
constexpr uint8_t kDataFileOpenMode = 0x42;

// The configuration's files and what a run reads from them, passed to every
// step that needs them.
struct BbsConfig {
  std::string HomePath;  // empty = the current folder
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
  // Why the last OpenConfigFiles answered false, in words for the line after
  // "could not open config or nodes file..": where CONFIG.SL2 was looked for,
  // or which file could not be opened and why. Empty after a success.
  std::string ConfigOpenProblem;
  uint8_t DataFileOpenMode = kDataFileOpenMode;
  bool HomeFromDizer = false;  // CONFIG.SL2 was found through DIZER
};

// For a file of the BBS that could not be found: when CONFIG.SL2 came
// through DIZER and gives DataPath or TextPath without a drive letter, they
// count from the current folder, not from the home, and DIZER cannot change
// that: "; DataPath DATA\ has no drive letter, so it counts from the current
// folder (/), not from the home C:\BBS\: run from the home, or give
// CONFIG.SL2 full paths". Empty otherwise.
std::string RelativeFoldersCure(const BbsConfig& config);

// Why the folders of `config` that runs write in (DataPath, TextPath) are
// refused: "CONFIG.SL2: its TextPath is refused: the path holds ...", or ""
// when they hold no control byte.
std::string ConfigPathProblem(const ConfigRecordData& config);

// The host path of the CONFIG.SL2 a run reads (the current folder, else
// DIZER's), or "" when there is none.
std::string HomeConfigHostPath();
// The host folder holding that CONFIG.SL2: the BBS home as the nodes, which
// run from it, see it; the current folder when there is none.
std::string HomeHostFolder();

// Started as root, the process leaves root for the owner of the home's
// CONFIG.SL2, see platform/privilege.h. The file is opened once (no link,
// a regular file): its owner comes from that descriptor, and OpenConfigFiles
// then reads the configuration from it, so a CONFIG.SL2 renamed meanwhile
// changes neither. Without a home, the first of `others` (paths from the
// command line) that names a file gives the owner; with neither the run
// stops. An owner that is root keeps the run root only with `stayRoot`
// (--stay-root) or QUILLON_STAY_ROOT=1; else the run stops. Called once,
// before any other BBS file is opened. False with *why: the caller stops.
bool LeaveRootForBbs(const std::vector<std::string>& others, bool stayRoot, PrivilegeChoice* choice,
                     std::string* why);

// Empties `config`: no home found yet, nothing open.
void InitConfigFiles(BbsConfig& config);
// Finds the home (current folder, else DIZER), reads CONFIG.SL2, opens and
// sizes NODES.SL2 and CHAT.SL2 as asked; sets shared.MultiNode and
// shared.WaitMethod (and the wait of its own files) from the record. True when all asked for is
// open; on false everything this module opened is closed. A failure that ends the run is then in
// ConfigFailure(): "Version mismatch -- Please run CONFIG program" with exit code 1 on a wrong size
// or a version below 200, a fault of the CONFIG.SL2 read, a failed read or write of NODES.SL2 or
// CHAT.SL2.
bool OpenConfigFiles(BbsConfig& config, SharedFiles& shared, ConfigFileKinds kinds);
void CloseConfigFiles(BbsConfig& config);
// Records the version mismatch on ConfigFile; answers false.
bool VersionMismatch(BbsConfig& config);
// False on a fault, recorded on ConfigFile.
bool ReadConfigRecord(BbsConfig& config);
// The configuration record of the CONFIG.SL2 at `dosPath` for a look that
// changes nothing (doctor): opened read-only and read as a run reads it
// (ReadConfigRecord). False when it cannot be opened or read whole.
bool ReadConfigFileAt(const std::string& dosPath, ConfigRecordData& record);
// The failure of the configuration's files that ends the run, or null.
const FileFailure* ConfigFailure(const BbsConfig& config);
int16_t NodeRecordCount(BbsConfig& config);
int16_t ChatRecordCount(BbsConfig& config);
void ReadNodeRecord(BbsConfig& config, uint8_t* buffer, int16_t n);
void WriteNodeRecord(BbsConfig& config, const uint8_t* buffer, int16_t n);
void WriteChatRecord(BbsConfig& config, const uint8_t* buffer, int16_t n);
// Appends '\' unless `path` is empty or ends in ':' or '\'.
void AddBackslash(std::string& path);

// --- field accessors -----------------------------------------------------------------
inline int16_t ConfigNodeNumber(const ConfigRecordData& c) {
  return GetI16(c.Bytes, kConfigNodeNumberAt);
}
inline int16_t ConfigNodeCount(const ConfigRecordData& c) {
  return GetI16(c.Bytes, kConfigNodeCountAt);
}
inline int16_t ConfigVersion(const ConfigRecordData& c) {
  return GetI16(c.Bytes, kConfigVersionAt);
}
inline std::string ConfigSystemDataPath(const ConfigRecordData& c) {
  return GetPString(c.Bytes, kConfigSystemDataPathAt, kConfigSystemDataPathMax);
}
inline std::string ConfigChatPath(const ConfigRecordData& c) {
  return GetPString(c.Bytes, kConfigChatPathAt, kConfigChatPathMax);
}
inline std::string ConfigTextPath(const ConfigRecordData& c) {
  return GetPString(c.Bytes, kConfigTextPathAt, kConfigTextPathMax);
}
inline uint8_t ConfigWaitMethod(const ConfigRecordData& c) { return c.Bytes[kConfigWaitMethodAt]; }

inline void SetConfigNodeNumber(ConfigRecordData& c, int16_t v) {
  PutU16(c.Bytes, kConfigNodeNumberAt, static_cast<uint16_t>(v));
}
inline void SetConfigNodeCount(ConfigRecordData& c, int16_t v) {
  PutU16(c.Bytes, kConfigNodeCountAt, static_cast<uint16_t>(v));
}
inline void SetConfigVersion(ConfigRecordData& c, int16_t v) {
  PutU16(c.Bytes, kConfigVersionAt, static_cast<uint16_t>(v));
}
inline void SetConfigSystemDataPath(ConfigRecordData& c, const std::string& s) {
  PutPString(c.Bytes, kConfigSystemDataPathAt, kConfigSystemDataPathMax, s);
}
inline void SetConfigChatPath(ConfigRecordData& c, const std::string& s) {
  PutPString(c.Bytes, kConfigChatPathAt, kConfigChatPathMax, s);
}
inline void SetConfigTextPath(ConfigRecordData& c, const std::string& s) {
  PutPString(c.Bytes, kConfigTextPathAt, kConfigTextPathMax, s);
}
inline void SetConfigWaitMethod(ConfigRecordData& c, uint8_t v) {
  c.Bytes[kConfigWaitMethodAt] = v;
}
