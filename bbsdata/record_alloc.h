// Record allocation: the free chain and growth by runs of free records.
#pragma once

#include <cstdint>

#include "bbsdata/record_file.h"

struct RecordStamp {
  uint8_t Status = 0;  // 255 = free
  uint8_t Reserved = 0;
  int32_t NextFree = 0;
};
constexpr uint8_t kFreeStatus = 255;
constexpr int kRecordStampSize = 6;
constexpr int32_t kGrowthRecords = 16;

// The caller holds the lock (the header's own lock then only nests) and
// writes the whole record right afterwards. False (n unusable) on a failure
// (rf.File.Failure): the file stopped, or it was not locked and the
// header's lock was refused.
bool AllocateRecord(RecordFile& rf, int32_t& n);
bool GrowRecordFile(RecordFile& rf, int32_t count);
// A failed read answers a zero stamp; see rf.File.Failure.
RecordStamp ReadRecordStamp(RecordFile& rf, int32_t n);
bool WriteRecordStamp(RecordFile& rf, int32_t n, const RecordStamp& stamp);
