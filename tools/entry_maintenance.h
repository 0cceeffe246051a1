// What the commands that take entries away or change them share (remove,
// purge, move, edit, restore, and the replacing import and add): their exit
// codes and command-line words, the directory opened for writing, its
// entries planned from one locked read, the work done in batches under the
// directory's lock (freed between batches, so nodes and hooks wait seconds,
// never minutes), the journal of what was taken, the plan and its outcome as
// text or JSON, the mask of a replacing copy, and the rules of a purge.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/list_import.h"
#include "bbsdata/config_files.h"
#include "bbsdata/entry_removal.h"
#include "bbsdata/file_directory.h"
#include "tools/entry_journal.h"
#include "tools/file_base.h"
#include "tools/tool_args.h"

// --- exit codes ---------------------------------------------------------------------
constexpr int kMaintainDone = 0;
constexpr int kMaintainRefused = 1;  // usage, the lock, a refused mask or plan
constexpr int kMaintainFailed = 2;   // a failure of the files
constexpr int kMaintainNoMatch = 3;  // nothing matched

// "quillon-tool SUBCOMMAND: MESSAGE" and the usage line on standard error;
// answers kMaintainRefused.
int MaintainUsageError(const char* subcommand, const char* usage, const std::string& message);
// "quillon-tool SUBCOMMAND: MESSAGE" on standard error; answers `code`.
int MaintainError(const char* subcommand, int code, const std::string& message);

// The options every such command takes.
struct MaintainOptions {
  bool DryRun = false;
  bool Json = false;
  bool DeleteFiles = false;  // not every command takes it
  std::string Journal;       // --journal FILE: a host path
};
// 1 when `arg` was one of them (and its value read), 0 when not, -1 after
// a usage error (*error says which).
int TakeMaintainOption(ToolArgReader& r, const std::string& arg, MaintainOptions& o,
                       bool takesDeleteFiles, std::string* error);
// The next word of a maintenance subcommand that is none of those options
// (taken here); false at the end, or when the reading ended on help (the
// reader's Help) or a usage error: then r.Exit is the code to return.
bool NextMaintainArg(ToolArgReader& r, MaintainOptions& o, bool takesDeleteFiles,
                     const char* subcommand, const char* usage, std::string* word);

// --- which names a rule may take ----------------------------------------------------------
// A list file (*.BBS), FILE_ID.DIZ or one of the BBS's own files (*.SL2,
// NEWFILES.TXT): no purge rule ever takes one, whatever it matches.
bool IsProtectedName(const std::string& name);

// A replacing copy's mask (a .TIC's Replaces): refused when it holds a path
// ("/", "\", ":"), is "*" or "*.*", or has fewer than 3 literal characters
// before its dot (or in all, without one). False with the reason.
bool CheckReplacesMask(const std::string& mask, std::string* why);

// --- the rules of a purge -----------------------------------------------------------
struct PurgeRules {
  int OlderThanDays = -1;  // -1: no age rule
  bool Missing = false;
  int KeepNewest = -1;  // -1: no such rule
  std::vector<std::string> Excludes;
};
// One entry as the rules see it.
struct PurgeSubject {
  std::string Name;
  PackedDate Date;
  int NewestRank = 0;  // 0 for the newest entry of the directory
  bool FileMissing = false;
};
// True when every rule given takes the entry (the rules AND together); an
// excluded or protected name is never taken. `today` is DayNumber's of the
// run's day.
bool PurgeTakes(const PurgeRules& rules, const PurgeSubject& s, uint16_t today);

// --- a directory opened for writing -----------------------------------------------
struct MaintainedDirectory {
  SharedFiles Shared;
  DirectoryFile Dir;
  std::string Typed;    // the argument as given
  std::string DosPath;  // its directory file
  std::string Name;     // the name messages and the journal use
};
// The start of a run that changes directories, once its arguments are read:
// the console bound and the stop signals caught (a stop waits for the step
// under way).
void StartMaintainRun();

// Opens the DIRNAME or DIRFILE `arg` for writing, once `check` finds it
// free of damage (leftovers of interrupted runs are no obstacle). -1 to go
// on, else the exit code after the reason on standard error (no such
// directory: refused; unreadable or damaged: a failure of the files).
// `shown`, when given, names it in messages instead of `arg`. Its lock waits
// as `waitMethod` says where the run has read CONFIG.SL2 already, else as
// a run starts (InitRecordFiles).
int OpenMaintainedDirectory(MaintainedDirectory& d, const std::string& arg, const char* subcommand,
                            const std::string& shown = std::string(),
                            std::optional<uint8_t> waitMethod = std::nullopt);
void CloseMaintainedDirectory(MaintainedDirectory& d);
// The directory's FilePath (a plain prefix of its file names).
std::string MaintainedFilePath(const MaintainedDirectory& d);
// The entries `spec` (a name or a DOS wildcard) matches, in name order;
// false after a failed read (the reason in *problem).
bool MatchEntries(MaintainedDirectory& d, const std::string& spec, std::vector<JournalEntry>* out,
                  std::string* problem);
// The lines of the list `list` (the import's format, found as the import
// finds its list) split as the import splits them; lines without a name
// left out. False with the reason.
bool ReadListParts(MaintainedDirectory& d, const std::string& list,
                   std::vector<ListLineParts>* parts, std::string* problem);
// Why a read or write of the directory failed, in words.
std::string DirectoryProblem(const MaintainedDirectory& d);

// --- the work in batches -----------------------------------------------------------
constexpr size_t kMaintainBatch = 64;

// What happened to one planned entry.
enum class StepOutcome : uint8_t {
  Done,
  Gone,     // no longer in the directory (a node removed it meanwhile)
  Changed,  // changed since the plan: left alone
  Failed,   // the write failed; the run ends
};
struct StepResult {
  StepOutcome Outcome = StepOutcome::Done;
  std::string Note;  // shown after the entry's name
};

// The run of a plan: the journal (opened on the first batch), counts and
// the first failure.
struct MaintainRun {
  const char* Subcommand = "";
  MaintainedDirectory* Target = nullptr;
  std::string JournalPath;  // --journal FILE (host path), else beside the directory
  bool WantJournal = true;
  EntryJournal Journal;
  bool JournalOpen = false;
  int Done = 0, Skipped = 0;
  std::string Problem;  // why the run ended early
  int ExitCode = kMaintainDone;
  // Every planned entry with what became of it, in the order met.
  struct Shown {
    JournalEntry Entry;
    std::string Note;
    bool Done = false;
  };
  std::vector<Shown> Lines;
};

// The lock of the run's directory for one batch; false with run.Problem
// and run.ExitCode (refused: 1; the file stopped: 2).
bool LockBatch(MaintainRun& run);
// The entries the SPECs (names or DOS wildcards) match, each once, in the
// order given. False with the exit code after the reason on standard error:
// a wildcard matching several without `all` is refused, its matches listed.
// A SPEC matching nothing is named on standard error and left out.
bool PlanFromSpecs(MaintainedDirectory& d, const std::vector<std::string>& specs, bool all,
                   const char* subcommand, const char* verb, std::vector<JournalEntry>* plan,
                   int* exitCode);
// Runs `step` on each planned entry in batches of kMaintainBatch: under
// the lock, each entry is looked up again by name and compared with the
// plan; the batch's entries still as planned are journalled and committed,
// then `step` runs on each (the lock still held, nested locks count). The
// lock is freed between batches. False when the run ended early (lock
// refused, a journal or directory write failed): run.Problem, run.ExitCode.
bool RunInBatches(MaintainRun& run, const std::vector<JournalEntry>& plan,
                  const std::function<StepResult(const JournalEntry& now)>& step);
// Finishes the journal; false with run.Problem set.
bool FinishMaintainRun(MaintainRun& run);

// --- entries on the directory --------------------------------------------------------
// The entry `e` (as looked up now) taken out of the directory under its lock.
StepResult RemoveEntryNow(MaintainedDirectory& d, const JournalEntry& e);
// RemoveEntryNow, then the entry's file erased when asked (EraseEntryFile);
// the note says what became of the file.
StepResult RemoveEntryAndFile(MaintainedDirectory& d, const JournalEntry& e, bool deleteFile);
// The entry `e` (as looked up now) changed in place under its lock; Done
// with `doneNote`, or "unchanged" when it held the values already.
StepResult ChangeEntryNow(MaintainedDirectory& d, const JournalEntry& e, const EntryChange& change,
                          const std::string& doneNote);
// The file of entry `name` erased from the directory's folder: only a plain
// name of a regular file, never a link. Empty on success, else why not.
std::string EraseEntryFile(const MaintainedDirectory& d, const std::string& name);

// --- the plan and the outcome shown -----------------------------------------------------
// The entry as a plan line: name, size, date, first description line.
std::string PlanLine(const FileEntry& e);
// The host path of the journal for messages.
std::string JournalShown(const MaintainRun& run);

// A dry run's plan: "DIR: would VERB N entries:" and a line per entry (text),
// or {"directory", "dry_run": true, "entries": [...]} (JSON). Answers 0, or
// kMaintainNoMatch for an empty plan.
// With `collect`, the JSON object is appended there instead (a command
// over several directories writes one array of them).
int ShowPlan(const MaintainedDirectory& d, const char* verb, const std::vector<JournalEntry>& plan,
             bool json, const std::string& note = "", std::string* collect = nullptr);
// ShowPlan, then the directory closed: the end of a run that writes nothing
// (a dry run, an empty plan). Answers ShowPlan's exit code.
int ShowPlanAndClose(MaintainedDirectory& d, const char* verb,
                     const std::vector<JournalEntry>& plan, bool json, const std::string& note = "",
                     std::string* collect = nullptr);
// The end of a run: its journal finished, then "DIR: VERBED N entries" with
// a line per entry and the journal's path (text), or the JSON object; and
// the problem that ended it on standard error. Answers the exit code.
int EndMaintainRun(MaintainRun& run, const char* verbed, bool json, std::string* collect = nullptr);

// The end of remove and purge (`subcommand`) on their plan: shown when
// `showOnly` or nothing is planned, else carried out in batches, each entry
// removed with its file under --delete-files; then the directory closed.
// Answers the exit status.
int RemoveByPlan(MaintainedDirectory& d, const char* subcommand,
                 const std::vector<JournalEntry>& plan, const MaintainOptions& o, bool showOnly,
                 std::string* collect = nullptr);
