/*
 * Drives the directory-rewriting tools in children and checks what an interrupted rewrite leaves
 * behind. One function counts the positioned writes of a whole run. The two checks start from a
 * directory whose rewrite was already cut, look at the files first, and then do the next runs,
 * which change those files; so the order of their steps matters. Each broken expectation adds a
 * line to the answer, so an empty string means success.
 */
#include "testing/tool_runs.h"

#include <unistd.h>

#include <cstdio>

#include "platform/console.h"
#include "testing/fault_host.h"
#include "testing/record_test_files.h"
#include "testing/scan_fixture.h"

// The child's memory is lost to the parent, so the count travels as text: "writes=N" is printed
// after the tool's output and parsed from the capture. The first "writes=" counts, so the tool
// itself must not print one. Writes stays -1 when the child ends before that line.
CountedToolRun RunToolCountingWrites(int (*tool)(int, char**), const std::string& name,
                                     const std::string& dirFile) {
  CountedToolRun counted;
  counted.Run = RunInChild([&] {
    NoLockWaitsInThisChild();
    FaultGuard counting;
    std::string a0 = name, a1 = dirFile;
    char* argv[] = {a0.data(), a1.data()};
    const int rc = tool(2, argv);
    // Read before the faults are removed and the count printed, so it covers the tool's own run.
    // The removal is explicit because _exit runs no destructor, FaultGuard's included.
    const int writes = CallCount(HostOp::WriteAt);
    RemoveFaults();
    ConsoleFlush();
    std::printf("writes=%d\n", writes);
    std::fflush(stdout);
    _exit(rc);
  });
  const size_t at = counted.Run.Output.find("writes=");
  if (at != std::string::npos)
    std::sscanf(counted.Run.Output.c_str() + at, "writes=%d", &counted.Writes);
  return counted;
}

std::string RestoreCommand(const std::string& output) {
  // The match starts with two blanks, which the result drops: found at 10 with the line ending at
  // 60, it takes 48 characters from 12. Without a line end the length is huge and substr stops at
  // the end of the text.
  const size_t at = output.find("  quillon-tool repair --restore '");
  if (at == std::string::npos) return "";
  return output.substr(at + 2, output.find('\n', at) - at - 2);
}

namespace {

// Stricter than "no damage": leftovers give a scan status of 3 and so do not pass.
bool Sound(const std::string& path) { return ScanExitStatus(Scan(ReadFileBytes(path))) == 0; }

bool Says(const ChildRun& r, const std::string& text) {
  return r.Output.find(text) != std::string::npos;
}

}  // namespace

std::string CheckCutInTheCopy(const RewriteToolRun& run, const std::string& path,
                              const std::string& original) {
  std::string wrong;
  if (ReadFileBytes(path) != original) wrong += "the directory changed\n";
  if (PathExists(path + ".BAK")) wrong += "a .BAK is present\n";
  if (!PathExists(path + ".BAK.TMP")) wrong += "no .BAK.TMP is left\n";
  const ChildRun again = run({path}, nullptr);
  if (again.ExitCode != 0 || !Says(again, "removed " + path + ".BAK.TMP"))
    wrong += "the next run did not remove the .BAK.TMP and succeed:\n" + again.Output;
  if (PathExists(path + ".BAK.TMP")) wrong += "the .BAK.TMP stayed\n";
  if (!Sound(path)) wrong += "the directory is not sound after the next run\n";
  return wrong;
}

std::string CheckCutAfterTheCopy(const RewriteToolRun& run, const std::string& path,
                                 const std::string& original) {
  std::string wrong;
  // These bytes may be half rewritten, so the refusing run is compared with them and not with
  // `original`.
  const std::string left = ReadFileBytes(path);
  if (!PathExists(path + ".BAK") || ReadFileBytes(path + ".BAK") != original)
    wrong += "the .BAK does not hold the original\n";
  if (PathExists(path + ".BAK.TMP")) wrong += "a .BAK.TMP is left\n";
  const ChildRun refused = run({path}, nullptr);
  if (refused.ExitCode != 1 || !Says(refused, "refused: " + path + ".BAK is present") ||
      !Says(refused, "stop every BBS node") || !Says(refused, "restoring it loses nothing"))
    wrong += "the next run did not refuse with the restore advice:\n" + refused.Output;
  if (ReadFileBytes(path) != left) wrong += "the refusing run changed the directory\n";
  const std::string command = RestoreCommand(refused.Output);
  // The advice is compared as text, quotes included, but run below as separate arguments without a
  // shell, so there the path goes unquoted. A wrong command ends the check, since the later steps
  // build on the restore.
  if (command != "quillon-tool repair --restore '" + path + "'")
    return wrong + "restore command: " + command + "\n";
  const ChildRun restore = RunProgram({ToolBinary(), "repair", "--restore", path});
  if (restore.ExitCode != 0) return wrong + "the restore failed:\n" + restore.Output;
  if (ReadFileBytes(path) != original) wrong += "the restore did not give back the original\n";
  if (PathExists(path + ".BAK")) wrong += "the .BAK stayed after the restore\n";
  const ChildRun again = run({path}, nullptr);
  if (again.ExitCode != 0) wrong += "the run after the restore failed:\n" + again.Output;
  if (!Sound(path)) wrong += "the directory is not sound after the run\n";
  return wrong;
}
