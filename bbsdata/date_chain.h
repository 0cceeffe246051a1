// The newest-first date chain and the BBS's three-byte dates.
#pragma once

#include <cstdint>

#include "bbsdata/record_file.h"
#include "bbsdata/tree_index.h"

struct PackedDate {
  uint8_t Year = 0;   // year - 1900
  uint8_t Month = 0;  // 1-12
  uint8_t Day = 0;    // 1-31
};

extern const uint16_t DaysBeforeMonth[12];

uint16_t DayNumber(PackedDate date);
int32_t DaysBetween(PackedDate a, PackedDate b);

// Under the lock: Done, Refused (nothing written) or Stopped. n = 0
// allocates a record; placed receives the record number (n itself when the
// lock was refused).
Outcome ChainInsertByDate(RecordFile& rf, uint8_t* rec, RecordCompare compare, int32_t n,
                          int32_t& placed);
