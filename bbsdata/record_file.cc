#include "bbsdata/record_file.h"

#include <cstdint>
#include <vector>

#include "bbsdata/byte_fields.h"
#include "platform/console.h"
#include "platform/multitasker.h"
#include "platform/program_exit.h"

DosVersionNumber DosVersion;
bool MultiNode = false;

namespace {

constexpr int kLockAttempts = 46;
// 5 and 33 are waited out until this many tries have failed: 121 attempts.
constexpr int kMaxTries = 120;
constexpr int16_t kRetryTicks = 9;
constexpr int64_t kMaxPosition = INT32_MAX;  // positions are signed 32-bit on disk

bool BeforeDos330() { return DosVersion.Major < 3 || (DosVersion.Major == 3 && DosVersion.Minor < 30); }

bool IsSharingRefusal(int code) { return code == kDosAccessDenied || code == kDosLockViolation; }

// The header read of ReadFileHeader; false when the lock was refused and
// nothing was read.
bool ReadHeaderUnderLock(RecordFile& rf, FileHeader& header) {
  if (!LockRecordFile(rf)) return false;
  uint8_t bytes[kFileHeaderSize];
  ReadBytesAt(rf.File, bytes, 0, kFileHeaderSize);
  DecodeFileHeader(bytes, header);
  UnlockRecordFile(rf);
  return true;
}

void CloseHandle(RecordFile& rf) {
  Host.Close(rf.File.Handle);  // errors on close are ignored
  rf.File.Handle = kNoHandle;
  rf.IsOpen = false;
  rf.LockCount = 0;
}

// Record n's position; a number below 1 or a position beyond 32 bits comes
// from damaged links and is never used for a transfer.
int64_t CheckedOffset(RecordFile& rf, int32_t n) {
  if (n < 1) ReportDamage(rf);
  const int64_t at = RecordOffset(rf, n);
  if (at < 0 || at > kMaxPosition) ReportDamage(rf);
  return at;
}

}  // namespace

void InitRecordFiles() {
  int major = 0;
  int minor = 0;
  Host.GetDosVersion(&major, &minor);
  DosVersion.Major = major;
  DosVersion.Minor = minor;
  MultiNode = false;
}

bool OpenRecordFile(RecordFile& rf) {
  rf.IsOpen = false;
  HostHandle h = kNoHandle;
  if (Host.Open(rf.File.Path, HostOpenMode::ReadWrite, &h) != kDosOk) return false;
  rf.File.Handle = h;
  rf.IsOpen = true;
  rf.LockCount = 0;
  rf.KnownRecords = 0;
  // A header that could not be read under the lock, or one that describes no
  // usable record layout, leaves the file unusable: report the open as failed.
  if (!ReadHeaderUnderLock(rf, rf.Header) || rf.Header.RecordSize == 0 ||
      rf.Header.FirstRecordOffset < kFileHeaderSize) {
    CloseHandle(rf);
    return false;
  }
  rf.RecordSize = rf.Header.RecordSize;
  rf.FirstRecordOffset = rf.Header.FirstRecordOffset;
  return true;
}

void CloseRecordFile(RecordFile& rf) {
  if (!rf.IsOpen) return;
  if (rf.LockCount > 0) {
    rf.LockCount = 1;
    UnlockRecordFile(rf);
  }
  CloseHandle(rf);
}

bool LockRecordFile(RecordFile& rf) {
  if (rf.LockCount > 0) {
    ++rf.LockCount;
    return true;
  }
  const int code = DosLockRange(HostLockMode::Lock, rf.File, 0, kFileHeaderSize);
  if (code != kDosOk) {
    ReportFileError(rf.File, FileOp::Lock, code);
    return false;
  }
  rf.LockCount = 1;
  return true;
}

void UnlockRecordFile(RecordFile& rf) {
  if (rf.LockCount <= 0) return;
  --rf.LockCount;
  if (rf.LockCount == 0) {
    const int code = DosLockRange(HostLockMode::Unlock, rf.File, 0, kFileHeaderSize);
    if (code != kDosOk) ReportFileError(rf.File, FileOp::Unlock, code);
  }
}

int DosLockRange(HostLockMode mode, BinaryFile& file, int64_t position, int64_t length) {
  if (!MultiNode) return kDosOk;
  if (BeforeDos330()) StopForOldDos();
  int code = kDosOk;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    code = Host.LockRange(file.Handle, mode, position, length);
    if (code == kDosOk) return kDosOk;
    CheckShareError(code);
    WaitTicks(kRetryTicks);
  }
  return code;
}

void CheckShareError(int code) {
  const char* message = nullptr;
  switch (code) {
    case kDosInvalidFunction:
      message = "Share not detected.  Load SHARE.EXE or equivalent.";
      break;
    case kDosInvalidHandle:
      message = "Invalid file handle";
      break;
    case kDosShareBufferOverflow:
      message = "SHARE buffer overflow";
      break;
    default:
      return;
  }
  ConsoleWriteLine();
  ConsoleWriteLine(message);
  Halt(2);
}

void StopForOldDos() {
  ConsoleWriteLine("DOS 3.3 or higher is required for running multinode systems.");
  Halt(2);
}

void ReadBytesAt(BinaryFile& file, void* buffer, int64_t position, uint32_t count) {
  // A position outside the file's 32-bit range comes from damaged data; it
  // must never reach the host as a wrapped or negative offset.
  if (position < 0 || position > kMaxPosition) ReportFileError(file, FileOp::Read, kDosInvalidData);
  bool first = true;
  bool again = false;
  int tries = 0;
  int result = kDosOk;
  do {
    again = false;
    uint32_t done = 0;
    result = Host.ReadAt(file.Handle, buffer, position, count, &done);
    if (result == kDosOk && done < count) result = kIoReadPastEnd;
    if (result == kIoReadPastEnd && first) {
      ResyncFileSize(file);
      again = true;
    }
    if (IsSharingRefusal(result)) {
      WaitTicks(kRetryTicks);
      ++tries;
    }
    first = false;
  } while (again || (IsSharingRefusal(result) && tries <= kMaxTries));
  if (result != kDosOk) ReportFileError(file, FileOp::Read, result);
}

void WriteBytesAt(BinaryFile& file, const void* buffer, int64_t position, uint32_t count) {
  if (position < 0 || position > kMaxPosition) ReportFileError(file, FileOp::Write, kDosInvalidData);
  int tries = 0;
  int result = kDosOk;
  do {
    uint32_t done = 0;
    result = Host.WriteAt(file.Handle, buffer, position, count, &done);
    if (result == kDosOk && done < count) result = kIoDiskFull;
    if (IsSharingRefusal(result)) {
      WaitTicks(kRetryTicks);
      ++tries;
    }
  } while (IsSharingRefusal(result) && tries <= kMaxTries);
  if (result != kDosOk) ReportFileError(file, FileOp::Write, result);
}

void ReadFileHeader(RecordFile& rf, FileHeader& header) { ReadHeaderUnderLock(rf, header); }

void WriteFileHeader(RecordFile& rf, const FileHeader& header) {
  // The copy first: `header` is usually rf.Header itself.
  uint8_t bytes[kFileHeaderSize];
  EncodeFileHeader(header, bytes);
  if (!LockRecordFile(rf)) return;
  WriteBytesAt(rf.File, bytes, 0, kFileHeaderSize);
  UnlockRecordFile(rf);
}

void DecodeFileHeader(const uint8_t* bytes, FileHeader& header) {
  header.Reserved = GetU16(bytes, 0);
  header.RecordSize = GetU16(bytes, 2);
  header.FirstRecordOffset = GetI32(bytes, 4);
  header.FreeHead = GetI32(bytes, 8);
}

void EncodeFileHeader(const FileHeader& header, uint8_t* bytes) {
  PutU16(bytes, 0, header.Reserved);
  PutU16(bytes, 2, header.RecordSize);
  PutI32(bytes, 4, header.FirstRecordOffset);
  PutI32(bytes, 8, header.FreeHead);
}

int64_t RecordOffset(const RecordFile& rf, int32_t n) {
  return static_cast<int64_t>(rf.FirstRecordOffset) +
         (static_cast<int64_t>(n) - 1) * static_cast<int64_t>(rf.RecordSize);
}

void ReadRecord(RecordFile& rf, int32_t n, void* buffer) {
  ReadBytesAt(rf.File, buffer, CheckedOffset(rf, n), rf.RecordSize);
}

void WriteRecord(RecordFile& rf, int32_t n, const void* buffer) {
  WriteBytesAt(rf.File, buffer, CheckedOffset(rf, n), rf.RecordSize);
}

int64_t CheckedRecordOffset(RecordFile& rf, int32_t n) { return CheckedOffset(rf, n); }

int32_t RecordCount(RecordFile& rf) {
  int64_t size = 0;
  const int code = Host.Size(rf.File.Handle, &size);
  if (code != kDosOk) RunError(code);
  if (rf.RecordSize == 0) return 0;  // never opened: no record layout known
  // Division truncates toward zero, as the 32-bit count always did.
  return static_cast<int32_t>((size - rf.FirstRecordOffset) / rf.RecordSize);
}

void CommitRecordFile(RecordFile& rf) {
  if (!BeforeDos330()) {
    Host.Commit(rf.File.Handle);
    return;
  }
  // Closing a duplicate writes the buffers and directory entry; the file
  // itself stays open.
  HostHandle duplicate = kNoHandle;
  if (Host.Duplicate(rf.File.Handle, &duplicate) == kDosOk) Host.Close(duplicate);
}

void ResyncFileSize(BinaryFile& file) {
  int64_t oldSize = 0;
  int code = Host.Size(file.Handle, &oldSize);
  if (code != kDosOk) RunError(code);
  // The caller may hold the file lock: the host's locks belong to the open
  // file description, so closing this second handle does not drop it.
  BinaryFile second;
  second.Path = FileNameOf(file);
  if (Host.Open(second.Path, HostOpenMode::ReadWrite, &second.Handle) != kDosOk) return;
  int64_t newSize = 0;
  code = Host.Size(second.Handle, &newSize);
  if (code != kDosOk) RunError(code);
  if (newSize > oldSize) {
    const int64_t length = newSize - oldSize;
    std::vector<uint8_t> tail(static_cast<size_t>(length));
    ReadBytesAt(second, tail.data(), oldSize, static_cast<uint32_t>(length));
    WriteBytesAt(file, tail.data(), oldSize, static_cast<uint32_t>(length));
  }
  code = Host.Close(second.Handle);
  if (code != kDosOk) RunError(code);
}

std::string FileNameOf(const BinaryFile& file) {
  std::string name = file.Path.substr(0, file.Path.find('\0'));
  if (name.size() > 255) name.resize(255);
  return name;
}

void ReportFileError(const BinaryFile& file, FileOp op, int code) {
  const char* word = "";
  switch (op) {
    case FileOp::Lock:
      word = "LOCK";
      break;
    case FileOp::Unlock:
      word = "UNLOCK";
      break;
    case FileOp::Read:
      word = "READ";
      break;
    case FileOp::Write:
      word = "WRITE";
      break;
  }
  ConsoleWriteLine(std::string(word) + " Error " + std::to_string(code) + " on file " + FileNameOf(file));
  if (op == FileOp::Read || op == FileOp::Write) Halt(2);
}

void ReportDamage(RecordFile& rf) {
  ReportFileError(rf.File, FileOp::Read, kDosInvalidData);
  Halt(2);  // not reached: a READ report ends the program
}
