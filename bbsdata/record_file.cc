#include "bbsdata/record_file.h"

#include <unistd.h>

#include <cstdint>
#include <vector>

#include "bbsdata/byte_fields.h"
#include "platform/dos_path.h"
#include "platform/error_report.h"
#include "platform/multitasker.h"

namespace {

// A transfer's 5 and 33 are waited out until this many tries have failed:
// 121 attempts, WaitTicks(file.WaitMethod, kLockRetryTicks) after each.
constexpr int kMaxTries = 120;
constexpr int64_t kMaxPosition = INT32_MAX;  // positions are signed 32-bit on disk

bool BeforeDos330(const DosVersionNumber& v) {
  return v.Major < 3 || (v.Major == 3 && v.Minor < 30);
}

bool Showing(const BinaryFile& file) { return file.Policy == FailurePolicy::Show; }

// Keeps the first failure; a lock refusal may be followed by a failure that
// stops the file.
void RecordFailure(BinaryFile& file, FileOp op, int code, bool stops, const std::string& text,
                   FailureEnd end = FailureEnd::Stop,
                   const std::string& linuxPath = std::string()) {
  if (file.Failure.Failed) {
    if (file.Failure.Stops || !stops) return;
  }
  file.Failure.Failed = true;
  file.Failure.Op = op;
  file.Failure.Code = code;
  file.Failure.Stops = stops;
  file.Failure.Text = text;
  file.Failure.File = FileNameOf(file);
  file.Failure.LinuxPath = linuxPath;
  file.Failure.End = end;
}

const char* ShareErrorMessage(int code) {
  switch (code) {
    case kDosInvalidFunction:
      return "Share not detected.  Load SHARE.EXE or equivalent.";
    case kDosInvalidHandle:
      return "Invalid file handle";
    case kDosShareBufferOverflow:
      return "SHARE buffer overflow";
    default:
      return nullptr;
  }
}

// " (/srv/dosd/FILES/SL200.SL2)" after a DOS path in a report, or why the
// path leads nowhere; nothing when the path is the Linux path already.
std::string LinuxPathNote(const std::string& dosPath) {
  std::string linuxPath, problem;
  if (!DescribeDosPath(dosPath, &linuxPath, &problem)) return " (" + problem + ")";
  return linuxPath == dosPath ? std::string() : " (" + linuxPath + ")";
}

// Who holds a lock on bytes [position, position + length), "PID 1234
// (dosbox)": empty when the system cannot tell (no other lock to be seen,
// or the path leads nowhere).
std::string LockHolderOn(const std::string& dosPath, int64_t position, int64_t length) {
  std::string holder;
  if (Host.LockHolder(dosPath, position, length, &holder) != kDosOk) return std::string();
  return holder;
}

std::string LockHolderOf(const BinaryFile& file) {
  return LockHolderOn(FileNameOf(file), 0, kFileHeaderSize);
}

// The line after a LOCK report.
std::string LockHolderLine(const BinaryFile& file) {
  const std::string holder = LockHolderOf(file);
  return holder.empty() ? holder : "lock held by " + holder;
}

constexpr const char* kOldDosMessage =
    "DOS 3.3 or higher is required for running multinode systems.";

// A run-time fault of the host (a size query, a close): the code is the
// fault's number.
bool Fault(BinaryFile& file, int code, const char* failed) {
  RecordFailure(file, FileOp::Read, code, true, FileFaultLine("", FileNameOf(file), failed, code),
                FailureEnd::Fault);
  return false;
}

void RecordOldDos(BinaryFile& file) {
  RecordFailure(file, FileOp::Lock, 0, true, kOldDosMessage, FailureEnd::Silent);
}

// The report of a DOS error on `file`: "READ Error 33 on file DATA\SL200.SL2",
// for a refused lock followed by who holds it. Recorded by ReportFileError.
FileFailure FileErrorReport(const BinaryFile& file, FileOp op, int code);

// A refused lock or unlock: recorded, and under FailurePolicy::Show told at
// once, as the import goes on; one after the file stopped would only repeat
// its trouble.
void ReportLockError(RecordFile& rf, FileOp op, int code) {
  const FileFailure report = FileErrorReport(rf.File, op, code);
  const bool tell = Showing(rf.File) && !FileStopped(rf.File) && rf.Shared.Notice.LockRefused;
  RecordFailure(rf.File, op, code, false, report.Text, FailureEnd::Stop, report.LinuxPath);
  if (tell) rf.Shared.Notice.LockRefused(rf.Shared.Notice.Context, report);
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
  if (n < 1) return ReportDamage(rf), -1;
  const int64_t at = RecordOffset(rf, n);
  if (at < 0 || at > kMaxPosition) return ReportDamage(rf), -1;
  return at;
}

// A ReadOnly reader locks nothing: a write lock needs a handle that may
// write, and the reader must never make a node wait.
bool UseDosLock(const RecordFile& rf) {
  return rf.File.Access != FileAccess::ReadOnly && (rf.Shared.MultiNode || rf.AlwaysLock);
}

// DosLockRange for a RecordFile: its AlwaysLock counts as MultiNode.
int FileLockRange(HostLockMode mode, RecordFile& rf) {
  if (!UseDosLock(rf)) return kDosOk;
  if (BeforeDos330(rf.Shared.DosVersion)) {
    RecordOldDos(rf.File);
    return kDosInvalidFunction;
  }
  return LockRangeWithRetries(rf.Shared, mode, rf.File, 0, kFileHeaderSize);
}

bool RetriedForSharedFiles(int code) { return ShareErrorMessage(code) == nullptr; }

}  // namespace

void InitRecordFiles(SharedFiles& shared) {
  int major = 0;
  int minor = 0;
  Host.GetDosVersion(&major, &minor);
  shared.DosVersion.Major = major;
  shared.DosVersion.Minor = minor;
  shared.MultiNode = false;
  shared.WaitMethod = WaitByClockCounter;
  std::string value;
  if (Host.GetEnv(kWaitMethodVariable, &value) && !value.empty() && value.size() <= 3 &&
      value.find_first_not_of("0123456789") == std::string::npos) {
    const int method = std::stoi(value);
    if (method > WaitByTickCount && method <= 255) shared.WaitMethod = static_cast<uint8_t>(method);
  }
  shared.LockAttempts = LockRetryAttempts();
}

int LockRetryAttempts() {
  std::string value;
  if (!Host.GetEnv(kLockTriesVariable, &value)) return kLockAttempts;
  char* end = nullptr;
  const long n = std::strtol(value.c_str(), &end, 10);
  return value.empty() || *end != '\0' || n < 1 || n > kLockAttempts ? kLockAttempts
                                                                     : static_cast<int>(n);
}

bool OpenRecordFile(RecordFile& rf, const SharedFiles& shared) {
  rf.IsOpen = false;
  rf.Shared = shared;
  rf.File.WaitMethod = shared.WaitMethod;
  ClearFileFailure(rf.File);
  HostHandle h = kNoHandle;
  const HostOpenMode mode =
      rf.File.Access == FileAccess::ReadOnly ? HostOpenMode::ReadOnly : HostOpenMode::ReadWrite;
  rf.OpenCode = Host.Open(rf.File.Path, mode, &h);
  if (rf.OpenCode != kDosOk) return false;
  rf.File.Handle = h;
  rf.IsOpen = true;
  rf.LockCount = 0;
  rf.KnownRecords = 0;
  rf.LockGivenUp = false;
  // A header that could not be read under the lock, or one that describes no
  // usable record layout, leaves the file unusable: report the open as failed.
  if (ReadFileHeader(rf, rf.Header) != Outcome::Done || rf.Header.RecordSize == 0 ||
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

Outcome LockRecordFile(RecordFile& rf) {
  if (rf.LockCount > 0) {
    ++rf.LockCount;
    return Outcome::Done;
  }
  // A stopped file ends the run: no new lock on the strength of a failure.
  if (FileStopped(rf.File)) return Outcome::Stopped;
  if (rf.LockGivenUp) return Outcome::Refused;
  const int code = FileLockRange(HostLockMode::Lock, rf);
  if (code != kDosOk) {
    // Another holds it (a share error or the DOS version stops the run).
    if (IsSharingRefusal(code)) rf.LockGivenUp = true;
    ReportLockError(rf, FileOp::Lock, code);
    return FileStopped(rf.File) ? Outcome::Stopped : Outcome::Refused;
  }
  rf.LockCount = 1;
  return Outcome::Done;
}

void UnlockRecordFile(RecordFile& rf) {
  if (rf.LockCount <= 0) return;
  --rf.LockCount;
  if (rf.LockCount == 0) {
    const int code = FileLockRange(HostLockMode::Unlock, rf);
    if (code != kDosOk) ReportLockError(rf, FileOp::Unlock, code);
  }
}

bool IsSharingRefusal(int code) { return code == kDosAccessDenied || code == kDosLockViolation; }

int RetryRangeLock(const SharedFiles& shared, HostHandle handle, HostLockMode mode,
                   const std::string& dosPath, FailurePolicy policy, int64_t position,
                   int64_t length, LockRetried retried) {
  int code = kDosOk;
  int32_t waited = 0;  // ticks
  bool told = false;
  const bool waits = LockRetryWaitTicks(shared.WaitMethod) > 0;
  for (int attempt = 0; attempt < shared.LockAttempts; ++attempt) {
    code = Host.LockRange(handle, mode, position, length);
    if (code == kDosOk || !retried(code)) return code;
    if (mode == HostLockMode::Lock && waits && !told && waited >= kLockWaitNoticeTicks) {
      told = true;
      if (shared.Notice.LockWaiting) {
        const std::string holder = LockHolderOn(dosPath, position, length);
        const std::string line = "waiting for the lock on " + dosPath +
                                 (holder.empty() ? std::string() : ", held by " + holder) + "...";
        shared.Notice.LockWaiting(shared.Notice.Context, line, policy);
      }
    }
    WaitTicks(shared.WaitMethod, kLockRetryTicks);
    waited += kLockRetryTicks;
  }
  return code;
}

int LockRangeWithRetries(const SharedFiles& shared, HostLockMode mode, BinaryFile& file,
                         int64_t position, int64_t length) {
  const int code = RetryRangeLock(shared, file.Handle, mode, FileNameOf(file), file.Policy,
                                  position, length, RetriedForSharedFiles);
  if (const char* message = ShareErrorMessage(code)) {
    RecordFailure(file, mode == HostLockMode::Lock ? FileOp::Lock : FileOp::Unlock, code, true,
                  std::string("\n") + message);
  }
  return code;
}

int32_t LockRetryWaitTicks(uint8_t waitMethod) {
  return waitMethod <= WaitByTickCount ? int32_t{kLockAttempts} * kLockRetryTicks : 0;
}

int32_t LockRetryWaitTicksAtMost(uint8_t waitMethod) {
  // Each wait first runs to a tick edge: up to one tick more.
  return waitMethod <= WaitByTickCount ? int32_t{kLockAttempts} * (kLockRetryTicks + 1) : 0;
}

int LockRetryWaitSeconds(uint8_t waitMethod) {
  constexpr double kTicksPerSecond = 18.2065;  // the BIOS clock
  return static_cast<int>(LockRetryWaitTicksAtMost(waitMethod) / kTicksPerSecond + 0.5);
}

int DosLockRange(const SharedFiles& shared, HostLockMode mode, BinaryFile& file, int64_t position,
                 int64_t length) {
  if (!shared.MultiNode) return kDosOk;
  if (BeforeDos330(shared.DosVersion)) {
    RecordOldDos(file);
    return kDosInvalidFunction;
  }
  return LockRangeWithRetries(shared, mode, file, position, length);
}

std::vector<std::string> FailureReportLines(const FileFailure& failure) {
  std::vector<std::string> lines;
  if (!failure.Failed) return lines;
  if (failure.End == FailureEnd::Fault) {
    // A fault on a file names it first; the exit handlers write the rest.
    if (!failure.File.empty() && !failure.Text.empty()) lines.push_back(failure.Text);
    return lines;
  }
  size_t from = 0;
  for (;;) {
    const size_t end = failure.Text.find('\n', from);
    const std::string line = failure.Text.substr(from, end == std::string::npos ? end : end - from);
    lines.push_back(lines.empty() ? line + failure.LinuxPath : line);
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return lines;
}

FileFailure FaultFailure(int code) {
  FileFailure f;
  f.Failed = true;
  f.Code = code;
  f.Stops = true;
  f.Text = "Runtime error " + std::to_string(code);
  f.End = FailureEnd::Fault;
  return f;
}

FileFailure FileFaultFailure(const std::string& role, const std::string& dosPath,
                             const std::string& failed, int code) {
  FileFailure f = FaultFailure(code);
  f.File = dosPath;
  f.Text = FileFaultLine(role, dosPath, failed, code);
  return f;
}

FileFailure MessageFailure(const std::string& text) {
  FileFailure f;
  f.Failed = true;
  f.Stops = true;
  f.Text = text;
  f.End = FailureEnd::Message;
  return f;
}

bool ReadBytesAt(BinaryFile& file, void* buffer, int64_t position, uint32_t count) {
  if (FileStopped(file)) return false;
  // A position outside the file's 32-bit range comes from damaged data; it
  // must never reach the host as a wrapped or negative offset.
  if (position < 0 || position > kMaxPosition) {
    ReportFileError(file, FileOp::Read, kDosInvalidData);
    return false;
  }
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
      if (!ResyncFileSize(file)) return false;
      again = true;
    }
    if (IsSharingRefusal(result)) {
      WaitTicks(file.WaitMethod, kLockRetryTicks);
      ++tries;
    }
    first = false;
  } while (again || (IsSharingRefusal(result) && tries <= kMaxTries));
  if (result == kDosOk) return true;
  ReportFileError(file, FileOp::Read, result);
  return false;
}

bool WriteBytesAt(BinaryFile& file, const void* buffer, int64_t position, uint32_t count) {
  if (FileStopped(file)) return false;
  if (file.Access == FileAccess::ReadOnly) {
    ReportFileError(file, FileOp::Write, kDosAccessDenied);
    return false;
  }
  if (position < 0 || position > kMaxPosition) {
    ReportFileError(file, FileOp::Write, kDosInvalidData);
    return false;
  }
  int tries = 0;
  int result = kDosOk;
  do {
    uint32_t done = 0;
    result = Host.WriteAt(file.Handle, buffer, position, count, &done);
    if (result == kDosOk && done < count) result = kIoDiskFull;
    if (IsSharingRefusal(result)) {
      WaitTicks(file.WaitMethod, kLockRetryTicks);
      ++tries;
    }
  } while (IsSharingRefusal(result) && tries <= kMaxTries);
  if (result == kDosOk) return true;
  ReportFileError(file, FileOp::Write, result);
  return false;
}

Outcome ReadFileHeader(RecordFile& rf, FileHeader& header) {
  if (const Outcome locked = LockRecordFile(rf); locked != Outcome::Done) return locked;
  uint8_t bytes[kFileHeaderSize];
  const bool read = ReadBytesAt(rf.File, bytes, 0, kFileHeaderSize);
  if (read) DecodeFileHeader(bytes, header);
  UnlockRecordFile(rf);
  return AfterUnlock(rf, read ? Outcome::Done : Outcome::Stopped);
}

Outcome WriteFileHeader(RecordFile& rf, const FileHeader& header) {
  // The copy first: `header` is usually rf.Header itself.
  uint8_t bytes[kFileHeaderSize];
  EncodeFileHeader(header, bytes);
  if (const Outcome locked = LockRecordFile(rf); locked != Outcome::Done) return locked;
  const bool written = WriteBytesAt(rf.File, bytes, 0, kFileHeaderSize);
  UnlockRecordFile(rf);
  return AfterUnlock(rf, written ? Outcome::Done : Outcome::Stopped);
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

bool ReadRecord(RecordFile& rf, int32_t n, void* buffer) {
  return ReadBytesAt(rf.File, buffer, CheckedOffset(rf, n), rf.RecordSize);
}

bool WriteRecord(RecordFile& rf, int32_t n, const void* buffer) {
  return WriteBytesAt(rf.File, buffer, CheckedOffset(rf, n), rf.RecordSize);
}

int64_t CheckedRecordOffset(RecordFile& rf, int32_t n) { return CheckedOffset(rf, n); }

bool RecordFileSize(RecordFile& rf, int64_t* size) {
  *size = 0;
  if (FileStopped(rf.File)) return false;
  const int code = Host.Size(rf.File.Handle, size);
  if (code != kDosOk) return Fault(rf.File, code, "measured");
  return true;
}

int32_t RecordCount(RecordFile& rf) {
  int64_t size = 0;
  if (!RecordFileSize(rf, &size)) return 0;
  if (rf.RecordSize == 0) return 0;  // never opened: no record layout known
  // Division truncates toward zero, as the 32-bit count always did.
  return static_cast<int32_t>((size - rf.FirstRecordOffset) / rf.RecordSize);
}

int CommitRecordFile(RecordFile& rf) {
  if (!BeforeDos330(rf.Shared.DosVersion)) return Host.Commit(rf.File.Handle);
  // Closing a duplicate writes the buffers and directory entry; the file
  // itself stays open.
  HostHandle duplicate = kNoHandle;
  const int code = Host.Duplicate(rf.File.Handle, &duplicate);
  if (code != kDosOk) return code;
  return Host.Close(duplicate);
}

bool CommitFailure(BinaryFile& file, int code) {
  ReportFileError(file, FileOp::Write, code);
  return false;
}

bool ResyncFileSize(BinaryFile& file) {
  if (FileStopped(file)) return false;
  if (file.Access == FileAccess::ReadOnly) return true;
  int64_t oldSize = 0;
  int code = Host.Size(file.Handle, &oldSize);
  if (code != kDosOk) return Fault(file, code, "measured");
  // The caller may hold the file lock: the host's locks belong to the open
  // file description, so closing this second handle does not drop it.
  BinaryFile second;
  second.Path = FileNameOf(file);
  second.Policy = file.Policy;
  second.WaitMethod = file.WaitMethod;
  if (Host.Open(second.Path, HostOpenMode::ReadWrite, &second.Handle) != kDosOk) return true;
  int64_t newSize = 0;
  code = Host.Size(second.Handle, &newSize);
  bool done = code == kDosOk || Fault(file, code, "measured");
  if (done && newSize > oldSize) {
    const int64_t length = newSize - oldSize;
    std::vector<uint8_t> tail(static_cast<size_t>(length));
    done = ReadBytesAt(second, tail.data(), oldSize, static_cast<uint32_t>(length));
    if (!done)
      RecordFailure(file, second.Failure.Op, second.Failure.Code, second.Failure.Stops,
                    second.Failure.Text, second.Failure.End);
    done = done && WriteBytesAt(file, tail.data(), oldSize, static_cast<uint32_t>(length));
  }
  code = Host.Close(second.Handle);
  if (code != kDosOk) return Fault(file, code, "closed (its second handle)");
  return done;
}

std::string FileNameOf(const BinaryFile& file) {
  std::string name = file.Path.substr(0, file.Path.find('\0'));
  if (name.size() > 255) name.resize(255);
  return name;
}

namespace {

FileFailure FileErrorReport(const BinaryFile& file, FileOp op, int code) {
  // In FileOp's order.
  static const char* const kOpWords[] = {"LOCK", "UNLOCK", "READ", "WRITE"};
  const char* word = kOpWords[static_cast<int>(op)];
  const std::string line =
      std::string(word) + " Error " + std::to_string(code) + " on file " + FileNameOf(file);
  // Who holds a refused lock goes with the report, for the import and for a
  // tool that prints the failure itself.
  const std::string holder = op == FileOp::Lock ? LockHolderLine(file) : std::string();
  FileFailure report;
  report.Failed = true;
  report.Op = op;
  report.Code = code;
  report.Text = holder.empty() ? line : line + "\n" + holder;
  report.File = FileNameOf(file);
  report.LinuxPath = LinuxPathNote(FileNameOf(file));
  return report;
}

}  // namespace

void ReportFileError(BinaryFile& file, FileOp op, int code) {
  // A refused lock or unlock ends nothing; a read or write stops the file.
  // The line in words names the report's error.
  const bool stops = op == FileOp::Read || op == FileOp::Write;
  const FileFailure report = FileErrorReport(file, op, code);
  RecordFailure(file, op, code, stops, report.Text, FailureEnd::Stop, report.LinuxPath);
}

bool ReportDamage(RecordFile& rf) {
  ReportFileError(rf.File, FileOp::Read, kDosInvalidData);
  return false;
}

RecordDamage HeaderDamage(const RecordFile& rf, int64_t headersEnd) {
  HostFoundEntry found;
  const int64_t size = Host.FindFirst(rf.File.Path, &found) == kDosOk ? found.Size : -1;
  RecordDamage damage;
  if (size >= 0 && size < headersEnd) {
    damage.Kind = DamageKind::Short;
    damage.Size = size;
  } else {
    damage.Kind = DamageKind::Layout;
    damage.RecordSize = rf.Header.RecordSize;
    damage.FirstRecordOffset = rf.Header.FirstRecordOffset;
  }
  return damage;
}
