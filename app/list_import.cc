#include "app/list_import.h"

#include "app/announce.h"
#include "app/program_run.h"
#include "app/text_helpers.h"
#include "bbsdata/file_directory.h"
#include "platform/console.h"

int32_t ErrorLineCount = 0;

namespace {

enum ConsoleColor { kGreen = 2, kRed = 4, kLightGrey = 7, kWhite = 15 };

std::string Cut(const std::string& s, size_t from, size_t count) {
  if (from >= s.size()) return std::string();
  return s.substr(from, count);
}

// Console steps c to e for a line whose file is not present.
void ShowDescriptionLines(const std::string& line1, const std::string& line2,
                          const std::string& line3) {
  SetTextColor(kGreen);
  ConsoleWriteLine(line1);
  if (!line1.empty()) ConsoleWriteLine("   " + line2);
  if (!line3.empty()) ConsoleWrite("   " + line3);
}

void EndWithError() {
  SetTextColor(kRed);
  ConsoleWriteLine(" Error");
  ++ErrorLineCount;
}

}  // namespace

void CutDescriptionLines(const std::string& description, std::string& line1,
                         std::string& line2, std::string& line3) {
  line1 = TrimRight(Cut(description, 0, 40));
  line2 = TrimRight(Cut(description, 40, 60));
  line3 = TrimRight(Cut(description, 100, 60));
}

bool IsFileInDirectory(const std::string& name) {
  FileEntry found;
  int32_t n = 0;
  FindFileEntry(Directory, name, found, n);
  return n != 0;
}

bool IsPlainFileName(const std::string& name) {
  if (name == "." || name == "..") return false;
  return name.find_first_of("\\:") == std::string::npos;
}

void ImportListLine() {
  const size_t slash = ListLine.find('/');
  const std::string name =
      slash == std::string::npos ? std::string() : UpperCase(TrimRight(TrimLeft(ListLine.substr(0, slash))));
  const std::string description =
      TrimLeft(slash == std::string::npos ? ListLine : ListLine.substr(slash + 1));

  SetTextColor(kWhite);
  ConsoleWrite(name + PadToColumn(static_cast<int16_t>(name.size()), 12));
  SetTextColor(kLightGrey);
  ConsoleWrite(" - ");

  std::string line1, line2, line3;
  CutDescriptionLines(description, line1, line2, line3);

  // A line without a name has nothing to measure (the path would be the
  // folder itself): it is shown like a file already present.
  if (name.empty() || IsFileInDirectory(name)) {
    SetTextColor(kWhite);
    ConsoleWriteLine("Skipped");
    return;
  }

  ShowDescriptionLines(line1, line2, line3);

  // The name is appended to the directory's folder: one that names another
  // folder or drive would measure and announce a file outside the directory.
  if (!IsPlainFileName(name)) {
    EndWithError();
    return;
  }

  FileEntry entry;  // every byte zero
  SetEntryFileName(entry, name.substr(0, 12));
  SetEntryDescLine1(entry, line1);
  SetEntryDescLine2(entry, line2);
  SetEntryDescLine3(entry, line3);
  const int32_t size = FileSizeOf(DirFilePath(Directory.DirHeader) + name);
  SetEntrySizeBlocks(entry, size / 128);
  PackedDate today;
  today.Year = static_cast<uint8_t>(TodayYear() - 1900);
  today.Month = static_cast<uint8_t>(TodayMonth());
  today.Day = static_cast<uint8_t>(TodayDay());
  SetEntryAddedDate(entry, today);

  int32_t n = 0;
  AddFileEntry(Directory, entry, n);

  if (n == 0) {
    EndWithError();
    return;
  }
  SetTextColor(kRed);
  // 32 bits as the trailer has always shown them; wraps instead of overflowing.
  AddedBytes = static_cast<int32_t>(static_cast<uint32_t>(AddedBytes) + static_cast<uint32_t>(size));
  AnnounceNewFile(name, description, FormatThousands(size, 6), UpperCase(Directory.DirName));
  ConsoleWriteLine(" Added");
}
