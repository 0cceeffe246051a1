#include "bbsdata/file_directory.h"

#include <cstring>

#include "bbsdata/subboard_list.h"
#include "platform/host.h"

std::string DirectoryFilePathOf(const SubboardNode& node, const std::string& name) {
  return node.DataPath + name + ".SL2";
}

std::string AbbreviationWords(const SubboardNode& node, const std::string& name) {
  if (node.Name == name) return std::string();
  return " (" + name + " matched the directory " + node.Name + ", whose file is " +
         DirectoryFilePathOf(node, node.Name) + ": give its full name)";
}

bool OpenDirectoryFile(DirectoryFile& dir, const std::string& dosPath, const std::string& name,
                       const SharedFiles& shared, RecordDamage* damage) {
  if (dir.Records.IsOpen) CloseDirectory(dir);
  const FailurePolicy policy = dir.Records.File.Policy;
  const FileAccess access = dir.Records.File.Access;
  const bool alwaysLock = dir.Records.AlwaysLock;
  dir.Records = RecordFile{};
  dir.Records.File.Policy = policy;
  dir.Records.File.Access = access;
  dir.Records.AlwaysLock = alwaysLock;
  dir.Records.File.Path = dosPath;
  RecordFile& rf = dir.Records;
  auto refused = [&](bool headers) {
    if (damage != nullptr && headers && rf.OpenCode == kDosOk) {
      *damage = HeaderDamage(rf, kDirectoryHeaderPosition + kDirectoryHeaderSize);
    }
    CloseRecordFile(rf);
    return false;
  };
  auto pastEnd = [&] {
    return rf.File.Failure.Op == FileOp::Read && rf.File.Failure.Code == kIoReadPastEnd;
  };
  if (!OpenRecordFile(rf, shared)) return refused(!rf.File.Failure.Failed || pastEnd());
  int64_t size = 0;
  if (!RecordFileSize(rf, &size)) return refused(false);
  if (size > kMaxDirectoryBytes) {
    if (damage != nullptr) {
      *damage = RecordDamage{};
      damage->Kind = DamageKind::TooLarge;
      damage->Size = size;
    }
    return refused(false);
  }
  // Entries are handled in 256-byte buffers; a file of another record size
  // or with records over its header is not a directory file we can use.
  if (rf.RecordSize != kFileEntrySize || rf.FirstRecordOffset < kDirectoryFirstRecordOffset) {
    return refused(true);
  }
  dir.DirName = name.substr(0, 8);
  if (!ReadDirectoryHeader(dir, dir.DirHeader)) return refused(pastEnd());
  return true;
}

bool OpenDirectory(Subboards& list, const std::string& name, const SharedFiles& shared,
                   DirectoryFile& dir) {
  if (dir.Records.IsOpen) CloseDirectory(dir);
  SubboardNode* node = FindSubboard(list, name);
  if (node == nullptr) return false;
  // The path takes the name as typed, not the node's: "SL2" may find SL200 but opens SL2.SL2.
  if (!OpenDirectoryFile(dir, DirectoryFilePathOf(*node, name), name, shared)) return false;
  dir.Drive = node->Drive;
  RefreshSubboardNode(list, name, dir.DirHeader, std::string());
  return true;
}

void CloseDirectory(DirectoryFile& dir) {
  if (!dir.Records.IsOpen) return;
  CloseRecordFile(dir.Records);
}

bool ReadDirectoryHeader(DirectoryFile& dir, DirectoryHeader& header) {
  return ReadBytesAt(dir.Records.File, header.Bytes, kDirectoryHeaderPosition,
                     kDirectoryHeaderSize);
}

bool ReadFileEntry(DirectoryFile& dir, FileEntry& entry, int32_t n) {
  return ReadRecord(dir.Records, n, entry.Bytes);
}

// In place, as CompareKeyStrings compares the two stored names: each walk
// step compares one, and copying them cost more than the comparison.
CompareResult CompareFileNames(const uint8_t* a, const uint8_t* b) {
  // The length byte is capped at 12, so a damaged one cannot pull description bytes into the
  // comparison.
  const size_t la =
      a[kEntryFileNameAt] < kEntryFileNameMax ? a[kEntryFileNameAt] : kEntryFileNameMax;
  const size_t lb =
      b[kEntryFileNameAt] < kEntryFileNameMax ? b[kEntryFileNameAt] : kEntryFileNameMax;
  const uint8_t* na = a + kEntryFileNameAt + 1;
  const uint8_t* nb = b + kEntryFileNameAt + 1;
  const size_t n = la < lb ? la : lb;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned bytes, so 0x80 sorts after 'z'. Changing this order would break lookups in trees
    // already on disk.
    if (na[i] != nb[i]) return na[i] < nb[i] ? Less : Greater;
  }
  if (la == lb) return Equal;
  return la < lb ? Less : Greater;
}

CompareResult CompareAddedDates(const uint8_t* a, const uint8_t* b) {
  int32_t d = DaysBetween(GetPackedDate(a, kEntryAddedDateAt), GetPackedDate(b, kEntryAddedDateAt));
  if (d > 0) return Greater;
  if (d < 0) return Less;
  return Equal;
}

// True with n = 0 means the search worked but found no such name; false is kept for failures. The
// entry is read only after a match, which leaves the caller's buffer alone otherwise.
bool FindFileEntry(DirectoryFile& dir, const std::string& name, FileEntry& entry, int32_t& n) {
  n = 0;
  FileEntry key;
  SetEntryFileName(key, name.substr(0, kEntryFileNameMax));
  int32_t last = 0;
  int32_t parent = 0;
  CompareResult result = Less;
  if (!TreeFind(dir.Records, key.Bytes, CompareFileNames, last, parent, result)) return false;
  if (result != Equal) return true;
  if (!ReadFileEntry(dir, entry, last)) return false;
  n = last;
  return true;
}

Outcome AddFileEntry(DirectoryFile& dir, FileEntry& entry, int32_t& n) {
  n = 0;
  // A stop signal waits for the whole insertion: an entry must never stay
  // in the name tree without its place in the date chain.
  BeginOneStep();
  RecordFile& rf = dir.Records;
  // The four links are the insertion's to set. An entry taken from another
  // directory (a move, a journal) carries links of that file, and the
  // record is written before its chain links are set: a cut there must not
  // leave it naming records of the other file.
  PutI32(entry.Bytes, kChainPrevAt, 0);
  PutI32(entry.Bytes, kChainNextAt, 0);
  Outcome outcome = LockRecordFile(rf);
  if (outcome == Outcome::Done) {
    int32_t placed = 0;
    outcome = TreeInsert(rf, entry.Bytes, CompareFileNames, 0, placed);
    if (outcome == Outcome::Added) {
      const Outcome chained = ChainInsertByDate(rf, entry.Bytes, CompareAddedDates, placed, placed);
      if (chained != Outcome::Done) outcome = chained;
    }
    UnlockRecordFile(rf);
    // A share error of the unlock stops the file: the run ends before the
    // entry is announced.
    outcome = AfterUnlock(rf, outcome);
    if (outcome == Outcome::Added) n = placed;
  }
  EndOneStep();
  return outcome;
}

int CreateDirectoryFile(const std::string& dosPath, const DirectoryHeader& header) {
  uint8_t bytes[kDirectoryFirstRecordOffset] = {};
  FileHeader fh;
  fh.RecordSize = kFileEntrySize;
  fh.FirstRecordOffset = kDirectoryFirstRecordOffset;
  fh.FreeHead = 0;
  EncodeFileHeader(fh, bytes);
  std::memcpy(bytes + kDirectoryHeaderPosition, header.Bytes, kDirectoryHeaderSize);
  // The caller's header may come from a directory in use; its links and count would point at
  // records this file does not have.
  PutI32(bytes, kDirectoryHeaderPosition + kDirRootAt, 0);
  PutI32(bytes, kDirectoryHeaderPosition + kDirChainHeadAt, 0);
  PutI32(bytes, kDirectoryHeaderPosition + kDirCountAt, 0);

  HostHandle h = kNoHandle;
  int code = Host.Open(dosPath, HostOpenMode::CreateNew, &h);
  if (code != kDosOk) return code;
  uint32_t done = 0;
  code = Host.WriteAt(h, bytes, 0, sizeof bytes, &done);
  // A short write without an error code is reported as a full disk.
  if (code == kDosOk && done != sizeof bytes) code = kIoDiskFull;
  if (code == kDosOk) code = Host.Commit(h);
  // Closed even after a failure, and the first error is the one returned.
  int closeCode = Host.Close(h);
  return code != kDosOk ? code : closeCode;
}
