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
#include <string>
#include <vector>

#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "tools/entry_journal.h"
#include "tools/file_base.h"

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
  // The directory as read under one lock when opened: the plan's source.
  std::vector<uint8_t> Image;
  std::vector<JournalEntry> ByName;  // the name tree in order
  std::vector<JournalEntry> ByDate;  // the date chain, newest first
};
// Opens the DIRNAME or DIRFILE `arg` for writing and reads it whole. -1 to
// go on, else the exit code after the reason on standard error (no such
// directory: refused; unreadable or damaged: a failure of the files).
int OpenMaintainedDirectory(MaintainedDirectory& d, const std::string& arg,
                            const char* subcommand);
void CloseMaintainedDirectory(MaintainedDirectory& d);
// The directory's FilePath (a plain prefix of its file names).
std::string MaintainedFilePath(const MaintainedDirectory& d);
// The entries whose names `spec` names: the one entry of that name, or, for
// a DOS wildcard, every entry it matches (MatchDosWildcard), in name order.
std::vector<JournalEntry> MatchEntries(const MaintainedDirectory& d, const std::string& spec);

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
  std::vector<std::pair<std::string, std::string>> Lines;  // (name, outcome) as shown
};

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
// The file of entry `name` erased from the directory's folder: only a plain
// name of a regular file, never a link. Empty on success, else why not.
std::string EraseEntryFile(const MaintainedDirectory& d, const std::string& name);

// --- the plan and the outcome shown -----------------------------------------------------
// The entry as a plan line: name, size, date, first description line.
std::string PlanLine(const FileEntry& e);
// The JSON object of an entry, with `extra` members (", \"x\": 1") added.
std::string EntryJson(const JournalEntry& e, const std::string& extra = "");
// The host path of the journal for messages.
std::string JournalShown(const MaintainRun& run);
