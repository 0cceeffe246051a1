// Run-time error reporter: one line in words for every non-zero exit code.
#pragma once

#include <string>

extern const char* const ErrorReportSuffix;

// Start-up step 1: keeps the current ExitProc and puts ErrorExitHandler in
// its place.
void InstallErrorReporter();

// Reinstates the kept handler, then writes ErrorText(ExitCode) as one line
// when ExitCode is not 0.
void ErrorExitHandler();

// The table's text for `code` (a signed 16-bit exit code), with
// ErrorReportSuffix where marked, or the unknown-error text.
std::string ErrorText(int code);

// Number of codes in the table (for tests).
int ErrorTableSize();
