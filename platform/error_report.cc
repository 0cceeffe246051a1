/*
 * Turns numeric error codes into messages, and prints one closing line when the program ends with
 * a nonzero exit code. A single table feeds both the full sentences and the short phrases used
 * inside file error messages. The functions that record a stop print nothing: they leave a note in
 * shared variables, which the exit handler reads later, so the handler must be installed and the
 * note left before the exit handlers run. The file helpers at the end join a DOS path, the host
 * path it leads to and the reason for a refusal into one line.
 */
#include "platform/error_report.h"

#include <cstdint>

#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/privilege.h"
#include "platform/program_exit.h"

// Joined directly onto table texts, so those texts bring their own separator and trailing space.
const char* const ErrorReportSuffix = "report error number and address to programmer";

namespace {

// One row of the table. A row with WithSuffix set needs a Text ending in ", " or "; ", because
// ErrorText adds nothing between the two parts.
struct ErrorEntry {
  int Code;
  const char* Text;
  bool WithSuffix;  // the text is followed by ErrorReportSuffix
};

// Codes are searched one by one, so gaps are harmless and the order only matters for a duplicate,
// where the first row would win. DosErrorWords depends on the wording: it needs the exact "DOS
// error: " prefix and cuts at the first ";" or ",", so a new row should put its essential words
// before either mark.
const ErrorEntry kErrorTable[] = {
    {1, "DOS error: invalid function number; internal program error; ", true},
    {2, "DOS error: file not found; file must exist", false},
    {3, "DOS error: path not found; subdirectory must exist", false},
    {4, "DOS error: too many open files; add to FILES=xx in CONFIG.SYS", false},
    {5, "DOS error: file access denied; check file attributes; check for SHARE", false},
    {6, "DOS error: invalid file handle; this should never happen, ", true},
    {7, "DOS error: memory control blocks destroyed; this should never happen, ", true},
    {8, "DOS error: insufficient memory; this should never happen, ", true},
    {9, "DOS error: invalid memory block address, ", true},
    {10, "DOS error: invalid environment, ", true},
    {11, "DOS error: invalid format, ", true},
    {12, "DOS error: invalid file access code; this should never happen, ", true},
    {13, "DOS error: invalid data, ", true},
    {14, "DOS error: this error doesn't exist", false},
    {15, "DOS error: invalid drive number", false},
    {16, "DOS error: cannot remove current directory", false},
    {17, "DOS error: cannot rename file across drives", false},
    {18, "DOS error: no more files", false},
    {19, "DOS error: cannot write on protected device", false},
    {20, "DOS error: unknown unit", false},
    {21, "DOS error: drive not ready", false},
    {22, "DOS error: unknown command", false},
    {23, "DOS error: data error", false},
    {24, "DOS error: bad request structure length", false},
    {25, "DOS error: seek error", false},
    {26, "DOS error: unknown media type", false},
    {27, "DOS error: sector not found", false},
    {28, "DOS error: printer paper alarm", false},
    {29, "DOS error: write fault", false},
    {30, "DOS error: read fault", false},
    {31, "DOS error: general failure", false},
    {32, "DOS error: sharing violation", false},
    {33, "DOS error: lock violation", false},
    {34, "DOS error: invalid disk change", false},
    {35, "DOS error: FCB unavailable", false},
    {36, "DOS error: sharing buffer overflow", false},
    {50, "DOS error: network request not supported", false},
    {51, "DOS error: remote computer not listening", false},
    {52, "DOS error: duplicate name on network", false},
    {53, "DOS error: network name not found", false},
    {54, "DOS error: network busy", false},
    {55, "DOS error: network device no longer exists", false},
    {56, "DOS error: net BIOS command limit exceeded", false},
    {57, "DOS error: network adaptor hardware error", false},
    {58, "DOS error: incorrect response from network", false},
    {59, "DOS error: unexpected network error", false},
    {60, "DOS error: incompatible remote adaptor", false},
    {61, "DOS error: print queue full", false},
    {62, "DOS error: not enough space for print file", false},
    {63, "DOS error: print file was deleted", false},
    {64, "DOS error: network name was deleted", false},
    {65, "DOS error: access denied", false},
    {66, "DOS error: incorrect network device type", false},
    {67, "DOS error: network name not found", false},
    {68, "DOS error: network name limit exceeded", false},
    {69, "DOS error: net BIOS session limit exceeded", false},
    {70, "DOS error: temporarily paused", false},
    {71, "DOS error: network request not accepted", false},
    {72, "DOS error: print or disk redirection is paused", false},
    {80, "DOS error: file exists", false},
    {82, "DOS error: cannot make directory entry", false},
    {83, "DOS error: fail on INT 24", false},
    {84, "DOS error: too many redirections", false},
    {85, "DOS error: duplicate redirection", false},
    {86, "DOS error: invalid password", false},
    {87, "DOS error: invalid parameter", false},
    {88, "DOS error: network device fault", false},
    {100, "I/O error: disk read error; read past end of file. corrupted file?", false},
    {101, "I/O error: disk write error; disk full", false},
    {102, "I/O error: file not assigned, this should never happen, ", true},
    {103, "I/O error: file not open", false},
    {104, "I/O error: file not open for input, ", true},
    {105, "I/O error: file not open for output, ", true},
    {106, "I/O error: invalid numeric format, check text file", false},
    {150, "Critical I/O error: disk is write-protected", false},
    {151, "Critical I/O error: unkown unit", false},
    {152, "Critical I/O error: drive not ready", false},
    {153, "Critical I/O error: unkown command, this should never happen, ", true},
    {154, "Critical I/O error: CRC error in data, this should never happen, ", true},
    {155, "Critical I/O error: bad drive request structure length", false},
    {156, "Critical I/O error: disk seek error", false},
    {157, "Critical I/O error: unkown media type", false},
    {158, "Critical I/O error: sector not found, check disk integrity", false},
    {159, "Critical I/O error: printer out of paper, add some", false},
    {160, "Critical I/O error: device write fault", false},
    {161, "Critical I/O error: device read fault", false},
    {162, "Critical I/O error: hardware failure; FYI, this is 'bad'", false},
    {200, "FATAL error: division by zero, undefined", false},
    {201, "FATAL error: range check error, this should never happen, ", true},
    {202, "FATAL error: stack overflow, this should normally not happen, ", true},
    {203, "FATAL error: heap overflow error, this should normally not happen, ", true},
    {204, "FATAL error: invalid pointer operation, this should not happen, ", true},
    {205, "FATAL error: floating point operation, this should not happen, ", true},
    {206, "FATAL error: floating point underflow", false},
    {207, "FATAL error: invalid floating point operation, check range of variables, ", true},
    {208, "FATAL error: overlay manager not installed, ", true},
    {209, "FATAL error: overlay file read error, check integrity of files", false},
    {210, "FATAL error: i don't say OOP, I say oops", false},
    {211, "FATAL error: call to abstract method, OOPs", false},
    {212, "FATAL error: stream registration error, OOPs", false},
    {213, "FATAL error: collection index out of range, OOPs", false},
    {214, "FATAL error: collection overflow error, OOPs", false},
    {300, "MODEM error: Carrier Lost -- Aborting", false},
};

// Also the answer for codes in the gaps of the table, such as 40 or 99.
const char* const kUnknownErrorText = "Unknown Error: Report Address and Error Code to Programmer";

// Which source the exit handler takes its line from. ByExitCode is the state until a stop is
// recorded; after that the latest recording decides, and nothing here sets it back.
enum class StopLine { ByExitCode, ByCode, ByText };
StopLine StopKind = StopLine::ByExitCode;
int StopCode = 0;
std::string StopText;

}  // namespace

// The number of rows, not the highest code: the gaps make the two differ.
int ErrorTableSize() { return static_cast<int>(sizeof kErrorTable / sizeof kErrorTable[0]); }

// The code is narrowed to 16 bits before the search, so 65538 finds the row for 2. The result is
// never empty, as an unlisted code gets the general text.
std::string ErrorText(int code) {
  const int16_t wanted = static_cast<int16_t>(code);
  for (const auto& e : kErrorTable) {
    if (e.Code == wanted) {
      std::string text = e.Text;
      if (e.WithSuffix) text += ErrorReportSuffix;
      return text;
    }
  }
  return kUnknownErrorText;
}

namespace {

// Picks the closing line by priority. A pending fault wins over a recorded stop, since the exit
// code then describes what really ended the program. Next comes the recorded code or text, and
// last the table text for the exit code. A plain exit with 1 and nothing recorded stays silent,
// although the table has a row for 1.
void ErrorExitHandler(void*) {
  if (ExitCode == 0) return;
  std::string line;
  if (FaultPending) {
    line = ErrorText(ExitCode);
  } else if (StopKind == StopLine::ByCode) {
    line = ErrorText(StopCode);
  } else if (StopKind == StopLine::ByText) {
    line = StopText;
  } else if (ExitCode != 1) {
    line = ErrorText(ExitCode);
  }
  // Reached with nothing to say after a plain exit with 1, or after ReportStopWith was given an
  // empty text, which thus silences the line for any exit code unless a fault is pending.
  if (line.empty()) return;
  // A stop that lands inside a status line ("NAME - ") gets a line of its own.
  ConsoleEndLine();
  ConsoleWriteLine(line);
}

}  // namespace

void InstallErrorReporter() { AddExitHandler(ErrorExitHandler); }

// The recorded code may differ from the exit code: after ReportStopAs(300) an exit with 1 prints
// the carrier text. An exit with 0 still prints nothing.
void ReportStopAs(int code) {
  StopKind = StopLine::ByCode;
  StopCode = code;
}

// Replaces an earlier ReportStopAs, and is replaced by a later one; the text is printed as given,
// without a table lookup.
void ReportStopWith(const std::string& text) {
  StopKind = StopLine::ByText;
  StopText = text;
}

// Code 5 gives "file access denied": the prefix goes, and so does the advice after the first ";".
// Code 100 has an "I/O error: " text, so it becomes "DOS error 100", as does any code without a
// row under its own number.
std::string DosErrorWords(int code) {
  const std::string text = ErrorText(code);
  const std::string prefix = "DOS error: ";
  if (text.rfind(prefix, 0) != 0) return "DOS error " + std::to_string(code);
  std::string words = text.substr(prefix.size());
  const size_t end = words.find_first_of(";,");
  if (end != std::string::npos) words.resize(end);
  return words;
}

// Goes from the most specific reason to the general one. The control byte check comes first, so
// such a path is never looked up. Only an access refusal is examined further; other codes go
// straight to the table words.
std::string RefusedFileWords(const std::string& dosPath, int code, bool written, bool folderWords) {
  const std::string control = DosPathControlByteWords(dosPath);
  if (!control.empty()) return control;
  HostFoundEntry found;
  if (code == kDosAccessDenied && Host.FindFirst(dosPath, &found) == kDosOk) {
    // A read follows a link: its target is what was refused then.
    if (found.IsLink && written) return "a symbolic link (not followed)";
    // Without folderWords a folder falls through to the checks below and may end as the plain
    // access words.
    if (found.IsFolder && folderWords) return "a folder, not a file";
    if (found.IsSpecial) return "not a regular file";
  }
  // Refused after leaving root: who was refused, and the chown that mends it.
  std::string linuxPath, problem;
  // The mending advice needs a host path, so it is added only when the DOS path leads somewhere.
  if (code == kDosAccessDenied && DescribeDosPath(dosPath, &linuxPath, &problem))
    return DosErrorWords(code) + AccessDeniedMend(linuxPath);
  return DosErrorWords(code);
}

// With role "list", failed "opened" and code 2 the line reads: list D:\X.DAT (/srv/d/X.DAT) could
// not be opened: file not found. An empty role leaves no leading space.
std::string FileFaultLine(const std::string& role, const std::string& dosPath,
                          const std::string& failed, int code) {
  return (role.empty() ? std::string() : role + " ") + PathInWords(dosPath) + " could not be " +
         failed + ": " + RefusedFileWords(dosPath, code);
}

// The brackets hold the host path, or the reason there is none, as in Q:\X.DAT (drive Q: not
// mapped: set QUILLON_DRIVE_Q). A missing last name still counts as resolved, so a file yet to be
// created shows its path.
std::string PathInWords(const std::string& dosPath) {
  std::string linuxPath, problem;
  if (DescribeDosPath(dosPath, &linuxPath, &problem)) return dosPath + " (" + linuxPath + ")";
  return dosPath + " (" + problem + ")";
}
