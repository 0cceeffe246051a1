/*
 * Cuts old announcement blocks off the front of NewFiles.Txt by building a shortened copy and
 * renaming it over the original. TrimNewFilesText drives it: it finds the file, takes the end lock
 * and then the writers' range, reads the text into memory, has it split into blocks and counts the
 * leading ones dated before the cut-off. Replace then writes what is kept. The order matters: the
 * size and text are read only under the locks, and the old handle stays open until the rename is
 * done.
 */
#include "tools/newfiles_trim.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/announce.h"
#include "app/text_helpers.h"
#include "platform/error_report.h"
#include "platform/host.h"
#include "platform/multitasker.h"

namespace {

constexpr const char* kFileName = "NewFiles.Txt";
// Beside it, so the rename stays in one folder (and one file system).
constexpr int kFileExists = 80;
// A fixed name, so that a copy left by a killed trim is met, and erased, by the next one.
constexpr const char* kTempName = "NEWFILES.$TR";
// Both the search for blocks and the date parser match this text, so they agree on what a header
// is. It ends just before the weekday.
constexpr const char* kHeaderStart = "\\gyThe following were received on \\wh";
// Read whole into memory: a file past this is refused, not trimmed.
constexpr int64_t kMaxTrimSize = int64_t{256} << 20;
constexpr uint32_t kReadChunk = 1u << 20;
// The writers' range is tried this often, the end lock let go between
// tries, so runs that start meanwhile are not held up.
constexpr int kWriterTries = 46;
// The last try gives up without waiting, so at most 45 waits are made, 405 ticks in all.
constexpr int16_t kWriterWaitTicks = 9;

// Takes at most five digits and moves `at` past them; a sixth is left for the next Expect to fail
// on. With no digit at all it returns false and sets *value to 0.
bool ReadNumber(const std::string& text, size_t& at, int* value) {
  const size_t from = at;
  int v = 0;
  while (at < text.size() && at - from < 5 && text[at] >= '0' && text[at] <= '9')
    v = v * 10 + (text[at++] - '0');
  *value = v;
  return at > from;
}

// Moves `at` only on a match. `at` may equal the text's length, which simply fails to match, but
// must not be past it, as compare would throw.
bool Expect(const std::string& text, size_t& at, const char* piece) {
  const size_t n = std::strlen(piece);
  if (text.compare(at, n, piece) != 0) return false;
  at += n;
  return true;
}

// Reads the whole file of `h` (at most kMaxTrimSize bytes).
int ReadWhole(HostHandle h, int64_t size, std::string* text) {
  text->assign(static_cast<size_t>(size), '\0');
  int64_t at = 0;
  while (at < size) {
    const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(kReadChunk, size - at));
    uint32_t done = 0;
    const int rc = Host.ReadAt(h, text->data() + at, at, want, &done);
    if (rc != kDosOk) return rc;
    // The file ended before the size it was said to have; the resize below then cuts off the zero
    // bytes that were never filled.
    if (done == 0) break;
    at += done;
  }
  text->resize(static_cast<size_t>(at));
  return kDosOk;
}

// Keeps the separator, so a file name can be appended directly: "C:\TEXT\A.TXT" gives "C:\TEXT\".
// A bare name gives an empty string.
std::string Folder(const std::string& dosPath) {
  const size_t slash = dosPath.find_last_of("\\/:");
  return slash == std::string::npos ? std::string() : dosPath.substr(0, slash + 1);
}

// Writes `kept` into a new file beside `path` with the old file's owner and
// mode, and renames it over `path`. The old file is untouched on a failure.
int Replace(HostHandle old, const std::string& path, const std::string& kept, std::string* why) {
  const std::string folder = Folder(path);
  const std::string temp = folder + kTempName;
  HostHandle h = kNoHandle;
  int rc = Host.Open(temp, HostOpenMode::CreateNew, &h);
  if (rc == kFileExists) {
    // A trim's leftover (killed before its rename); Erase never removes a
    // link or anything but a regular file.
    Host.Erase(temp);
    rc = Host.Open(temp, HostOpenMode::CreateNew, &h);
  }
  if (rc != kDosOk) {
    *why = PathInWords(temp) + " could not be created: " + RefusedFileWords(temp, rc);
    return rc;
  }
  // Names the step under way for the error text. Once rc is not kDosOk the later steps are
  // skipped, so it stays at the one that failed.
  const char* failed = "written";
  size_t at = 0;
  while (rc == kDosOk && at < kept.size()) {
    const uint32_t want = static_cast<uint32_t>(std::min<size_t>(kReadChunk, kept.size() - at));
    uint32_t done = 0;
    rc = Host.WriteAt(h, kept.data() + at, static_cast<int64_t>(at), want, &done);
    // A short write that reports success is treated as a full disk; otherwise a write of 0 bytes
    // would repeat forever.
    if (rc == kDosOk && done != want) rc = kIoDiskFull;
    at += done;
  }
  if (rc == kDosOk) {
    failed = "given the old file's owner and mode";
    // Done before the rename, so the new file never stands under the real name with another owner
    // or mode. It reads them from the old file's handle, which the caller must keep open.
    rc = Host.CopyOwner(old, h);
  }
  if (rc == kDosOk) {
    failed = "written to disk";
    // The data must reach the disk before the rename, or a crash could leave the real name on a
    // file without its contents.
    rc = Host.Commit(h);
  }
  // Closed on every path, but its result counts only when nothing failed earlier, so the first
  // error is the one reported.
  const int closeRc = Host.Close(h);
  if (rc == kDosOk) rc = closeRc;
  if (rc == kDosOk) {
    failed = "renamed over the old file";
    rc = Host.Rename(temp, path);
  }
  if (rc != kDosOk) {
    Host.Erase(temp);
    *why = PathInWords(temp) + " could not be " + failed + ": " + RefusedFileWords(temp, rc) +
           " (NewFiles.Txt is unchanged)";
    return rc;
  }
  // The replacement has already happened, so the result is not checked. An empty folder means the
  // current one.
  Host.SyncFolder(folder.empty() ? std::string(".\\") : folder);
  return kDosOk;
}

}  // namespace

// Reads weekday, month, day and year in turn, `at` moving along as each part matches; "Monday June
// 10, 2024" with its colour codes gives 19884. *day is set only when true is returned.
bool NewFilesHeaderDay(const std::string& text, size_t at, int32_t* day) {
  if (!Expect(text, at, kHeaderStart)) return false;
  const size_t blank = text.find(' ', at);  // after the weekday
  // Nine is the length of "Wednesday". The weekday is skipped without being checked against the
  // date.
  if (blank == std::string::npos || blank - at > 9) return false;
  at = blank + 1;
  int month = 0;
  for (int m = 1; m <= 12; ++m) {
    const size_t n = std::strlen(MonthNames[m]);
    // The blank must follow the name directly, so a longer word that merely begins with a month's
    // name is no match.
    if (text.compare(at, n, MonthNames[m]) == 0 && at + n < text.size() && text[at + n] == ' ') {
      month = m;
      at += n + 1;
      break;
    }
  }
  int d = 0, y = 0;
  if (month == 0 || !ReadNumber(text, at, &d) || !Expect(text, at, "\\gy,\\wh ") ||
      !ReadNumber(text, at, &y) || !Expect(text, at, "\\gy."))
    return false;
  namespace chr = std::chrono;
  const chr::year_month_day ymd{chr::year(y), chr::month(static_cast<unsigned>(month)),
                                chr::day(static_cast<unsigned>(d))};
  // Refuses dates the calendar lacks, such as February 30.
  if (!ymd.ok()) return false;
  *day = static_cast<int32_t>(chr::sys_days(ymd).time_since_epoch().count());
  return true;
}

std::vector<NewFilesBlock> SplitNewFilesBlocks(const std::string& text, size_t* preamble) {
  std::vector<NewFilesBlock> blocks;
  // A header starts the file or a line.
  size_t at = text.compare(0, std::strlen(kHeaderStart), kHeaderStart) == 0
                  ? 0
                  : text.find(std::string("\n") + kHeaderStart);
  if (at != std::string::npos && at > 0) ++at;
  *preamble = at == std::string::npos ? text.size() : at;
  // Blocks touch: each End is the next Start, and the last runs to the end of the text, including
  // a closing 0x1A byte. After 28 bytes of preamble, blocks of 300 and 200 bytes are [28, 328) and
  // [328, 528). An unreadable date still starts a block, with Dated false.
  while (at != std::string::npos && at < text.size()) {
    NewFilesBlock b;
    b.Start = at;
    b.Dated = NewFilesHeaderDay(text, at, &b.Day);
    size_t next = text.find(std::string("\n") + kHeaderStart, at + 1);
    if (next != std::string::npos) ++next;
    b.End = next == std::string::npos ? text.size() : next;
    blocks.push_back(b);
    at = next;
  }
  return blocks;
}

TrimOutcome TrimNewFilesText(const SharedFiles& shared, const std::string& textPath, int keepDays,
                             int32_t today, bool dryRun, NewFilesTrim* trim, std::string* why) {
  std::string path = textPath + kFileName;
  HostFoundEntry found;
  int rc = Host.FindFirst(path, &found);
  if (SearchFoundNothing(rc)) {
    trim->Path = path;
    return TrimOutcome::Missing;
  }
  // From here on the name is spelled as on disk, so the rename replaces that file. Any other
  // search error is left for the open below to report.
  if (rc == kDosOk && !found.Name.empty()) path = textPath + found.Name;
  trim->Path = path;
  // Checked before the open: renaming over a link would replace the link and leave its target
  // untrimmed.
  if (rc == kDosOk && (found.IsLink || found.IsSpecial || found.IsFolder)) {
    *why = PathInWords(path) + " is not a regular file";
    return TrimOutcome::Refused;
  }

  for (int attempt = 1;; ++attempt) {
    HostHandle h = kNoHandle;
    rc = Host.Open(path, HostOpenMode::ReadWrite, &h);
    if (rc != kDosOk) {
      *why = PathInWords(path) + " could not be opened: " + RefusedFileWords(path, rc);
      return rc == kDosAccessDenied ? TrimOutcome::Refused : TrimOutcome::Failed;
    }
    bool locked = false;
    const bool taken = TakeNewFilesEndLock(shared, h, path, locked);
    if (!taken || !locked) {
      Host.Close(h);
      *why = taken
                 ? "its file system takes no locks, so runs could not be kept out; nothing trimmed"
                 : "a run holds its end lock; nothing trimmed, try again later";
      return TrimOutcome::Refused;
    }
    bool replaced = false;
    // The handle stays with the file it opened even when a rename has since put another under the
    // name. Trimming that old text would overwrite what runs have added to the new file.
    rc = NewFilesReplaced(h, path, &replaced);
    if (rc == kDosOk && replaced) {  // another trim replaced it while we waited
      Host.Close(h);
      if (attempt < kWriterTries) continue;
    }
    // No run may be appending: its pieces would go to the old file.
    rc = Host.LockRange(h, HostLockMode::Lock, kNewFilesWritersFrom, kNewFilesWriterSlots);
    if (IsSharingRefusal(rc)) {
      Host.Close(h);  // lets runs that wait for the end lock start meanwhile
      if (attempt >= kWriterTries) {
        *why = "a run is still appending to it; nothing trimmed, try again later";
        return TrimOutcome::Refused;
      }
      WaitTicks(shared.WaitMethod, kWriterWaitTicks);
      continue;
    }

    int64_t size = 0;
    rc = Host.Size(h, &size);
    if (rc == kDosOk && size > kMaxTrimSize) {
      Host.Close(h);
      *why = PathInWords(path) + " is larger than 256 MB; nothing trimmed";
      return TrimOutcome::Refused;
    }
    std::string text;
    if (rc == kDosOk) rc = ReadWhole(h, size, &text);
    if (rc != kDosOk) {
      Host.Close(h);
      *why = PathInWords(path) + " could not be read: " + DosErrorWords(rc);
      return TrimOutcome::Failed;
    }

    size_t preamble = 0;
    const std::vector<NewFilesBlock> blocks = SplitNewFilesBlocks(text, &preamble);
    // The cut-off day itself is kept: on day 19884 with 30 days to keep it is 19854, so a block of
    // 19853 goes and one of 19854 stays.
    const int32_t cutOff = today - keepDays;
    size_t keepFrom = preamble;
    for (const NewFilesBlock& b : blocks) {
      if (!b.Dated || b.Day >= cutOff) break;
      keepFrom = b.End;
      // Counts on top of what the caller passed, so *trim must arrive with its counters at zero.
      // The loop does not come back for another try after this point.
      ++trim->DroppedBlocks;
    }
    trim->KeptBlocks = static_cast<int>(blocks.size()) - trim->DroppedBlocks;
    trim->DroppedBytes = static_cast<int64_t>(keepFrom - preamble);
    trim->KeptBytes = static_cast<int64_t>(text.size()) - trim->DroppedBytes;
    // A dry run leaves only here, after the same locks and waits as a real trim, so its counts
    // come from a text no run was halfway through appending to.
    if (trim->DroppedBlocks == 0 || dryRun) {
      Host.Close(h);
      return trim->DroppedBlocks == 0 ? TrimOutcome::NothingOld : TrimOutcome::Trimmed;
    }
    // With a 28-byte preamble, an old block of 300 and a recent one of 200, keepFrom is 328: 300
    // bytes are dropped and 228 kept.
    const std::string kept = text.substr(0, preamble) + text.substr(keepFrom);
    rc = Replace(h, path, kept, why);
    Host.Close(h);  // after the rename: a waiting run then finds the new file
    return rc == kDosOk ? TrimOutcome::Trimmed : TrimOutcome::Failed;
  }
}
