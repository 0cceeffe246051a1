// quillon-tool rebalance [DIRFILE|DIRNAME] [--dry-run]: rebuilds the name tree of a
// file directory to the least depth, ceil(log2(n + 1)) for n entries, for a
// directory whose entries arrived in name order and whose tree became a
// chain. Only Left, Right (record bytes 1-8) and Root (file bytes 12-15)
// change; every record keeps its number and content. The entries balanced
// are exactly those the tree reaches now, in name order; records in use but
// off the tree (leftovers of cut insertions) stay off it.
//
// The run is the rewriting tools' own (tools/rewrite_command.h, the backup
// protocol of tools/safe_rewrite.h); the plan and its write order are
// bbsdata/tree_rebalance.h's.
#include <string>
#include <vector>

#include "bbsdata/byte_fields.h"
#include "bbsdata/directory_verify.h"
#include "bbsdata/display_text.h"
#include "bbsdata/tree_rebalance.h"
#include "tools/rewrite_command.h"
#include "tools/safe_rewrite.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"

namespace {

const char kRebalanceHelp[] =
    "usage: quillon-tool rebalance [DIRFILE|DIRNAME] [--dry-run]\n"
    "\n"
    "Rebuilds the name tree of a file directory (NAME.SL2) so that a lookup\n"
    "reads at most ceil(log2(n+1)) entries for n entries in the tree. The tree\n"
    "of a directory whose entries arrived in name order (a sorted FILES.BBS,\n"
    "year after year) is a chain: every lookup, by quillon and by every node,\n"
    "reads every entry.\n"
    "\n"
    "Only the tree links change (each entry's Left and Right, the header's\n"
    "Root): every entry keeps its record number and content, and the date\n"
    "chain, Count, the free chain and every other byte stay as they are. The\n"
    "entries balanced are those the tree reaches now; records left off it by\n"
    "interrupted insertions stay off it.\n"
    "\n"
    "This is maintenance for a quiet BBS: run it while no node is in use. It\n"
    "holds the directory's lock for the whole rewrite, so a node that adds an\n"
    "entry meanwhile waits for it, but nodes' lookups take no lock and may\n"
    "miss an entry while the links are rewritten.\n"
    "\n"
    "A directory that 'quillon-tool check' finds damaged is refused; leftovers\n"
    "of interrupted insertions are fine. Before the first link is written, a\n"
    "complete copy of the file is written beside it as NAME.SL2.BAK and\n"
    "committed to disk. The links are rewritten in place (nodes keep the file\n"
    "open), the result is committed and verified, and the copy is removed. An\n"
    "interrupted rebalance leaves the copy; rebalance refuses to start while\n"
    "it is present and prints the commands that restore the directory from\n"
    "it (with every node stopped).\n"
    "\n" QUILLON_EVERY_DIR_ARGUMENT_HELP
    "\n"
    "options:\n"
    "  --dry-run  read and plan only: show the depth before and after, write\n"
    "             nothing\n"
    "  --help     this text\n"
    "\n" QUILLON_REWRITE_STATUS_HELP("0 rebalanced, or nothing to do");

// Turns each planned link into the four bytes to put at its file position. The order of the plan
// is kept, as it is the order in which the links are to be written.
std::vector<PlannedWrite> LinkFieldWrites(const RebalancePlan& plan) {
  std::vector<PlannedWrite> out;
  out.reserve(plan.Writes.size());
  for (const LinkWrite& w : plan.Writes) {
    PlannedWrite p;
    p.Position = w.Position;
    // The buffer needs its four bytes before PutI32 stores into it.
    p.Bytes.assign(4, 0);
    PutI32(p.Bytes.data(), 0, w.Value);
    out.push_back(std::move(p));
  }
  return out;
}

// The plan: the links of the least deep tree, checked in memory.
void PlanRebalanceRun(const RewriteInput& in, RewritePlan& out) {
  RebalancePlan plan;
  PlanRebalance(in.Bytes.data(), in.Bytes.size(), in.Report, plan);
  const std::string entries = Plural(plan.Entries, "entry", "entries");
  if (plan.Writes.empty()) {
    out.StopStatus = 0;
    out.Lines = {in.Shown + ": the name tree of " + entries + " has depth " +
                 GroupThousands(plan.DepthBefore) +
                 ", already the least possible; nothing written."};
    return;
  }
  if (!PlannedTreeChecksOut(in.Bytes, in.Report, in.Status, plan, out.Image)) {
    out.StopStatus = 1;
    out.Lines = {in.Shown + ": refused: the planned tree did not check out; nothing written."};
    return;
  }

  const std::string change =
      "depth " + GroupThousands(plan.DepthBefore) + " -> " + GroupThousands(plan.DepthAfter) +
      ", the least for " + entries + " (" +
      Plural(static_cast<int64_t>(plan.Writes.size()), "link write", "link writes") + ")";
  if (in.DryRun) {
    out.StopStatus = 0;
    out.Lines = {in.Shown + ": dry run: would rebalance the name tree, " + change +
                 "; nothing written."};
    return;
  }
  out.Writes = LinkFieldWrites(plan);
  out.Lines = {in.Shown + ": rebalanced the name tree, " + change + "; backup removed."};
  if (in.Report.LeftoverCount > 0) {
    out.Lines.push_back("Leftovers of interrupted insertions stay as they were (" +
                        GroupThousands(in.Report.LeftoverCount) +
                        "; 'quillon-tool check' lists them).");
  }
}

}  // namespace

int ToolRebalance(int argc, char** argv) {
  const RewriteCommand command = {
      {"rebalance", "quillon-tool rebalance [DIRFILE|DIRNAME] [--dry-run]", kRebalanceHelp},
      {.Rewriting = "rewriting the name tree",
       .HalfDone = "a half-rewritten tree",
       .HalfDoneStop = "a half-rewritten name tree",
       .DamageRisk = "a tree rebuilt on broken links would hide or lose entries",
       .Written = "the rewritten links",
       .OnlyWhere = "in name-tree links at most",
       .Beyond = "its name-tree links",
       .OnlyOwnChanges = DiffersOnlyInLinks},
      PlanRebalanceRun};
  return RunRewriteCommand(argc, argv, command);
}
