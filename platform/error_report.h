// Run-time error reporter: one line in words for every non-zero exit code.
#pragma once

#include <string>

extern const char* const ErrorReportSuffix;

// Start-up step 1: the reporter's exit handler (added first, it runs last).
// When ExitCode is not 0 it ends a started console line and writes one
// line: at a fault, ErrorText(ExitCode); at an orderly stop, what the stop
// asked for below, else ErrorText(ExitCode), except for exit code 1, whose
// stops have said what is wrong themselves.
void InstallErrorReporter();

// Set just before an orderly stop's Halt. ReportStopAs: the line is the
// table's for `code` (a READ or WRITE report's DOS error, not the exit
// code 2). ReportStopWith: the line is `text`; empty for none.
void ReportStopAs(int code);
void ReportStopWith(const std::string& text);

// The table's words for a DOS error without the advice: "file not found"
// for 2, "file access denied" for 5; "DOS error N" for codes outside the
// DOS part of the table.
std::string DosErrorWords(int code);

// Why the host refused `dosPath` with `code`, in words: the control byte
// its path holds, "a symbolic link (not followed)" for a link in the last
// component of a file opened to write (`written`) or erased, "a folder, not
// a file" (with `folderWords`), "not a regular file" (a FIFO, device or
// socket), else the DOS error's words. Looks at the file again for 5
// (access denied) only.
std::string RefusedFileWords(const std::string& dosPath, int code, bool written = true,
                             bool folderWords = false);

// A BBS path in a message: the DOS form followed by the Linux path it
// resolves to in parentheses, or by why it resolves to none, e.g.
// "D:\FILES\X.BBS (drive D: not mapped: set QUILLON_DRIVE_D)".
std::string PathInWords(const std::string& dosPath);

// The line that names a file a run-time fault stopped on, shown before the
// fault's line in words: "[<role> ]<PathInWords(dosPath)> could not be
// <failed>: <DosErrorWords(code)>" ("the list FILES\SL200\FILES.BBS
// (/srv/dosd/FILES/SL200/FILES.BBS) could not be read: read fault").
std::string FileFaultLine(const std::string& role, const std::string& dosPath,
                          const std::string& failed, int code);

// The table's text for `code` (a signed 16-bit exit code), with
// ErrorReportSuffix where marked, or the unknown-error text.
std::string ErrorText(int code);

// Number of codes in the table (for tests).
int ErrorTableSize();
