// Test fixtures: BBS files laid out byte by byte, independently of the
// bbsdata writers, so a test can check what the program reads and writes
// against files built without it.
//
// Every builder can fill the bytes this program does not interpret with a
// non-zero pattern (`FillUnused`): every byte behind a string's length, the
// FileHeader's Reserved bytes, every field that is only copied or not read,
// the uninterpreted stretches of CONFIG.SL2. The real BBS's files look like
// that; tests use them to prove that we keep such bytes exactly.
// `FillByte(i)` gives the pattern byte for offset i (never 0), so a test can
// also compare single bytes.
//
// Paths: all builders return bytes; LayOutBbsHome writes a whole home. The
// folder fields are written as given (DOS form, e.g. "DATA\" or "C:\BBS\"),
// so a test chooses whether the home is used from its own folder, through a
// drive mapping (QUILLON_DRIVE_X) or otherwise.
//
// Example:
//   TempDir t;
//   FixtureHome home;
//   home.Directories.push_back({"SL200", "FILES\\SL200\\", {...entries...}});
//   LayOutBbsHome(t.Path, home);   // CONFIG.SL2, DATA/NODES.SL2, DATA/FILEDIR.SL2,
//                                  // DATA/SL200.SL2, FILES/SL200/
//   ... chdir(t.Path) inside RunInChild, then OpenConfigFiles(...) ...
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bbsdata/config_files.h"
#include "platform/host.h"

// The non-zero filler byte for offset `i` of a record, header or file.
uint8_t FillByte(int i);

// --- CONFIG.SL2 ------------------------------------------------------------------
struct FixtureConfig {
  int16_t NodeCount = 1;
  int16_t NodeNumber = 1;
  int16_t Version = 200;
  std::string SystemDataPath;  // at most 45
  std::string ChatPath;        // at most 45
  std::string TextPath;        // at most 255
  uint8_t WaitMethod = 3;      // 3: waits return at once (fast lock tests)
  bool FillUnused = false;     // every other byte non-zero
  int Size = 6858;             // bytes written; other values test the size check
};
std::string MakeConfigBytes(const FixtureConfig& config);

// --- FILEDIR.SL2 / SUBBOARD.SL2 -------------------------------------------------
struct FixtureSubboard {
  std::string Name;      // at most 8 (stored as given, cut to 8)
  std::string DataPath;  // at most 60
  std::string Title;     // at most 40
  std::string FilePath;  // at most 38 (FILEDIR layout)
  uint16_t Level = 0;
  uint32_t FlagSet = 0;
  uint8_t OptionFlag = 0;  // byte 159 (FILEDIR) or 145 (SUBBOARD)
  uint8_t DirByteA = 0, DirByteB = 0;
  uint16_t DirWordA = 0, DirWordB = 0;
  std::string SubText;  // SUBBOARD layout, at most 25
  uint8_t SubByte = 0;
  uint32_t SubFlagSet = 0;
};
struct FixtureListOptions {
  uint8_t Kind = 1;  // 1 = FILEDIR.SL2 layout, 0 = SUBBOARD.SL2 layout
  uint16_t RecordSize = 160;
  int32_t FirstRecordOffset = 24;
  bool FillUnused = false;
};
// Records 1..k hold the subboards in the order given and are linked into a
// name tree by inserting them in that order (names in ascending order give
// the degenerate chain of right links; a repeated name goes right of its
// equal, as a damaged file might hold it).
std::string MakeSubboardListBytes(const std::vector<FixtureSubboard>& subboards,
                                  const FixtureListOptions& options = {});

// --- directory files --------------------------------------------------------------
struct FixtureEntry {
  std::string FileName;  // at most 12, stored as given
  std::string DescLine1, DescLine2, DescLine3;
  int32_t SizeBlocks = 0;
  uint8_t Year = 124, Month = 1, Day = 1;  // AddedDate: year - 1900
};
struct FixtureDirectory {
  std::string Title;     // at most 40
  std::string FilePath;  // at most 38
  std::vector<FixtureEntry> Entries;
  int FreeRecords = 0;  // free records (Status 255) appended, chained from FreeHead
  bool FillUnused = false;
};
// FileHeader (RecordSize 256, FirstRecordOffset 268), DirectoryHeader,
// entries as records 1..k in the order given, each inserted into the name
// tree and the newest-first date chain in that order (an entry of the same
// day goes before the older ones), then the free records.
std::string MakeDirectoryBytes(const FixtureDirectory& directory);

// --- a whole home --------------------------------------------------------------------
struct FixtureHomeDirectory {
  std::string Name;      // the directory's name: FILEDIR.SL2 record and file NAME.SL2
  std::string FilePath;  // DOS form, written as given; its folder is created
  std::vector<FixtureEntry> Entries;
  std::string DataPath;  // folder of NAME.SL2; empty = Config.SystemDataPath
};
inline FixtureConfig DefaultHomeConfig() {
  FixtureConfig c;
  c.SystemDataPath = "DATA\\";
  return c;
}
struct FixtureHome {
  FixtureConfig Config = DefaultHomeConfig();  // SystemDataPath "DATA\"
  std::string HomeFolder;                      // DOS folder of CONFIG.SL2 (see below); empty = root
  int NodesRecords = -1;                       // NODES.SL2 records written; -1 = NodeCount + 1
  std::vector<FixtureHomeDirectory> Directories;
  bool FillUnused = false;  // applies to every file written
  // Titles of FILEDIR.SL2 and the headers by directory name; else the name.
  std::map<std::string, std::string> Titles;
};
// Writes CONFIG.SL2 into the home folder, NODES.SL2 and FILEDIR.SL2 (one
// record per directory, in the order given, titled from Titles or by Name) into the data
// folder, and one NAME.SL2 per directory into its DataPath; creates every
// folder named, FilePath folders included.
//
// `root` stands for the root of every drive and for the current folder
// alike: "C:\BBS\DATA\", "\BBS\DATA\" and "BBS\DATA\" all land in
// root/BBS/DATA/. So a home written with relative folders works from `root`
// as the current folder, and one written with "X:\..." folders works with
// QUILLON_DRIVE_X=root.
void LayOutBbsHome(const std::string& root, const FixtureHome& home);

// Host folder for a DOS folder under `root`, as LayOutBbsHome places it,
// ending in '/'.
std::string HostFolder(const std::string& root, const std::string& dosFolder);

// --- the surroundings of a test ----------------------------------------------------
// Host.GetEnv answers from this table (and nothing else) while the guard
// lives. The DOS path layer reads QUILLON_DRIVE_X through Host.GetEnv too, so
// {"QUILLON_DRIVE_Q", tempDir} gives a short drive for DOS paths in tests.
struct FakeEnvironment {
  explicit FakeEnvironment(std::map<std::string, std::string> vars = {});
  ~FakeEnvironment();
  FakeEnvironment(const FakeEnvironment&) = delete;
  FakeEnvironment& operator=(const FakeEnvironment&) = delete;
  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);
  bool (*SavedGetEnv)(const char*, std::string*) = nullptr;
};

// Enters `folder` as the current folder and goes back when it goes.
struct CurrentFolderGuard {
  explicit CurrentFolderGuard(const std::string& folder);
  ~CurrentFolderGuard();
  CurrentFolderGuard(const CurrentFolderGuard&) = delete;
  CurrentFolderGuard& operator=(const CurrentFolderGuard&) = delete;
  std::string Saved;
};

// The bbsdata modules' state for one test: on construction the start-up
// steps of the record and configuration layers (without their exit
// handlers); on destruction every file of theirs closed.
struct BbsStateGuard {
  BbsStateGuard();
  ~BbsStateGuard();
  BbsStateGuard(const BbsStateGuard&) = delete;
  BbsStateGuard& operator=(const BbsStateGuard&) = delete;
  SharedFiles Shared;
  BbsConfig Config;
};
