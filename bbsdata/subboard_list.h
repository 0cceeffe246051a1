// The BBS's lists of subboards: SUBBOARD.SL2 and FILEDIR.SL2 in the data
// folder, shared record files whose records are linked into a name tree.
// One of them is loaded into memory as a list in name order; the run uses
// it to find the file directory named on the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/config_files.h"
#include "bbsdata/filedir_record.h"
#include "bbsdata/tree_index.h"

// --- SubboardRecord: offsets inside a list record ------------------------------
// 0 Status, 1 Left, 5 Right: the record prefix of tree_index.h.
constexpr int kSubNameAt = 17;  // string, at most 8: the key of the name tree
constexpr int kSubNameMax = 8;
constexpr int kSubDataPathAt = 26;  // string, at most 60
constexpr int kSubDataPathMax = 60;
constexpr int kSubTitleAt = 67;  // string, at most 40
constexpr int kSubTitleMax = 40;
constexpr int kSubLevelAt = 108;    // 16 bits
constexpr int kSubFlagSetAt = 110;  // 4 bytes, member k = bit k%8 of byte k/8
// SUBBOARD.SL2 layout of bytes 114..159
constexpr int kSubTextAt = 114;  // string, at most 25
constexpr int kSubTextMax = 25;
constexpr int kSubByteAt = 140;
constexpr int kSubFlagSet2At = 141;  // SubFlagSet
constexpr int kSubOptionFlagAt = 145;
// A list file's RecordSize must lie in this range; others are refused.
constexpr int kSubboardRecordMin = 160;  // bytes 0..159 are read
constexpr int kSubboardRecordMax = 312;  // the record buffer

enum SubboardKind : uint8_t { SubboardFile = 0, FileDirFile = 1 };

struct SubboardNode {
  std::string Name;      // at most 8
  std::string DataPath;  // at most 60
  std::string Title;     // at most 40
  uint16_t Level = 0;
  uint32_t FlagSet = 0;  // member k = bit k
  uint8_t OptionFlag = 0;
  int32_t RecordNo = 0;
  // From SUBBOARD.SL2.
  uint32_t SubFlagSet = 0;
  std::string SubText;  // at most 25
  uint8_t SubByte = 0;
  // From FILEDIR.SL2.
  std::string FilePath;     // at most 38, completed: a backslash, the drive
  std::string RawFilePath;  // at most 38, as the record holds it
  uint8_t DirByteA = 0;
  uint8_t DirByteB = 0;
  uint16_t DirWordA = 0;
  uint16_t DirWordB = 0;
  uint8_t PathDiffers = 0;  // FilePath != DataPath
  uint16_t Drive = 0;       // drive of FilePath, 1 = A
};

// "record 7 is reached twice (a cycle)", "a link names record 40, outside
// the file", "too short for its headers (20 bytes)", "no usable record
// layout (RecordSize 400, FirstRecordOffset 24)"; empty for None.
std::string ListDamageText(const RecordDamage& damage);

// One loaded list, owned by the run that loaded it: the nodes in name order
// (SubboardList), their count, and what a load asks the host only once.
struct Subboards {
  std::vector<SubboardNode> SubboardList;
  uint16_t SubboardCount = 0;
  // How the list file is opened; set before LoadSubboardList.
  FileAccess Access = FileAccess::Shared;
  // What the last load found wrong with the file (the walk stops at the
  // first damaged link, the nodes before it kept), and the host's answer to
  // its open (nonzero: the file would not open, the list is empty).
  RecordDamage Damage;
  int OpenCode = 0;
  // While a list loads the current drive is asked once: it cannot change
  // meanwhile, and each question costs the host a look at the drive mappings.
  bool Loading = false;
  uint16_t LoadingDrive = 0;
};

// Replaces the list by dataPath (SystemDataPath of CONFIG.SL2, a plain
// prefix) + "SUBBOARD.SL2" (kind 0) or "FILEDIR.SL2" (kind 1), walked in
// name order, opened under `shared`. A missing or unopenable file, or one
// whose RecordSize lies outside 160..312, leaves it empty. False when a read
// failed or a link is damaged (*failure says which, the READ report that
// ends the run; a damaged link's report is made from list.Damage); the list
// then holds the nodes met before.
bool LoadSubboardList(Subboards& list, uint8_t kind, const std::string& dataPath,
                      const SharedFiles& shared, FileFailure* failure = nullptr);
void FreeSubboardList(Subboards& list);
// Prefix pass (first match; a later exact match replaces it), then a
// substring pass. Case counts. Null when nothing matches.
SubboardNode* FindSubboard(Subboards& list, const std::string& name);
// Why `name` finds no node, for a sysop who mistyped it: "no file
// directory UTLIS in FILEDIR.SL2: did you mean UTILS? (it holds SL200 and
// UTILS)"; the names held are listed up to a dozen, the suggestion is a
// name at most two edits away (letters swapped, dropped, added or changed).
std::string NoSuchSubboardWords(const Subboards& list, const std::string& name);
// Copies a file directory's settings from its open file's header into its
// node; a non-empty override then replaces DataPath (cut to 60).
void RefreshSubboardNode(Subboards& list, const std::string& name, const DirectoryHeader& header,
                         const std::string& dataPathOverride);
// The current DOS drive, 1 = A (asked once while the list loads).
uint16_t CurrentDrive(Subboards& list);
// Drive from FilePath's letter, or the current drive prefixed to FilePath.
void SetNodeDrive(Subboards& list, SubboardNode& node);

// Order of the name tree of both list files: Name byte for byte, a prefix
// first.
CompareResult CompareSubboardNames(const uint8_t* a, const uint8_t* b);
