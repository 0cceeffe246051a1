// The command both directory-rewriting tools are (rebalance, repair):
// `quillon-tool NAME DIRFILE|DIRNAME [--dry-run]`, the backup protocol of
// tools/safe_rewrite.h around a plan of the command's own. The command
// brings its texts and its planner; the run opens, locks, reads and scans
// the directory, asks for the plan, applies it behind the backup and says
// what the plan says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/directory_verify.h"
#include "tools/safe_rewrite.h"
#include "tools/tool_args.h"

// The directory as read under the lock, for the planner.
struct RewriteInput {
  std::string Shown;           // DIRFILE as the user typed it
  std::vector<uint8_t> Bytes;  // the whole file
  ScanReport Report;           // its scan, as `check` does it
  int Status = 0;              // ScanExitStatus: 0 clean, 3 leftovers only
  bool DryRun = false;         // --dry-run: plan and say, write nothing
};

// The planner's answer.
struct RewritePlan {
  // 0 or more: the run ends before writing anything, after `Lines`, with
  // this status (nothing to do, a dry run, a plan that did not check out).
  int StopStatus = -1;
  // Said after the end, or after the rewrite was applied and verified.
  std::vector<std::string> Lines;
  std::vector<PlannedWrite> Writes;  // in order
  std::vector<uint8_t> Image;        // the file with Writes applied, checked in memory
};

// What the protocol's messages say of the command (SafeRewriteTexts): the
// words each rewriting tool has its own.
struct RewriteWords {
  const char* Rewriting;     // "rewriting the name tree": the copy made before ...
  const char* HalfDone;      // "a half-rewritten tree": what a cut run may leave
  const char* HalfDoneStop;  // the same, said when a write stops the run
  const char* DamageRisk;    // why damage refuses
  const char* Written;       // "the rewritten links": what cannot be committed
  // The advice for a present backup: where the directory differs from the
  // copy when only the command changed it ("in name-tree links at most"),
  // and what the command writes ("its name-tree links"); the test of it.
  const char* OnlyWhere;
  const char* Beyond;
  bool (*OnlyOwnChanges)(const std::vector<uint8_t>& backup, const std::vector<uint8_t>& directory);
};

struct RewriteCommand {
  ToolSyntax Syntax;  // Subcommand names the command in its messages
  RewriteWords Words;
  void (*Plan)(const RewriteInput& in, RewritePlan& out);
  // Takes --restore: the backup an interrupted run left put back
  // (SafeRewriteRestore) instead of a plan.
  bool Restores = false;
};

// The end of a rewriting tool's --help: its exit statuses, `done` the first
// ("0 rebalanced, or nothing to do").
#define QUILLON_REWRITE_STATUS_HELP(done)                                    \
  "exit status: " done                                                       \
  "; 1 refused (damaged\n"                                                   \
  "directory, a backup present, the lock not taken) or the result not\n"     \
  "verified (the backup then stays); 2 the file cannot be read, a read or\n" \
  "write failed, or bad arguments\n"

// The whole command: arguments to exit status (0 done or nothing to do, 1
// refused or not verified, 2 unreadable, a failed read or write, or bad
// arguments).
int RunRewriteCommand(int argc, char** argv, const RewriteCommand& command);
