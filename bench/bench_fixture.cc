/*
 * Lays out directory files and subboard lists directly in memory, and holds the helpers that move
 * whole files to and from disk. Both builders take the same path: BuildTree derives the links from
 * the insertion order, the records are filled in with them, the places left over become the free
 * chain, and the headers are written last from the totals. The random generators draw from the
 * caller's engine, so a repeatable fixture needs the same seed and the same order of calls.
 */
#include "bench/bench_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <unordered_set>

#include "bbsdata/byte_fields.h"
#include "bbsdata/date_chain.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_alloc.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_list.h"
#include "bbsdata/tree_index.h"

namespace {

// Prints the current errno, so a caller whose failure did not come from a system call must set
// errno first, as BuildDirectoryFile and MakeFolders do.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "quillon-bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(3);
}

const char* const kExtensions[] = {"ZIP", "ARJ", "LZH", "TXT", "EXE", "RAR", "GIF", "DOC"};
const char* const kWords[] = {"the",     "utility", "for",       "dos",      "with",  "source",
                              "version", "update",  "shareware", "game",     "text",  "editor",
                              "fast",    "small",   "viewer",    "archive",  "tools", "patch",
                              "network", "driver",  "modem",     "terminal", "door",  "bbs",
                              "mail",    "fido",    "node",      "list",     "files", "new"};

// With 16 records per growth, 15 used give 16 places and 16 used give 32. Zero would give 16 as
// well, so the builders handle an empty list themselves.
int32_t RecordPlaces(size_t used) {
  // Growth adds 16 records whenever the free chain runs dry, and an
  // allocation never leaves it empty.
  return static_cast<int32_t>((used / kGrowthRecords + 1) * kGrowthRecords);
}

// Left and right links of the tree that inserting `keys` in order builds
// (index i is record i + 1); returns the root's record number.
int32_t BuildTree(const std::vector<std::string>& keys, std::vector<int32_t>& left,
                  std::vector<int32_t>& right) {
  const size_t n = keys.size();
  left.assign(n, 0);
  right.assign(n, 0);
  if (n == 0) return 0;
  // Ascending names would make the loop below walk the whole chain for every insertion, which is
  // quadratic. The shortcut gives the same tree even with duplicates, because an equal key goes
  // right in the loop too.
  if (std::is_sorted(keys.begin(), keys.end())) {
    // Ascending insertions: every record is the right child of the one before.
    for (size_t i = 0; i + 1 < n; ++i) right[i] = static_cast<int32_t>(i + 2);
    return 1;
  }
  // Links hold record numbers, one more than the index, so 0 can mean no child. Inserting B, A, C
  // sets left[0] = 2 and right[0] = 3, and the root stays record 1.
  for (size_t i = 1; i < n; ++i) {
    size_t at = 0;
    for (;;) {
      std::vector<int32_t>& side = keys[i] < keys[at] ? left : right;
      if (side[at] == 0) {
        side[at] = static_cast<int32_t>(i + 1);
        break;
      }
      at = static_cast<size_t>(side[at] - 1);
    }
  }
  return 1;
}

}  // namespace

std::string RandomFileName(BenchRandom& rng) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uniform_int_distribution<int> length(1, 8);
  // The upper bounds here and for ext are the last indexes of kChars and kExtensions; they must
  // change together with those arrays, since the lookups are unchecked.
  std::uniform_int_distribution<int> pick(0, 35);
  std::uniform_int_distribution<int> ext(0, 7);
  std::string name;
  const int n = length(rng);
  for (int i = 0; i < n; ++i) name.push_back(kChars[pick(rng)]);
  name += '.';
  name += kExtensions[ext(rng)];
  return name;
}

std::vector<std::string> DistinctNames(BenchRandom& rng, size_t count,
                                       const std::vector<std::string>& avoid) {
  std::unordered_set<std::string> seen(avoid.begin(), avoid.end());
  std::vector<std::string> names;
  names.reserve(count);
  // A name from avoid or one already drawn fails the insert and is drawn again, so the loop ends
  // only if enough unused names exist for count.
  while (names.size() < count) {
    std::string name = RandomFileName(rng);
    if (seen.insert(name).second) names.push_back(name);
  }
  return names;
}

std::string RandomDescription(BenchRandom& rng, size_t minLength, size_t maxLength) {
  std::uniform_int_distribution<size_t> length(minLength, maxLength);
  std::uniform_int_distribution<int> word(0, static_cast<int>(std::size(kWords)) - 1);
  const size_t want = length(rng);
  std::string text;
  while (text.size() < want) {
    if (!text.empty()) text += ' ';
    text += kWords[word(rng)];
  }
  // The words usually run past the wanted length and are cut here. A cut just after a separator
  // would leave a trailing space; replacing it with a letter keeps the length exact.
  text.resize(want);
  if (!text.empty() && text.back() == ' ') text.back() = 'x';
  return text;
}

std::string BuildDirectoryFile(const std::string& emptyFile, const std::vector<std::string>& names,
                               BenchRandom& rng) {
  if (emptyFile.size() < static_cast<size_t>(kDirectoryFirstRecordOffset)) {
    errno = EINVAL;
    Fail("empty directory file too short");
  }
  const size_t used = names.size();
  const int32_t places = used == 0 ? 0 : RecordPlaces(used);
  // Only the headers of emptyFile are kept; the record places all start as zero bytes.
  std::string bytes = emptyFile.substr(0, kDirectoryFirstRecordOffset);
  bytes.resize(kDirectoryFirstRecordOffset + static_cast<size_t>(places) * kFileEntrySize, '\0');
  // The record pointers below point into this buffer, so bytes must not be resized from here on.
  uint8_t* file = reinterpret_cast<uint8_t*>(bytes.data());
  auto record = [&](int32_t n) {
    return file + kDirectoryFirstRecordOffset + (n - 1) * kFileEntrySize;
  };

  std::vector<int32_t> left, right;
  const int32_t root = BuildTree(names, left, right);

  // Years count from 1900, and days stop at 28 so that every combination with a month is a real
  // date.
  std::uniform_int_distribution<int> year(95, 123), month(1, 12), day(1, 28);
  std::uniform_int_distribution<int32_t> blocks(1, 20000);
  std::vector<PackedDate> dates(used);
  for (size_t i = 0; i < used; ++i) {
    uint8_t* rec = record(static_cast<int32_t>(i + 1));
    FileEntry e;
    SetEntryFileName(e, names[i]);
    const std::string desc = RandomDescription(rng, 20, 160);
    // The text is spread over lines of 40, 60 and 60 characters: 130 characters become 40, 60 and
    // 30. The maximum of 160 drawn above just fills all three.
    SetEntryDescLine1(e, desc.substr(0, 40));
    if (desc.size() > 40) SetEntryDescLine2(e, desc.substr(40, 60));
    if (desc.size() > 100) SetEntryDescLine3(e, desc.substr(100, 60));
    SetEntrySizeBlocks(e, blocks(rng));
    dates[i] = PackedDate{static_cast<uint8_t>(year(rng)), static_cast<uint8_t>(month(rng)),
                          static_cast<uint8_t>(day(rng))};
    SetEntryAddedDate(e, dates[i]);
    PutI32(e.Bytes, kLeftAt, left[i]);
    PutI32(e.Bytes, kRightAt, right[i]);
    std::memcpy(rec, e.Bytes, kFileEntrySize);
  }

  // Newest first; of one day, the one inserted last first.
  std::vector<size_t> chain(used);
  std::iota(chain.begin(), chain.end(), 0);
  // Falling back to the index makes the order total, so the result does not depend on how
  // std::sort treats equal days.
  std::sort(chain.begin(), chain.end(), [&](size_t a, size_t b) {
    const uint16_t da = DayNumber(dates[a]), db = DayNumber(dates[b]);
    return da != db ? da > db : a > b;
  });
  // The chain links go in after the loop above, whose memcpy overwrites whole records. A chain of
  // indexes 2, 0, 1 gives record 3 Prev 0 and Next 1, and record 1 Prev 3 and Next 2.
  for (size_t k = 0; k < used; ++k) {
    uint8_t* rec = record(static_cast<int32_t>(chain[k] + 1));
    PutI32(rec, kChainPrevAt, k == 0 ? 0 : static_cast<int32_t>(chain[k - 1] + 1));
    PutI32(rec, kChainNextAt, k + 1 == used ? 0 : static_cast<int32_t>(chain[k + 1] + 1));
  }

  // The places not taken yet: free stamps chained upwards, the last to 0.
  for (int32_t n = static_cast<int32_t>(used) + 1; n <= places; ++n) {
    uint8_t* rec = record(n);
    rec[0] = kFreeStatus;
    rec[1] = 0;
    // With 5 names in 16 places, record 6 links to 7 and so on up to 16, which ends the chain with
    // 0.
    PutI32(rec, 2, n == places ? 0 : n + 1);
  }

  FileHeader fh;
  // Decoding first carries over the header fields that emptyFile already had; only FreeHead is
  // replaced. RecordPlaces leaves at least one place free, so record used + 1 exists whenever
  // there are places.
  DecodeFileHeader(file, fh);
  fh.FreeHead = places == 0 ? 0 : static_cast<int32_t>(used) + 1;
  EncodeFileHeader(fh, file);
  PutI32(file, kDirectoryHeaderPosition + kDirRootAt, root);
  // chain[0] exists only when there is at least one name, hence the test before reading it.
  PutI32(file, kDirectoryHeaderPosition + kDirChainHeadAt,
         used == 0 ? 0 : static_cast<int32_t>(chain[0] + 1));
  PutI32(file, kDirectoryHeaderPosition + kDirCountAt, static_cast<int32_t>(used));
  return bytes;
}

// Works like BuildDirectoryFile but has no date chain, and fills a fresh FileHeader because no
// empty file is passed in to copy one from.
std::string BuildFileDirList(const std::vector<std::string>& names, const std::string& dataPath,
                             const std::string& filePathPrefix) {
  constexpr int kRecordSize = 160;
  constexpr int kFirst = 24;
  const size_t used = names.size();
  const int32_t places = used == 0 ? 0 : RecordPlaces(used);
  std::string bytes(kFirst + static_cast<size_t>(places) * kRecordSize, '\0');
  uint8_t* file = reinterpret_cast<uint8_t*>(bytes.data());
  std::vector<int32_t> left, right;
  const int32_t root = BuildTree(names, left, right);
  for (size_t i = 0; i < used; ++i) {
    uint8_t* rec = file + kFirst + i * kRecordSize;
    PutI32(rec, kLeftAt, left[i]);
    PutI32(rec, kRightAt, right[i]);
    PutPString(rec, kSubNameAt, 8, names[i]);
    PutPString(rec, kSubDataPathAt, 60, dataPath);
    PutPString(rec, kSubTitleAt, 40, "Files of " + names[i]);
    PutPString(rec, kSubFilePathAt, 38, filePathPrefix + names[i] + "\\");
  }
  for (int32_t n = static_cast<int32_t>(used) + 1; n <= places; ++n) {
    // Here n counts from 1, while i above counts from 0: record 6 starts at 24 + 5 * 160 = 824.
    uint8_t* rec = file + kFirst + (n - 1) * kRecordSize;
    rec[0] = kFreeStatus;
    PutI32(rec, 2, n == places ? 0 : n + 1);
  }
  FileHeader fh;
  fh.RecordSize = kRecordSize;
  fh.FirstRecordOffset = kFirst;
  fh.FreeHead = places == 0 ? 0 : static_cast<int32_t>(used) + 1;
  EncodeFileHeader(fh, file);
  PutI32(file, kIndexHeaderPosition, root);
  PutI32(file, kIndexHeaderPosition + 8, static_cast<int32_t>(used));
  return bytes;
}

std::string ListLineFor(const std::string& name, const std::string& description) {
  std::string line = name;
  // Names from RandomFileName have at most 12 characters, so at least one space precedes the
  // slash. A name of 13 or more is neither padded nor cut.
  if (line.size() < 13) line.append(13 - line.size(), ' ');
  return line + "/" + description;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create " + path);
  size_t done = 0;
  // write may accept only part of the bytes, so each round continues from done; an interrupted
  // call is simply repeated.
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write " + path);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (close(fd) != 0) Fail("cannot close " + path);
}

std::string ReadWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open " + path);
  struct stat st;
  if (fstat(fd, &st) != 0) Fail("cannot stat " + path);
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means the file became shorter after fstat; treating it as a failure keeps the
    // loop from spinning for ever.
    if (n <= 0) Fail("cannot read " + path);
    done += static_cast<size_t>(n);
  }
  close(fd);
  return bytes;
}

void MakeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) {
    // The filesystem library reports through ec and not errno, which is what Fail prints.
    errno = ec.value();
    Fail("cannot create folder " + path);
  }
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // The error is dropped on purpose of the overload: a missing folder or a failed removal does not
  // end the benchmark.
  std::filesystem::remove_all(path, ec);
}
