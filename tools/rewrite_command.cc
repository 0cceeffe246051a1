/*
 * Runs a command that rewrites directory files, with the command itself supplying only its words
 * and a planning function. For each directory the file is opened and read, the plan is made from
 * its bytes, applied if it calls for writing, and then the rewrite is finished. A named directory
 * takes this path once and without a name the whole set takes it in turn, with the results
 * counted. A restore goes around the planning and puts the saved copy back.
 */
#include "tools/rewrite_command.h"

#include <cstdio>

#include "app/file_failure.h"
#include "bbsdata/display_text.h"
#include "bbsdata/record_file.h"
#include "platform/console.h"
#include "platform/host.h"

namespace {

// Rewriting and restoring both take their messages from here, so the advice about the saved copy
// is the same in either case.
SafeRewriteTexts TextsOf(const RewriteCommand& command) {
  const RewriteWords& w = command.Words;
  SafeRewriteTexts t;
  t.Program = "quillon-tool";
  t.Command = command.Syntax.Subcommand;
  t.Rewriting = w.Rewriting;
  t.HalfDone = w.HalfDone;
  t.HalfDoneStop = w.HalfDoneStop;
  t.DamageRisk = w.DamageRisk;
  t.Written = w.Written;
  t.OnlyOwnChanges = w.OnlyOwnChanges;
  t.Unchanged = std::string("The directory differs from the copy ") + w.OnlyWhere +
                ": restoring it loses nothing.";
  t.Changed = std::string("The directory has changed since the copy was made beyond ") + w.Beyond +
              " (a node may have added entries since): restoring it undoes that, so note those"
              " entries first ('quillon-tool list --by-date' shows the newest).";
  return t;
}

// One directory through the protocol; *rewritten when its plan was applied.
int RewriteOne(const RewriteCommand& command, const std::string& path, const std::string& shown,
               bool dryRun, bool* rewritten) {
  *rewritten = false;
  RewriteInput in;
  in.Shown = shown;
  in.DryRun = dryRun;
  SafeRewrite run;
  InitProgramFiles(run.Shared);
  int rc = 0;
  if (!SafeRewriteOpen(run, path, TextsOf(command), &rc, in.Shown)) return rc;
  if (!SafeRewriteRead(run, in.Bytes, in.Report, &in.Status, &rc)) return rc;

  RewritePlan plan;
  // The dry run is known only to the plan: nothing below tests it, so a planner must set
  // StopStatus to 0 or more for a dry run, or its writes are applied.
  command.Plan(in, plan);
  if (plan.StopStatus < 0 && !SafeRewriteApply(run, in.Bytes, plan.Writes, plan.Image, &rc)) {
    return rc;
  }
  *rewritten = plan.StopStatus < 0;
  // The plan's lines come after the apply, so a failed apply does not print them as if they had
  // happened.
  for (const std::string& line : plan.Lines) ConsoleWriteLine(line);
  return SafeRewriteFinish(run, plan.StopStatus < 0 ? 0 : plan.StopStatus);
}

}  // namespace

int RunRewriteCommand(int argc, char** argv, const RewriteCommand& command) {
  std::string path, shown;
  bool dryRun = false;
  bool restore = false;
  // A command that cannot restore does not offer --restore to the parser, so the flag stays false
  // for it.
  const int stop =
      command.Restores
          ? ParseDirFileArgsOrEvery(argc, argv, command.Syntax,
                                    {{"--dry-run", &dryRun}, {"--restore", &restore}}, path, shown)
          : ParseDirFileArgsOrEvery(argc, argv, command.Syntax, {{"--dry-run", &dryRun}}, path,
                                    shown);
  if (stop >= 0) return stop;
  if (dryRun && restore) {
    std::fprintf(stderr, "quillon-tool %s: --dry-run and --restore exclude each other\n",
                 command.Syntax.Subcommand);
    return 2;
  }
  // A restore puts back one directory's copy, named by the sysop.
  if (restore && path.empty()) {
    std::fprintf(stderr, "quillon-tool %s: --restore needs the DIRFILE or DIRNAME to restore\n",
                 command.Syntax.Subcommand);
    return 2;
  }

  BindConsole();
  InstallSignalHandlers();
  bool rewritten = false;
  if (restore) {
    SafeRewrite run;
    InitProgramFiles(run.Shared);
    return SafeRewriteRestore(run, path, TextsOf(command), shown);
  }
  if (!path.empty()) return RewriteOne(command, path, shown, dryRun, &rewritten);
  std::vector<DirFileArgument> dirs;
  if (!EveryDirectoryFile(command.Syntax, &dirs)) return 2;
  // Each directory as on its own: those that need nothing say so in a line
  // and are left alone. A failure outranks a refusal, which outranks done;
  // a stop signal ends the whole run there (its handler halts the program).
  int worst = 0;
  int done = 0, refused = 0, failed = 0;
  for (const DirFileArgument& d : dirs) {
    const int rc = RewriteOne(command, d.Path, d.Path, dryRun, &rewritten);
    ConsoleFlush();
    // Both tests are needed: rewritten is set before the finishing step, which can still return a
    // failure. RewriteOne resets it at its start, so nothing carries over from the directory
    // before.
    done += rewritten && rc == 0 ? 1 : 0;
    refused += rc == 1 ? 1 : 0;
    failed += rc != 0 && rc != 1 ? 1 : 0;
    // Results 0, 1, 2, 1 leave worst at 0, 1, 2, 2. Among several failures the first code is kept.
    if (rc != 0 && (worst == 0 || (worst == 1 && rc != 1))) worst = rc;
  }
  const std::string dirsText =
      Plural(static_cast<int64_t>(dirs.size()), "directory", "directories", false);
  const std::string ends =
      std::to_string(refused) + " refused, " + std::to_string(failed) + " failed";
  // Those needing nothing are what remains: of 7 directories with 2 rewritten, 1 refused and 1
  // failed, 3 are left.
  ConsoleWriteLine(
      std::string(command.Syntax.Subcommand) + ": " + dirsText + ": " +
      (dryRun ? "planned, nothing written; " + ends
              : std::to_string(done) + " rewritten, " +
                    std::to_string(static_cast<int>(dirs.size()) - done - refused - failed) +
                    " needing nothing, " + ends));
  ConsoleFlush();
  return worst;
}
