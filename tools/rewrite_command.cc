#include "tools/rewrite_command.h"

#include <cstdio>

#include "app/file_failure.h"
#include "bbsdata/record_file.h"
#include "platform/console.h"
#include "platform/host.h"

namespace {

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

}  // namespace

int RunRewriteCommand(int argc, char** argv, const RewriteCommand& command) {
  RewriteInput in;
  std::string path;
  bool restore = false;
  const int stop =
      command.Restores
          ? ParseDirFileArgs(argc, argv, command.Syntax,
                             {{"--dry-run", &in.DryRun}, {"--restore", &restore}}, path, in.Shown)
          : ParseDirFileArgs(argc, argv, command.Syntax, {{"--dry-run", &in.DryRun}}, path,
                             in.Shown);
  if (stop >= 0) return stop;
  if (in.DryRun && restore) {
    std::fprintf(stderr, "quillon-tool %s: --dry-run and --restore exclude each other\n",
                 command.Syntax.Subcommand);
    return 2;
  }
  SafeRewrite run;

  BindConsole();
  InstallSignalHandlers();
  InitProgramFiles(run.Shared);
  if (restore) return SafeRewriteRestore(run, path, TextsOf(command), in.Shown);
  int rc = 0;
  if (!SafeRewriteOpen(run, path, TextsOf(command), &rc, in.Shown)) return rc;
  if (!SafeRewriteRead(run, in.Bytes, in.Report, &in.Status, &rc)) return rc;

  RewritePlan plan;
  command.Plan(in, plan);
  if (plan.StopStatus < 0 && !SafeRewriteApply(run, in.Bytes, plan.Writes, plan.Image, &rc)) {
    return rc;
  }
  for (const std::string& line : plan.Lines) ConsoleWriteLine(line);
  return SafeRewriteFinish(run, plan.StopStatus < 0 ? 0 : plan.StopStatus);
}
