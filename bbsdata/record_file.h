// Shared record files: the only road to the BBS files that running nodes use
// at the same time. A nested file-wide lock on the header's 12 bytes,
// positioned reads and writes that wait out sharing conflicts, commit, and
// the one-line failure reports.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host.h"

enum class FileOp { Lock, Unlock, Read, Write };

// What a shared-file failure that survives its retries does. The import
// halts: it prints the report and ends the program with the exit code it
// always had. A tool sharing this code has the failure reported back in
// `BinaryFile::Failure` (nothing printed) and decides itself.
enum class FailurePolicy : uint8_t { Halt, Report };

// The first failure met under FailurePolicy::Report. Once a failure that
// would have ended the import is recorded (ExitCode != 0), every further
// transfer on the file fails at once, so nothing is written on the strength
// of a failed read; ClearFileFailure lets the caller go on.
struct FileFailure {
  bool Failed = false;
  FileOp Op = FileOp::Read;
  int Code = 0;      // the DOS error code (0 for the DOS version refusal)
  int ExitCode = 0;  // what the import would end with; 0 for lock and unlock
  std::string Text;  // the report the import would print, lines joined by '\n'
};

struct BinaryFile {
  HostHandle Handle = kNoHandle;
  std::string Path;  // DOS form, as composed by the program
  FailurePolicy Policy = FailurePolicy::Halt;
  FileFailure Failure;
};

// True once a failure that would have ended the import is recorded.
inline bool FileStopped(const BinaryFile& file) { return file.Failure.ExitCode != 0; }
inline void ClearFileFailure(BinaryFile& file) { file.Failure = FileFailure{}; }

// The first 12 bytes of every record file.
struct FileHeader {
  uint16_t Reserved = 0;  // written back exactly as read
  uint16_t RecordSize = 0;
  int32_t FirstRecordOffset = 0;
  int32_t FreeHead = 0;
};
constexpr int kFileHeaderSize = 12;

struct RecordFile {
  BinaryFile File;
  bool IsOpen = false;
  int16_t LockCount = 0;
  uint16_t RecordSize = 0;
  int32_t FirstRecordOffset = 0;
  FileHeader Header;
  // Records the file held when last counted: a lower bound, since record
  // files never shrink. Walks bound themselves by it and count afresh only
  // when they reach it, so a lookup costs no size query.
  int32_t KnownRecords = 0;
  // A real byte-range lock whatever MultiNode says: for a tool's own lock
  // around work that nodes must wait for.
  bool AlwaysLock = false;
};

struct DosVersionNumber {
  int Major = 0;
  int Minor = 0;  // hundredths: DOS 3.30 is 3, 30
};

extern DosVersionNumber DosVersion;
extern bool MultiNode;

void InitRecordFiles();
// Keeps the file's Policy and AlwaysLock; clears its Failure.
bool OpenRecordFile(RecordFile& rf);
void CloseRecordFile(RecordFile& rf);
bool LockRecordFile(RecordFile& rf);
void UnlockRecordFile(RecordFile& rf);

// Positioned transfers with retries. A final failure follows the file's
// Policy: halting, it reports and ends the program with exit code 2;
// reporting, the answer is false and file.Failure says why.
bool ReadBytesAt(BinaryFile& file, void* buffer, int64_t position, uint32_t count);
bool WriteBytesAt(BinaryFile& file, const void* buffer, int64_t position, uint32_t count);

// False when the lock was refused (nothing transferred) or the transfer failed.
bool ReadFileHeader(RecordFile& rf, FileHeader& header);
bool WriteFileHeader(RecordFile& rf, const FileHeader& header);
void DecodeFileHeader(const uint8_t* bytes, FileHeader& header);
void EncodeFileHeader(const FileHeader& header, uint8_t* bytes);

// Byte position of record n, computed without overflow.
int64_t RecordOffset(const RecordFile& rf, int32_t n);
// RecordOffset of a record number taken from the file's links: a number
// below 1 or a position beyond 32 bits is damage (ReportDamage). ReadRecord
// and WriteRecord go through it. -1 when reported back as damage.
int64_t CheckedRecordOffset(RecordFile& rf, int32_t n);
bool ReadRecord(RecordFile& rf, int32_t n, void* buffer);
bool WriteRecord(RecordFile& rf, int32_t n, const void* buffer);
// A failed size query is a fault (RunError); reported back, the count is 0.
int32_t RecordCount(RecordFile& rf);
void CommitRecordFile(RecordFile& rf);
bool ResyncFileSize(BinaryFile& file);
std::string FileNameOf(const BinaryFile& file);
void ReportFileError(BinaryFile& file, FileOp op, int code);

// The lock call with the shared files' retry rule, for any handle and
// whatever MultiNode says: up to 46 attempts, WaitTicks(9) after each
// refusal. Codes 1, 6 and 36 end the attempts at once: halting, with their
// message and exit code 2; reporting, recorded in file.Failure. Answers the
// last DOS code, 0 = done.
int LockRangeWithRetries(HostLockMode mode, BinaryFile& file, int64_t position, int64_t length);

// Internal steps of the lock, visible for tests. DosLockRange makes no call
// while MultiNode is false.
int DosLockRange(HostLockMode mode, BinaryFile& file, int64_t position, int64_t length);
void CheckShareError(int code);
[[noreturn]] void StopForOldDos();

// Damage in a file's links (a record number below 1, a position that does
// not fit, a walk longer than the file): the READ report with code 13.
// Returns (false) only when the file's failures are reported back.
bool ReportDamage(RecordFile& rf);
