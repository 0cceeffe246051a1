/*
 * Records how files change under a run and works out from this which contents a crash could leave
 * on disk. While installed, the layer passes calls down and then notes creations, changed
 * contents, commits and erasures in one list of steps. ForEachCrashMoment replays that list and
 * keeps, for each file, the last committed state beside the current one. CrashPicks chooses which
 * of the differing pages, sizes and existences survive, and RebuildCrashState turns one choice
 * into bytes. Contents are read from the memory host, so the files must live there.
 */
#include "testing/crash_host.h"

#include <algorithm>

#include "platform/host.h"
#include "platform/host_forward.h"
#include "testing/memory_host.h"

namespace {

// The crash host's own forwarding table: the entries below override the
// few calls that change files; everything else goes straight through.
struct CrashLayer {};
using Forward = HostForward<CrashLayer>;

// Rec.Paths, Rec.Before and Latest are parallel: one index means the same file in all three, and
// Follow grows them together.
struct Recorder {
  bool Installed = false;
  HostServices Kept{};  // the table as it stood, put back by RemoveCrashHost
  CrashRecording Rec;
  std::map<std::string, size_t> ByKey;  // table key -> file index
  std::vector<std::string> Latest;      // each followed file's bytes as last recorded
  std::map<HostHandle, size_t> Handles;
};

Recorder C;

// Spellings of a path that give the same key count as one file.
std::string KeyOf(const std::string& dosPath) { return MemoryPathKey(dosPath); }

// Returns the file's index and, at first sight, saves its contents as the state before the run. It
// must therefore be called before the operation that may change the file, as CrashOpen and
// CrashErase do.
size_t Follow(const std::string& dosPath) {
  const std::string key = KeyOf(dosPath);
  auto it = C.ByKey.find(key);
  if (it != C.ByKey.end()) return it->second;
  const size_t index = C.Rec.Paths.size();
  C.Rec.Paths.push_back(dosPath);
  if (MemoryFileExists(dosPath)) {
    C.Rec.Before.emplace_back(MemoryFileBytes(dosPath));
  } else {
    C.Rec.Before.emplace_back(std::nullopt);
  }
  // A file that does not exist counts as empty here, while Before keeps the difference.
  C.Latest.push_back(C.Rec.Before.back().value_or(std::string()));
  C.ByKey[key] = index;
  return index;
}

void Note(CrashOpKind kind, size_t file) {
  CrashOp op;
  op.Kind = kind;
  op.File = file;
  C.Rec.Ops.push_back(std::move(op));
}

// A transfer or truncation changed the file when its bytes differ from the
// last recorded ones; a write of the same bytes leaves every page as it was.
void NoteContents(HostHandle h, CrashOpKind kind = CrashOpKind::Write) {
  auto it = C.Handles.find(h);
  // Handles opened read-only were never entered, so they are passed over.
  if (it == C.Handles.end()) return;
  const size_t file = it->second;
  std::string now = MemoryFileBytes(C.Rec.Paths[file]);
  if (now == C.Latest[file]) return;
  C.Latest[file] = now;
  CrashOp op;
  op.Kind = kind;
  op.File = file;
  op.After = std::move(now);
  C.Rec.Ops.push_back(std::move(op));
}

int CrashOpen(const std::string& dosPath, HostOpenMode mode, HostHandle* out) {
  // Such a handle cannot change the file, so the file need not be followed.
  if (mode == HostOpenMode::ReadOnly) return Forward::Below.Open(dosPath, mode, out);
  const size_t file = Follow(dosPath);
  // Has to be asked before the open, as afterwards a new file looks like an old one.
  const bool existed = MemoryFileExists(dosPath);
  const int rc = Forward::Below.Open(dosPath, mode, out);
  if (rc != kDosOk) return rc;
  C.Handles[*out] = file;
  if (!existed && MemoryFileExists(dosPath)) {
    Note(CrashOpKind::Create, file);
    // If the file was erased earlier, Latest still holds its old bytes. Cleared, it agrees with
    // the replay, where Create empties the current contents, and the next write is compared with
    // an empty file.
    C.Latest[file].clear();
  }
  NoteContents(*out, CrashOpKind::Truncate);  // CreateNew empties a file that was there
  return rc;
}

int CrashWriteAt(HostHandle h, const void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  const int rc = Forward::Below.WriteAt(h, buf, pos, count, done);
  // Called whatever rc says, so a failed write that still changed some bytes is recorded too.
  NoteContents(h);
  return rc;
}

int CrashWrite(HostHandle h, const void* buf, uint32_t count, uint32_t* done) {
  const int rc = Forward::Below.Write(h, buf, count, done);
  NoteContents(h);
  return rc;
}

int CrashTruncate(HostHandle h, int64_t size) {
  const int rc = Forward::Below.Truncate(h, size);
  NoteContents(h, CrashOpKind::Truncate);
  return rc;
}

int CrashClose(HostHandle h) {
  // Forgotten before the close, so that a handle value given out again does not point to the old
  // file.
  C.Handles.erase(h);
  return Forward::Below.Close(h);
}

int CrashDuplicate(HostHandle h, HostHandle* out) {
  const int rc = Forward::Below.Duplicate(h, out);
  auto it = C.Handles.find(h);
  // A write through the copy changes the same file, so both handles share the index.
  if (rc == kDosOk && it != C.Handles.end()) C.Handles[*out] = it->second;
  return rc;
}

int CrashCommit(HostHandle h) {
  const int rc = Forward::Below.Commit(h);
  auto it = C.Handles.find(h);
  // A refused commit is not noted; otherwise the replay would take the contents as safely on disk.
  if (rc == kDosOk && it != C.Handles.end()) Note(CrashOpKind::Commit, it->second);
  return rc;
}

int CrashErase(const std::string& dosPath) {
  const size_t file = Follow(dosPath);
  const int rc = Forward::Below.Erase(dosPath);
  if (rc == kDosOk) Note(CrashOpKind::Erase, file);
  return rc;
}

// Always returns a full page, with zeros behind the end of the file. Were pages 4096 bytes, page 1
// of a 5000-byte file would be 904 bytes of data and 3192 zeros.
std::string PageOf(const std::string& bytes, int64_t page) {
  std::string out(static_cast<size_t>(kCrashPageSize), '\0');
  const int64_t from = page * kCrashPageSize;
  if (from < static_cast<int64_t>(bytes.size())) {
    const size_t n =
        std::min(static_cast<size_t>(kCrashPageSize), bytes.size() - static_cast<size_t>(from));
    out.replace(0, n, bytes, static_cast<size_t>(from), n);
  }
  return out;
}

const char* OpName(CrashOpKind k) {
  switch (k) {
    case CrashOpKind::Create:
      return "create";
    case CrashOpKind::Write:
      return "write";
    case CrashOpKind::Truncate:
      return "truncate";
    case CrashOpKind::Commit:
      return "commit";
    case CrashOpKind::Erase:
      return "erase";
  }
  return "?";
}

}  // namespace

void InstallCrashHost() {
  // A second install would keep the crash table itself as the one to put back, and would drop the
  // recording so far.
  if (C.Installed) return;
  C = Recorder{};
  C.Installed = true;
  C.Kept = Host;
  Host = Forward::Over(Host, {.Open = CrashOpen,
                              .WriteAt = CrashWriteAt,
                              .Write = CrashWrite,
                              .Truncate = CrashTruncate,
                              .Close = CrashClose,
                              .Duplicate = CrashDuplicate,
                              .Commit = CrashCommit,
                              .Erase = CrashErase});
}

CrashRecording RemoveCrashHost() {
  if (!C.Installed) return {};
  // Puts back the whole table, so a layer installed on top in the meantime goes as well.
  Host = C.Kept;
  CrashRecording out = std::move(C.Rec);
  C = Recorder{};
  return out;
}

void ForEachCrashMoment(const CrashRecording& rec,
                        const std::function<void(const CrashMoment&)>& visit) {
  // Current is what the program sees, Committed what is certain to be on disk. They part at a
  // change and meet again at a commit of that file.
  struct Track {
    bool Exists = false, CommittedExists = false;
    std::string Committed, Current;
  };
  std::vector<Track> files(rec.Paths.size());
  for (size_t i = 0; i < files.size(); ++i) {
    // What was there before the run counts as committed.
    files[i].Exists = files[i].CommittedExists = rec.Before[i].has_value();
    files[i].Committed = files[i].Current = rec.Before[i].value_or(std::string());
  }
  std::vector<int> perFile(rec.Paths.size(), 0);
  // n steps give n + 1 moments, as step 0 stands for the state before the first one.
  for (size_t step = 0; step <= rec.Ops.size(); ++step) {
    CrashMoment m;
    m.Step = step;
    if (step == 0) {
      m.What = "before the run";
    } else {
      const CrashOp& op = rec.Ops[step - 1];
      Track& t = files[op.File];
      switch (op.Kind) {
        case CrashOpKind::Create:
          t.Exists = true;
          t.Current.clear();
          break;
        case CrashOpKind::Write:
        case CrashOpKind::Truncate:
          t.Current = op.After;
          break;
        case CrashOpKind::Commit:
          t.Committed = t.Current;
          t.CommittedExists = t.Exists;
          break;
        case CrashOpKind::Erase:
          // Only the existence changes; until a later commit the file may come back with its
          // committed contents.
          t.Exists = false;
          break;
      }
      // The number after # counts the steps of this one file, the step number those of all files.
      m.What = std::string(OpName(op.Kind)) + " " + rec.Paths[op.File] + " #" +
               std::to_string(++perFile[op.File]) + " (step " + std::to_string(step) + ")";
    }
    for (size_t i = 0; i < files.size(); ++i) {
      const Track& t = files[i];
      CrashFile f;
      f.Path = rec.Paths[i];
      f.Exists = t.Exists;
      f.CommittedExists = t.CommittedExists;
      f.Committed = t.Committed;
      f.Current = t.Current;
      const int64_t longest = static_cast<int64_t>(std::max(t.Committed.size(), t.Current.size()));
      for (int64_t p = 0; p * kCrashPageSize < longest; ++p) {
        // Pages are compared with zero padding, so growth by zeros alone makes no page dirty; it
        // shows only in the two sizes, which a pick chooses between separately.
        if (PageOf(t.Committed, p) != PageOf(t.Current, p)) f.DirtyPages.push_back(p);
      }
      m.Files.push_back(std::move(f));
    }
    // The moment lives only for this call; a visitor that needs it later has to copy it.
    visit(m);
  }
}

// Gives 2 + randomPicks + 2 * (dirty pages of all files) picks: with 4 random picks and 3 dirty
// pages, 12. The same generator state gives the same picks.
std::vector<CrashPick> CrashPicks(const CrashMoment& m, std::mt19937& rng, int randomPicks) {
  auto coin = [&] { return (rng() & 1u) != 0; };
  auto uniform = [&](bool value) {
    CrashPick p;
    p.What = value ? "all new" : "all old";
    for (const CrashFile& f : m.Files) {
      CrashFilePick fp;
      fp.Present = value ? f.Exists : f.CommittedExists;
      fp.NewSize = value;
      fp.NewPage.assign(f.DirtyPages.size(), value);
      p.Files.push_back(fp);
    }
    return p;
  };
  auto randomFile = [&](const CrashFile& f) {
    CrashFilePick fp;
    fp.Present = coin();
    fp.NewSize = coin();
    for (size_t k = 0; k < f.DirtyPages.size(); ++k) fp.NewPage.push_back(coin());
    return fp;
  };
  std::vector<CrashPick> out;
  // Everything new is what a kill leaves: every step so far done.
  out.push_back(uniform(true));
  out.push_back(uniform(false));
  for (int r = 0; r < randomPicks; ++r) {
    CrashPick p;
    p.What = "random";
    for (const CrashFile& f : m.Files) p.Files.push_back(randomFile(f));
    out.push_back(p);
  }
  for (size_t i = 0; i < m.Files.size(); ++i) {
    const CrashFile& f = m.Files[i];
    for (size_t k = 0; k < f.DirtyPages.size(); ++k) {
      // Each dirty page is once the only new one and once the only old one, so a dependence on a
      // single page is met for certain and not by luck. The other files vary at random.
      for (bool butOneNew : {false, true}) {
        CrashPick p;
        p.What = std::string(butOneNew ? "all new pages but page " : "all old pages but page ") +
                 std::to_string(f.DirtyPages[k]) + " of " + f.Path;
        for (size_t j = 0; j < m.Files.size(); ++j) {
          if (j != i) {
            p.Files.push_back(randomFile(m.Files[j]));
            continue;
          }
          CrashFilePick fp;
          // Without the file the choice of pages would have no effect.
          fp.Present = true;
          fp.NewSize = coin();
          fp.NewPage.assign(f.DirtyPages.size(), butOneNew);
          // With three dirty pages and k = 1 the flags are old, new, old in the first round and
          // new, old, new in the second.
          fp.NewPage[k] = !butOneNew;
          p.Files.push_back(fp);
        }
        out.push_back(p);
      }
    }
  }
  return out;
}

// The pick must come from the same moment, since its files and page flags are matched by index.
CrashState RebuildCrashState(const CrashMoment& m, const CrashPick& pick) {
  CrashState out;
  for (size_t i = 0; i < m.Files.size(); ++i) {
    const CrashFile& f = m.Files[i];
    const CrashFilePick& fp = pick.Files[i];
    // The pick decides only where the committed and the current existence differ; otherwise there
    // is nothing to choose.
    const bool present = f.Exists == f.CommittedExists ? f.Exists : fp.Present;
    if (!present) {
      out[f.Path] = std::nullopt;
      continue;
    }
    const size_t size = fp.NewSize ? f.Current.size() : f.Committed.size();
    std::string bytes = f.Committed;
    // Built at the longer of the two sizes, so that every dirty page has room, and cut to the
    // chosen size at the end. Growth from 100 to 300 bytes with the new size but only old pages
    // gives the 100 old bytes and 200 zeros.
    bytes.resize(std::max(f.Committed.size(), f.Current.size()), '\0');
    for (size_t k = 0; k < f.DirtyPages.size(); ++k) {
      if (!fp.NewPage[k]) continue;
      const int64_t from = f.DirtyPages[k] * kCrashPageSize;
      const std::string page = PageOf(f.Current, f.DirtyPages[k]);
      // PageOf returns a full page, but the last one may reach past the buffer, which must not
      // grow here.
      const size_t n = std::min(page.size(), bytes.size() - static_cast<size_t>(from));
      bytes.replace(static_cast<size_t>(from), n, page, 0, n);
    }
    bytes.resize(size, '\0');
    out[f.Path] = std::move(bytes);
  }
  return out;
}
