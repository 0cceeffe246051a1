// quillon-tool remove DIRNAME SPEC... [--all] [--delete-files] [--journal
// FILE] [--dry-run] [--json]: entries taken out of a directory beside live
// nodes, each into the journal first.
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/printable_text.h"
#include "tools/entry_maintenance.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"

namespace {

// Turns a command line into a plan, the list of entries to take out of one directory, and hands it
// on to be carried out. The arguments are read to the end first, so a bad command line is refused
// before the directory is opened. Each later step can end the run with its own exit status.
const char kRemoveUsage[] =
    "quillon-tool remove DIRNAME SPEC... [--all] [--delete-files] [--journal FILE] [--dry-run]"
    " [--json]";

const char kRemoveHelp[] =
    "usage: quillon-tool remove DIRNAME SPEC... [--all] [--delete-files]\n"
    "                           [--journal FILE] [--dry-run] [--json]\n"
    "\n"
    "Takes entries out of a file directory while the BBS nodes run: each\n"
    "SPEC is a file name or a DOS wildcard (* and ?, any letter case). A\n"
    "wildcard that matches more than one entry is refused, the matches\n"
    "listed, unless --all is given. The files stay in the folder unless\n"
    "--delete-files is given.\n"
    "\n"
    "Every entry taken is first written whole to a journal, beside the\n"
    "directory file (NAME.SL2.remove-DATE-TIME-PID.journal) or at --journal FILE,\n"
    "with an import list of the same entries (the journal's name + .lst);\n"
    "'quillon-tool restore JOURNAL' puts them back byte for byte. The work\n"
    "is done in batches under the directory's lock, freed between batches.\n"
    "\n" QUILLON_DIR_ARGUMENT_HELP
    "\n"
    "options:\n"
    "  --all           a wildcard may take every entry it matches\n"
    "  --delete-files  erase each removed entry's file from the folder\n"
    "  --journal FILE  write the journal there (it must not exist)\n"
    "  --dry-run       show the plan; nothing written\n"
    "  --json          one JSON object instead of text\n"
    "  --help          this text\n"
    "\n"
    "exit status: 0 done, 1 refused (bad arguments, a wildcard with several\n"
    "matches, the lock, the journal), 2 a failure of the files, 3 nothing\n"
    "matched\n";

}  // namespace

int ToolRemove(int argc, char** argv) {
  MaintainOptions o;
  bool all = false;
  std::vector<std::string> words;
  ToolArgReader r{argc, argv, kRemoveHelp};
  for (std::string a; NextMaintainArg(r, o, true, "remove", kRemoveUsage, &a);) {
    // Must come before the option test below, which would refuse --all as unknown.
    if (TakeToolFlag(a, {{"--all", &all}})) continue;
    if (IsOptionArg(a))
      return MaintainUsageError("remove", kRemoveUsage, "unknown option '" + a + "'");
    words.push_back(a);
  }
  // 0 is a finished run too, so only a negative Exit lets the work go on.
  if (r.Exit >= 0) return r.Exit;
  // The first word is the directory and the rest are SPECs: "SL200 BBB.ZIP" passes, "SL200" alone
  // does not. This also keeps words[0] and begin() + 1 below in range.
  if (words.size() < 2)
    return MaintainUsageError("remove", kRemoveUsage, "a DIRNAME and a SPEC, please");

  StartMaintainRun();
  MaintainedDirectory d;
  const int stop = OpenMaintainedDirectory(d, words[0], "remove");
  if (stop >= 0) return stop;

  std::vector<JournalEntry> plan;
  int rc = 0;
  // On false, rc holds the exit status: 1 for a wildcard with several matches and no --all, 3 when
  // nothing matched.
  if (!PlanFromSpecs(d, std::vector<std::string>(words.begin() + 1, words.end()), all, "remove",
                     "remove", &plan, &rc)) {
    // The directory is open by now, so this early return has to close it.
    CloseMaintainedDirectory(d);
    return rc;
  }
  // A dry run comes this way too, with its plan already made under the same refusals.
  return RemoveByPlan(d, "remove", plan, o, o.DryRun);
}
