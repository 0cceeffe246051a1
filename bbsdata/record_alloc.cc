#include "bbsdata/record_alloc.h"

#include <cstdint>
#include <vector>

#include "bbsdata/byte_fields.h"

namespace {

void EncodeStamp(const RecordStamp& stamp, uint8_t* bytes) {
  bytes[0] = stamp.Status;
  bytes[1] = stamp.Reserved;
  PutI32(bytes, 2, stamp.NextFree);
}

}  // namespace

RecordStamp ReadRecordStamp(RecordFile& rf, int32_t n) {
  uint8_t bytes[kRecordStampSize];
  ReadBytesAt(rf.File, bytes, CheckedRecordOffset(rf, n), kRecordStampSize);
  RecordStamp stamp;
  stamp.Status = bytes[0];
  stamp.Reserved = bytes[1];
  stamp.NextFree = GetI32(bytes, 2);
  return stamp;
}

void WriteRecordStamp(RecordFile& rf, int32_t n, const RecordStamp& stamp) {
  uint8_t bytes[kRecordStampSize];
  EncodeStamp(stamp, bytes);
  WriteBytesAt(rf.File, bytes, CheckedRecordOffset(rf, n), kRecordStampSize);
}

void GrowRecordFile(RecordFile& rf, int32_t count) {
  if (count < 1) return;
  const size_t size = rf.RecordSize;
  // Zero-filled: the bytes after each stamp are not read by anyone, and
  // zeros keep stale data of a cut-off partial record out of the file.
  std::vector<uint8_t> run(static_cast<size_t>(count) * size, 0);
  ResyncFileSize(rf.File);
  ReadFileHeader(rf, rf.Header);
  if (rf.Header.FreeHead < 0) ReportDamage(rf);
  const int32_t k = RecordCount(rf);
  // Both ends of the run must have a place in the file's 32-bit range.
  const int64_t at = CheckedRecordOffset(rf, k + 1);
  if (static_cast<int64_t>(k) + count > INT32_MAX) ReportDamage(rf);
  CheckedRecordOffset(rf, k + count);
  for (int32_t i = 1; i <= count; ++i) {
    RecordStamp stamp;
    stamp.Status = kFreeStatus;
    stamp.Reserved = 0;
    stamp.NextFree = i == count ? rf.Header.FreeHead : k + i + 1;
    EncodeStamp(stamp, run.data() + static_cast<size_t>(i - 1) * size);
  }
  WriteBytesAt(rf.File, run.data(), at, static_cast<uint32_t>(run.size()));
  // The new records are on disk before the header names them.
  CommitRecordFile(rf);
  if (k + count > rf.KnownRecords) rf.KnownRecords = k + count;
  rf.Header.FreeHead = k + 1;
  WriteFileHeader(rf, rf.Header);
}

void AllocateRecord(RecordFile& rf, int32_t& n) {
  ReadFileHeader(rf, rf.Header);
  n = rf.Header.FreeHead;
  if (n < 0) ReportDamage(rf);
  if (n != 0) {
    RecordStamp stamp = ReadRecordStamp(rf, n);
    if (stamp.NextFree < 0) ReportDamage(rf);
    stamp.Status = 0;
    WriteRecordStamp(rf, n, stamp);
    rf.Header.FreeHead = stamp.NextFree;
    WriteFileHeader(rf, rf.Header);
  }
  // A successful allocation never leaves the chain empty.
  if (rf.Header.FreeHead == 0) GrowRecordFile(rf, kGrowthRecords);
  if (n == 0) {
    ReadFileHeader(rf, rf.Header);
    n = rf.Header.FreeHead;
    if (n < 1 || n == INT32_MAX) ReportDamage(rf);
    // The run is chained in ascending order: the taken record's NextFree.
    rf.Header.FreeHead = rf.Header.FreeHead + 1;
    WriteFileHeader(rf, rf.Header);
  }
}
