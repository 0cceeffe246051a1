/*
 * Puts new copies in the place of the directory entries they supersede, ahead of an import.
 * Entries found by mask or by name are sorted into two lists, one to rewrite and one to remove,
 * and both are complete, with the new sizes measured, before an entry is changed. A preview prints
 * the lists and stops there. Otherwise the rewrites run first, then the removals, then the
 * announcement of what was rewritten. One opened directory serves these steps, and a single helper
 * closes it.
 */
#include "tools/replace_copy.h"

#include <cstdio>
#include <map>

#include "app/announce.h"
#include "app/file_failure.h"
#include "app/import_state.h"
#include "app/text_helpers.h"
#include "bbsdata/config_files.h"
#include "bbsdata/display_text.h"
#include "bbsdata/entry_removal.h"
#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/printable_text.h"
#include "tools/entry_maintenance.h"

namespace {

PackedDate Today() {
  const HostDate t = Host.GetDate();
  // The year is kept as an offset from 1900 in one byte: 2024 becomes 124, and 2155 is the last
  // year that fits.
  return PackedDate{static_cast<uint8_t>(t.Year - 1900), static_cast<uint8_t>(t.Month),
                    static_cast<uint8_t>(t.Day)};
}

// The in-place replacements announced as the import announces an added
// file: one block of their own in NewFiles.Txt, before the import's.
struct Announced {
  std::string Name, Description;
  int32_t Size = 0;
};

bool Announce(const MaintainedDirectory& d, const std::vector<Announced>& files,
              std::string* problem) {
  // With nothing rewritten the config is not opened, so a run that only removes entries does not
  // depend on CONFIG.SL2.
  if (files.empty()) return true;
  ImportRun run;
  InitProgramFiles(run.Shared);
  InitConfigFiles(run.Config);
  if (!OpenConfigFiles(run.Config, run.Shared, ConfigFileKinds{ConfigFileKind::Config})) {
    *problem = "NewFiles.Txt not written: CONFIG.SL2 not found";
    return false;
  }
  // The path comes from the config record, so it is worked out before the config files are closed.
  const std::string textPath = ConfigTextPath(run.Config.ConfigRecord);
  CloseConfigFiles(run.Config);
  bool ok = OpenNewFilesText(run, textPath) && WriteRunHeader(run);
  for (const Announced& f : files) {
    if (!ok) break;
    run.AddedBytes += f.Size;
    ok = AnnounceNewFile(run, f.Name, f.Description, FormatThousands(f.Size, 6),
                         UpperAscii(d.Dir.DirName));
  }
  ok = ok && WriteRunTrailer(run);
  // The close stands left of && so that it runs even when an earlier write has failed.
  ok = CloseNewFilesText(run) && ok;
  if (!ok) *problem = "NewFiles.Txt could not be written: " + run.Failure.Text;
  return ok;
}

}  // namespace

int ReplaceForNewCopies(const std::string& dirArgument, const std::string& list,
                        std::vector<NewCopy> copies, const ReplaceOptions& o, bool previewing) {
  const char* const kSub = o.Subcommand;
  std::string why;
  if (!o.Mask.empty() && !CheckReplacesMask(o.Mask, &why)) {
    return MaintainError(kSub, kMaintainRefused,
                         "the mask '" + o.Mask + "' is refused: " + why + "; nothing written");
  }
  MaintainedDirectory d;
  const int stop = OpenMaintainedDirectory(d, dirArgument, kSub);
  if (stop >= 0) return stop;
  // Once the directory is open, each return goes through here so that it is closed. An empty
  // message gives back the bare code, which is how -1 tells the caller to go on.
  const auto end = [&](int code, const std::string& message) {
    CloseMaintainedDirectory(d);
    return message.empty() ? code : MaintainError(kSub, code, message);
  };
  std::string problem;
  if (!list.empty() && !ReadListParts(d, list, &copies, &problem))
    return end(kMaintainRefused, problem);

  // The new copies by their stored name (cut to 12, as the import keys them).
  std::map<std::string, const NewCopy*> byName;
  // The map points into copies, so that vector must not grow or be reordered from here on. When
  // two copies share a stored name, the later one wins.
  for (const NewCopy& c : copies) byName[c.Name.substr(0, kEntryFileNameMax)] = &c;

  // In place: a match of the same name, and with --replace-same every
  // listed name present. Removed: a match of another name.
  std::vector<JournalEntry> inPlace, removed;
  if (!o.Mask.empty()) {
    std::vector<JournalEntry> matches;
    if (!MatchEntries(d, o.Mask, &matches, &problem))
      return end(kMaintainFailed, dirArgument + ": " + problem);
    if (matches.size() > 1 && !o.AllMatches) {
      std::string shown;
      for (const JournalEntry& e : matches) shown += "\n  " + PlanLine(e.Entry);
      return end(kMaintainRefused, "the mask '" + o.Mask + "' matches " +
                                       std::to_string(matches.size()) +
                                       " entries; give --all-matches to replace them all:" + shown +
                                       "\nnothing written.");
    }
    for (const JournalEntry& e : matches) {
      (byName.count(EntryFileName(e.Entry)) > 0 ? inPlace : removed).push_back(e);
    }
  }
  if (o.ReplaceSame) {
    for (const auto& [name, copy] : byName) {
      JournalEntry e;
      // False means the directory could not be searched. A name that is merely absent succeeds
      // with Record still 0, and is passed over below.
      if (!FindFileEntry(d.Dir, name, e.Entry, e.Record))
        return end(kMaintainFailed, dirArgument + ": " + DirectoryProblem(d));
      bool twice = false;
      // The mask may have picked the same record already; a second listing would rewrite it twice.
      for (const JournalEntry& p : inPlace) twice = twice || p.Record == e.Record;
      if (e.Record != 0 && !twice) inPlace.push_back(e);
    }
  }
  if (inPlace.empty() && removed.empty()) return end(-1, "");

  // The new size of each copy replaced in place: measured as the import
  // measures a listed file.
  std::map<std::string, int32_t> sizes;
  for (const JournalEntry& e : inPlace) {
    const std::string name = EntryFileName(e.Entry);
    int32_t size = 0;
    // The entry's name must be a key of byName, since operator[] would insert a null pointer for a
    // stranger. Measuring happens before the first write, so a missing copy leaves the directory
    // as it was.
    const int rc = MeasureFileSize(MaintainedFilePath(d) + byName[name]->Name, &size);
    if (rc != kDosOk) {
      return end(kMaintainFailed, name + ": the new copy cannot be measured (" +
                                      MeasureErrorWords(rc) + "); nothing written");
    }
    sizes[name] = size;
  }

  if (previewing) {
    std::vector<std::string> lines = {
        PrintableText(d.Typed) + ": dry run: the new copies would replace " +
        Plural(static_cast<int64_t>(inPlace.size() + removed.size()), "entry", "entries") + ":"};
    for (const JournalEntry& e : inPlace) lines.push_back("  in place  " + PlanLine(e.Entry));
    for (const JournalEntry& e : removed)
      lines.push_back("  removed   " + PlanLine(e.Entry) +
                      (o.DeleteFiles ? " (file erased)" : " (file kept)"));
    for (const std::string& l : lines) {
      if (o.PlanOnStderr) {
        std::fprintf(stderr, "%s\n", l.c_str());
      } else {
        ConsoleWriteLine(l);
      }
    }
    ConsoleFlush();
    return end(-1, "");
  }

  MaintainRun run;
  run.Subcommand = kSub;
  run.Target = &d;
  run.JournalPath = o.Journal;
  std::vector<Announced> announced;
  const PackedDate today = Today();
  RunInBatches(run, inPlace, [&](const JournalEntry& now) {
    const std::string name = EntryFileName(now.Entry);
    const NewCopy& copy = *byName[name];
    EntryChange change;
    change.SetSize = true;
    // Whole blocks of 128 bytes, the remainder dropped: 1280 bytes give 10, 300 give 2.
    change.SizeBlocks = sizes[name] / 128;
    change.SetDescription = true;
    change.DescLine1 = copy.Line1;
    change.DescLine2 = copy.Line2;
    change.DescLine3 = copy.Line3;
    change.SetDate = true;
    change.AddedDate = today;
    const StepResult step = ChangeEntryNow(d, now, change, "replaced in place by the new copy");
    // Only a completed rewrite is announced; an entry that was skipped or failed stays out of
    // NewFiles.Txt.
    if (step.Outcome == StepOutcome::Done)
      announced.push_back({copy.Name, copy.Description, sizes[name]});
    return step;
  });
  // A problem in the rewrites keeps the removals from starting, so those old entries remain.
  if (run.Problem.empty()) {
    RunInBatches(run, removed, [&](const JournalEntry& now) {
      StepResult step = RemoveEntryAndFile(d, now, o.DeleteFiles);
      if (step.Outcome == StepOutcome::Done)
        step.Note = "replaced by the new copy (" + step.Note + ")";
      return step;
    });
  }
  // The announcement is tried even after a problem, because the entries rewritten before it are
  // already changed. Its own failure is reported only when no earlier problem holds that place.
  if (!Announce(d, announced, &problem) && run.Problem.empty()) {
    run.Problem = problem;
    run.ExitCode = kMaintainFailed;
  }
  FinishMaintainRun(run);
  for (const MaintainRun::Shown& l : run.Lines) {
    std::string name = PrintableText(EntryFileName(l.Entry.Entry));
    if (name.size() < 12) name.resize(12, ' ');
    ConsoleWriteLine(name + " - " + l.Note);
  }
  if (run.Journal.Entries > 0) ConsoleWriteLine("journal: " + JournalShown(run));
  ConsoleFlush();
  if (!run.Problem.empty()) return end(run.ExitCode, run.Problem);
  return end(-1, "");
}
