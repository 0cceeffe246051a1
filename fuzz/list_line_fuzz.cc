// Fuzzed list files imported line by line into the sample directory, from
// the split of each line to the directory entry and the announcement in
// NewFiles.Txt; the pieces (CutDescriptionLines, WrapDescription,
// FormatThousands) are checked against their contracts on every line.
//
// Input: byte 0 picks the size every listed file has (the memory host
// measures any path); the rest is the list, lines ended by CR or LF, each
// cut to 255 characters as the run reads them.
//
// Promises: the import never ends the program (every file can be measured,
// the directory is sound); the directory stays sound (quillon-tool check's
// engine finds no damage and no leftover); every added entry is found by
// name and carries no control byte in its description lines; NewFiles.Txt
// holds one paragraph per added file, the trailer, and no control byte but
// its line ends (a description's ESC or BEL never reaches a caller).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/announce.h"
#include "app/dos_names.h"
#include "app/import_run.h"
#include "app/import_state.h"
#include "app/list_import.h"
#include "app/text_helpers.h"
#include "bbsdata/config_files.h"
#include "bbsdata/directory_verify.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/subboard_list.h"
#include "fuzz/fuzz_support.h"
#include "platform/ascii_case.h"
#include "testing/memory_host.h"
#include "testing/sample_bbs.h"

namespace {

constexpr size_t kMaxLines = 200;

const int64_t kSizes[] = {0, 1, 127, 128, 999, 1000, 65535, 100000, 1234567, 999999999, 2147483647};

std::string Digits(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != ',') out += c;
  }
  return out;
}

bool HasControlByte(const std::string& s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

void CheckPieces(const std::string& line) {
  // The split as the import makes it.
  ListLineParts parts;
  SplitListLine(line, parts);
  const std::string& description = parts.Description;
  FUZZ_CHECK(!HasControlByte(description), "a control byte in the description");
  FUZZ_CHECK(description.empty() || description[0] != ' ', "the description is not left-trimmed");

  std::string l1, l2, l3;
  CutDescriptionLines(description, l1, l2, l3);
  FUZZ_CHECK(l1.size() <= 40 && l2.size() <= 60 && l3.size() <= 60, "line lengths");
  FUZZ_CHECK(description.compare(0, l1.size(), l1) == 0, "line 1 starts the description");
  for (const std::string* l : {&l1, &l2, &l3}) {
    FUZZ_CHECK(l->empty() || l->back() != ' ', "a cut line keeps a trailing blank");
  }

  std::string first, rest;
  WrapDescription(description, first, rest);
  if (description.size() <= 50) {
    FUZZ_CHECK(first == description && rest.empty(), "a short description is broken");
  } else if (first.size() + 1 + rest.size() == description.size()) {
    FUZZ_CHECK(description[first.size()] == ' ' && first.size() < 50, "break at a blank");
    FUZZ_CHECK(description == first + " " + rest, "wrap loses characters");
    FUZZ_CHECK(description.find(' ', first.size() + 1) >= 50, "not the last blank within 50");
  } else {
    FUZZ_CHECK(first.size() == 50 && description == first + rest, "break after 50");
    FUZZ_CHECK(description.substr(0, 50).find(' ') == std::string::npos, "a blank was ignored");
  }

  uint32_t mixed = 0;
  for (char c : line) mixed = mixed * 31u + static_cast<uint8_t>(c);
  const int32_t value = static_cast<int32_t>(mixed);
  const std::string formatted = FormatThousands(value, 6);
  if (value >= 0) {
    FUZZ_CHECK(Digits(formatted) == std::to_string(value), "FormatThousands digits");
    FUZZ_CHECK(formatted.size() >= 7, "FormatThousands width");
  }
  FormatThousands(value, static_cast<uint8_t>(value & 0xFF));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int64_t fileSize = kSizes[data[0] % (sizeof kSizes / sizeof kSizes[0])];
  std::vector<std::string> lines(1);
  for (size_t i = 1; i < size && lines.size() <= kMaxLines; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\r' || c == '\n') {
      lines.emplace_back();
    } else if (lines.back().size() < 255) {
      lines.back() += c;
    }
  }

  BeginFuzzInput();
  PutSampleBbs();
  SetMissingFileSize(fileSize);
  const std::string before = MemoryFileBytes(kSampleDirectoryPath);
  int32_t added = 0;
  const int code = RunUntilExit([&] {
    ImportRun run;
    InitRecordFiles(run.Shared);
    FUZZ_CHECK(
        OpenConfigFiles(run.Config, run.Shared, {ConfigFileKind::Config, ConfigFileKind::Nodes}),
        "config");
    Subboards subs;
    LoadSubboardList(subs, FileDirFile, ConfigSystemDataPath(run.Config.ConfigRecord), run.Shared);
    FUZZ_CHECK(OpenDirectory(subs, "SL200", run.Shared, run.Dir), "directory");
    BeginAnnouncement(run);
    for (const std::string& line : lines) {
      run.ListLine = line;
      CheckPieces(line);
      ImportListLine(run);
    }
    added = run.AddedCount;
    for (const std::string& line : lines) {
      const size_t slash = line.find('/');
      if (slash == std::string::npos) continue;
      const std::string name = UpperAscii(TrimRight(TrimLeft(line.substr(0, slash))));
      std::string why;
      if (name.empty() || !IsPlainFileName(name) || !CheckDosFileName(name, &why)) continue;
      FileEntry entry;
      int32_t n = 0;
      FUZZ_CHECK(FindFileEntry(run.Dir, name, entry, n) && n != 0,
                 "an imported name is not found: " + name);
      FUZZ_CHECK(
          !HasControlByte(EntryDescLine1(entry) + EntryDescLine2(entry) + EntryDescLine3(entry)),
          "a control byte stored in " + name + "'s description");
    }
    FinishImport(run);
  });
  FUZZ_CHECK(code == -1, "the import ended the program with " + std::to_string(code));
  EndFuzzInput();

  const std::string after = MemoryFileBytes(kSampleDirectoryPath);
  ScanReport report;
  ScanDirectory(reinterpret_cast<const uint8_t*>(after.data()), after.size(), report);
  FUZZ_CHECK(ScanExitStatus(report) == 0,
             report.Problems.empty() ? std::string("unreadable") : report.Problems[0].Message);
  ScanReport original;
  ScanDirectory(reinterpret_cast<const uint8_t*>(before.data()), before.size(), original);
  FUZZ_CHECK(report.Count == original.Count + added, "Count and AddedCount differ");

  const std::string text = MemoryFileBytes("NewFiles.Txt");
  size_t paragraphs = 0;
  // Paragraphs start a line; list lines hold no line end to fake one.
  for (size_t at = 0; (at = text.find("\n\\gy    File: \\ye", at)) != std::string::npos; ++at) {
    ++paragraphs;
  }
  FUZZ_CHECK(paragraphs == static_cast<size_t>(added), "one paragraph per added file");
  const std::string trailer = "\\gr-- \\wh" + std::to_string(added) + "\\gy files totalling";
  FUZZ_CHECK(text.find(trailer) != std::string::npos, "the trailer");
  FUZZ_CHECK(text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0, "line ends");
  for (char c : text) {
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 || c == '\r' || c == '\n',
               "a control byte announced in NewFiles.Txt");
  }
  return 0;
}
