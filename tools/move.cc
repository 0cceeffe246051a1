// quillon-tool move SPEC... --from DIRNAME --to DIRNAME [--keep-date]: files
// and their entries moved from one directory to another beside live nodes.
//
// The order of one move: the source entry into the journal; the entry added
// to the target; the file renamed into the target's folder (or, across file
// systems, copied under a temporary name, committed, renamed into place and
// the original erased); the source entry removed. A kill anywhere leaves
// the entry in both directories (dupes shows it), never in neither, and a
// rerun of the same move recognises its own half and finishes it.
#include <string>
#include <vector>

#include "app/text_helpers.h"
#include "bbsdata/display_text.h"
#include "bbsdata/entry_removal.h"
#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/printable_text.h"
#include "tools/entry_maintenance.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"

namespace {

const char kMoveUsage[] =
    "quillon-tool move SPEC... --from DIRNAME --to DIRNAME [--all] [--keep-date] [--journal FILE]"
    " [--dry-run] [--json]";

const char kMoveHelp[] =
    "usage: quillon-tool move SPEC... --from DIRNAME --to DIRNAME [--all]\n"
    "                         [--keep-date] [--journal FILE] [--dry-run]\n"
    "                         [--json]\n"
    "\n"
    "Moves entries with their files from one directory to another while the\n"
    "BBS nodes run. SPEC is a file name or a DOS wildcard; one that matches\n"
    "more than one entry needs --all. A file is renamed into the target's\n"
    "folder, or copied and then erased when the folders lie on different\n"
    "file systems; between directories sharing one folder only the entry\n"
    "moves. The moved entry keeps its description and every other byte; its\n"
    "date becomes today's (the head of the target's newest files) unless\n"
    "--keep-date is given.\n"
    "\n"
    "A move is refused when the target directory holds an entry of the name\n"
    "or its folder holds a file of the name. The entry is added to the\n"
    "target before it leaves the source, so an interrupted move leaves it in\n"
    "both ('quillon-tool dupes' shows it) and the same command run again\n"
    "finishes it. The source entries go to a journal first, as for remove.\n"
    "\n"
    "options:\n"
    "  --from DIRNAME  the directory the entries leave (or a DIRFILE)\n"
    "  --to DIRNAME    the directory they join (or a DIRFILE)\n"
    "  --all           a wildcard may take every entry it matches\n"
    "  --keep-date     keep each entry's date\n"
    "  --journal FILE  write the journal there (it must not exist)\n"
    "  --dry-run       show the plan; nothing written\n"
    "  --json          one JSON object instead of text\n"
    "  --help          this text\n"
    "\n"
    "exit status: 0 done, 1 refused (bad arguments, a name the target holds,\n"
    "the lock, the journal), 2 a failure of the files, 3 nothing matched\n";

PackedDate Today() {
  const HostDate t = Host.GetDate();
  return PackedDate{static_cast<uint8_t>(t.Year - 1900), static_cast<uint8_t>(t.Month),
                    static_cast<uint8_t>(t.Day)};
}

// The entry as the target should hold it: the source's bytes, links zero,
// the date today's unless kept.
FileEntry MovedEntry(const FileEntry& source, bool keepDate) {
  FileEntry e = source;
  for (int k = kLeftAt; k < kEntryFileNameAt; ++k) e.Bytes[k] = 0;
  if (!keepDate) SetEntryAddedDate(e, Today());
  return e;
}

// The target's entry is this move's own half: every byte but the links
// (and the date, which the move may have set) as the source's.
bool IsOwnHalf(const FileEntry& source, const FileEntry& target) {
  for (int k = kEntryFileNameAt; k < kFileEntrySize; ++k) {
    if (k >= kEntryAddedDateAt && k < kEntryAddedDateAt + 3) continue;
    if (source.Bytes[k] != target.Bytes[k]) return false;
  }
  return true;
}

bool HostFolderOf(const MaintainedDirectory& d, std::string* folder) {
  std::string why;
  return FilePathHostFolder(MaintainedFilePath(d), folder, &why);
}

// The file at `from` copied to `to` (which must not exist) through a
// temporary name in its folder; committed before it takes the name.
int CopyFile(const std::string& from, const std::string& to, const std::string& toFolder) {
  HostHandle in = -1, out = -1;
  int rc = Host.Open(from, HostOpenMode::ReadOnly, &in);
  if (rc != kDosOk) return rc;
  const HostTime t = Host.GetTime();
  char tmpName[16];
  std::snprintf(tmpName, sizeof tmpName, "QM%02d%02d%02d.TMP", t.Minute, t.Second, t.Hundredths);
  const std::string tmp = toFolder + tmpName;
  rc = Host.Open(tmp, HostOpenMode::CreateNew, &out);
  if (rc != kDosOk) {
    Host.Close(in);
    return rc;
  }
  std::vector<char> buf(1 << 16);
  for (int64_t at = 0; rc == kDosOk;) {
    uint32_t got = 0, put = 0;
    rc = Host.ReadAt(in, buf.data(), at, static_cast<uint32_t>(buf.size()), &got);
    if (rc != kDosOk || got == 0) break;
    rc = Host.WriteAt(out, buf.data(), at, got, &put);
    if (rc == kDosOk && put != got) rc = kIoDiskFull;
    at += got;
  }
  if (rc == kDosOk) rc = Host.Commit(out);
  if (rc == kDosOk) Host.CopyOwner(in, out);
  Host.Close(in);
  const int closed = Host.Close(out);
  if (rc == kDosOk) rc = closed;
  // Checked again just before the name is taken: Rename replaces.
  if (rc == kDosOk && Host.FindFirst(to, nullptr) == kDosOk) rc = 80;
  if (rc == kDosOk) rc = Host.Rename(tmp, to);
  if (rc != kDosOk) Host.Erase(tmp);
  return rc;
}

struct MoveContext {
  MaintainedDirectory* From = nullptr;
  MaintainedDirectory* To = nullptr;
  bool SameFolder = false;
  bool KeepDate = false;
};

// Why the move of `e` is refused, or empty. A target entry that is this
// move's own half, or a file already moved, is no refusal.
std::string Refusal(MoveContext& m, const FileEntry& e) {
  const std::string name = EntryFileName(e);
  FileEntry there;
  int32_t n = 0;
  if (!FindFileEntry(m.To->Dir, name, there, n)) return DirectoryProblem(*m.To);
  if (n != 0 && !IsOwnHalf(e, there)) return m.To->Typed + " holds an entry " + name;
  if (m.SameFolder || n != 0) return std::string();
  if (Host.FindFirst(MaintainedFilePath(*m.To) + name, nullptr) == kDosOk)
    return m.To->Typed + "'s folder holds a file " + name;
  return std::string();
}

StepResult MoveOne(MoveContext& m, const JournalEntry& now) {
  StepResult step;
  const std::string name = EntryFileName(now.Entry);
  const auto fail = [&](const std::string& why) {
    step.Outcome = StepOutcome::Failed;
    step.Note = why;
    return step;
  };
  const std::string why = Refusal(m, now.Entry);
  if (!why.empty()) {
    step.Outcome = StepOutcome::Changed;
    step.Note = "refused: " + why;
    return step;
  }
  RecordFile& target = m.To->Dir.Records;
  const Outcome locked = LockRecordFile(target);
  if (locked == Outcome::Stopped) return fail(m.To->Typed + ": " + DirectoryProblem(*m.To));
  if (locked != Outcome::Done) {
    ClearFileFailure(target.File);
    return fail("the lock of " + m.To->Typed + " was not taken; " + name + " left in " +
                m.From->Typed);
  }
  FileEntry there;
  int32_t n = 0;
  bool ok = FindFileEntry(m.To->Dir, name, there, n);
  if (ok && n == 0) {
    FileEntry added = MovedEntry(now.Entry, m.KeepDate);
    const Outcome a = AddFileEntry(m.To->Dir, added, n);
    ok = a != Outcome::Stopped;
    if (ok && a != Outcome::Added) {
      UnlockRecordFile(target);
      return fail(a == Outcome::Present ? m.To->Typed + " got an entry " + name + " meanwhile"
                                        : "the lock of " + m.To->Typed + " was refused");
    }
  }
  UnlockRecordFile(target);
  if (!ok) return fail(m.To->Typed + ": " + DirectoryProblem(*m.To));

  // The file, unless it moved already (a rerun) or stays where it is.
  std::string fileNote = "file moved";
  if (m.SameFolder) {
    fileNote = "same folder: file stays";
  } else {
    const std::string from = MaintainedFilePath(*m.From) + name;
    const std::string to = MaintainedFilePath(*m.To) + name;
    HostFoundEntry src;
    const bool there = Host.FindFirst(from, &src) == kDosOk;
    const bool arrived = Host.FindFirst(to, nullptr) == kDosOk;
    if (!there) {
      fileNote = arrived ? "file moved already" : "no file to move";
    } else if (src.IsFolder || src.IsSpecial || src.IsLink) {
      return fail("not a regular file; the entry is in both directories");
    } else if (arrived) {
      // A copy that took its name before the original was erased.
      const int rc = Host.Erase(from);
      if (rc != kDosOk)
        return fail("the original could not be erased (DOS error " + std::to_string(rc) + ")");
      fileNote = "file moved (copy finished)";
    } else {
      int rc = Host.Rename(from, to);
      if (rc == kDosNotSameDevice) {
        rc = CopyFile(from, to, MaintainedFilePath(*m.To));
        if (rc == kDosOk) {
          Host.SyncFolder(FilePathDosFolder(MaintainedFilePath(*m.To)));
          rc = Host.Erase(from);
          fileNote = "file copied across file systems";
        }
      }
      if (rc != kDosOk)
        return fail("the file could not be moved (DOS error " + std::to_string(rc) +
                    "); the entry is in both directories, run again");
      Host.SyncFolder(FilePathDosFolder(MaintainedFilePath(*m.To)));
    }
  }
  StepResult removed = RemoveEntryNow(*m.From, now);
  if (removed.Outcome == StepOutcome::Failed) return fail(removed.Note);
  step.Note = "moved; " + fileNote;
  return step;
}

}  // namespace

int ToolMove(int argc, char** argv) {
  MaintainOptions o;
  std::string from, to;
  bool all = false, keepDate = false;
  std::vector<std::string> specs;
  ToolArgReader r{argc, argv, kMoveHelp};
  for (std::string a; NextMaintainArg(r, o, false, "move", kMoveUsage, &a);) {
    if (TakeToolFlag(a, {{"--all", &all}, {"--keep-date", &keepDate}})) continue;
    if (a == "--from" || a == "--to") {
      std::string& v = a == "--from" ? from : to;
      if (!ToolArgValue(r, &v) || v.empty() || IsOptionArg(v))
        return MaintainUsageError("move", kMoveUsage, a + " needs a DIRNAME");
    } else if (IsOptionArg(a)) {
      return MaintainUsageError("move", kMoveUsage, "unknown option '" + a + "'");
    } else {
      specs.push_back(a);
    }
  }
  if (r.Exit >= 0) return r.Exit;
  if (specs.empty() || from.empty() || to.empty())
    return MaintainUsageError("move", kMoveUsage, "a SPEC, --from and --to, please");

  StartMaintainRun();
  MaintainedDirectory source, target;
  int stop = OpenMaintainedDirectory(source, from, "move");
  if (stop >= 0) return stop;
  stop = OpenMaintainedDirectory(target, to, "move");
  if (stop >= 0) {
    CloseMaintainedDirectory(source);
    return stop;
  }
  const auto end = [&](int code, const std::string& why) {
    CloseMaintainedDirectory(source);
    CloseMaintainedDirectory(target);
    return why.empty() ? code : MaintainError("move", code, why);
  };
  if (UpperAscii(source.DosPath) == UpperAscii(target.DosPath))
    return end(kMaintainRefused, "--from and --to name the same directory");
  MoveContext m;
  m.From = &source;
  m.To = &target;
  m.KeepDate = keepDate;
  std::string fromFolder, toFolder;
  if (!HostFolderOf(source, &fromFolder) || !HostFolderOf(target, &toFolder))
    return end(kMaintainFailed, "the folder of " + from + " or " + to + " is not found");
  m.SameFolder = fromFolder == toFolder;

  std::vector<JournalEntry> plan;
  int rc = 0;
  if (!PlanFromSpecs(source, specs, all, "move", "move", &plan, &rc)) return end(rc, "");
  // Every refusal before anything is written.
  for (const JournalEntry& e : plan) {
    const std::string why = Refusal(m, e.Entry);
    if (!why.empty()) return end(kMaintainRefused, "refused: " + why + "; nothing written");
  }
  if (o.DryRun || plan.empty()) {
    return end(ShowPlan(source, "move", plan, o.Json, " to " + to), "");
  }
  MaintainRun run;
  run.Subcommand = "move";
  run.Target = &source;
  run.JournalPath = o.Journal;
  RunInBatches(run, plan, [&](const JournalEntry& now) { return MoveOne(m, now); });
  return end(EndMaintainRun(run, "moved", o.Json), "");
}
