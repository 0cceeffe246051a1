// quillon-tool newfiles --keep-days N [--dry-run]: NewFiles.Txt trimmed of
// the blocks of runs older than N days.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bbsdata/config_files.h"
#include "platform/host.h"
#include "tools/entry_maintenance.h"
#include "tools/newfiles_trim.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"

namespace {

const char kNewFilesUsage[] = "quillon-tool newfiles --keep-days N [--dry-run]";

const char kNewFilesHelp[] =
    "usage: quillon-tool newfiles --keep-days N [--dry-run]\n"
    "\n"
    "Trims NewFiles.Txt, the announcement every run appends a block to: the\n"
    "blocks of runs more than N days old are removed from its front, the rest\n"
    "is kept byte for byte (also any text before the first block). It works\n"
    "under the lock runs take for the file's end, once no run is appending,\n"
    "into a new file beside it (the old one's owner and mode) that then\n"
    "replaces it: runs may go on meanwhile and lose nothing. Run it from the\n"
    "BBS home (or with DIZER naming it), as quillon.\n"
    "\n"
    "options:\n"
    "  --keep-days N  keep the blocks of the last N days (0: today's only)\n"
    "  --dry-run      say what would be removed, change nothing\n"
    "  --help         this text\n"
    "\n"
    "exit status: 0 done (also when nothing was old enough), 1 refused (bad\n"
    "arguments, the lock, a file that is no regular file), 2 a failure of\n"
    "the files (NewFiles.Txt is then unchanged)\n";

// Walks the digits from the left and puts a comma wherever the number of digits still to come is a
// multiple of three: 1234567 has six left at its second digit and three at its fifth, giving
// 1,234,567. The test for i > 0 keeps 123 from becoming ",123". It expects a count that is not
// negative, since a minus sign would be counted as a digit.
std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The host's date as days since 1970-01-01 (1970-01-02 is 1), the same scale NewFilesHeaderDay
// uses, so the trim can compare the two as plain integers.
int32_t Today() {
  namespace chr = std::chrono;
  const HostDate d = Host.GetDate();
  const chr::year_month_day ymd{chr::year(d.Year), chr::month(static_cast<unsigned>(d.Month)),
                                chr::day(static_cast<unsigned>(d.Day))};
  return static_cast<int32_t>(chr::sys_days(ymd).time_since_epoch().count());
}

}  // namespace

int ToolNewFiles(int argc, char** argv) {
  // -1 stands for "not given"; 0 can't, because it is a valid request to keep only today's blocks.
  int keepDays = -1;
  bool dryRun = false;
  ToolArgReader r{argc, argv};
  for (std::string a; NextToolArg(r, &a);) {
    if (IsHelpArg(a)) return ShowToolHelp(kNewFilesHelp);
    std::string value;
    if (a == "--keep-days") {
      // Digits only, so "-1", "+5" and "1.5" are refused, and at most five of them: the largest
      // value, 99999, fits an int and atoi cannot overflow. The empty value needs its own test, as
      // the search for a non-digit finds none in it.
      if (!ToolArgValue(r, &value) || value.empty() || value.size() > 5 ||
          value.find_first_not_of("0123456789") != std::string::npos)
        return MaintainUsageError("newfiles", kNewFilesUsage, "--keep-days needs a number of days");
      // When the option is repeated, the last value wins.
      keepDays = std::atoi(value.c_str());
    } else if (a == "--dry-run" || a == "-n") {
      dryRun = true;
    } else if (IsOptionArg(a)) {
      return MaintainUsageError("newfiles", kNewFilesUsage, "unknown option '" + a + "'");
    } else {
      return MaintainUsageError("newfiles", kNewFilesUsage, "unexpected argument '" + a + "'");
    }
  }
  // Checked after the loop, so the options may come in either order.
  if (keepDays < 0) return MaintainUsageError("newfiles", kNewFilesUsage, "--keep-days is needed");

  BbsConfig config;
  InitConfigFiles(config);
  SharedFiles shared;
  if (!OpenConfigFiles(config, shared, ConfigFileKinds{ConfigFileKind::Config})) {
    // Copied out before the close, so the message does not depend on what closing does to config.
    const std::string why = config.ConfigOpenProblem;
    CloseConfigFiles(config);
    return MaintainError("newfiles", kMaintainRefused,
                         "could not open CONFIG.SL2" + (why.empty() ? "" : ": " + why));
  }
  // Both results are taken while the configuration is open, and it is closed before either is
  // acted on: no way out leaves it open, and it is not held during the trim's waits. The trim
  // still needs `shared` after this.
  const std::string problem = ConfigPathProblem(config.ConfigRecord);
  const std::string textPath = ConfigTextPath(config.ConfigRecord);
  CloseConfigFiles(config);
  if (!problem.empty()) return MaintainError("newfiles", kMaintainRefused, problem);

  NewFilesTrim trim;
  std::string why;
  // Today() is read once, before the trim starts waiting for runs, so a wait past midnight does
  // not move the cut-off.
  const TrimOutcome outcome =
      TrimNewFilesText(shared, textPath, keepDays, Today(), dryRun, &trim, &why);
  const std::string days = std::to_string(keepDays) + (keepDays == 1 ? " day" : " days");
  switch (outcome) {
    case TrimOutcome::Missing:
      std::printf("%s: not there, nothing to trim\n", trim.Path.c_str());
      return 0;
    case TrimOutcome::NothingOld:
      std::printf("%s: no block older than %s (%d kept)\n", trim.Path.c_str(), days.c_str(),
                  trim.KeptBlocks);
      return 0;
    // A dry run ends here too, and only the verb differs. The kept bytes include any text before
    // the first block, so they can be more than the kept blocks add up to.
    case TrimOutcome::Trimmed:
      std::printf("%s: %d block%s older than %s %s (%s bytes), %d kept (%s bytes)\n",
                  trim.Path.c_str(), trim.DroppedBlocks, trim.DroppedBlocks == 1 ? "" : "s",
                  days.c_str(), dryRun ? "would be removed" : "removed",
                  Grouped(trim.DroppedBytes).c_str(), trim.KeptBlocks,
                  Grouped(trim.KeptBytes).c_str());
      return 0;
    case TrimOutcome::Refused:
      return MaintainError("newfiles", kMaintainRefused, trim.Path + ": " + why);
    // Leaves the switch for the return below. The text of a failure already names the file
    // concerned, which may be the temporary one, so no path is put before it.
    case TrimOutcome::Failed:
      break;
  }
  return MaintainError("newfiles", kMaintainFailed, why);
}
