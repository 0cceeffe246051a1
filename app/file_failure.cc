/*
 * Turns a failure record into console lines and an exit code, and gives the record layer callbacks
 * that print while a lock is waited for or refused.
 */
#include "app/file_failure.h"

#include <string>

#include "bbsdata/directory_verify.h"
#include "platform/console.h"

void ShowFileFailure(const FileFailure& failure) {
  const std::vector<std::string> lines = FailureReportLines(failure);
  // Returning before ConsoleEndLine leaves a started console line as it is when there is nothing
  // to report.
  if (lines.empty()) return;
  ConsoleEndLine();
  for (const std::string& line : lines) ConsoleWriteLine(line);
}

int FailureExitCode(const FileFailure& failure) {
  // Tested first: a failure that stops nothing gives 0 whatever its End says.
  if (!failure.Stops) return 0;
  switch (failure.End) {
    case FailureEnd::Fault:
      return failure.Code;
    case FailureEnd::Message:
      return 1;
    case FailureEnd::Stop:
    case FailureEnd::Silent:
      break;
  }
  return 2;
}

namespace {

void TellLockWaiting(void*, const std::string& line, FailurePolicy policy) {
  ConsoleSayAside(line, policy == FailurePolicy::Report);
}

void TellLockRefused(void*, const FileFailure& report) { ShowFileFailure(report); }

}  // namespace

FileNotice ProgramFileNotice() {
  FileNotice notice;
  notice.LockWaiting = TellLockWaiting;
  notice.LockRefused = TellLockRefused;
  return notice;
}

void InitProgramFiles(SharedFiles& shared) {
  InitRecordFiles(shared);
  // Assigned last, so this notice stands whatever InitRecordFiles put there.
  shared.Notice = ProgramFileNotice();
}

int LoadProgramDirectoryFile(const std::string& path, std::vector<uint8_t>& bytes, bool& locked) {
  SharedFiles shared;
  InitProgramFiles(shared);
  return LoadDirectoryFile(path, bytes, locked, shared);
}
