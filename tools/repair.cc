// quillon-tool repair [DIRFILE|DIRNAME] [--dry-run | --restore]: reclaims
// every leftover of interrupted insertions that `check` names, in place, so
// that `check` says clean afterwards (or, with --restore, puts back the copy
// an interrupted rebalance or repair left). Entries keep their records, their content and their
// place in the name tree; only the date chain's links, Count, FreeHead and
// the records linked nowhere change.
//
// The run is the rewriting tools' own (tools/rewrite_command.h, the backup
// protocol of tools/safe_rewrite.h); the plan and its write order are
// bbsdata/directory_repair.h's.
#include <string>
#include <vector>

#include "bbsdata/directory_repair.h"
#include "bbsdata/directory_verify.h"
#include "bbsdata/display_text.h"
#include "tools/rewrite_command.h"
#include "tools/safe_rewrite.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"

namespace {

const char kRepairHelp[] =
    "usage: quillon-tool repair [DIRFILE|DIRNAME] [--dry-run | --restore]\n"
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
    "repair refuses to start while it is present and prints the command\n"
    "that restores the directory from it (with every node stopped):\n"
    "repair --restore, which writes NAME.SL2.BAK back into NAME.SL2 in place\n"
    "and removes it, after checking that both are regular files (no link)\n"
    "of the same owner and that the copy is a sound directory file.\n"
    "\n" QUILLON_EVERY_DIR_ARGUMENT_HELP
    "\n"
    "options:\n"
    "  --dry-run  read and plan only: show what would be mended, write nothing\n"
    "  --restore  put the copy NAME.SL2.BAK an interrupted rebalance or repair\n"
    "             left back into the directory, and remove it\n"
    "  --help     this text\n"
    "\n" QUILLON_REWRITE_STATUS_HELP("0 repaired, or nothing to repair");

// A plan is checked write by write while that costs no more than scanning
// this many bytes; beyond, the result alone.
constexpr int64_t kStepCheckBudget = int64_t{1} << 30;

// The plan: every leftover reclaimed, checked in memory (the result, and
// where affordable every state on the way).
void PlanRepairRun(const RewriteInput& in, RewritePlan& out) {
  if (in.Status == 0) {
    out.StopStatus = 0;
    out.Lines = {in.Shown + ": clean, no leftovers to reclaim; nothing written."};
    return;
  }
  RepairPlan plan;
  PlanRepair(in.Bytes.data(), in.Bytes.size(), in.Report, plan);
  std::string why;
  const bool everyStep =
      static_cast<int64_t>(in.Bytes.size()) * static_cast<int64_t>(plan.Writes.size()) <=
      kStepCheckBudget;
  if (!PlannedRepairChecksOut(in.Bytes, in.Report, plan, everyStep, out.Image, &why)) {
    out.StopStatus = 1;
    out.Lines = {in.Shown + ": refused: the planned repair did not check out (" + why +
                 "); nothing written."};
    return;
  }

  const std::string leftovers = Plural(in.Report.LeftoverCount, "leftover", "leftovers");
  const std::string writes = Plural(static_cast<int64_t>(plan.Writes.size()), "write", "writes");
  out.Lines = {in.Shown + (in.DryRun ? ": dry run: would reclaim " : ": reclaimed ") + leftovers +
               " (" + writes + "):"};
  for (const std::string& fix : plan.Fixes) out.Lines.push_back("  " + fix);
  if (in.DryRun) {
    out.StopStatus = 0;
    out.Lines.push_back("nothing written.");
    return;
  }
  out.Writes = std::move(plan.Writes);
  out.Lines.push_back("backup removed; 'quillon-tool check' finds it clean.");
}

}  // namespace

int ToolRepair(int argc, char** argv) {
  const RewriteCommand command = {
      {"repair", "quillon-tool repair [DIRFILE|DIRNAME] [--dry-run | --restore]", kRepairHelp},
      {.Rewriting = "reclaiming its leftovers",
       .HalfDone = "a half-finished repair (still only leftovers)",
       .HalfDoneStop = "a half-finished repair",
       .DamageRisk = "links mended on a broken file would hide or lose entries",
       .Written = "the repaired links",
       .OnlyWhere = "only where the repair writes",
       .Beyond = "what the repair writes",
       .OnlyOwnChanges = DiffersOnlyInRepair},
      PlanRepairRun,
      true};
  return RunRewriteCommand(argc, argv, command);
}
