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

// The caller holds the lock and writes the whole record right afterwards.
void AllocateRecord(RecordFile& rf, int32_t& n);
void GrowRecordFile(RecordFile& rf, int32_t count);
RecordStamp ReadRecordStamp(RecordFile& rf, int32_t n);
void WriteRecordStamp(RecordFile& rf, int32_t n, const RecordStamp& stamp);
