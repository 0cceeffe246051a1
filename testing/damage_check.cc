/*
 * Compares a file's bytes before and after a run and returns text for the first change it cannot
 * account for, or an empty string. The directory check works out from the old bytes alone which
 * records the run could claim, then tests each differing byte against that set, reading new link
 * values from the new bytes. The check for headerless files needs only a size limit and a boundary
 * below which nothing may differ.
 */
#include "testing/damage_check.h"

#include <cstdint>
#include <set>

#include "testing/directory_bytes.h"

namespace {

constexpr int64_t kRecordSize = 256;
constexpr int64_t kHeadersEnd = 268;
constexpr int64_t kIndexEnd = 24;
constexpr int64_t kChainHeadAt = 16;

using directory_bytes::Get32;

std::string At(int64_t i) { return "byte " + std::to_string(i); }

}  // namespace

std::string UnexplainedDirectoryChanges(const std::string& before, const std::string& after,
                                        int added, bool chainUntouched) {
  if (after.size() < before.size()) {
    return "the file shrank from " + std::to_string(before.size()) + " to " +
           std::to_string(after.size()) + " bytes";
  }
  const int64_t size = static_cast<int64_t>(before.size());
  // The size test must come first, since it keeps the header reads after it inside the string.
  const bool usable =
      size >= kHeadersEnd &&
      (static_cast<uint8_t>(before[2]) | static_cast<uint8_t>(before[3]) << 8) == kRecordSize &&
      Get32(before, 4) >= kHeadersEnd;
  if (!usable) {
    if (after != before) return "a file the directory layer refuses was changed";
    return std::string();
  }
  const int64_t first = Get32(before, 4);
  // A trailing partial record counts as growth area: 2571 bytes with records from 268 give 8 whole
  // records, so appendStart is 2316.
  const int64_t whole = size >= first ? (size - first) / kRecordSize : 0;
  const int64_t appendStart = size >= first ? first + whole * kRecordSize : size;

  // Records an allocation could take: the head of the free chain onwards.
  std::set<int64_t> taken;
  int64_t n = Get32(before, 8);
  // The range test precedes the insert, so a bad link never enters the set and the next read stays
  // inside the file; a failed insert ends a cycle.
  for (int i = 0; i < added && n >= 1 && n <= whole && taken.insert(n).second; ++i) {
    n = Get32(before, first + (n - 1) * kRecordSize + 2);
  }
  auto isNew = [&](int64_t r) { return taken.count(r) == 1 || (r > whole && r <= INT32_MAX); };

  for (int64_t i = 0; i < size; ++i) {
    if (before[static_cast<size_t>(i)] == after[static_cast<size_t>(i)]) continue;
    if (i < kIndexEnd) {
      if (chainUntouched && i >= kChainHeadAt && i < kChainHeadAt + 4) {
        return At(i) + ": ChainHead changed in a run that stopped before the date chain";
      }
      continue;
    }
    if (i >= appendStart) continue;
    if (i < first) return At(i) + ": inside the directory header";
    const int64_t record = (i - first) / kRecordSize + 1;
    const int64_t offset = (i - first) % kRecordSize;
    if (taken.count(record) == 1) continue;
    // Rounds down to the start of the link holding the byte: offset 11 gives 9. The whole link is
    // then judged, even if one byte differs.
    const int64_t field = offset >= 1 && offset < 17 ? 1 + (offset - 1) / 4 * 4 : -1;
    if (field < 0) {
      return At(i) + ": record " + std::to_string(record) + " offset " + std::to_string(offset) +
             ", not a link field of a record this run could have taken";
    }
    const int64_t at = first + (record - 1) * kRecordSize + field;
    const int32_t now = Get32(after, at);
    const bool treeLink = field == 1 || field == 5;
    // Zero is never new, so clearing a link is reported too.
    if (!isNew(now)) {
      return At(i) + ": record " + std::to_string(record) + "'s link at offset " +
             std::to_string(field) + " now names record " + std::to_string(now) +
             ", which this run did not add";
    }
    if (treeLink && Get32(before, at) != 0) {
      return At(i) + ": record " + std::to_string(record) + "'s tree link at offset " +
             std::to_string(field) + " was " + std::to_string(Get32(before, at)) +
             ", not an empty place for a new entry";
    }
    if (!treeLink && chainUntouched) {
      return At(i) + ": record " + std::to_string(record) +
             "'s chain link changed in a run that stopped before the date chain";
    }
  }
  return std::string();
}

std::string UnexplainedRecordAppend(const std::string& before, const std::string& after,
                                    int recordSize, size_t limit) {
  if (after.size() < before.size()) return "the file shrank";
  if (after.size() > limit) return "the file grew to " + std::to_string(after.size()) + " bytes";
  // Integer division drops the partial record: 383 bytes with 128-byte records keep 256.
  const size_t keep =
      before.size() / static_cast<size_t>(recordSize) * static_cast<size_t>(recordSize);
  for (size_t i = 0; i < keep; ++i) {
    if (before[i] != after[i]) return At(static_cast<int64_t>(i)) + " of a whole record changed";
  }
  return std::string();
}
