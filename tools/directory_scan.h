// An independent verdict on a file directory: the whole file is taken as a
// byte buffer and every link is followed in memory, with bounds and visited
// sets, so a damaged or truncated file can be examined (and listed) without
// the program's own readers, which end the program at the first bad link.
//
// The format is bbsdata's: offsets from file_directory.h and tree_index.h,
// the name order of CompareFileNames, the date order of DayNumber.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class ProblemClass { Damage, Leftover };

struct ScanProblem {
  ProblemClass Class = ProblemClass::Damage;
  std::string Kind;              // stable short name, e.g. "tree-cycle" (see check.cc)
  std::vector<int32_t> Records;  // record numbers involved, ascending where it matters
  std::string Message;           // one line; file names as stored (CP437)
};

struct ScanReport {
  // False when the file is shorter than its two headers (268 bytes): nothing
  // else below is meaningful then, and Error says why.
  bool Readable = false;
  std::string Error;

  // FileHeader and DirectoryHeader fields as stored.
  uint16_t RecordSize = 0;
  int32_t FirstRecordOffset = 0;
  int32_t FreeHead = 0;
  int32_t Root = 0;
  int32_t ChainHead = 0;
  int32_t Count = 0;
  std::string Title;     // CP437
  std::string FilePath;  // CP437

  // Whole 256-byte records in the file (0 when the layout is unusable).
  int32_t Records = 0;
  // The name tree in order and the date chain from its head, each as far as
  // it could be walked; every record appears at most once in each.
  std::vector<int32_t> NameOrder;
  std::vector<int32_t> DateOrder;
  int32_t FreeOnChain = 0;  // records reached on the free chain

  std::vector<ScanProblem> Problems;
  int DamageCount = 0;
  int LeftoverCount = 0;
};

// Pure function over the bytes of a whole directory file; never reads
// outside [data, data + size), always ends.
void ScanDirectory(const uint8_t* data, size_t size, ScanReport& out);

// The 256 bytes of record n (1 <= n <= report.Records) inside `data`.
const uint8_t* ScanRecordBytes(const uint8_t* data, const ScanReport& report, int32_t n);

// 0 clean, 3 only leftovers of interrupted insertions, 1 damage, 2 unreadable.
int ScanExitStatus(const ScanReport& report);

// Reads the whole file through the host, never writing. The read is made
// under the directory's lock (bytes 0-11, as every node takes it), so no
// insertion of another node is seen half done; `locked` is false when the
// lock could not be taken (refused 46 times, or a file only readable), and
// the file was read all the same. Answers 0 or a DOS error code (2 not
// found, 3 path not found, 5 access denied...).
int LoadDirectoryFile(const std::string& path, std::vector<uint8_t>& bytes, bool& locked);

// --- text helpers shared by list and check -----------------------------------
// Control bytes (0-31, 127) of stored text replaced by '?', so a stored name
// or description can neither break a line nor send a terminal escape.
std::string PrintableText(const std::string& cp437);
// A JSON string literal (with quotes) of CP437 text, converted to UTF-8.
std::string JsonString(const std::string& cp437);
// A JSON string literal of text that is already in the host's character set
// (a path typed by the user): only escaped.
std::string JsonHostString(const std::string& text);
// The "counts" object of check's and list's JSON output.
std::string ScanCountsJson(const ScanReport& r);
// 1234567 -> "1,234,567".
std::string GroupThousands(int64_t value);
// "YYYY-MM-DD" of a PackedDate as stored (year byte + 1900).
std::string FormatPackedDate(uint8_t year, uint8_t month, uint8_t day);
