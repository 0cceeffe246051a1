// quillon-tool restore JOURNAL [--to DIRNAME|DIRFILE] [--dry-run] [--json]:
// the entries a journal holds put back into their directory, byte for byte,
// each one whose name the directory does not hold again.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bbsdata/display_text.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/printable_text.h"
#include "tools/entry_journal.h"
#include "tools/entry_maintenance.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"
#include "tools/tool_json.h"

namespace {

const char kRestoreUsage[] =
    "quillon-tool restore JOURNAL [--to DIRNAME|DIRFILE] [--dry-run] [--json]";

const char kRestoreHelp[] =
    "usage: quillon-tool restore JOURNAL [--to DIRNAME|DIRFILE] [--dry-run]\n"
    "                            [--json]\n"
    "\n"
    "Puts back the entries that a remove, purge, move, edit or replacing\n"
    "import wrote to JOURNAL: each entry whole, as it was (name,\n"
    "description, size, date and every byte this program does not\n"
    "interpret), into the directory file the journal names, while the BBS\n"
    "nodes run. An entry whose name the directory holds again is skipped\n"
    "(an edit's journal therefore restores nothing while the entry is there:\n"
    "remove it first). Files are not touched: a file erased with\n"
    "--delete-files stays erased. A journal cut short by a kill restores\n"
    "the entries it holds.\n"
    "\n"
    "options:\n"
    "  --to DIR   restore into this DIRNAME or DIRFILE instead\n"
    "  --dry-run  show what would be restored; nothing written\n"
    "  --json     one JSON object instead of text\n"
    "  --help     this text\n"
    "\n"
    "exit status: 0 done, 1 refused (bad arguments, not a journal, the\n"
    "lock), 2 a failure of the files, 3 nothing to restore\n";

// A journal is text of one line an entry; this bounds what is read.
constexpr int64_t kMaxJournalBytes = int64_t{1} << 30;

// Loads the whole journal into *text. On failure *problem holds only the reason, and the caller
// puts the typed name in front of it.
bool ReadJournal(const std::string& typed, std::string* text, std::string* problem) {
  std::string path = HostPathAsDosPath(typed);
  // A path with no DOS form is tried as it was typed.
  if (path.empty()) path = typed;
  HostHandle h = -1;
  int rc = Host.Open(path, HostOpenMode::ReadOnly, &h);
  if (rc != kDosOk) {
    *problem = "cannot be opened (DOS error " + std::to_string(rc) + ")";
    return false;
  }
  int64_t size = 0;
  rc = Host.Size(h, &size);
  // A file over the limit becomes an error code here, so the buffer stays empty, the loop is
  // passed over and the handle is still closed below.
  if (rc == kDosOk && size > kMaxJournalBytes) rc = kDosInvalidData;
  text->assign(rc == kDosOk ? static_cast<size_t>(size) : 0, '\0');
  int64_t at = 0;
  while (rc == kDosOk && at < size) {
    uint32_t done = 0;
    // Reads go in pieces of at most 1 MiB: a file of 2.5 MiB takes two full ones and a half.
    const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(size - at, 1 << 20));
    rc = Host.ReadAt(h, text->data() + at, at, want, &done);
    // No bytes before the expected end means the file became shorter after it was measured. What
    // was read is kept, and the resize below cuts off the unused zeros.
    if (rc == kDosOk && done == 0) break;
    at += done;
  }
  Host.Close(h);
  text->resize(static_cast<size_t>(at));
  if (rc != kDosOk) {
    *problem = "cannot be read (DOS error " + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

}  // namespace

int ToolRestore(int argc, char** argv) {
  MaintainOptions o;
  std::string to;
  std::vector<std::string> words;
  ToolArgReader r{argc, argv, kRestoreHelp};
  for (std::string a; NextToolArg(r, &a);) {
    if (TakeToolFlag(a, {{"--dry-run", &o.DryRun}, {"--json", &o.Json}})) continue;
    if (a == "--to") {
      // An empty value is refused, so an empty `to` further down can only mean that the option was
      // not given.
      if (!ToolArgValue(r, &to) || to.empty())
        return MaintainUsageError("restore", kRestoreUsage, "--to needs a DIRNAME or DIRFILE");
    } else if (IsOptionArg(a)) {
      return MaintainUsageError("restore", kRestoreUsage, "unknown option '" + a + "'");
    } else {
      words.push_back(a);
    }
  }
  // An exit code already set by the argument reader comes before the check for one JOURNAL.
  if (r.Exit >= 0) return r.Exit;
  if (words.size() != 1) return MaintainUsageError("restore", kRestoreUsage, "one JOURNAL, please");

  StartMaintainRun();
  std::string text, problem;
  JournalContents journal;
  // Parsing runs only after a successful read, and whichever step fails has left its reason in
  // problem.
  if (!ReadJournal(words[0], &text, &problem) || !ParseEntryJournal(text, journal, &problem)) {
    return MaintainError("restore", kMaintainRefused, words[0] + ": " + problem);
  }
  // The host path where it still names the file: the DOS path may be
  // relative to the BBS home.
  std::string target = to;
  if (target.empty()) {
    struct stat st;
    target = !journal.DirHostPath.empty() && stat(journal.DirHostPath.c_str(), &st) == 0
                 ? journal.DirHostPath
                 : journal.DirDosPath;
  }
  MaintainedDirectory d;
  const int stop = OpenMaintainedDirectory(d, target, "restore");
  if (stop >= 0) return stop;
  // Messages then show the directory's name from the journal in place of the path used to open it.
  // With --to, the shown name is left as the open set it.
  if (to.empty() && !journal.DirName.empty()) d.Typed = journal.DirName;

  // Last taken, first put back: the free chain hands out the record freed
  // last, so each entry comes back in its own record and, when it was a
  // leaf, under its own parent.
  std::vector<JournalEntry> plan;
  std::vector<std::string> present;
  for (auto it = journal.Entries.rbegin(); it != journal.Entries.rend(); ++it) {
    const std::string name = EntryFileName(it->Entry);
    bool twice = false;
    // A name journalled more than once is planned once, from its latest entry, because the walk
    // runs backwards: A, B, A again gives the later A, then B.
    for (const JournalEntry& p : plan) twice = twice || EntryFileName(p.Entry) == name;
    if (twice) continue;
    FileEntry there;
    int32_t n = 0;
    // A false answer is a failure of the directory and ends the run before anything is written; a
    // name not found leaves n at 0.
    if (!FindFileEntry(d.Dir, name, there, n)) {
      CloseMaintainedDirectory(d);
      return MaintainError("restore", kMaintainFailed, d.Typed + ": " + DirectoryProblem(d));
    }
    if (n != 0) {
      present.push_back(name);
    } else {
      plan.push_back(*it);
    }
  }
  for (const std::string& name : present) {
    if (!o.Json)
      std::fprintf(stderr, "quillon-tool restore: %s is in %s again; skipped\n",
                   PrintableText(name).c_str(), PrintableText(d.Typed).c_str());
  }
  // An empty plan leaves the same way as a dry run, without taking the lock. The call also closes
  // the directory, so there is no close here.
  if (o.DryRun || plan.empty()) {
    return ShowPlanAndClose(d, "restore", plan, o.Json);
  }

  MaintainRun run;
  run.Subcommand = "restore";
  run.Target = &d;
  // Entries are only added here, from a journal that already holds them, so no second journal is
  // asked for.
  run.WantJournal = false;
  RecordFile& rf = d.Dir.Records;
  // The lock is held for one batch and released before the next, which lets other nodes in
  // between. With a batch of 10, 25 entries would go as 0 to 9, 10 to 19 and 20 to 24.
  for (size_t at = 0; at < plan.size() && run.Problem.empty(); at += kMaintainBatch) {
    if (!LockBatch(run)) break;
    for (size_t i = at; i < std::min(plan.size(), at + kMaintainBatch); ++i) {
      FileEntry entry = plan[i].Entry;
      // The bytes from kLeftAt up to the name belong to the entry's old place in the tree and must
      // not come back with it. They are cleared in a copy; plan[i] keeps its own for the report.
      for (int k = kLeftAt; k < kEntryFileNameAt; ++k) entry.Bytes[k] = 0;
      int32_t n = 0;
      const Outcome added = AddFileEntry(d.Dir, entry, n);
      if (added == Outcome::Stopped || added == Outcome::Refused) {
        run.Problem = EntryFileName(entry) + ": " +
                      (added == Outcome::Stopped ? DirectoryProblem(d) : "the lock was refused");
        run.ExitCode = added == Outcome::Stopped ? kMaintainFailed : kMaintainRefused;
        // This leaves only the inner loop, so the batch is still unlocked below; run.Problem then
        // stops the outer loop.
        break;
      }
      // The plan was made without the lock, so another process can have added the name since. That
      // counts as a skip and the batch goes on.
      if (added == Outcome::Present) {
        ++run.Skipped;
        run.Lines.push_back({plan[i], "added meanwhile by another process; skipped"});
      } else {
        ++run.Done;
        JournalEntry now = plan[i];
        // The report shows the record the entry received, which can differ from the one in the
        // journal.
        now.Record = n;
        run.Lines.push_back({now, "restored", true});
      }
    }
    UnlockRecordFile(rf);
  }
  // The run points at d, so it is ended while the directory is still open.
  const int rc = EndMaintainRun(run, "restored", o.Json);
  CloseMaintainedDirectory(d);
  return rc;
}
