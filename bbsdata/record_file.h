// Shared record files: the only road to the BBS files that running nodes use
// at the same time. A nested file-wide lock on the header's 12 bytes,
// positioned reads and writes that wait out sharing conflicts, commit, and
// the one-line failure reports.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host.h"

struct BinaryFile {
  HostHandle Handle = kNoHandle;
  std::string Path;  // DOS form, as composed by the program
};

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
};

enum class FileOp { Lock, Unlock, Read, Write };

struct DosVersionNumber {
  int Major = 0;
  int Minor = 0;  // hundredths: DOS 3.30 is 3, 30
};

extern DosVersionNumber DosVersion;
extern bool MultiNode;

void InitRecordFiles();
bool OpenRecordFile(RecordFile& rf);
void CloseRecordFile(RecordFile& rf);
bool LockRecordFile(RecordFile& rf);
void UnlockRecordFile(RecordFile& rf);

// Positioned transfers with retries; a final failure reports and ends the
// program with exit code 2.
void ReadBytesAt(BinaryFile& file, void* buffer, int64_t position, uint32_t count);
void WriteBytesAt(BinaryFile& file, const void* buffer, int64_t position, uint32_t count);

void ReadFileHeader(RecordFile& rf, FileHeader& header);
void WriteFileHeader(RecordFile& rf, const FileHeader& header);
void DecodeFileHeader(const uint8_t* bytes, FileHeader& header);
void EncodeFileHeader(const FileHeader& header, uint8_t* bytes);

// Byte position of record n, computed without overflow.
int64_t RecordOffset(const RecordFile& rf, int32_t n);
// RecordOffset of a record number taken from the file's links: a number
// below 1 or a position beyond 32 bits is damage (ReportDamage). ReadRecord
// and WriteRecord go through it.
int64_t CheckedRecordOffset(RecordFile& rf, int32_t n);
void ReadRecord(RecordFile& rf, int32_t n, void* buffer);
void WriteRecord(RecordFile& rf, int32_t n, const void* buffer);
int32_t RecordCount(RecordFile& rf);
void CommitRecordFile(RecordFile& rf);
void ResyncFileSize(BinaryFile& file);
std::string FileNameOf(const BinaryFile& file);
void ReportFileError(const BinaryFile& file, FileOp op, int code);

// Internal steps of the lock, visible for tests.
int DosLockRange(HostLockMode mode, BinaryFile& file, int64_t position, int64_t length);
void CheckShareError(int code);
[[noreturn]] void StopForOldDos();

// Damage in a file's links (a record number below 1, a position that does
// not fit, a walk longer than the file): the READ report with code 13.
[[noreturn]] void ReportDamage(RecordFile& rf);
