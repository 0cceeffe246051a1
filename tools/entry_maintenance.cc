/*
 * Carries a command that removes or changes directory entries from its arguments to its exit code.
 * OpenMaintainedDirectory reads and checks the directory file before opening it for writing,
 * PlanFromSpecs turns names and wildcards into a plan, and RunInBatches works through that plan
 * under the lock, journalling a batch before its first step runs. MaintainRun is the state these
 * stages share: steps answer with a StepResult, from which the run gathers counts, shown lines,
 * the first problem and the exit code. EndMaintainRun must come after the batches, because it
 * closes the journal and then reports what the run gathered; the directory is closed last.
 */
#include "tools/entry_maintenance.h"

#include <cstdio>
#include <cstring>

#include "app/file_failure.h"
#include "app/file_import.h"
#include "app/import_run.h"
#include "app/list_import.h"
#include "app/list_reader.h"
#include "bbsdata/directory_verify.h"
#include "bbsdata/display_text.h"
#include "bbsdata/entry_removal.h"
#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/printable_text.h"
#include "tools/tool_args.h"
#include "tools/tool_json.h"

int MaintainUsageError(const char* subcommand, const char* usage, const std::string& message) {
  ToolUsageError(subcommand, message,
                 std::string("\nusage: ") + usage + "   ('--help' for more)\n");
  return kMaintainRefused;
}

// The message is cut at its line feeds and each piece goes through PrintableText alone, so a
// message of several lines, such as the match list of PlanFromSpecs, keeps its breaks. The text
// after the last line feed, or a message without one, is added behind the loop.
int MaintainError(const char* subcommand, int code, const std::string& message) {
  std::string shown;
  size_t at = 0;
  for (size_t nl; (nl = message.find('\n', at)) != std::string::npos; at = nl + 1)
    shown += PrintableText(message.substr(at, nl - at)) + "\n";
  shown += PrintableText(message.substr(at));
  std::fprintf(stderr, "quillon-tool %s: %s\n", subcommand, shown.c_str());
  return code;
}

int TakeMaintainOption(ToolArgReader& r, const std::string& arg, MaintainOptions& o,
                       bool takesDeleteFiles, std::string* error) {
  if (arg == "--dry-run") {
    o.DryRun = true;
  } else if (arg == "--json") {
    o.Json = true;
  } else if (arg == "--delete-files" && takesDeleteFiles) {
    o.DeleteFiles = true;
  } else if (arg == "--journal") {
    // A value that itself reads as an option is refused, so `--journal --json` is a usage error
    // and not a journal named "--json".
    if (!ToolArgValue(r, &o.Journal) || o.Journal.empty() || IsOptionArg(o.Journal)) {
      *error = "--journal needs a FILE";
      return -1;
    }
  } else {
    // A --delete-files given to a command that does not take it also ends here: the caller gets it
    // back as an ordinary word and has to deal with it.
    return 0;
  }
  return 1;
}

bool NextMaintainArg(ToolArgReader& r, MaintainOptions& o, bool takesDeleteFiles,
                     const char* subcommand, const char* usage, std::string* word) {
  while (NextToolArg(r, word)) {
    std::string error;
    const int taken = TakeMaintainOption(r, *word, o, takesDeleteFiles, &error);
    // Options taken here keep the loop going, so they may stand before, between or after the words
    // that are handed back.
    if (taken == 0) return true;
    if (taken < 0) {
      r.Exit = MaintainUsageError(subcommand, usage, error);
      return false;
    }
  }
  return false;
}

// --- names and masks ------------------------------------------------------------------

bool IsProtectedName(const std::string& name) {
  // Only the name is raised to upper case, the patterns being so already: "files.bbs" is protected
  // just as "FILES.BBS" is.
  const std::string upper = UpperAscii(name);
  return MatchDosWildcard("*.BBS", upper) || MatchDosWildcard("*.SL2", upper) ||
         upper == "FILE_ID.DIZ" || upper == "NEWFILES.TXT";
}

bool CheckReplacesMask(const std::string& mask, std::string* why) {
  if (mask.empty()) {
    *why = "an empty mask";
    return false;
  }
  if (mask.find_first_of("/\\:") != std::string::npos) {
    *why = "a path: a mask names files of the same directory only";
    return false;
  }
  // Both masks would fail the count of literal characters below as well; testing them first gives
  // the plainer reason.
  if (mask == "*" || mask == "*.*") {
    *why = "it matches every file";
    return false;
  }
  // The literal characters before the dot (or in the whole mask without
  // one) are what keeps a mask to one file's family: "*.ZIP" or "AB*.*"
  // would take unrelated files.
  const size_t dot = mask.find('.');
  // The stem ends at the first dot, so nothing in the extension helps a mask to pass.
  const std::string stem = dot == std::string::npos ? mask : mask.substr(0, dot);
  int literal = 0;
  // Every character but "*" and "?" counts. "AB*.*" has the stem "AB*" with 2 literals and is
  // refused; "ABC*.ZIP" has 3 and passes; "*.ZIP" has none.
  for (char c : stem) literal += c != '*' && c != '?';
  if (literal < 3) {
    *why = "fewer than 3 literal characters before the dot";
    return false;
  }
  for (char c : mask) {
    if (IsControlByte(c)) {
      *why = "a control byte";
      return false;
    }
  }
  return true;
}

// Each rule can only refuse an entry, so their order does not affect the answer. With a default
// PurgeRules nothing refuses, and every name that is not protected is taken; a caller must make
// sure that a rule was given.
bool PurgeTakes(const PurgeRules& rules, const PurgeSubject& s, uint16_t today) {
  if (IsProtectedName(s.Name)) return false;
  for (const std::string& ex : rules.Excludes) {
    if (MatchDosWildcard(ex, s.Name)) return false;
  }
  // Ranks start at 0, so a KeepNewest of 3 keeps ranks 0, 1 and 2 and leaves rank 3 to the other
  // rules. A KeepNewest of 0 keeps none, while -1 switches the rule off.
  if (rules.KeepNewest >= 0 && s.NewestRank < rules.KeepNewest) return false;
  if (rules.OlderThanDays >= 0) {
    // The subtraction is done in int, so a date after today gives a negative age instead of a huge
    // one, and the entry is kept.
    const int age = static_cast<int>(today) - static_cast<int>(DayNumber(s.Date));
    // The limit itself is still kept: with OlderThanDays 30 an entry 30 days old stays and one of
    // 31 days may go. With 0, only entries dated before today may go.
    if (age <= rules.OlderThanDays) return false;
  }
  if (rules.Missing && !s.FileMissing) return false;
  return true;
}

// --- the directory ----------------------------------------------------------------------

namespace {

// Cuts at "/" as well as at the DOS separators, so it serves host paths too. "/bbs/uploads01.sl2"
// loses its folder and extension, is cut to 8 characters and comes out as "UPLOADS0".
std::string StemName(const std::string& dosPath) {
  const size_t cut = dosPath.find_last_of("\\/:");
  std::string name = cut == std::string::npos ? dosPath : dosPath.substr(cut + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return UpperAscii(name.substr(0, 8));
}

}  // namespace

void StartMaintainRun() {
  BindConsole();
  InstallSignalHandlers();
}

int OpenMaintainedDirectory(MaintainedDirectory& d, const std::string& arg, const char* subcommand,
                            const std::string& shownAs, std::optional<uint8_t> waitMethod) {
  d.Typed = shownAs.empty() ? arg : shownAs;
  std::string path = arg, shown = arg;
  if (IsDirNameArgument(arg)) {
    const ToolSyntax syntax = {subcommand, "", ""};
    // An answer of 0 or more ends the opening, and whatever its value the caller gets
    // kMaintainRefused.
    if (DirNameToFile(syntax, path, shown) >= 0) return kMaintainRefused;
    d.Name = UpperAscii(arg.substr(0, 8));
  } else {
    const std::string dos = HostPathAsDosPath(arg);
    // Without a DOS form the path stays as it was typed, and the read below decides whether it can
    // be used.
    if (!dos.empty()) path = dos;
    d.Name = StemName(arg);
  }
  d.DosPath = path;
  InitProgramFiles(d.Shared);
  // Set after InitProgramFiles, so nothing that call puts into d.Shared can replace the caller's
  // choice.
  if (waitMethod) d.Shared.WaitMethod = *waitMethod;

  // The plan is only as sound as the directory: one whole read under the
  // lock, as check reads it, and a damaged file left to check and repair.
  std::vector<uint8_t> image;
  bool locked = false;
  const int code = LoadDirectoryFile(path, image, locked, d.Shared);
  if (code != 0) {
    return MaintainError(subcommand, kMaintainFailed,
                         d.Typed + ": " + UnreadableText(d.Typed, path, code));
  }
  // The read can succeed without the lock, but such an image may have been taken while a node was
  // writing. A plan must not rest on it, so the run is refused even though the bytes are there.
  if (!locked) {
    return MaintainError(subcommand, kMaintainRefused,
                         arg +
                             ": refused: the directory's lock was not taken (a node holds it);"
                             " nothing written, run again");
  }
  ScanReport report;
  ScanDirectory(image.data(), image.size(), report);
  if (!report.Readable)
    return MaintainError(subcommand, kMaintainFailed, d.Typed + ": " + report.Error);
  if (report.DamageCount > 0) {
    return MaintainError(
        subcommand, kMaintainFailed,
        d.Typed + ": damaged (" + Plural(report.DamageCount, "problem", "problems") +
            "); nothing written. 'quillon-tool check " + d.Typed + "' names the damage.");
  }

  // A removal cut in its tree step leaves a name reachable twice (the
  // successor's copy in the removed record): a removal or change acting on
  // either place then touches the wrong record. repair finishes it first.
  int cutRemovals = 0;
  // The rfind from position 0 is a "starts with" test. Only leftovers whose kind begins with
  // "removal-" are counted; other leftovers let the run go on.
  for (const ScanProblem& p : report.Problems)
    if (p.Class == ProblemClass::Leftover && p.Kind.rfind("removal-", 0) == 0) ++cutRemovals;
  if (cutRemovals > 0) {
    return MaintainError(subcommand, kMaintainRefused,
                         d.Typed + ": refused: " + Plural(cutRemovals, "leftover", "leftovers") +
                             " of an interrupted removal; nothing written. 'quillon-tool repair " +
                             d.Typed + "' finishes it, then run again.");
  }

  // Set before the open so that it is covered too. The code below counts on a failure coming back
  // as a false or Stopped answer, with its details in File.Failure for DirectoryProblem to read.
  d.Dir.Records.File.Policy = FailurePolicy::Report;
  d.Dir.Records.AlwaysLock = true;
  if (!OpenDirectoryFile(d.Dir, path, d.Name, d.Shared)) {
    return MaintainError(subcommand, kMaintainFailed,
                         d.Typed + ": cannot be opened for writing: " + DirectoryProblem(d));
  }
  // Success is -1 because 0 is already an exit code, kMaintainDone. Callers have to test for 0 or
  // more, not for nonzero.
  return -1;
}

void CloseMaintainedDirectory(MaintainedDirectory& d) { CloseDirectory(d.Dir); }

std::string MaintainedFilePath(const MaintainedDirectory& d) {
  return DirFilePath(d.Dir.DirHeader);
}

// Builds its text from the failure now recorded in the directory's file, so it must be called
// before anything clears or replaces that record. Line feeds become spaces to keep the reason on
// one line; a failure without words, say code 5, reads "DOS error 5".
std::string DirectoryProblem(const MaintainedDirectory& d) {
  const FileFailure& f = d.Dir.Records.File.Failure;
  std::string text = f.Text;
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text.empty() ? "DOS error " + std::to_string(f.Code) : text + f.LinuxPath;
}

bool MatchEntries(MaintainedDirectory& d, const std::string& spec, std::vector<JournalEntry>* out,
                  std::string* problem) {
  if (!FindMatchingEntries(d.Dir, UpperAscii(spec), *out)) {
    *problem = DirectoryProblem(d);
    return false;
  }
  return true;
}

// Lines are added to *parts, which is not emptied first. After a read fault the answer is false,
// yet *parts keeps the lines read before it, so a caller should not use them.
bool ReadListParts(MaintainedDirectory& d, const std::string& list,
                   std::vector<ListLineParts>* parts, std::string* problem) {
  ImportRun lr;
  // The import's own checks and words: a control byte in the path, a FIFO,
  // device or socket, a list this user may not read, a missing one.
  if (!OpenImportList(lr, list, DirFilePath(d.Dir.DirHeader))) {
    std::string text = lr.Failure.Text + lr.Failure.LinuxPath;
    for (char& c : text) {
      if (c == '\n') c = ' ';
    }
    *problem = text;
    return false;
  }
  for (bool first = true; NextPreviewLine(lr, first); first = false) {
    ListLineParts p;
    SplitListLine(lr.ListLine, p);
    if (!p.Name.empty()) parts->push_back(p);
  }
  // Taken before the list is closed, so the answer depends on the reading alone and not on what
  // closing does to lr.
  const bool failed = lr.List.Fault != kDosOk;
  ClosePreviewList(lr);
  if (failed) *problem = list + ": could not be read";
  return !failed;
}

// --- batches ------------------------------------------------------------------------------

namespace {

// The entry as planned and as it is now: the same record, and every byte
// but the links the same.
bool SameAsPlanned(const JournalEntry& planned, int32_t n, const FileEntry& now) {
  // The links lie before the name and may be rewritten when a node adds or removes some other
  // entry, so comparing them would report changes that are none. The record number is compared as
  // well: the same entry added again elsewhere does not count as the planned one.
  return n == planned.Record && now.Bytes[kStatusAt] == 0 &&
         std::memcmp(now.Bytes + kEntryFileNameAt, planned.Entry.Bytes + kEntryFileNameAt,
                     kFileEntrySize - kEntryFileNameAt) == 0;
}

bool OpenJournal(MaintainRun& run) {
  // Also true when no journal is wanted, so a caller must look at WantJournal before it writes to
  // run.Journal.
  if (run.JournalOpen || !run.WantJournal) return true;
  MaintainedDirectory& d = *run.Target;
  const std::string path =
      run.JournalPath.empty() ? DefaultJournalPath(d.DosPath, run.Subcommand) : run.JournalPath;
  std::string problem;
  if (!OpenEntryJournal(run.Journal, path, run.Subcommand, d.Name, d.DosPath, &problem)) {
    // "Nothing written" holds because the journal is opened before the first step of the run: a
    // failure here can only come while the directory is still untouched.
    run.Problem = "refused: " + problem + "; nothing written";
    run.ExitCode = kMaintainRefused;
    return false;
  }
  run.JournalOpen = true;
  return true;
}

}  // namespace

// On false the lock is not held, so the caller must not unlock. A stopped file and a refused lock
// get different exit codes, since after a refusal the run can simply be tried again.
bool LockBatch(MaintainRun& run) {
  MaintainedDirectory& d = *run.Target;
  RecordFile& rf = d.Dir.Records;
  const Outcome locked = LockRecordFile(rf);
  if (locked == Outcome::Done) return true;
  if (locked == Outcome::Stopped) {
    run.Problem = DirectoryProblem(d);
    run.ExitCode = kMaintainFailed;
  } else {
    // A lock held by a node is no failure of the file; clearing the record keeps a later
    // DirectoryProblem from reporting it.
    ClearFileFailure(rf.File);
    run.Problem = "refused: the directory's lock was not taken (a node holds it)";
    run.ExitCode = kMaintainRefused;
  }
  return false;
}

bool PlanFromSpecs(MaintainedDirectory& d, const std::vector<std::string>& specs, bool all,
                   const char* subcommand, const char* verb, std::vector<JournalEntry>* plan,
                   int* exitCode) {
  for (const std::string& spec : specs) {
    std::vector<JournalEntry> found;
    std::string problem;
    if (!MatchEntries(d, spec, &found, &problem)) {
      *exitCode = MaintainError(subcommand, kMaintainFailed, d.Typed + ": " + problem);
      return false;
    }
    if (found.empty()) {
      std::fprintf(stderr, "quillon-tool %s: %s: no entry matches\n", subcommand,
                   PrintableText(spec).c_str());
    }
    // The limit applies to each SPEC by itself: three exact names need no --all, and neither does
    // a wildcard that matches a single entry.
    if (found.size() > 1 && !all) {
      std::string list;
      for (const JournalEntry& e : found) list += "\n  " + PlanLine(e.Entry);
      *exitCode = MaintainError(subcommand, kMaintainRefused,
                                spec + " matches " + std::to_string(found.size()) +
                                    " entries; give --all to " + verb +
                                    " them all, or name one:" + list + "\nnothing written.");
      return false;
    }
    for (const JournalEntry& e : found) {
      bool twice = false;
      // Entries are told apart by record number, so "GAME.ZIP GAME*.ZIP" plans GAME.ZIP once, at
      // the place where it was first met.
      for (const JournalEntry& p : *plan) twice = twice || p.Record == e.Record;
      if (!twice) plan->push_back(e);
    }
  }
  return true;
}

// Each batch has three passes under one lock: look up all its entries, journal those still as
// planned, then run the steps. They cannot be merged into one loop, because the journal has to be
// on disk for the whole batch before the first step changes anything.
bool RunInBatches(MaintainRun& run, const std::vector<JournalEntry>& plan,
                  const std::function<StepResult(const JournalEntry& now)>& step) {
  MaintainedDirectory& d = *run.Target;
  RecordFile& rf = d.Dir.Records;
  for (size_t at = 0; at < plan.size(); at += kMaintainBatch) {
    // The last batch may be short: a plan of 150 entries runs as 0 to 63, 64 to 127 and 128 to
    // 149.
    const size_t end = std::min(plan.size(), at + kMaintainBatch);
    if (!LockBatch(run)) return false;
    // Looked up again under this lock: a node may have removed, changed or
    // re-added an entry since the plan was read.
    std::vector<JournalEntry> batch;
    bool ok = true;
    for (size_t i = at; i < end && ok; ++i) {
      const std::string name = EntryFileName(plan[i].Entry);
      JournalEntry now;
      // There are three answers to tell apart: false is a failed read and ends the run, record 0
      // means that the name is no longer there, and any other record is compared with the plan.
      if (!FindFileEntry(d.Dir, name, now.Entry, now.Record)) {
        ok = false;
      } else if (now.Record == 0) {
        run.Lines.push_back({plan[i], "gone meanwhile; skipped"});
        ++run.Skipped;
      } else if (!SameAsPlanned(plan[i], now.Record, now.Entry)) {
        run.Lines.push_back({plan[i], "changed meanwhile; left alone"});
        ++run.Skipped;
      } else {
        // The copy just read goes on, not plan[i]. Its links are the present ones, so the journal
        // gets the entry as it stands right before the step.
        batch.push_back(now);
      }
    }
    std::string problem;
    // The order of these tests matters. An empty batch opens no journal, so a run whose entries
    // are all gone creates no file, and JournalEntries is reached only with an open journal. The
    // body runs only when writing the entries failed; a journal that could not be opened skips it
    // and leaves its reason in run.Problem.
    if (ok && !batch.empty() && OpenJournal(run) && run.WantJournal &&
        !JournalEntries(run.Journal, batch, &problem)) {
      run.Problem = problem + "; the directory is unchanged by this batch";
      run.ExitCode = kMaintainFailed;
      ok = false;
    }
    // Catches the journal that OpenJournal could not open: ok is still true at that point, and
    // without this line the steps would run with nothing journalled.
    if (!run.Problem.empty()) ok = false;
    for (size_t i = 0; ok && i < batch.size(); ++i) {
      const StepResult r = step(batch[i]);
      const std::string name = EntryFileName(batch[i].Entry);
      if (r.Outcome == StepOutcome::Done) {
        ++run.Done;
        run.Lines.push_back({batch[i], r.Note, true});
      } else if (r.Outcome == StepOutcome::Failed) {
        // The failed entry gets no line in run.Lines; its name is carried by run.Problem. It and
        // the entries after it in the batch are in the journal already, so a journal can hold
        // entries that were never taken.
        run.Problem = name + ": " + r.Note;
        run.ExitCode = kMaintainFailed;
        ok = false;
      } else {
        ++run.Skipped;
        run.Lines.push_back({batch[i], r.Note});
      }
    }
    // Only a failed lookup gets here without a reason, as the other failures set run.Problem
    // themselves. The text is fetched before the unlock, while the failure record is still that of
    // the lookup.
    if (!ok && run.Problem.empty()) {
      run.Problem = DirectoryProblem(d);
      run.ExitCode = kMaintainFailed;
    }
    // Finished and failed batches both pass through here, so each successful LockBatch is matched
    // by one unlock before the loop goes on or returns.
    UnlockRecordFile(rf);
    if (!ok) return false;
  }
  return true;
}

bool FinishMaintainRun(MaintainRun& run) {
  if (!run.JournalOpen) return true;
  // Cleared before the close is tried, so a second call does nothing, even when the first one
  // failed.
  run.JournalOpen = false;
  std::string problem;
  if (!CloseEntryJournal(run.Journal, &problem)) {
    // The first problem stays: a journal that cannot be closed does not hide the failure that
    // ended the run, nor change its exit code.
    if (run.Problem.empty()) run.Problem = problem;
    if (run.ExitCode == kMaintainDone) run.ExitCode = kMaintainFailed;
    return false;
  }
  return true;
}

// --- entries --------------------------------------------------------------------------------

namespace {

// A removal's or change's answer as a step: Done with `doneNote`, Gone when
// the record no longer held the entry, Failed on a refused lock or a
// failure of the file.
StepResult StepOf(const MaintainedDirectory& d, Outcome o, bool absent,
                  const std::string& doneNote) {
  StepResult out;
  // The outcome is tested before `absent`, because callers start their result as Absent and it
  // means something only once the call has answered Done.
  if (o == Outcome::Stopped) {
    out.Outcome = StepOutcome::Failed;
    out.Note = DirectoryProblem(d);
  } else if (o != Outcome::Done) {
    out.Outcome = StepOutcome::Failed;
    out.Note = "the lock was refused";
  } else if (absent) {
    out.Outcome = StepOutcome::Gone;
    out.Note = "gone meanwhile; skipped";
  } else {
    out.Note = doneNote;
  }
  return out;
}

}  // namespace

StepResult RemoveEntryNow(MaintainedDirectory& d, const JournalEntry& e) {
  FileEntry was;
  RemoveResult result = RemoveResult::Absent;
  const Outcome o = RemoveFileEntry(d.Dir, e.Record, EntryFileName(e.Entry), was, result);
  return StepOf(d, o, result == RemoveResult::Absent, "removed");
}

StepResult RemoveEntryAndFile(MaintainedDirectory& d, const JournalEntry& e, bool deleteFile) {
  StepResult step = RemoveEntryNow(d, e);
  if (step.Outcome != StepOutcome::Done) return step;
  if (!deleteFile) {
    step.Note += "; file kept";
  } else {
    // The file is touched only after its entry is out of the directory. If erasing fails the step
    // stays Done, since the entry is gone, and only the note tells of the file.
    const std::string why = EraseEntryFile(d, EntryFileName(e.Entry));
    step.Note += why.empty() ? "; file erased" : "; " + why;
  }
  return step;
}

StepResult ChangeEntryNow(MaintainedDirectory& d, const JournalEntry& e, const EntryChange& change,
                          const std::string& doneNote) {
  FileEntry after;
  ChangeResult result = ChangeResult::Absent;
  const Outcome o = ChangeFileEntry(d.Dir, e.Record, EntryFileName(e.Entry), change, after, result);
  // An entry that held the values already is still Done, so it is counted in run.Done and differs
  // only in its note.
  return StepOf(d, o, result == ChangeResult::Absent,
                result == ChangeResult::Unchanged ? "unchanged" : doneNote);
}

std::string EraseEntryFile(const MaintainedDirectory& d, const std::string& name) {
  // The name is appended to the directory's path as it stands, so a separator or wildcard in it
  // could reach some other file; "/" is tested on its own for that reason.
  if (!IsPlainFileName(name) || HasDosWildcard(name) || name.find('/') != std::string::npos)
    return "not a plain file name; not erased";
  const std::string path = MaintainedFilePath(d) + name;
  HostFoundEntry found;
  const int look = Host.FindFirst(path, &found);
  // Any answer but kDosOk gives this note, so a failed search reads the same as a missing file.
  if (look != kDosOk) return "no file to erase";
  if (found.IsFolder || found.IsSpecial || found.IsLink) return "not a regular file; not erased";
  const int rc = Host.Erase(path);
  if (rc != kDosOk) return "the file could not be erased (DOS error " + std::to_string(rc) + ")";
  return std::string();
}

// --- shown -----------------------------------------------------------------------------------

std::string PlanLine(const FileEntry& e) {
  const EntryFields f = EntryFieldsOf(e, 0);
  std::string name = PrintableText(f.Name);
  // 12 columns hold a full 8.3 name with its dot. A longer name is not cut but pushes the rest of
  // its line to the right.
  if (name.size() < 12) name.resize(12, ' ');
  // The size comes from a count of blocks, not bytes, hence the "~". It is part of the 14 columns
  // to which the size is aligned.
  std::string size = "~" + GroupThousands(ListedSize(f.SizeBlocks));
  if (size.size() < 14) size.insert(0, 14 - size.size(), ' ');
  std::string line = name + "  " + size + "  " + EntryDateText(f) + "  " + PrintableText(f.Desc[0]);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Falls back to the DOS path when no host path can be worked out, so a message can still name the
// journal.
std::string JournalShown(const MaintainRun& run) {
  std::string linuxPath, problem;
  if (DescribeDosPath(run.Journal.Path, &linuxPath, &problem)) return linuxPath;
  return run.Journal.Path;
}

namespace {

// A JSON answer: added to `collect` for a caller that joins several, else
// written out as one line.
void PutJsonAnswer(std::string out, std::string* collect) {
  // A collected answer gets no line end and no comma: the caller that joins several has to supply
  // the separators and the brackets around them.
  if (collect != nullptr) {
    *collect += out;
    return;
  }
  out += "\n";
  Host.WriteOut(out.data(), out.size());
}

}  // namespace

int ShowPlan(const MaintainedDirectory& d, const char* verb, const std::vector<JournalEntry>& plan,
             bool json, const std::string& note, std::string* collect) {
  if (json) {
    std::string out = "{\"directory\": " + JsonHostString(d.Typed) +
                      ", \"dry_run\": true, \"action\": \"" + verb + "\", \"entries\": [";
    for (size_t i = 0; i < plan.size(); ++i)
      out += (i == 0 ? "\n  " : ",\n  ") + EntryJson(plan[i]);
    out += plan.empty() ? "]}" : "\n ]}";
    PutJsonAnswer(out, collect);
  } else {
    ConsoleWriteLine(PrintableText(d.Typed) + ": dry run: would " + verb + " " +
                     Plural(static_cast<int64_t>(plan.size()), "entry", "entries") +
                     (plan.empty() ? "." : note + ":"));
    for (const JournalEntry& e : plan) ConsoleWriteLine("  " + PlanLine(e.Entry));
    ConsoleWriteLine("nothing written.");
    ConsoleFlush();
  }
  // An empty plan answers kMaintainNoMatch in JSON too, where the text alone shows only an empty
  // "entries" list.
  return plan.empty() ? kMaintainNoMatch : kMaintainDone;
}

int EndMaintainRun(MaintainRun& run, const char* verbed, bool json, std::string* collect) {
  // Comes before any output is built, since closing the journal can still set run.Problem and the
  // exit code, which are shown below. Its answer can be ignored because both are kept in `run`.
  FinishMaintainRun(run);
  const MaintainedDirectory& d = *run.Target;
  // The journal is named only if it holds entries; otherwise JSON says null and the text leaves
  // the line out.
  const bool journal = !run.Journal.Path.empty() && run.Journal.Entries > 0;
  if (json) {
    std::string out =
        "{\"directory\": " + JsonHostString(d.Typed) + ", \"dry_run\": false, \"action\": \"" +
        verbed + "\", \"done\": " + std::to_string(run.Done) +
        ", \"skipped\": " + std::to_string(run.Skipped) +
        ", \"journal\": " + (journal ? JsonHostString(JournalShown(run)) : std::string("null")) +
        ", \"problem\": " +
        (run.Problem.empty() ? std::string("null") : JsonHostString(run.Problem)) +
        ",\n \"entries\": [";
    for (size_t i = 0; i < run.Lines.size(); ++i) {
      const MaintainRun::Shown& l = run.Lines[i];
      out += (i == 0 ? "\n  " : ",\n  ") +
             EntryJson(l.Entry, ", \"done\": " + JsonBool(l.Done) +
                                    ", \"outcome\": " + JsonHostString(l.Note));
    }
    out += run.Lines.empty() ? "]}" : "\n ]}";
    PutJsonAnswer(out, collect);
  } else {
    ConsoleWriteLine(PrintableText(d.Typed) + ": " + verbed + " " +
                     Plural(run.Done, "entry", "entries") +
                     (run.Skipped > 0 ? ", skipped " + std::to_string(run.Skipped) : "") + ":");
    for (const MaintainRun::Shown& l : run.Lines) {
      std::string name = PrintableText(EntryFileName(l.Entry.Entry));
      if (name.size() < 12) name.resize(12, ' ');
      ConsoleWriteLine("  " + name + "  " + l.Note);
    }
    if (journal) ConsoleWriteLine("journal: " + JournalShown(run));
    ConsoleFlush();
  }
  // Written to standard error under --json as well, which leaves standard output to the JSON
  // alone.
  if (!run.Problem.empty()) {
    std::fprintf(stderr, "quillon-tool %s: %s: %s\n", run.Subcommand,
                 PrintableText(d.Typed).c_str(), PrintableText(run.Problem).c_str());
  }
  return run.ExitCode;
}

int ShowPlanAndClose(MaintainedDirectory& d, const char* verb,
                     const std::vector<JournalEntry>& plan, bool json, const std::string& note,
                     std::string* collect) {
  const int rc = ShowPlan(d, verb, plan, json, note, collect);
  CloseMaintainedDirectory(d);
  return rc;
}

int RemoveByPlan(MaintainedDirectory& d, const char* subcommand,
                 const std::vector<JournalEntry>& plan, const MaintainOptions& o, bool showOnly,
                 std::string* collect) {
  // An empty plan takes the dry run's way out even without --dry-run: no lock is taken, no journal
  // is created, and the exit code is kMaintainNoMatch.
  if (showOnly || plan.empty()) {
    return ShowPlanAndClose(d, "remove", plan, o.Json,
                            o.DeleteFiles ? " and erase their files" : " (files kept)", collect);
  }
  MaintainRun run;
  run.Subcommand = subcommand;
  run.Target = &d;
  run.JournalPath = o.Journal;
  // The answer is not needed: when the run ends early, run.Problem and run.ExitCode say so, and
  // EndMaintainRun must follow in either case to close the journal and show what was already done.
  RunInBatches(run, plan,
               [&](const JournalEntry& now) { return RemoveEntryAndFile(d, now, o.DeleteFiles); });
  const int rc = EndMaintainRun(run, "removed", o.Json, collect);
  CloseMaintainedDirectory(d);
  return rc;
}
