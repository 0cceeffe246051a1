#include "tools/safe_rewrite.h"

#include <cstdio>
#include <string>
#include <vector>

#include "bbsdata/directory_verify.h"
#include "bbsdata/display_text.h"
#include "bbsdata/file_directory.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/error_report.h"
#include "platform/host.h"

namespace {

constexpr uint32_t kChunk = 1u << 20;

std::string AbsoluteHostPath(const std::string& dosPath, bool forCreate) {
  std::string host;
  ResolveDosPath(dosPath, forCreate, &host);
  if (!host.empty() && host[0] != '/') {
    const std::string cwd = CurrentHostFolder();
    if (!cwd.empty()) host = cwd + (cwd.back() == '/' ? "" : "/") + host;
  }
  return host;
}

// The folder part of a DOS or host path, separator included ("" for a bare
// name).
std::string FolderPart(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos) return path.substr(0, slash + 1);
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return "";
}

std::string NamePart(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder `path` lies in, as a path the host resolves.
std::string FolderOf(const std::string& path) {
  std::string folder = FolderPart(path);
  if (folder.empty()) return ".";
  if (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/') &&
      folder[folder.size() - 2] != ':')
    folder.pop_back();
  return folder;
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Empty when `dosPath` names a regular file, else what it is instead. A link
// planted at the backup's name (to a secret, say) must not be compared with
// the directory or copied into it by the advice.
std::string NotAFile(const std::string& dosPath) {
  HostFoundEntry found;
  const int code = Host.FindFirst(dosPath, &found);
  if (code != kDosOk) return "missing (" + DosErrorWords(code) + ")";
  if (found.IsLink) return "a symbolic link";
  if (found.IsFolder) return "a folder";
  if (found.IsSpecial) return "not a regular file";
  return std::string();
}

std::string BackupNotAFile(const SafeRewrite& run) { return NotAFile(run.BakPath); }

// The restore is a command of ours, never a cp: a cp as root would follow
// a link planted at the directory's name and write the copy's bytes
// wherever it points. repair --restore opens both files without following
// a link and checks that they are regular files of one owner.
void WriteRestoreAdvice(const SafeRewrite& run) {
  const std::string notAFile = BackupNotAFile(run);
  if (!notAFile.empty()) {
    ConsoleWriteLine(run.HostBak + " is " + notAFile +
                     ", no copy of the directory that could restore it: see what it is, remove"
                     " it, then run quillon-tool " +
                     run.Texts.Command + " again.");
    return;
  }
  ConsoleWriteLine("To restore it, stop every BBS node first, then run:");
  ConsoleWriteLine("  " + run.Texts.Program + " repair --restore " + ShellQuote(run.HostDir));
  ConsoleWriteLine(
      "(it writes the copy into the file that nodes keep open and removes the copy; it follows no"
      " link.) Then run " +
      run.Texts.Program + " " + run.Texts.Command + " again.");
}

// Makes a rename or removal in the folder durable; not every file system
// syncs folders, so a failure changes nothing.
void SyncFolderOf(const std::string& dosPath) { (void)Host.SyncFolder(FolderOf(dosPath)); }

// The report a failed transfer or lock left on `file`, line by line, with
// the directory named as the user gave it.
void WriteFailure(const SafeRewrite& run, const BinaryFile& file) {
  std::string text = file.Failure.Text;
  const std::string named = " on file " + run.DirPath;
  const size_t at = text.find(named);
  if (at != std::string::npos && run.Shown != run.DirPath) {
    text.replace(at, named.size(), " on file " + run.Shown);
  }
  size_t from = 0;
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
    ConsoleWriteLine(text.substr(from, nl - from));
  }
  ConsoleWriteLine(text.substr(from));
}

// A write or read-back of the rewrite failed: the directory may be half
// changed, the backup holds it as it was.
int StoppedMidway(SafeRewrite& run) {
  WriteFailure(run, run.Records.File);
  ConsoleWriteLine(run.Texts.Command + " stopped before it finished: " + run.Shown + " may hold " +
                   run.Texts.HalfDoneStop + "; its copy from before the " + run.Texts.Command +
                   " is " + run.HostBak + ".");
  WriteRestoreAdvice(run);
  return 2;
}

bool Exists(const std::string& dosPath) { return Host.FindFirst(dosPath, nullptr) == kDosOk; }

int RefuseForBackup(SafeRewrite& run) {
  // rebalance and repair share the backup's name, so either may have left it.
  ConsoleWriteLine(run.Shown + ": refused: " + run.HostBak +
                   " is present, the copy an earlier rebalance or repair made before it wrote to"
                   " the directory. That run did not finish: the directory may hold a"
                   " half-rewritten name tree (rebalance) or a half-finished repair.");
  std::vector<uint8_t> dir, bak;
  bool locked = false;
  // Compared only when both are regular files: a directory replaced by a
  // link is not read through it.
  if (run.Texts.OnlyOwnChanges && BackupNotAFile(run).empty() && NotAFile(run.DirPath).empty() &&
      LoadDirectoryFile(run.DirPath, dir, locked, run.Shared) == kDosOk &&
      LoadDirectoryFile(run.BakPath, bak, locked, run.Shared) == kDosOk) {
    ConsoleWriteLine(run.Texts.OnlyOwnChanges(bak, dir) ? run.Texts.Unchanged : run.Texts.Changed);
  }
  WriteRestoreAdvice(run);
  ConsoleFlush();
  return 1;
}

// Whole-file transfers in chunks the host takes in one call; false on a
// failure, which `file` then holds.
bool ReadWhole(BinaryFile& file, uint8_t* data, int64_t size) {
  for (int64_t at = 0; at < size; at += kChunk) {
    const int64_t left = size - at;
    const uint32_t count = left < kChunk ? static_cast<uint32_t>(left) : kChunk;
    if (!ReadBytesAt(file, data + at, at, count)) return false;
  }
  return true;
}

bool WriteWhole(BinaryFile& file, const uint8_t* data, int64_t size) {
  for (int64_t at = 0; at < size; at += kChunk) {
    const int64_t left = size - at;
    const uint32_t count = left < kChunk ? static_cast<uint32_t>(left) : kChunk;
    if (!WriteBytesAt(file, data + at, at, count)) return false;
  }
  return true;
}

// The whole file through the locked handle. False with `why` set when its
// size cannot be had; false with rf.File.Failure set when a read failed.
bool ReadWholeFile(RecordFile& rf, std::vector<uint8_t>& bytes, std::string& why) {
  int64_t size = 0;
  const int code = Host.Size(rf.File.Handle, &size);
  if (code != kDosOk) {
    why = "its size cannot be read (DOS error " + std::to_string(code) + ")";
    return false;
  }
  if (size > kMaxDirectoryFileBytes) {
    why = kDirectoryTooLargeText;
    return false;
  }
  bytes.assign(static_cast<size_t>(size), 0);
  return ReadWhole(rf.File, bytes.data(), size);
}

// Step 3: 0 when the whole copy is on disk as .BAK, else the status to end
// with (1 refused, 2 a write or read of the copy failed); nothing changed.
int WriteBackup(SafeRewrite& run, const std::vector<uint8_t>& bytes) {
  const std::string shownTmp = run.Shown + ".BAK.TMP";
  BinaryFile tmp;
  tmp.Path = run.TmpPath;
  tmp.Policy = FailurePolicy::Report;
  tmp.WaitMethod = run.Shared.WaitMethod;
  // Created exclusively: a name taken meanwhile (a link planted there) is
  // refused, never written through.
  int code = Host.Open(tmp.Path, HostOpenMode::CreateNew, &tmp.Handle);
  if (code != kDosOk) {
    ConsoleWriteLine(run.Shown + ": refused: the copy " + shownTmp +
                     " cannot be created (DOS error " + std::to_string(code) +
                     "); nothing changed.");
    return 1;
  }
  // The copy is the directory's: its owner and mode, whoever runs the tool.
  if (code = Host.CopyOwner(run.Records.File.Handle, tmp.Handle); code != kDosOk) {
    Host.Close(tmp.Handle);
    Host.Erase(run.TmpPath);
    ConsoleWriteLine(run.Shown + ": refused: the copy " + shownTmp +
                     " cannot be given the directory's owner and mode (DOS error " +
                     std::to_string(code) + "); nothing changed.");
    return 1;
  }
  run.HostTmp = AbsoluteHostPath(run.TmpPath, false);
  const int64_t size = static_cast<int64_t>(bytes.size());
  std::string failure;
  std::vector<uint8_t> again(bytes.size());
  const bool transferred = WriteWhole(tmp, bytes.data(), size) &&
                           (code = Host.Commit(tmp.Handle)) == kDosOk &&
                           ReadWhole(tmp, again.data(), size);
  if (!transferred && tmp.Failure.Failed) {
    Host.Close(tmp.Handle);
    Host.Erase(run.TmpPath);
    WriteFailure(run, tmp);
    ConsoleWriteLine(run.Texts.Command + " stopped while copying " + run.Shown +
                     ": nothing in it was changed.");
    return 2;
  }
  if (!transferred) {
    failure = "cannot be committed to disk (DOS error " + std::to_string(code) + ")";
  } else if (again != bytes) {
    failure = "does not read back as written";
  }
  Host.Close(tmp.Handle);
  if (failure.empty()) {
    code = Host.Rename(run.TmpPath, run.BakTarget);
    if (code != kDosOk) {
      failure = "cannot be renamed to " + run.HostBak + " (DOS error " + std::to_string(code) + ")";
    }
  }
  if (!failure.empty()) {
    Host.Erase(run.TmpPath);
    ConsoleWriteLine(run.Shown + ": refused: the copy " + shownTmp + " " + failure +
                     "; nothing changed.");
    return 1;
  }
  SyncFolderOf(run.BakTarget);
  return 0;
}

void SetUpRun(SafeRewrite& run, const std::string& path, const SafeRewriteTexts& texts,
              const std::string& shown) {
  const SharedFiles shared = run.Shared;
  run = SafeRewrite{};
  run.Shared = shared;
  run.Texts = texts;
  run.DirPath = path;
  run.Shown = shown.empty() ? path : shown;
  run.BakPath = path + ".BAK";
  run.TmpPath = path + ".BAK.TMP";
  run.HostDir = AbsoluteHostPath(path, true);
  run.HostBak = Exists(run.BakPath) ? AbsoluteHostPath(run.BakPath, false) : run.HostDir + ".BAK";
  run.HostTmp = run.HostDir + ".BAK.TMP";
  // The backup takes the directory's name as it is spelt on the host.
  run.BakTarget = FolderPart(path) + NamePart(run.HostDir) + ".BAK";
}

// Opens and locks the directory for the whole run; false with *status set
// (the run finished) when it cannot be opened or a node holds the lock.
bool OpenLocked(SafeRewrite& run, int* status);

}  // namespace

int SafeRewriteFinish(SafeRewrite& run, int status) {
  CloseRecordFile(run.Records);
  ConsoleFlush();
  if (run.InOneStep) {
    run.InOneStep = false;
    EndOneStep();
  }
  return status;
}

bool SafeRewriteOpen(SafeRewrite& run, const std::string& path, const SafeRewriteTexts& texts,
                     int* status, const std::string& shown) {
  SetUpRun(run, path, texts, shown);
  if (Exists(run.BakPath)) {
    *status = RefuseForBackup(run);
    return false;
  }
  if (Exists(run.TmpPath)) {
    // Cut while the copy was being written: the directory was not touched.
    // What is no regular file there (a link) was not ours: left, and refused.
    if (const int code = Host.Erase(run.TmpPath); code != kDosOk) {
      ConsoleWriteLine(run.Shown + ": refused: " + run.HostTmp +
                       " is present and cannot be removed (" + RefusedFileWords(run.TmpPath, code) +
                       "); nothing changed.");
      ConsoleFlush();
      *status = 1;
      return false;
    }
    ConsoleWriteLine("removed " + run.Shown + ".BAK.TMP, the unfinished copy of an earlier " +
                     run.Texts.Command + " that stopped before changing anything");
  }

  return OpenLocked(run, status);
}

namespace {

bool OpenLocked(SafeRewrite& run, int* status) {
  const std::string& path = run.DirPath;
  run.Records = RecordFile{};
  run.Records.File.Path = path;
  run.Records.File.Policy = FailurePolicy::Report;
  // Opened without the lock (a busy lock would read as a failed open), then
  // locked for real for the whole run.
  run.Records.AlwaysLock = false;
  if (!OpenRecordFile(run.Records, run.Shared)) {
    if (run.Records.File.Failure.Failed) WriteFailure(run, run.Records.File);
    // Why, in words: the open's own answer, or a header that describes no
    // record file (a READ line has then said what was read).
    std::string why;
    if (!run.Records.File.Failure.Failed) {
      HostHandle h = kNoHandle;
      const int code = Host.Open(path, HostOpenMode::ReadWrite, &h);
      if (code == kDosOk) {
        Host.Close(h);
      } else {
        why = ": " + RefusedFileWords(path, code) + " (DOS error " + std::to_string(code) + ")";
      }
    }
    if (why.empty()) why = ": its header is no record file's";
    ConsoleEndLine();
    ConsoleFlush();
    std::fprintf(stderr, "%s %s: %s: cannot be opened as a record file%s\n",
                 run.Texts.Program.c_str(), run.Texts.Command.c_str(), run.Shown.c_str(),
                 why.c_str());
    *status = SafeRewriteFinish(run, 2);
    return false;
  }
  run.Records.AlwaysLock = true;
  if (const Outcome locked = LockRecordFile(run.Records); locked != Outcome::Done) {
    WriteFailure(run, run.Records.File);
    if (locked == Outcome::Stopped) {
      *status = SafeRewriteFinish(run, 2);  // no SHARE, an invalid handle, DOS before 3.30
      return false;
    }
    ConsoleWriteLine(run.Shown + ": refused: its lock is held by another node; run " +
                     run.Texts.Command + " again when the BBS is quiet.");
    *status = SafeRewriteFinish(run, 1);
    return false;
  }
  return true;
}

}  // namespace

bool SafeRewriteRead(SafeRewrite& run, std::vector<uint8_t>& bytes, ScanReport& report,
                     int* scanStatus, int* status) {
  const std::string& path = run.Shown;
  const char* program = run.Texts.Program.c_str();
  const char* command = run.Texts.Command.c_str();
  std::string why;
  if (!ReadWholeFile(run.Records, bytes, why)) {
    if (run.Records.File.Failure.Failed) {
      WriteFailure(run, run.Records.File);
    } else {
      std::fprintf(stderr, "%s %s: %s: %s\n", program, command, path.c_str(), why.c_str());
    }
    *status = SafeRewriteFinish(run, 2);
    return false;
  }
  ScanDirectory(bytes.data(), bytes.size(), report);
  *scanStatus = ScanExitStatus(report);
  if (*scanStatus == 2) {
    std::fprintf(stderr, "%s %s: %s: %s\n", program, command, path.c_str(), report.Error.c_str());
    *status = SafeRewriteFinish(run, 2);
    return false;
  }
  if (*scanStatus == 1) {
    ConsoleWriteLine(path + ": refused: the directory is damaged (" +
                     Plural(report.DamageCount, "problem", "problems") + "); " +
                     run.Texts.DamageRisk + ".");
    int shown = 0;
    for (const ScanProblem& p : report.Problems) {
      if (p.Class == ProblemClass::Damage && shown++ < 10) ConsoleWriteLine("damage: " + p.Message);
    }
    if (shown > 10) ConsoleWriteLine("... and " + GroupThousands(shown - 10) + " more.");
    ConsoleWriteLine("'" + run.Texts.Program + " check " + path + "' gives the full report.");
    *status = SafeRewriteFinish(run, 1);
    return false;
  }
  if (run.Records.RecordSize != report.RecordSize ||
      run.Records.FirstRecordOffset != report.FirstRecordOffset) {
    ConsoleWriteLine(path + ": refused: its header changed while it was opened.");
    *status = SafeRewriteFinish(run, 1);
    return false;
  }
  return true;
}

bool SafeRewriteApply(SafeRewrite& run, const std::vector<uint8_t>& current,
                      const std::vector<PlannedWrite>& writes, const std::vector<uint8_t>& expected,
                      int* status) {
  // From the copy to its removal, a stop signal waits for the end.
  BeginOneStep();
  run.InOneStep = true;
  if (const int refused = WriteBackup(run, current); refused != 0) {
    *status = SafeRewriteFinish(run, refused);
    return false;
  }
  for (const PlannedWrite& w : writes) {
    if (!WriteBytesAt(run.Records.File, w.Bytes.data(), w.Position,
                      static_cast<uint32_t>(w.Bytes.size()))) {
      *status = SafeRewriteFinish(run, StoppedMidway(run));
      return false;
    }
  }
  std::string failure, why;
  const int commit = Host.Commit(run.Records.File.Handle);
  std::vector<uint8_t> written;
  if (commit != kDosOk) {
    failure = run.Texts.Written + " cannot be committed to disk (DOS error " +
              std::to_string(commit) + ")";
  } else if (!ReadWholeFile(run.Records, written, why)) {
    if (run.Records.File.Failure.Failed) {
      *status = SafeRewriteFinish(run, StoppedMidway(run));
      return false;
    }
    failure = "it cannot be read back: " + why;
  } else if (written != expected) {
    failure = "it does not read back as planned";
  } else if (int code = Host.Erase(run.BakPath); code != kDosOk) {
    failure = "the " + run.Texts.Command +
              " is complete, but its copy cannot be removed (DOS error " + std::to_string(code) +
              "); remove " + run.HostBak + " by hand";
  }
  if (!failure.empty()) {
    ConsoleWriteLine(run.Shown + ": " + failure + ". The copy from before the " +
                     run.Texts.Command + " is " + run.HostBak + ".");
    if (written != expected) WriteRestoreAdvice(run);
    *status = SafeRewriteFinish(run, 1);
    return false;
  }
  SyncFolderOf(run.BakTarget);
  UnlockRecordFile(run.Records);
  if (run.Records.File.Failure.Failed) WriteFailure(run, run.Records.File);  // the UNLOCK line
  return true;
}

int SafeRewriteRestore(SafeRewrite& run, const std::string& path, const SafeRewriteTexts& texts,
                       const std::string& shown) {
  SetUpRun(run, path, texts, shown);
  const std::string shownBak = run.Shown + ".BAK";
  auto refuse = [&](const std::string& why) {
    ConsoleWriteLine(run.Shown + ": not restored: " + why + "; nothing changed.");
    return SafeRewriteFinish(run, 1);
  };
  BinaryFile bak;
  bak.Path = run.BakPath;
  bak.Policy = FailurePolicy::Report;
  bak.WaitMethod = run.Shared.WaitMethod;
  // Both ends opened for writing: neither open follows a link in the last
  // component, and each answers only for a regular file.
  if (const int code = Host.Open(bak.Path, HostOpenMode::ReadWrite, &bak.Handle); code != kDosOk) {
    bak.Handle = kNoHandle;
    if (code == kDosFileNotFound || code == kDosPathNotFound)
      return refuse(shownBak + " is not there, no copy to restore from");
    return refuse("the copy " + shownBak + " cannot be opened (" +
                  RefusedFileWords(run.BakPath, code) + ")");
  }
  int status = 0;
  if (!OpenLocked(run, &status)) {
    Host.Close(bak.Handle);
    return status;
  }
  auto close = [&](int result) {
    Host.Close(bak.Handle);
    return result;
  };
  // One owner for both: a copy planted by someone else is not the
  // directory's copy, and a directory of another owner's is not what the
  // copy was made from.
  uint32_t dirUid = 0, dirGid = 0, bakUid = 0, bakGid = 0;
  if (Host.Owner(run.Records.File.Handle, &dirUid, &dirGid) != kDosOk ||
      Host.Owner(bak.Handle, &bakUid, &bakGid) != kDosOk)
    return close(refuse("the owners of the directory and its copy cannot be read"));
  if (dirUid != bakUid)
    return close(refuse("the copy " + shownBak + " belongs to uid " + std::to_string(bakUid) +
                        ", the directory to uid " + std::to_string(dirUid) +
                        ": not the directory's copy"));
  int64_t size = 0;
  if (const int code = Host.Size(bak.Handle, &size); code != kDosOk)
    return close(refuse("the size of " + shownBak + " cannot be read (DOS error " +
                        std::to_string(code) + ")"));
  if (size > kMaxDirectoryFileBytes) return close(refuse(shownBak + ": " + kDirectoryTooLargeText));
  std::vector<uint8_t> copy(static_cast<size_t>(size));
  if (!ReadWhole(bak, copy.data(), size)) {
    WriteFailure(run, bak);
    return close(SafeRewriteFinish(run, 2));
  }
  // A copy the protocol wrote is a sound directory; anything else is not
  // put in the directory's place.
  ScanReport report;
  ScanDirectory(copy.data(), copy.size(), report);
  if (ScanExitStatus(report) == 1 || ScanExitStatus(report) == 2)
    return close(refuse("the copy " + shownBak + " is no sound directory file ('" +
                        run.Texts.Program + " check " + run.HostBak + "' says why)"));

  // Until the copy is removed a stop waits; a cut leaves the copy, and the
  // restore runs again.
  BeginOneStep();
  run.InOneStep = true;
  std::vector<uint8_t> again;
  std::string why;
  int code = kDosOk;
  if (!WriteWhole(run.Records.File, copy.data(), size) ||
      (code = Host.Truncate(run.Records.File.Handle, size)) != kDosOk ||
      (code = Host.Commit(run.Records.File.Handle)) != kDosOk ||
      !ReadWholeFile(run.Records, again, why)) {
    if (run.Records.File.Failure.Failed) WriteFailure(run, run.Records.File);
    ConsoleWriteLine(run.Shown + ": the restore stopped before it finished" +
                     (code != kDosOk ? " (DOS error " + std::to_string(code) + ")" : why) +
                     "; the copy " + run.HostBak + " is kept: run the restore again.");
    return close(SafeRewriteFinish(run, 2));
  }
  if (again != copy) {
    ConsoleWriteLine(run.Shown + ": does not read back as the copy; the copy " + run.HostBak +
                     " is kept: run the restore again.");
    return close(SafeRewriteFinish(run, 1));
  }
  Host.Close(bak.Handle);
  if (code = Host.Erase(run.BakPath); code != kDosOk) {
    ConsoleWriteLine(run.Shown + ": restored, but its copy cannot be removed (DOS error " +
                     std::to_string(code) + "); remove " + run.HostBak + " by hand.");
    return SafeRewriteFinish(run, 1);
  }
  SyncFolderOf(run.BakPath);
  UnlockRecordFile(run.Records);
  ConsoleWriteLine(run.Shown + ": restored from " + shownBak + ", which is removed.");
  return SafeRewriteFinish(run, 0);
}
