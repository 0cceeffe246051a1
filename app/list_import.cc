#include "app/list_import.h"

#include "app/announce.h"
#include "app/dos_names.h"
#include "app/text_helpers.h"
#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/error_report.h"
#include "platform/host.h"

namespace {

enum ConsoleColor { kGreen = 2, kRed = 4, kLightGrey = 7, kWhite = 15 };

std::string Cut(const std::string& s, size_t from, size_t count) {
  if (from >= s.size()) return std::string();
  return s.substr(from, count);
}

constexpr const char* kDirectoryLockedReason = "directory locked";

void EndWithError(ImportRun& run, const LineDecision& decision) {
  SetTextColor(kRed);
  ConsoleWriteLine(ErrorLineText(decision.Reason));
  if (KeepsListFile(decision)) {
    ++run.ErrorLineCount;
  } else if (decision.Why == LineError::NotDosName || decision.Why == LineError::NotPlainName) {
    ++run.DroppedLineCount;
  }
  if (decision.Why == LineError::NotMeasured && run.FirstMeasureError == 0)
    run.FirstMeasureError = decision.DosCode;
}

// One question: three could straddle midnight.
PackedDate Today() {
  const HostDate now = Host.GetDate();
  PackedDate today;
  today.Year = static_cast<uint8_t>(static_cast<int16_t>(now.Year) - 1900);
  today.Month = static_cast<uint8_t>(static_cast<int16_t>(now.Month));
  today.Day = static_cast<uint8_t>(static_cast<int16_t>(now.Day));
  return today;
}

}  // namespace

// The line's start: the name padded to 12 in white, " - " in light grey.
void ShowListLineName(const std::string& name) {
  SetTextColor(kWhite);
  ConsoleWrite(name + PadToColumn(static_cast<int16_t>(name.size()), 12));
  SetTextColor(kLightGrey);
  ConsoleWrite(" - ");
}

// The description lines of a line whose file is not present, in green.
void ShowDescriptionLines(const std::string& line1, const std::string& line2,
                          const std::string& line3) {
  SetTextColor(kGreen);
  ConsoleWriteLine(line1);
  if (!line1.empty()) ConsoleWriteLine("   " + line2);
  if (!line3.empty()) ConsoleWrite("   " + line3);
}

std::string ErrorLineText(const std::string& reason) {
  return reason.empty() ? std::string(" Error") : " Error: " + reason;
}

void CutDescriptionLines(const std::string& description, std::string& line1, std::string& line2,
                         std::string& line3) {
  line1 = TrimRight(Cut(description, 0, 40));
  line2 = TrimRight(Cut(description, 40, 60));
  line3 = TrimRight(Cut(description, 100, 60));
}

bool KeepsListFile(const LineDecision& decision) {
  if (decision.Outcome != LineOutcome::Error) return false;
  switch (decision.Why) {
    case LineError::PresentMeanwhile:  // the file is in the directory
    case LineError::NotDosName:        // no later run can add these names
    case LineError::NotPlainName:
      return false;
    default:
      return true;
  }
}

std::string MeasureErrorWords(int dosCode) {
  if (dosCode == kRangeCheckError) return "larger than 2,147,483,647 bytes";
  return DosErrorWords(dosCode);
}

bool IsPlainFileName(const std::string& name) {
  if (name == "." || name == "..") return false;
  return name.find_first_of("\\:") == std::string::npos;
}

namespace {

void SplitListLineName(const std::string& listLine, ListLineParts& parts) {
  const size_t slash = listLine.find('/');
  parts.Name = slash == std::string::npos
                   ? std::string()
                   : UpperAscii(TrimRight(TrimLeft(listLine.substr(0, slash))));
}

void SplitListLineDescription(const std::string& listLine, ListLineParts& parts) {
  const size_t slash = listLine.find('/');
  parts.Description = TrimLeft(
      CleanDescriptionText(slash == std::string::npos ? listLine : listLine.substr(slash + 1)));
  CutDescriptionLines(parts.Description, parts.Line1, parts.Line2, parts.Line3);
}

}  // namespace

void SplitListLine(const std::string& listLine, ListLineParts& parts) {
  SplitListLineName(listLine, parts);
  SplitListLineDescription(listLine, parts);
}

bool LookUpListLine(DirectoryFile& dir, const ListLineParts& parts, LineDecision& decision) {
  decision = LineDecision{};
  // A line without a name has nothing to measure (the path would be the
  // folder itself): it is taken like a file already present.
  if (parts.Name.empty()) return true;
  FileEntry found;
  int32_t n = 0;
  if (!FindFileEntry(dir, parts.Name, found, n)) return false;
  decision.Outcome = n != 0 ? LineOutcome::Skipped : LineOutcome::Add;
  return true;
}

void MeasureListLine(const DirectoryFile& dir, const ListLineParts& parts, LineDecision& decision) {
  // The name is appended to the directory's folder: one that names another
  // folder or drive would measure and announce a file outside the directory.
  // One that is no DOS name would be stored cut to 12 characters or as a
  // name no node can open: an entry that names nothing.
  std::string reason;
  const bool plain = IsPlainFileName(parts.Name);
  if (!CheckDosFileName(parts.Name, &reason) || !plain) {
    decision.Outcome = LineOutcome::Error;
    decision.Why = plain ? LineError::NotDosName : LineError::NotPlainName;
    decision.Reason = reason.empty() ? "not a file name" : reason;
    return;
  }
  const std::string path = DirFilePath(dir.DirHeader) + parts.Name;
  int32_t size = 0;
  const int rc = MeasureFileSize(path, &size);
  if (rc != kDosOk) {
    decision.Outcome = LineOutcome::Error;
    decision.Why = LineError::NotMeasured;
    decision.DosCode = rc;
    // A folder, FIFO or device opens as access denied; the words say what it is.
    decision.Reason = rc == kDosAccessDenied || rc == kDosPathNotFound
                          ? RefusedFileWords(path, rc, false, true)
                          : MeasureErrorWords(rc);
    return;
  }
  FileEntry& entry = decision.Entry;
  entry = FileEntry{};  // every byte zero
  SetEntryFileName(entry, parts.Name.substr(0, 12));
  SetEntryDescLine1(entry, parts.Line1);
  SetEntryDescLine2(entry, parts.Line2);
  SetEntryDescLine3(entry, parts.Line3);
  decision.Size = size;
  SetEntrySizeBlocks(entry, decision.Size / 128);
  SetEntryAddedDate(entry, Today());
  decision.Outcome = LineOutcome::Add;
}

bool DecideListLine(DirectoryFile& dir, const ListLineParts& parts, LineDecision& decision) {
  if (!LookUpListLine(dir, parts, decision)) return false;
  if (decision.Outcome == LineOutcome::Add) MeasureListLine(dir, parts, decision);
  return true;
}

bool ImportListLine(ImportRun& run) {
  DirectoryFile& dir = run.Dir;
  ListLineParts parts;
  // A line already present shows its name alone: its description is not
  // cut up.
  SplitListLineName(run.ListLine, parts);
  ShowListLineName(parts.Name);

  LineDecision decision;
  const bool looked = LookUpListLine(dir, parts, decision);
  // A failed read ends the run here: its report is the line's end.
  if (RunStopped(run) || !looked) return false;
  if (decision.Outcome == LineOutcome::Skipped) {
    SetTextColor(kWhite);
    ConsoleWriteLine("Skipped");
    return true;
  }
  SplitListLineDescription(run.ListLine, parts);

  ShowDescriptionLines(parts.Line1, parts.Line2, parts.Line3);
  MeasureListLine(dir, parts, decision);
  if (decision.Outcome == LineOutcome::Error) {
    EndWithError(run, decision);
    return true;
  }

  const bool applied = ApplyListLine(run, parts, decision);
  if (RunStopped(run) || !applied) return false;
  if (decision.Outcome == LineOutcome::Error) {
    EndWithError(run, decision);
    return true;
  }
  SetTextColor(kRed);
  ConsoleWriteLine(" Added");
  return true;
}

bool ApplyListLine(ImportRun& run, const ListLineParts& parts, LineDecision& decision) {
  DirectoryFile& dir = run.Dir;
  int32_t n = 0;
  switch (AddFileEntry(dir, decision.Entry, n)) {
    case Outcome::Added:
    case Outcome::Done:  // never answered by an addition
      break;
    case Outcome::Present:
      // Added meanwhile: the file is in the directory, no reason to keep the list.
      decision.Outcome = LineOutcome::Error;
      decision.Why = LineError::PresentMeanwhile;
      return true;
    case Outcome::Refused:
      // After the first refusal the run tries the lock no more: every later
      // line that would add ends so at once.
      decision.Outcome = LineOutcome::Error;
      decision.Why = LineError::NotAdded;
      decision.Reason = kDirectoryLockedReason;
      return true;
    case Outcome::Stopped:
      decision.Outcome = LineOutcome::Error;
      return false;
  }
  run.AddedBytes += decision.Size;
  return AnnounceNewFile(run, parts.Name, parts.Description, FormatThousands(decision.Size, 6),
                         UpperAscii(dir.DirName));
}
