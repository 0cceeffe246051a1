#include "bbsdata/date_chain.h"

#include <vector>

#include "bbsdata/byte_fields.h"
#include "bbsdata/record_alloc.h"

const uint16_t DaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

uint16_t DayNumber(PackedDate date) {
  if (date.Year < 87) return 0;
  const int y = date.Year - 87;
  // A month byte outside 1-12 has no table entry: such a date counts as
  // January of its year, in both the table term and the leap-day term.
  const int month = date.Month >= 1 && date.Month <= 12 ? date.Month : 1;
  return static_cast<uint16_t>(365 * y + DaysBeforeMonth[month - 1] + date.Day +
                               (month + 12 * y + 33) / 48);
}

int32_t DaysBetween(PackedDate a, PackedDate b) {
  return static_cast<int32_t>(DayNumber(a)) - static_cast<int32_t>(DayNumber(b));
}

namespace {

// ChainInsertByDate's work under the lock; false on a failure reported back.
bool ChainLocked(RecordFile& rf, uint8_t* rec, RecordCompare compare, int32_t& n) {
  RecordBuffer buffer(rf.RecordSize);
  IndexHeader header;
  if (!ReadIndexHeader(rf, header)) return false;
  int32_t current = header.ChainHead;
  int32_t previous = 0;
  RecordWalk walk;
  BeginRecordWalk(rf, walk);
  while (current != 0) {
    if (!StepRecordWalk(rf, walk, current)) return false;
    if (!ReadRecord(rf, current, buffer.data())) return false;
    if (compare(rec, buffer.data()) != Less) break;
    previous = current;
    current = GetI32(buffer.data(), kChainNextAt);
  }
  if (n == 0 && !AllocateRecord(rf, n)) return false;
  // The new record first, with both links; then its newer neighbour (or
  // the head), then its older one, each read again just before it changes.
  PutI32(rec, kChainPrevAt, previous);
  PutI32(rec, kChainNextAt, current);
  if (!WriteRecord(rf, n, rec)) return false;
  CommitRecordFile(rf);  // its links on disk before a neighbour (or ChainHead) links it
  if (previous != 0) {
    if (!ReadRecord(rf, previous, buffer.data())) return false;
    PutI32(buffer.data(), kChainNextAt, n);
    if (!WriteRecord(rf, previous, buffer.data())) return false;
  } else {
    header.ChainHead = n;
    if (!WriteIndexHeader(rf, header)) return false;
  }
  if (current != 0) {
    if (!ReadRecord(rf, current, buffer.data())) return false;
    PutI32(buffer.data(), kChainPrevAt, n);
    if (!WriteRecord(rf, current, buffer.data())) return false;
  }
  return true;
}

}  // namespace

Outcome ChainInsertByDate(RecordFile& rf, uint8_t* rec, RecordCompare compare, int32_t n,
                          int32_t& placed) {
  placed = n;
  if (const Outcome locked = LockRecordFile(rf); locked != Outcome::Done) return locked;
  const bool done = ChainLocked(rf, rec, compare, n);
  UnlockRecordFile(rf);
  placed = n;
  if (!done) return FailedOutcome(rf);
  return AfterUnlock(rf, Outcome::Done);
}
