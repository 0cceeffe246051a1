#include "bbsdata/subboard_list.h"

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
    std::string path = GetPString(rec, kSubFilePathAt, kSubFilePathMax);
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

// In-order walk with an explicit stack of the records whose left subtree is
// being walked: a tree that degenerated into a chain is as deep as it is
// long. A record with a left subtree is read again after it. Meeting more
// records than the file holds means a cycle in damaged links. False on a
// failure (rf.File.Failure says which).
bool WalkTree(Subboards& list, RecordFile& rf, int32_t root, uint8_t kind) {
  uint8_t buffer[kSubboardRecordMax] = {};
  std::vector<int32_t> pending;
  int32_t limit = RecordCount(rf);
  if (FileStopped(rf.File)) return false;
  bool recounted = false;
  int32_t met = 0;

  auto readFirstTime = [&](int32_t n) {
    if (n < 1) return ReportDamage(rf);
    if (++met > limit) {
      if (!recounted) {
        recounted = true;  // a node may have appended records meanwhile
        limit = RecordCount(rf);
        if (FileStopped(rf.File)) return false;
      }
      if (met > limit) return ReportDamage(rf);
    }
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

}  // namespace

void FreeSubboardList(Subboards& list) {
  list.SubboardList.clear();
  list.SubboardCount = 0;
}

bool LoadSubboardList(Subboards& list, uint8_t kind, const BbsConfig& config,
                      const SharedFiles& shared, FileFailure* failure) {
  FreeSubboardList(list);
  RecordFile rf;
  rf.File.Path = ConfigSystemDataPath(config.ConfigRecord) +
                 (kind == SubboardFile ? "SUBBOARD.SL2" : "FILEDIR.SL2");
  bool done = OpenRecordFile(rf, shared) || !FileStopped(rf.File);
  if (rf.IsOpen) {
    list.Loading = true;
    list.LoadingDrive = 0;
    // Records shorter than the fields read, or longer than the buffer, mean
    // a file of another layout: the list stays empty.
    if (rf.RecordSize >= kSubboardRecordMin && rf.RecordSize <= kSubboardRecordMax) {
      int32_t root = TreeRoot(rf);
      done = !FileStopped(rf.File) && (root == 0 || WalkTree(list, rf, root, kind));
    }
    list.Loading = false;
    CloseRecordFile(rf);
  }
  if (!done && failure != nullptr) *failure = rf.File.Failure;
  return done;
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
