// quillon-tool purge [DIRNAME...] [--older-than DAYS] [--missing]
// [--keep-newest N] [--exclude SPEC]... [--delete-files] [--apply]: entries
// taken out by rules that AND together; without --apply only the plan.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/date_chain.h"
#include "bbsdata/entry_removal.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/printable_text.h"
#include "tools/entry_maintenance.h"
#include "tools/file_base.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"

namespace {

// Turns the command line into a set of rules plus run options, then plans or carries out the
// removal of matching entries one directory at a time. ToolPurge reads the arguments and refuses
// bad combinations before it works out the list of directories, from the names given or from the
// file base. PurgeDirectory opens one directory, judges its entries by date rank, age and missing
// file, and hands the chosen ones to RemoveByPlan, which gets the plan-only flag. The exit codes
// of the directories are merged into one by severity, and their JSON pieces are joined into one
// object.
const char kPurgeUsage[] =
    "quillon-tool purge [DIRNAME...] [--older-than DAYS] [--missing] [--keep-newest N]"
    " [--exclude SPEC]... [--delete-files] [--apply]";

const char kPurgeHelp[] =
    "usage: quillon-tool purge [DIRNAME...] [--older-than DAYS] [--missing]\n"
    "                          [--keep-newest N] [--exclude SPEC]...\n"
    "                          [--delete-files] [--journal FILE] [--apply]\n"
    "                          [--json]\n"
    "\n"
    "Plans the removal of the entries that every rule given takes, in each\n"
    "DIRNAME (all the directories of FILEDIR.SL2 when none is named), and\n"
    "shows the plan. Only with --apply are they removed, as 'quillon-tool\n"
    "remove' removes them: each into a journal first (one per directory,\n"
    "beside its file), in batches under the directory's lock. At least one\n"
    "of --older-than, --missing and --keep-newest is needed. No rule ever\n"
    "takes a list file (*.BBS), FILE_ID.DIZ or one of the BBS's own files\n"
    "(*.SL2, NEWFILES.TXT).\n"
    "\n"
    "options:\n"
    "  --older-than DAYS  entries added more than DAYS days ago\n"
    "  --missing          entries whose file is not in the directory's folder\n"
    "                     (never deletes a file: refused with --delete-files)\n"
    "  --keep-newest N    never the newest N entries of a directory\n"
    "  --exclude SPEC     never entries SPEC matches (a name or DOS wildcard);\n"
    "                     may be given more than once\n"
    "  --delete-files     erase each removed entry's file as well\n"
    "  --journal FILE     the journal there (one directory only)\n"
    "  --apply            remove the planned entries\n"
    "  --dry-run          the plan only (the default)\n"
    "  --json             one JSON object instead of text\n"
    "  --help             this text\n"
    "\n"
    "exit status: 0 done (or planned), 1 refused (bad arguments, the lock,\n"
    "the journal), 2 a failure of the files, 3 nothing matched\n";

// Takes plain digits only, so "-3", "+3" and "3d" are refused. Six digits at most keeps the value
// at 999999 or below, which fits an int and which atoi converts without overflow. On refusal *out
// stays as it was. A negative rule value means "not given" to ToolPurge, so no typed number may
// come out negative; "0" does count as a rule.
bool Count(const std::string& text, int* out) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *out = std::atoi(text.c_str());
  return true;
}

// One directory's plan, or its run with --apply. Answers its exit code.
int PurgeDirectory(const std::string& dirArg, const std::string& shown, const PurgeRules& rules,
                   const MaintainOptions& o, bool apply, std::string* json,
                   std::optional<uint8_t> waitMethod) {
  MaintainedDirectory d;
  // A result of 0 or more is an exit code to pass on at once; a negative one means the directory
  // is open and the work goes on. From here each early return has to close d first.
  const int stop = OpenMaintainedDirectory(d, dirArg, "purge", shown, waitMethod);
  if (stop >= 0) return stop;
  std::vector<NumberedEntry> byDate;
  if (!ListEntriesByDate(d.Dir, byDate)) {
    CloseMaintainedDirectory(d);
    return MaintainError("purge", kMaintainFailed, d.Typed + ": " + DirectoryProblem(d));
  }
  const HostDate t = Host.GetDate();
  // The packed year counts from 1900, so 2024 is stored as 124. Today is worked out once per
  // directory, so its entries are all measured against the same day.
  const uint16_t today =
      DayNumber(PackedDate{static_cast<uint8_t>(t.Year - 1900), static_cast<uint8_t>(t.Month),
                           static_cast<uint8_t>(t.Day)});
  EntryFolder folder;
  // The folder is looked up only for --missing; the other rules need nothing from it and work when
  // it cannot be found.
  if (rules.Missing) {
    FindEntryFolder(MaintainedFilePath(d), folder);
    if (folder.Host.empty()) {
      // Without the folder every file would look missing.
      CloseMaintainedDirectory(d);
      return MaintainError("purge", kMaintainFailed,
                           d.Typed + ": --missing needs the directory's folder: " + folder.Problem);
    }
  }
  std::vector<JournalEntry> plan;
  for (size_t i = 0; i < byDate.size(); ++i) {
    // The rank is the entry's place in the date list, 0 for the first. It is given before any rule
    // is asked, so an entry that --exclude protects still uses up a place among the newest N.
    PurgeSubject s;
    s.Name = EntryFileName(byDate[i].Entry);
    s.Date = EntryAddedDate(byDate[i].Entry);
    s.NewestRank = static_cast<int>(i);
    if (rules.Missing) {
      EntryFile f;
      LookAtEntryFile(folder, s.Name, EntrySizeBlocks(byDate[i].Entry), f);
      // Only the state Missing counts; an entry whose file is found in some other state is not
      // taken as missing.
      s.FileMissing = f.State == FileState::Missing;
    }
    if (PurgeTakes(rules, s, today)) plan.push_back(byDate[i]);
  }
  // An empty plan goes through here as well, so that "nothing matched" is reported the same way as
  // any other result. The directory is handed over still open.
  return RemoveByPlan(d, "purge", plan, o, !apply, json);
}

}  // namespace

int ToolPurge(int argc, char** argv) {
  MaintainOptions o;
  PurgeRules rules;
  bool apply = false;
  std::vector<std::string> names;
  ToolArgReader r{argc, argv, kPurgeHelp};
  // NextMaintainArg deals with the options kept in MaintainOptions and leaves the rest to this
  // chain. The loop ends when the arguments run out or when r.Exit has been set, which is why
  // r.Exit is looked at right after it.
  for (std::string a; NextMaintainArg(r, o, true, "purge", kPurgeUsage, &a);) {
    std::string value;
    if (a == "--apply") {
      apply = true;
    } else if (a == "--missing") {
      rules.Missing = true;
    } else if (a == "--older-than") {
      if (!ToolArgValue(r, &value) || !Count(value, &rules.OlderThanDays))
        return MaintainUsageError("purge", kPurgeUsage, "--older-than needs a number of days");
    } else if (a == "--keep-newest") {
      if (!ToolArgValue(r, &value) || !Count(value, &rules.KeepNewest))
        return MaintainUsageError("purge", kPurgeUsage, "--keep-newest needs a number");
    } else if (a == "--exclude") {
      if (!ToolArgValue(r, &value) || value.empty())
        return MaintainUsageError("purge", kPurgeUsage, "--exclude needs a SPEC");
      rules.Excludes.push_back(value);
    } else if (IsOptionArg(a)) {
      return MaintainUsageError("purge", kPurgeUsage, "unknown option '" + a + "'");
    } else {
      names.push_back(a);
    }
  }
  if (r.Exit >= 0) return r.Exit;
  // --exclude alone is no rule: it only spares entries, and without this check it would leave
  // nothing that narrows what is taken.
  if (rules.OlderThanDays < 0 && !rules.Missing && rules.KeepNewest < 0) {
    return MaintainUsageError("purge", kPurgeUsage,
                              "no rule given: --older-than, --missing or --keep-newest");
  }
  if (rules.Missing && o.DeleteFiles) {
    return MaintainUsageError("purge", kPurgeUsage,
                              "--missing never deletes a file: leave out --delete-files");
  }
  // --dry-run wins over --apply whichever comes first on the command line.
  if (o.DryRun) apply = false;

  StartMaintainRun();
  std::vector<std::pair<std::string, std::string>> files;  // (argument, name shown)
  std::optional<uint8_t> waitMethod;  // CONFIG.SL2's, once read for the list of directories
  if (names.empty()) {
    FileBase base;
    std::string problem;
    if (!LoadFileBase(base, &problem)) return MaintainError("purge", kMaintainRefused, problem);
    waitMethod = base.Shared.WaitMethod;
    // Each by its directory file: a DIRNAME that is also the name of a
    // folder in the home would be taken for a DIRFILE.
    for (const BaseDirectory& dir : base.All) {
      const SubboardNode* node = FindSubboard(base.List, dir.Name);
      if (node != nullptr) files.push_back({DirectoryFilePathOf(*node, dir.Name), dir.Name});
    }
  } else {
    for (const std::string& n : names) files.push_back({n, std::string()});
  }
  // Counted after the list is expanded, so --journal without a DIRNAME is accepted when the file
  // base yields exactly one directory.
  if (!o.Journal.empty() && files.size() != 1) {
    return MaintainUsageError("purge", kPurgeUsage, "--journal goes with one directory");
  }
  std::string json;
  // Starts at the lowest rank, so any other outcome replaces it, and it is the answer when there
  // are no directories at all.
  int worst = kMaintainNoMatch;
  for (const auto& [arg, shown] : files) {
    std::string one;
    // A directory that fails does not stop the loop; the later ones still run. One that cannot be
    // opened or listed leaves its JSON piece empty and shows only in the exit code.
    const int rc = PurgeDirectory(arg, shown, rules, o, apply, o.Json ? &one : nullptr, waitMethod);
    if (!one.empty()) json += (json.empty() ? "\n  " : ",\n  ") + one;
    // A failure outranks a refusal, which outranks work done, which
    // outranks nothing matched.
    const auto rank = [](int code) {
      // The codes cannot be compared as numbers: 3, nothing matched, is the largest but ranks
      // lowest. Results 3, 0, 1 give 1, and a 2 anywhere gives 2.
      return code == kMaintainFailed ? 3 : code == kMaintainRefused ? 2 : code == 0 ? 1 : 0;
    };
    if (rank(rc) > rank(worst)) worst = rc;
  }
  if (o.Json) {
    const std::string out = "{\"apply\": " + std::string(apply ? "true" : "false") +
                            ", \"directories\": [" + json + (json.empty() ? "]}\n" : "\n]}\n");
    Host.WriteOut(out.data(), out.size());
  }
  return worst;
}
