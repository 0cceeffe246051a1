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
  uint8_t bytes[kRecordStampSize] = {};
  ReadBytesAt(rf.File, bytes, CheckedRecordOffset(rf, n), kRecordStampSize);
  RecordStamp stamp;
  stamp.Status = bytes[0];
  stamp.Reserved = bytes[1];
  stamp.NextFree = GetI32(bytes, 2);
  return stamp;
}

bool WriteRecordStamp(RecordFile& rf, int32_t n, const RecordStamp& stamp) {
  uint8_t bytes[kRecordStampSize];
  EncodeStamp(stamp, bytes);
  return WriteBytesAt(rf.File, bytes, CheckedRecordOffset(rf, n), kRecordStampSize);
}

bool GrowRecordFile(RecordFile& rf, int32_t count) {
  if (count < 1) return true;
  const size_t size = rf.RecordSize;
  // Zero-filled: the bytes after each stamp are not read by anyone, and
  // zeros keep stale data of a cut-off partial record out of the file.
  std::vector<uint8_t> run(static_cast<size_t>(count) * size, 0);
  if (!ResyncFileSize(rf.File)) return false;
  if (ReadFileHeader(rf, rf.Header) != Outcome::Done) return false;
  if (rf.Header.FreeHead < 0) return ReportDamage(rf);
  const int32_t k = RecordCount(rf);
  if (FileStopped(rf.File)) return false;
  // Both ends of the run must have a place in the file's 32-bit range.
  const int64_t at = CheckedRecordOffset(rf, k + 1);
  if (at < 0) return false;
  if (static_cast<int64_t>(k) + count > INT32_MAX) return ReportDamage(rf);
  if (CheckedRecordOffset(rf, k + count) < 0) return false;
  for (int32_t i = 1; i <= count; ++i) {
    RecordStamp stamp;
    stamp.Status = kFreeStatus;
    stamp.Reserved = 0;
    stamp.NextFree = i == count ? rf.Header.FreeHead : k + i + 1;
    EncodeStamp(stamp, run.data() + static_cast<size_t>(i - 1) * size);
  }
  if (!WriteBytesAt(rf.File, run.data(), at, static_cast<uint32_t>(run.size()))) return false;
  // The new records are on disk before the header names them.
  CommitRecordFile(rf);
  if (k + count > rf.KnownRecords) rf.KnownRecords = k + count;
  rf.Header.FreeHead = k + 1;
  return WriteFileHeader(rf, rf.Header) == Outcome::Done;
}

bool AllocateRecord(RecordFile& rf, int32_t& n) {
  if (ReadFileHeader(rf, rf.Header) != Outcome::Done) return false;
  n = rf.Header.FreeHead;
  if (n < 0) return ReportDamage(rf);
  if (n != 0) {
    RecordStamp stamp = ReadRecordStamp(rf, n);
    if (FileStopped(rf.File)) return false;
    if (stamp.NextFree < 0) return ReportDamage(rf);
    stamp.Status = 0;
    if (!WriteRecordStamp(rf, n, stamp)) return false;
    rf.Header.FreeHead = stamp.NextFree;
    if (WriteFileHeader(rf, rf.Header) != Outcome::Done) return false;
  }
  // A successful allocation never leaves the chain empty.
  if (rf.Header.FreeHead == 0 && !GrowRecordFile(rf, kGrowthRecords)) return false;
  if (n == 0) {
    if (ReadFileHeader(rf, rf.Header) != Outcome::Done) return false;
    n = rf.Header.FreeHead;
    if (n < 1 || n == INT32_MAX) return ReportDamage(rf);
    // The run is chained in ascending order: the taken record's NextFree.
    rf.Header.FreeHead = rf.Header.FreeHead + 1;
    if (WriteFileHeader(rf, rf.Header) != Outcome::Done) return false;
  }
  return true;
}
