// quillon-tool repair DIRFILE|DIRNAME [--dry-run]: reclaims every leftover of
// interrupted insertions that `check` names, in place, so that `check` says
// clean afterwards. Entries keep their records, their content and their
// place in the name tree; only the date chain's links, Count, FreeHead and
// the records linked nowhere change.
//
// The run follows the backup protocol of bbsdata/safe_rewrite.h; the plan and
// its write order are bbsdata/directory_repair.h's.
#include <string>
#include <vector>

#include "bbsdata/directory_repair.h"
#include "bbsdata/directory_verify.h"
#include "bbsdata/display_text.h"
#include "bbsdata/record_file.h"
#include "bbsdata/safe_rewrite.h"
#include "platform/console.h"
#include "platform/host.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"

namespace {

const char kRepairHelp[] =
    "usage: quillon-tool repair DIRFILE|DIRNAME [--dry-run]\n"
    "\n"
    "Reclaims every leftover of interrupted insertions and removals that\n"
    "'quillon-tool check' reports in a file directory (NAME.SL2), in place:\n"
    "  unlinked-record, free-orphan, torn-growth, freehead-taken\n"
    "                    the records go back on the free chain (a record cut\n"
    "                    short at the end of the file is made whole)\n"
    "  not-in-chain      the entry is linked into the date chain at its date\n"
    "  count-low, count-ahead\n"
    "                    Count is set to the entries of the name tree\n"
    "  stale-chain-prev, chain-prev-ahead\n"
    "                    the ChainPrev is set to the newer neighbour\n"
    "  removal-shared-branch, removal-copy, removal-successor-out\n"
    "                    the cut removal is finished: the successor takes the\n"
    "                    removed entry's place, whose record goes back on the\n"
    "                    free chain\n"
    "Every other entry keeps its record, its content and its place in the\n"
    "name tree. Afterwards 'quillon-tool check' finds the directory clean.\n"
    "\n"
    "A directory that check finds damaged is refused untouched. The rewrite\n"
    "holds the directory's lock throughout, so a node that adds an entry\n"
    "meanwhile waits; every single write leaves the file sound or holding\n"
    "only leftovers, so a node's lookup meanwhile finds every entry. Before\n"
    "the first write a complete copy of the file is written beside it as\n"
    "NAME.SL2.BAK and committed to disk; the result is committed and\n"
    "verified, and the copy removed. An interrupted repair leaves the copy;\n"
    "repair refuses to start while it is present and prints the commands\n"
    "that restore the directory from it (with every node stopped).\n"
    "\n" QUILLON_DIR_ARGUMENT_HELP
    "\n"
    "options:\n"
    "  --dry-run  read and plan only: show what would be mended, write nothing\n"
    "  --help     this text\n"
    "\n"
    "exit status: 0 repaired, or nothing to repair; 1 refused (damaged\n"
    "directory, a backup present, the lock not taken) or the result not\n"
    "verified (the backup then stays); 2 the file cannot be read, a read or\n"
    "write failed, or bad arguments\n";

SafeRewriteTexts RepairTexts() {
  SafeRewriteTexts t;
  t.Program = "quillon-tool";
  t.Command = "repair";
  t.Rewriting = "reclaiming its leftovers";
  t.HalfDone = "a half-finished repair (still only leftovers)";
  t.HalfDoneStop = "a half-finished repair";
  t.DamageRisk = "links mended on a broken file would hide or lose entries";
  t.Written = "the repaired links";
  t.OnlyOwnChanges = DiffersOnlyInRepair;
  t.Unchanged =
      "The directory differs from the copy only where the repair writes: restoring it loses"
      " nothing.";
  t.Changed =
      "The directory has changed since the copy was made beyond what the repair writes (a node may"
      " have added entries since): restoring it undoes that, so note those entries first"
      " ('quillon-tool list --by-date' shows the newest).";
  return t;
}

// A plan is checked write by write while that costs no more than scanning
// this many bytes; beyond, the result alone.
constexpr int64_t kStepCheckBudget = int64_t{1} << 30;

}  // namespace

int ToolRepair(int argc, char** argv) {
  std::string path, shown;
  bool dryRun = false;
  const ToolSyntax syntax = {"repair", "quillon-tool repair DIRFILE|DIRNAME [--dry-run]",
                             kRepairHelp};
  const int stop = ParseDirFileArgs(argc, argv, syntax, {{"--dry-run", &dryRun}}, path, shown);
  if (stop >= 0) return stop;
  SafeRewrite run;

  BindConsole();
  InstallSignalHandlers();
  InitRecordFiles(run.Shared);
  int rc = 0;
  if (!SafeRewriteOpen(run, path, RepairTexts(), &rc, shown)) return rc;
  std::vector<uint8_t> bytes;
  ScanReport report;
  int status = 0;
  if (!SafeRewriteRead(run, bytes, report, &status, &rc)) return rc;
  if (status == 0) {
    ConsoleWriteLine(shown + ": clean, no leftovers to reclaim; nothing written.");
    return SafeRewriteFinish(run, 0);
  }

  RepairPlan plan;
  PlanRepair(bytes.data(), bytes.size(), report, plan);
  // The result, and where affordable every state on the way, checked in
  // memory before a byte is written.
  std::vector<uint8_t> image;
  std::string why;
  const bool everyStep =
      static_cast<int64_t>(bytes.size()) * static_cast<int64_t>(plan.Writes.size()) <=
      kStepCheckBudget;
  if (!PlannedRepairChecksOut(bytes, report, plan, everyStep, image, &why)) {
    ConsoleWriteLine(shown + ": refused: the planned repair did not check out (" + why +
                     "); nothing written.");
    return SafeRewriteFinish(run, 1);
  }

  const std::string leftovers = Plural(report.LeftoverCount, "leftover", "leftovers");
  const std::string writes = Plural(static_cast<int64_t>(plan.Writes.size()), "write", "writes");
  if (dryRun) {
    ConsoleWriteLine(shown + ": dry run: would reclaim " + leftovers + " (" + writes + "):");
    for (const std::string& fix : plan.Fixes) ConsoleWriteLine("  " + fix);
    ConsoleWriteLine("nothing written.");
    return SafeRewriteFinish(run, 0);
  }

  if (!SafeRewriteApply(run, bytes, plan.Writes, image, &rc)) return rc;
  ConsoleWriteLine(shown + ": reclaimed " + leftovers + " (" + writes + "):");
  for (const std::string& fix : plan.Fixes) ConsoleWriteLine("  " + fix);
  ConsoleWriteLine("backup removed; 'quillon-tool check' finds it clean.");
  return SafeRewriteFinish(run, 0);
}
