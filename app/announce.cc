#include "app/announce.h"

#include <cstdint>
#include <string>

#include "app/text_helpers.h"
#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "platform/console.h"
#include "platform/error_report.h"
#include "platform/host.h"
#include "platform/multitasker.h"

const char* const VersionText = "2.03";

const char* const DayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const MonthNames[13] = {"",        "January",  "February", "March",  "April",
                                    "May",     "June",     "July",     "August", "September",
                                    "October", "November", "December"};

namespace {

constexpr const char* kFileName = "NewFiles.Txt";
constexpr const char* kLineEnd = "\r\n";
constexpr int kWrapColumn = 50;
constexpr int64_t kEndMarkWindow = 128;
constexpr char kCtrlZ = 26;
constexpr int kFileNotOpen = 103;

// Two runs may start together on one NewFiles.Txt (a file processor's hook
// started for two areas). Cutting the end mark is read, then truncate: the
// second run's cut could remove the first run's header. So the cut and the
// header that follows it are done under the end lock (announce.h).
constexpr int kReplacedRetries = 3;

// Takes the first free byte of the writers' range on the appending handle.
// None free (more runs than bytes) or no locks: the run goes on without.
void TakeWriterSlot(HostHandle h) {
  for (int64_t slot = 0; slot < kNewFilesWriterSlots; ++slot) {
    const int rc = Host.LockRange(h, HostLockMode::Lock, kNewFilesWritersFrom + slot, 1);
    if (rc != kDosLockViolation && rc != kDosAccessDenied) return;
  }
}

void ReleaseCutLock(NewFilesText& text) {
  if (text.CutLockHandle == kNoHandle) return;
  Host.Close(text.CutLockHandle);  // closing the handle drops its lock
  text.CutLockHandle = kNoHandle;
}

const char* DayName(int16_t weekday) {
  return weekday >= 0 && weekday <= 6 ? DayNames[weekday] : "";
}

const char* MonthName(int16_t month) { return month >= 1 && month <= 12 ? MonthNames[month] : ""; }

// A fault of NewFiles.Txt: what the run ends with, naming the file and
// what failed.
bool Fault(ImportRun& run, int code, const std::string& path, const char* failed) {
  run.Failure = path.empty() ? FaultFailure(code) : FileFaultFailure("", path, failed, code);
  return false;
}
bool Fault(ImportRun& run, int code, const char* failed = "written") {
  return Fault(run, code, run.NewFiles.Path, failed);
}

// A NewFiles.Txt that is a link or no regular file (a FIFO would end the
// run by SIGPIPE, a link would append to its target, a folder cannot be
// appended to) stops the run in order: true with the lines for exit code 1
// in run.Failure. Any other refusal is a fault, as before: false.
bool RefusedText(ImportRun& run, const std::string& path, int code, bool folder = false) {
  const std::string why = folder ? "not a regular file" : RefusedFileWords(path, code);
  // The plain refusal (its words perhaps followed by who was refused) is the
  // run-time fault; only a folder, a link or a device in its place stops so.
  if (why.rfind(DosErrorWords(code), 0) == 0) return false;
  StopRun(run, "could not open " + PathInWords(path) + ": " + why);
  return true;
}

// One write per piece keeps concurrent runs from splitting each other's.
// Answers the DOS code; a short write is 101.
int WritePiece(NewFilesText& text, const std::string& piece) {
  if (text.Handle == kNoHandle) return kFileNotOpen;
  uint32_t done = 0;
  const uint32_t count = static_cast<uint32_t>(piece.size());
  int rc = Host.Write(text.Handle, piece.data(), count, &done);
  if (rc != kDosOk) return rc;
  return done != count ? kIoDiskFull : kDosOk;
}

// Cuts the file at the first Ctrl-Z among its last 128 bytes, if any. When
// another run holds the cut lock for good, the mark stays and the block goes
// after it: nothing is lost. Answers the DOS code of a fault, 0 = done, with
// *failed saying what failed; the handle is not closed after a fault, as the
// program ends.
int CutEndMark(const SharedFiles& shared, NewFilesText& text, const std::string& path,
               const char** failed) {
  HostHandle h = kNoHandle;
  *failed = "opened to cut its end mark";
  int rc = Host.Open(path, HostOpenMode::ReadWrite, &h);
  if (rc != kDosOk) return rc;
  bool locked = false;
  *failed = "closed";
  if (!TakeNewFilesEndLock(shared, h, path, locked)) return Host.Close(h);
  int64_t size = 0;
  *failed = "measured";
  rc = Host.Size(h, &size);
  if (rc != kDosOk) return rc;
  const int64_t window = size < kEndMarkWindow ? size : kEndMarkWindow;
  if (window > 0) {
    char tail[kEndMarkWindow];
    const int64_t from = size - window;
    uint32_t done = 0;
    *failed = "read";
    rc = Host.ReadAt(h, tail, from, static_cast<uint32_t>(window), &done);
    if (rc != kDosOk) return rc;
    if (done != static_cast<uint32_t>(window)) return kIoReadPastEnd;
    for (int64_t i = 0; i < window; ++i) {
      if (tail[i] == kCtrlZ) {
        *failed = "cut at its end mark";
        rc = Host.Truncate(h, from + i);
        if (rc != kDosOk) return rc;
        break;
      }
    }
  }
  if (locked) {
    text.CutLockHandle = h;
    return kDosOk;
  }
  *failed = "closed";
  return Host.Close(h);
}

}  // namespace

bool TakeNewFilesEndLock(const SharedFiles& shared, HostHandle h, const std::string& path,
                         bool& locked) {
  const int rc = RetryRangeLock(shared, h, HostLockMode::Lock, path, FailurePolicy::Show,
                                kNewFilesEndLock, 1, IsSharingRefusal);
  locked = rc == kDosOk;
  return !IsSharingRefusal(rc);
}

int NewFilesReplaced(HostHandle h, const std::string& path, bool* replaced) {
  bool same = true;
  const int rc = Host.SameFile(h, path, &same);
  *replaced = rc == kDosOk && !same;
  return rc;
}

bool OpenNewFilesText(ImportRun& run, const std::string& textPath) {
  for (int round = 0;; ++round) {
    std::string path = textPath + kFileName;
    HostFoundEntry found;
    const int rc = Host.FindFirst(path, &found);
    const bool missing = SearchFoundNothing(rc);
    if (!missing) {
      // Open the file under the name it has, whatever the letter case. Any
      // other search error falls through to the open, which then reports it.
      if (rc == kDosOk && !found.Name.empty()) path = textPath + found.Name;
      if (rc == kDosOk && (found.IsLink || found.IsSpecial || found.IsFolder) &&
          RefusedText(run, path, kDosAccessDenied, found.IsFolder && !found.IsLink))
        return false;
      const char* failed = "";
      const int cutRc = CutEndMark(run.Shared, run.NewFiles, path, &failed);
      if (cutRc == kDosAccessDenied && RefusedText(run, path, cutRc)) return false;
      if (cutRc != kDosOk) return Fault(run, cutRc, path, failed);
    }
    // Append-or-create even when it exists: a run that creates it at the
    // same time as another must never truncate the other's block.
    HostHandle h = kNoHandle;
    const int openRc = Host.Open(path, HostOpenMode::AppendCreate, &h);
    if (openRc == kDosAccessDenied && RefusedText(run, path, openRc)) return false;
    if (openRc != kDosOk)
      return Fault(run, openRc, path, missing ? "created" : "opened for appending");
    if (missing && round < kReplacedRetries) {
      // Created now, unlocked: closed and opened again as an existing file,
      // so that a trim sees this run's writer as any other's.
      Host.Close(h);
      continue;
    }
    if (run.NewFiles.CutLockHandle != kNoHandle) {
      // A trim may have renamed a new file in while this run waited for the
      // end lock on the old one: then the new one is opened.
      bool replaced = false;
      if (NewFilesReplaced(run.NewFiles.CutLockHandle, path, &replaced) == kDosOk && replaced &&
          round < kReplacedRetries) {
        Host.Close(h);
        ReleaseCutLock(run.NewFiles);
        continue;
      }
      TakeWriterSlot(h);
    }
    run.NewFiles.Handle = h;
    run.NewFiles.Path = path;
    return true;
  }
}

bool CloseNewFilesText(ImportRun& run) {
  ReleaseCutLock(run.NewFiles);
  if (run.NewFiles.Handle == kNoHandle) return Fault(run, kFileNotOpen, std::string(), "");
  const HostHandle h = run.NewFiles.Handle;
  run.NewFiles.Handle = kNoHandle;
  const int rc = Host.Close(h);
  return rc == kDosOk || Fault(run, rc, "closed");
}

bool CommitNewFilesText(ImportRun& run) {
  if (run.NewFiles.Handle == kNoHandle) return Fault(run, kFileNotOpen, std::string(), "");
  const int rc = Host.Commit(run.NewFiles.Handle);
  if (rc == kDosOk) return true;
  // The list is about to be erased: a block that may not be on the disk
  // keeps it, with the WRITE report of the file.
  BinaryFile text;
  text.Handle = run.NewFiles.Handle;
  text.Path = run.NewFiles.Path;
  text.Policy = FailurePolicy::Report;
  CommitFailure(text, rc);
  run.Failure = text.Failure;
  return false;
}

std::string MarkedUpDate(int16_t weekday, int16_t month, int16_t day, int16_t year) {
  std::string text = "\\wh";
  text += DayName(weekday);
  text += ' ';
  text += MonthName(month);
  text += ' ';
  text += std::to_string(day);
  text += "\\gy,\\wh ";
  text += std::to_string(year);
  return text;
}

bool WriteRunHeader(ImportRun& run) {
  // Each date part is its own call of the date helpers.
  const int16_t weekday = TodayWeekday();
  const int16_t month = TodayMonth();
  const int16_t day = TodayDay();
  const int16_t year = TodayYear();
  std::string header = "\\gyThe following were received on ";
  header += MarkedUpDate(weekday, month, day, year);
  header += "\\gy.";
  header += kLineEnd;
  header += kLineEnd;
  const int rc = WritePiece(run.NewFiles, header);
  if (rc != kDosOk) return Fault(run, rc);
  ReleaseCutLock(run.NewFiles);
  return true;
}

std::string NewFileParagraph(const std::string& name, const std::string& description,
                             const std::string& sizeText, const std::string& dirName) {
  std::string first, rest;
  WrapDescription(description, first, rest);
  first = TrimLeft(TrimRight(first));
  rest = TrimLeft(TrimRight(rest));

  std::string paragraph = "\\gy    File: \\ye";
  paragraph += name;
  paragraph += "\\gy, \\wh";
  paragraph += TrimLeft(sizeText);
  paragraph += "\\gy bytes, File Subboard: \\wh";
  paragraph += dirName;
  paragraph += kLineEnd;
  paragraph += "\\gy    Desc: \\gr";
  paragraph += first;
  paragraph += kLineEnd;
  if (!rest.empty()) {
    paragraph += "          ";
    paragraph += rest;
    paragraph += kLineEnd;
  }
  paragraph += kLineEnd;
  return paragraph;
}

bool AnnounceNewFile(ImportRun& run, const std::string& name, const std::string& description,
                     const std::string& sizeText, const std::string& dirName) {
  run.AddedCount += 1;
  const int rc = WritePiece(run.NewFiles, NewFileParagraph(name, description, sizeText, dirName));
  return rc == kDosOk || Fault(run, rc);
}

std::string RunTrailerText(int64_t count, int64_t bytes) {
  std::string trailer = "\\gr-- \\wh";
  trailer += std::to_string(count);
  trailer += "\\gy files totalling \\wh";
  trailer += std::to_string(bytes);
  trailer += " \\gybytes";
  trailer += "\\bk -- Quillon v";
  trailer += VersionText;
  trailer += " by Orwyn\\no";
  trailer += kLineEnd;
  trailer += kLineEnd;
  return trailer;
}

bool WriteRunTrailer(ImportRun& run) {
  const std::string trailer = RunTrailerText(run.AddedCount, run.AddedBytes);
  run.NewFiles.TrailerWritten = true;  // a stop during the write adds no second one
  const int rc = WritePiece(run.NewFiles, trailer);
  return rc == kDosOk || Fault(run, rc);
}

void WrapDescription(const std::string& description, std::string& first, std::string& rest) {
  const int length = static_cast<int>(description.size());
  if (length <= kWrapColumn) {
    first = description;
    rest.clear();
    return;
  }
  const int p = FindLastBlank(description, kWrapColumn);
  if (p > 0) {
    first = description.substr(0, static_cast<size_t>(p - 1));
    rest = description.substr(static_cast<size_t>(p));
  } else {
    first = description.substr(0, kWrapColumn);
    rest = description.substr(kWrapColumn);
  }
}

int FindLastBlank(const std::string& description, int column) {
  const int length = static_cast<int>(description.size());
  for (int p = column < length ? column : length; p >= 1; --p) {
    if (description[static_cast<size_t>(p - 1)] == ' ') return p;
  }
  return 0;
}
