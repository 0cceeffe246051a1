#include "bbsdata/subboard_list.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "bbsdata/byte_fields.h"
#include "bbsdata/config_files.h"
#include "bbsdata/filedir_record.h"
#include "bbsdata/record_file.h"
#include "platform/ascii_case.h"
#include "platform/host.h"

namespace {

std::string Cut(std::string s, size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

void AppendNode(Subboards& list, const uint8_t* rec, int32_t n, uint8_t kind) {
  list.SubboardList.emplace_back();
  SubboardNode* node = &list.SubboardList.back();
  ++list.SubboardCount;

  if (kind == FileDirFile) {
    node->OptionFlag = rec[kSubDirOptionFlagAt] != 0 ? 1 : 0;
  } else {
    node->OptionFlag = rec[kSubOptionFlagAt];
  }
  node->Name = GetPString(rec, kSubNameAt, kSubNameMax);
  node->DataPath = GetPString(rec, kSubDataPathAt, kSubDataPathMax);
  node->Title = GetPString(rec, kSubTitleAt, kSubTitleMax);
  node->Level = GetU16(rec, kSubLevelAt);
  node->FlagSet = GetU32(rec, kSubFlagSetAt);
  node->RecordNo = n;

  if (kind == FileDirFile) {
    node->RawFilePath = GetPString(rec, kSubFilePathAt, kSubFilePathMax);
    std::string path = node->RawFilePath;
    AddBackslash(path);
    node->FilePath = Cut(path, kSubFilePathMax);
    node->DirByteA = rec[kSubDirByteAAt];
    node->DirByteB = rec[kSubDirByteBAt];
    node->DirWordA = GetU16(rec, kSubDirWordAAt);
    node->DirWordB = GetU16(rec, kSubDirWordBAt);
    node->PathDiffers = node->FilePath != node->DataPath ? 1 : 0;
    SetNodeDrive(list, *node);
  } else {
    node->SubFlagSet = GetU32(rec, kSubFlagSet2At);
    node->SubText = GetPString(rec, kSubTextAt, kSubTextMax);
    node->SubByte = rec[kSubByteAt];
  }
}

// A damaged link ends the load with the READ report made from the damage.
bool DamagedLink(Subboards& list, RecordFile& rf, RecordDamage damage) {
  list.Damage = damage;
  ReportFileError(rf.File, FileOp::Read, damage.ReportCode);
  return false;
}

// In-order walk with an explicit stack of the records whose left subtree is
// being walked: a tree that degenerated into a chain is as deep as it is
// long. A record with a left subtree is read again after it. Each record is
// met once; meeting one again means a cycle or a shared branch in damaged
// links. False on a failure (rf.File.Failure says which).
bool WalkTree(Subboards& list, RecordFile& rf, int32_t root, uint8_t kind) {
  uint8_t buffer[kSubboardRecordMax] = {};
  std::vector<int32_t> pending;
  int32_t limit = RecordCount(rf);
  if (FileStopped(rf.File)) return false;
  bool recounted = false;
  int32_t met = 0;
  std::vector<bool> seen(static_cast<size_t>(limit > 0 ? limit : 0) + 1);

  auto damaged = [&](DamageKind kind, int32_t n, int code) {
    RecordDamage damage;
    damage.Kind = kind;
    damage.Record = n;
    damage.ReportCode = code;
    return DamagedLink(list, rf, damage);
  };
  auto readFirstTime = [&](int32_t n) {
    if (n < 1) return damaged(DamageKind::OutsideFile, n, kDosInvalidData);
    if (n <= limit && seen[static_cast<size_t>(n)]) {
      return damaged(DamageKind::Cycle, n, kDosInvalidData);
    }
    ++met;
    if (n > limit && !recounted) {
      recounted = true;  // a node may have appended records meanwhile
      limit = RecordCount(rf);
      if (FileStopped(rf.File)) return false;
      if (limit > 0) seen.resize(static_cast<size_t>(limit) + 1);
    }
    if (n > limit) {
      // As the read would end: past the end of the file, unless the walk has
      // met more records than the file holds or the position does not fit.
      const bool pastEnd = met <= limit && RecordOffset(rf, n) <= INT32_MAX;
      return damaged(DamageKind::OutsideFile, n, pastEnd ? kIoReadPastEnd : kDosInvalidData);
    }
    seen[static_cast<size_t>(n)] = true;
    return ReadRecord(rf, n, buffer);
  };

  int32_t current = root;
  for (;;) {
    if (current != 0) {
      if (!readFirstTime(current)) return false;
      int32_t left = GetI32(buffer, kLeftAt);
      if (left != 0) {
        pending.push_back(current);
        current = left;
        continue;
      }
    } else {
      if (pending.empty()) break;
      current = pending.back();
      pending.pop_back();
      if (!ReadRecord(rf, current, buffer)) return false;
    }
    AppendNode(list, buffer, current, kind);
    current = GetI32(buffer, kRightAt);
  }
  return true;
}

bool UsableLayout(const FileHeader& h) {
  return h.RecordSize >= kSubboardRecordMin && h.RecordSize <= kSubboardRecordMax &&
         h.FirstRecordOffset >= kFileHeaderSize;
}

bool ReadPastEnd(const RecordFile& rf) {
  return rf.File.Failure.Op == FileOp::Read && rf.File.Failure.Code == kIoReadPastEnd;
}

}  // namespace

void FreeSubboardList(Subboards& list) {
  list.SubboardList.clear();
  list.SubboardCount = 0;
}

bool LoadSubboardList(Subboards& list, uint8_t kind, const std::string& dataPath,
                      const SharedFiles& shared, FileFailure* failure) {
  FreeSubboardList(list);
  list.Damage = RecordDamage{};
  RecordFile rf;
  rf.File.Access = list.Access;
  rf.File.Path = dataPath + (kind == SubboardFile ? "SUBBOARD.SL2" : "FILEDIR.SL2");
  const bool opened = OpenRecordFile(rf, shared);
  list.OpenCode = rf.OpenCode;
  bool done = opened || !FileStopped(rf.File);
  // The headers themselves are wrong: a header refused (no failure: not a
  // refused lock), a layout of other records, or a file that ends inside them.
  bool badHeaders =
      !opened && rf.OpenCode == kDosOk && (!rf.File.Failure.Failed || ReadPastEnd(rf));
  if (opened) {
    list.Loading = true;
    list.LoadingDrive = 0;
    // Records shorter than the fields read, or longer than the buffer, mean
    // a file of another layout: the list stays empty.
    if (UsableLayout(rf.Header)) {
      int32_t root = TreeRoot(rf);
      const bool rootRead = !FileStopped(rf.File);
      badHeaders = !rootRead && ReadPastEnd(rf);
      done = rootRead && (root == 0 || WalkTree(list, rf, root, kind));
    } else {
      badHeaders = true;
    }
    list.Loading = false;
    CloseRecordFile(rf);
  }
  if (badHeaders) list.Damage = HeaderDamage(rf, kIndexHeaderPosition + kIndexHeaderSize);
  if (!done && failure != nullptr) *failure = rf.File.Failure;
  return done;
}

std::string ListDamageText(const RecordDamage& damage) {
  switch (damage.Kind) {
    case DamageKind::None:
      break;
    case DamageKind::Short:
      return "too short for its headers (" + std::to_string(damage.Size) + " bytes)";
    case DamageKind::Layout:
      return "no usable record layout (RecordSize " + std::to_string(damage.RecordSize) +
             ", FirstRecordOffset " + std::to_string(damage.FirstRecordOffset) + ")";
    case DamageKind::Cycle:
      return "record " + std::to_string(damage.Record) + " is reached twice (a cycle)";
    case DamageKind::OutsideFile:
      return "a link names record " + std::to_string(damage.Record) + ", outside the file";
    case DamageKind::TooLarge:
      return "larger than a directory file can be (" + std::to_string(damage.Size) +
             " bytes, more than 262,144 records, 64 MB)";
  }
  return std::string();
}

SubboardNode* FindSubboard(Subboards& list, const std::string& name) {
  SubboardNode* found = nullptr;
  for (SubboardNode& node : list.SubboardList) {
    if (node.Name.size() >= name.size() && node.Name.compare(0, name.size(), name) == 0) {
      if (found == nullptr || node.Name.size() == name.size()) found = &node;
    }
  }
  if (found != nullptr) return found;
  for (SubboardNode& node : list.SubboardList) {
    if (node.Name.find(name) != std::string::npos) return &node;
  }
  return nullptr;
}

namespace {

// Edits (a letter changed, dropped, added, or two neighbours swapped) from
// a to b, counted up to `limit` + 1: names are at most 8 characters.
size_t EditDistance(const std::string& a, const std::string& b, size_t limit) {
  if (a.size() > b.size() + limit || b.size() > a.size() + limit) return limit + 1;
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

constexpr size_t kNamesShown = 12;

}  // namespace

std::string NoSuchSubboardWords(const Subboards& list, const std::string& name) {
  std::string words = "no file directory " + name + " in FILEDIR.SL2";
  if (list.SubboardList.empty()) return words;
  // A typed name longer than any stored one (255 at most) is no typo of one.
  const std::string typed = name.substr(0, 16);
  const size_t limit = typed.size() <= 3 ? 1 : 2;
  const SubboardNode* closest = nullptr;
  size_t best = limit + 1;
  for (const SubboardNode& node : list.SubboardList) {
    const size_t d = EditDistance(typed, node.Name, limit);
    if (d < best) {
      best = d;
      closest = &node;
    }
  }
  if (closest != nullptr) words += ": did you mean " + closest->Name + "?";
  words += " (it holds ";
  const size_t count = list.SubboardList.size();
  const size_t shown = std::min(count, kNamesShown);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) words += i + 1 == count ? " and " : ", ";
    words += list.SubboardList[i].Name;
  }
  if (shown < count) words += " and " + std::to_string(count - shown) + " more";
  return words + ")";
}

void RefreshSubboardNode(Subboards& list, const std::string& name, const DirectoryHeader& header,
                         const std::string& dataPathOverride) {
  SubboardNode* node = FindSubboard(list, name);
  if (node == nullptr) return;
  node->Title = DirTitle(header);
  node->Level = DirLevel(header);
  node->FlagSet = DirFlagSet(header);
  node->OptionFlag = DirOptionFlag(header);
  node->FilePath = DirFilePath(header);
  node->DirByteA = DirByteA(header);
  node->DirByteB = DirByteB(header);
  node->DirWordA = DirWordA(header);
  node->DirWordB = DirWordB(header);
  node->PathDiffers = DirFilePath(header) != node->DataPath ? 1 : 0;
  if (!dataPathOverride.empty()) node->DataPath = Cut(dataPathOverride, kSubDataPathMax);
}

uint16_t CurrentDrive(Subboards& list) {
  if (list.Loading && list.LoadingDrive != 0) return list.LoadingDrive;
  const uint16_t drive = static_cast<uint16_t>(Host.CurrentDrive());
  if (list.Loading) list.LoadingDrive = drive;
  return drive;
}

void SetNodeDrive(Subboards& list, SubboardNode& node) {
  size_t colon = node.FilePath.find(':');
  if (colon != std::string::npos && colon >= 1) {
    const unsigned char letter = static_cast<unsigned char>(UpperAscii(node.FilePath[colon - 1]));
    node.Drive = static_cast<uint16_t>(letter - 64);
  } else {
    node.Drive = CurrentDrive(list);
    std::string path;
    path += static_cast<char>(node.Drive + 64);
    path += ':';
    path += node.FilePath;
    node.FilePath = Cut(path, kSubFilePathMax);
  }
}

CompareResult CompareSubboardNames(const uint8_t* a, const uint8_t* b) {
  return CompareKeyStrings(GetPString(a, kSubNameAt, kSubNameMax),
                           GetPString(b, kSubNameAt, kSubNameMax));
}
