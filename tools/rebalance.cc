// quillon-tool rebalance DIRFILE [--dry-run]: rebuilds the name tree of a
// file directory to the least depth, ceil(log2(n + 1)) for n entries, for a
// directory whose entries arrived in name order and whose tree became a
// chain. Only Left, Right (record bytes 1-8) and Root (file bytes 12-15)
// change; every record keeps its number and content. The entries balanced
// are exactly those the tree reaches now, in name order; records in use but
// off the tree (leftovers of cut insertions) stay off it.
//
// The run, all under the directory's lock (a real byte-range lock: MultiNode
// is set, whatever the BBS's node count, so nodes that follow the protocol
// wait instead of adding meanwhile):
//   1. the whole file is read and scanned as `check` does; damage refuses;
//   2. the rewrite is planned and applied to a copy in memory, which must
//      scan as before (same entries in the same order, same leftovers) with
//      the least depth, before anything is written;
//   3. a complete copy goes to NAME.SL2.BAK.TMP, is committed (fdatasync),
//      read back and compared, then renamed to NAME.SL2.BAK and the folder
//      synced: a .BAK that exists is always whole. A .BAK.TMP left behind
//      means the directory was never touched; the next run removes it;
//   4. the link writes, in place: nodes keep the file open and write into
//      it, so it is never replaced by a renamed copy;
//   5. commit, the whole file read again and compared with the planned
//      image, then the .BAK erased and the folder synced.
// A .BAK present at the start means a rebalance was cut after step 3; the
// run refuses and prints how to restore the directory from it.
//
// Write order. Nodes' lookups walk the tree without a lock while it is
// rewritten, and a run can be killed between any two writes. Rewriting every
// record's links to the new tree's in some order is unsafe: a mix of old and
// new links closes cycles (old chain A -> B, new B.Left = A: a lookup for a
// name between A and B goes round for ever on a node that walks without a
// step limit). The tree is instead reshaped by rotations (Day-Stout-Warren:
// unfold it into a chain of Right links, a no-op for a directory that grew
// in name order, then fold the chain into a complete tree), and each
// rotation's three link writes go in an order that leaves what Root reaches
// a search tree in name order, without cycle or shared branch, after every
// single write. Rotating c up over its parent p, which hangs in slot s (Root
// or a link) and whose link toward c takes c's inner subtree B:
//   (i)  s = c, then p's link = B, then c's link = p: for two writes, p and
//        p's other subtree are out of reach;
//   (ii) p's link = B, then c's link = p, then s = c: for two writes, c and
//        c's outer subtree are out of reach.
// Any order that writes c's link = p while p still links to c closes the
// cycle p -> c -> p; it is never used. No single link write can move a
// record without hiding something, so (i) or (ii) is the best there is; the
// one that hides fewer entries is taken (subtree sizes are kept in memory).
// Folding a chain that grew in name order, half the rotations hide one
// entry, a quarter two, an eighth four, and so on; the last few, near the
// root, hide up to about a third of the tree. A record out of reach still
// links only into the tree, and what is hidden is always one subtree: a run
// of names next to each other.
//
// The order holds for every reader and for a killed run. After a power loss
// the disk may keep any subset of the writes not yet committed, and the
// backup, on disk before the first of them, is what covers that.
//
// So a node's lookup meanwhile always ends, and at worst misses the names
// hidden by the rotation in flight. A run cut in the middle leaves a sound
// tree that may hide such a run of names: lookups work, but an addition
// could repeat a hidden name, which is why the backup exists before the
// first link write and its restore is asked for before anything else.
#include "tools/tool_args.h"
#include "tools/rebalance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/byte_fields.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/tree_index.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/program_exit.h"
#include "tools/tool_commands.h"

namespace {

constexpr int64_t kRootPosition = kIndexHeaderPosition;  // Root: file bytes 12-15
constexpr uint32_t kChunk = 1u << 20;

// --- the plan ---------------------------------------------------------------

// A link field: Root (Owner 0), or a record's Left or Right.
struct Slot {
  int32_t Owner = 0;
  bool Right = false;
};

// The tree's links in memory while the rotations are planned.
struct Shape {
  int64_t FirstRecordOffset = 0;
  int32_t Root = 0;
  std::vector<int32_t> Left, Right, Size;  // by record number
  std::vector<LinkWrite>* Out = nullptr;
  int32_t Rotations = 0;

  int32_t Get(Slot s) const {
    if (s.Owner == 0) return Root;
    return s.Right ? Right[s.Owner] : Left[s.Owner];
  }
  int64_t PositionOf(Slot s) const {
    if (s.Owner == 0) return kRootPosition;
    return FirstRecordOffset + (static_cast<int64_t>(s.Owner) - 1) * kFileEntrySize +
           (s.Right ? kRightAt : kLeftAt);
  }
  void Set(Slot s, int32_t value) {
    if (s.Owner == 0) {
      Root = value;
    } else if (s.Right) {
      Right[s.Owner] = value;
    } else {
      Left[s.Owner] = value;
    }
    Out->push_back({PositionOf(s), value});
  }
  int32_t SizeOf(int32_t n) const { return n == 0 ? 0 : Size[n]; }

  // Brings the child on side `fromRight` of the record in `s` up into `s`;
  // the order of the three writes is explained at the top of the file.
  void RotateUp(Slot s, bool fromRight) {
    const int32_t p = Get(s);
    const int32_t c = fromRight ? Right[p] : Left[p];
    const Slot pInner{p, fromRight};
    const Slot cInner{c, !fromRight};
    const int32_t b = Get(cInner);
    const int32_t pOther = fromRight ? Left[p] : Right[p];
    const int32_t cOuter = fromRight ? Right[c] : Left[c];
    const int32_t pSize = Size[p];
    if (SizeOf(cOuter) <= SizeOf(pOther)) {
      Set(pInner, b);  // (ii): c and its outer subtree out of reach
      Set(cInner, p);
      Set(s, c);
    } else {
      Set(s, c);  // (i): p and its other subtree out of reach
      Set(pInner, b);
      Set(cInner, p);
    }
    Size[p] = 1 + SizeOf(pOther) + SizeOf(b);
    Size[c] = pSize;
    ++Rotations;
  }
};

// Records on the longest path from `root`; `left(n)` and `right(n)` give the
// links. Bounded by `records`, so even a cycle could not keep it going.
template <typename LeftOf, typename RightOf>
int32_t DepthFrom(int32_t root, int32_t records, LeftOf left, RightOf right) {
  struct Frame {
    int32_t N, Depth;
  };
  std::vector<Frame> stack;
  int32_t deepest = 0;
  int64_t visits = 0;
  if (root != 0) stack.push_back({root, 1});
  while (!stack.empty() && visits <= records) {
    const Frame f = stack.back();
    stack.pop_back();
    ++visits;
    if (f.Depth > deepest) deepest = f.Depth;
    const int32_t l = left(f.N);
    const int32_t r = right(f.N);
    if (l >= 1 && l <= records) stack.push_back({l, f.Depth + 1});
    if (r >= 1 && r <= records) stack.push_back({r, f.Depth + 1});
  }
  return deepest;
}

// Folds the Right chain hanging from Root into a complete tree: `count`
// left rotations down the chain.
void Compress(Shape& sh, int64_t count) {
  Slot s{0, false};
  for (int64_t i = 0; i < count; ++i) {
    sh.RotateUp(s, true);
    s = Slot{sh.Get(s), true};
  }
}

}  // namespace

int32_t LeastDepth(int64_t n) {
  int32_t depth = 0;
  while (n > 0) {  // floor(log2(n)) + 1 = ceil(log2(n + 1))
    n >>= 1;
    ++depth;
  }
  return depth;
}

int32_t TreeDepth(const uint8_t* data, const ScanReport& report) {
  const int32_t records = report.Records;
  auto link = [&](int32_t n, int at) { return GetI32(ScanRecordBytes(data, report, n), at); };
  return DepthFrom(
      report.Root, records, [&](int32_t n) { return link(n, kLeftAt); },
      [&](int32_t n) { return link(n, kRightAt); });
}

void PlanRebalance(const uint8_t* data, size_t /*size*/, const ScanReport& report,
                   RebalancePlan& plan) {
  plan = RebalancePlan{};
  plan.Entries = static_cast<int32_t>(report.NameOrder.size());
  plan.DepthBefore = TreeDepth(data, report);
  plan.DepthAfter = plan.DepthBefore;
  if (plan.DepthBefore <= LeastDepth(plan.Entries)) return;

  Shape sh;
  sh.FirstRecordOffset = report.FirstRecordOffset;
  sh.Root = report.Root;
  const size_t slots = static_cast<size_t>(report.Records) + 1;
  sh.Left.assign(slots, 0);
  sh.Right.assign(slots, 0);
  sh.Size.assign(slots, 0);
  sh.Out = &plan.Writes;
  for (int32_t n : report.NameOrder) {
    const uint8_t* rec = ScanRecordBytes(data, report, n);
    sh.Left[static_cast<size_t>(n)] = GetI32(rec, kLeftAt);
    sh.Right[static_cast<size_t>(n)] = GetI32(rec, kRightAt);
  }
  // Subtree sizes: children before parents, the reverse of a preorder.
  std::vector<int32_t> preorder;
  std::vector<int32_t> stack;
  if (sh.Root != 0) stack.push_back(sh.Root);
  while (!stack.empty()) {
    const int32_t n = stack.back();
    stack.pop_back();
    preorder.push_back(n);
    if (sh.Left[n] != 0) stack.push_back(sh.Left[n]);
    if (sh.Right[n] != 0) stack.push_back(sh.Right[n]);
  }
  for (auto it = preorder.rbegin(); it != preorder.rend(); ++it) {
    sh.Size[*it] = 1 + sh.SizeOf(sh.Left[*it]) + sh.SizeOf(sh.Right[*it]);
  }

  // Unfold into a chain of Right links.
  Slot s{0, false};
  while (const int32_t x = sh.Get(s)) {
    if (sh.Left[x] != 0) {
      sh.RotateUp(s, false);
    } else {
      s = Slot{x, true};
    }
  }
  // Fold it: first the records of the partial bottom level, then halving.
  const int64_t entries = plan.Entries;
  int64_t full = 1;  // the largest 2^k - 1 not above entries
  while (full * 2 + 1 <= entries) full = full * 2 + 1;
  Compress(sh, entries - full);
  for (int64_t size = full; size > 1;) {
    size /= 2;
    Compress(sh, size);
  }

  plan.Rotations = sh.Rotations;
  plan.DepthAfter = DepthFrom(
      sh.Root, report.Records, [&](int32_t n) { return sh.Left[n]; },
      [&](int32_t n) { return sh.Right[n]; });
}

void ApplyLinkWrites(std::vector<uint8_t>& image, const std::vector<LinkWrite>& writes,
                     size_t count) {
  for (size_t i = 0; i < count && i < writes.size(); ++i) {
    PutI32(image.data(), static_cast<int>(writes[i].Position), writes[i].Value);
  }
}

namespace {

// --- the command ------------------------------------------------------------

const char kRebalanceHelp[] =
    "usage: quillon-tool rebalance DIRFILE [--dry-run]\n"
    "\n"
    "Rebuilds the name tree of a file directory (NAME.SL2) so that a lookup\n"
    "reads at most ceil(log2(n+1)) entries for n entries in the tree. The tree\n"
    "of a directory whose entries arrived in name order (a sorted FILES.BBS,\n"
    "year after year) is a chain: every lookup, by quillon and by every node,\n"
    "reads every entry.\n"
    "\n"
    "Only the tree links change (each entry's Left and Right, the header's\n"
    "Root): every entry keeps its record number and content, and the date\n"
    "chain, Count, the free chain and every other byte stay as they are. The\n"
    "entries balanced are those the tree reaches now; records left off it by\n"
    "interrupted insertions stay off it.\n"
    "\n"
    "This is maintenance for a quiet BBS: run it while no node is in use. It\n"
    "holds the directory's lock for the whole rewrite, so a node that adds an\n"
    "entry meanwhile waits for it, but nodes' lookups take no lock and may\n"
    "miss an entry while the links are rewritten.\n"
    "\n"
    "A directory that 'quillon-tool check' finds damaged is refused; leftovers\n"
    "of interrupted insertions are fine. Before the first link is written, a\n"
    "complete copy of the file is written beside it as NAME.SL2.BAK and\n"
    "committed to disk. The links are rewritten in place (nodes keep the file\n"
    "open), the result is committed and verified, and the copy is removed. An\n"
    "interrupted rebalance leaves the copy; rebalance refuses to start while\n"
    "it is present and prints the commands that restore the directory from\n"
    "it (with every node stopped).\n"
    "\n"
    "DIRFILE is a host path or a DOS path (C:\\BBS\\DATA\\SL200.SL2).\n"
    "\n"
    "options:\n"
    "  --dry-run  read and plan only: show the depth before and after, write\n"
    "             nothing\n"
    "  --help     this text\n"
    "\n"
    "exit status: 0 rebalanced, or nothing to do; 1 refused (damaged\n"
    "directory, a backup present, the lock not taken) or the result not\n"
    "verified (the backup then stays); 2 the file cannot be read, a read or\n"
    "write failed, or bad arguments\n";

// Module state, for the exit handler: a read or write that fails for good
// ends the program from inside the bbsdata layer.
struct RebalanceRun {
  std::string DirPath;  // DIRFILE as given (DOS or host form)
  std::string BakPath;  // DirPath + ".BAK"
  std::string TmpPath;  // DirPath + ".BAK.TMP"
  std::string HostDir, HostBak, HostTmp;  // absolute host paths
  bool WritingBackup = false;  // the .TMP is being written; the directory is untouched
  bool BackupInPlace = false;  // from the rename of the .TMP until the .BAK is erased
  bool HandlerInstalled = false;
  ExitHandler SavedExit = nullptr;
};

RebalanceRun Run;
RecordFile DirRecords;

std::string AbsoluteHostPath(const std::string& dosPath, bool forCreate) {
  std::string host;
  ResolveDosPath(dosPath, forCreate, &host);
  if (!host.empty() && host[0] != '/') {
    const std::string cwd = CurrentHostFolder();
    if (!cwd.empty()) host = cwd + (cwd.back() == '/' ? "" : "/") + host;
  }
  return host;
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

void WriteRestoreAdvice() {
  ConsoleWriteLine("To restore it, stop every BBS node first, then run:");
  ConsoleWriteLine("  cp " + ShellQuote(Run.HostBak) + " " + ShellQuote(Run.HostDir) + " && rm " +
                   ShellQuote(Run.HostBak));
  ConsoleWriteLine(
      "(cp, not mv: cp writes into the file that nodes keep open, mv would put another in its"
      " place.) Then run quillon-tool rebalance again.");
}

// Makes a rename or removal in the folder of `hostPath` durable.
void SyncFolderOf(const std::string& hostPath) {
  const size_t slash = hostPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0                 ? "/"
                                                          : hostPath.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // not every file system syncs folders; nothing to do then
  ::close(fd);
}

void RebalanceExitHandler() {
  ExitProc = Run.SavedExit;
  Run.HandlerInstalled = false;
  if (Run.WritingBackup) {
    ::unlink(Run.HostTmp.c_str());
    ConsoleWriteLine("rebalance stopped while copying " + Run.DirPath +
                     ": nothing in it was changed.");
  } else if (Run.BackupInPlace) {
    ConsoleWriteLine("rebalance stopped before it finished: " + Run.DirPath +
                     " may hold a half-rewritten name tree; its copy from before the rebalance"
                     " is " + Run.HostBak + ".");
    WriteRestoreAdvice();
  }
  CloseRecordFile(DirRecords);  // releases the lock
}

void RemoveExitHandler() {
  if (!Run.HandlerInstalled) return;
  ExitProc = Run.SavedExit;
  Run.HandlerInstalled = false;
}

int Finish(int status) {
  CloseRecordFile(DirRecords);
  RemoveExitHandler();
  ConsoleFlush();
  return status;
}

bool Exists(const std::string& dosPath) { return Host.FindFirst(dosPath, nullptr) == kDosOk; }

// Positions 12-15 and bytes 1-8 of every record (as the first file's header
// lays them out): the only bytes a rebalance changes.
bool IsLinkByte(const std::vector<uint8_t>& file, size_t at) {
  if (at >= 12 && at < 16) return true;
  if (file.size() < kFileHeaderSize) return false;
  const int64_t first = GetI32(file.data(), 4);
  if (first < kFileHeaderSize || static_cast<int64_t>(at) < first) return false;
  const int64_t inRecord = (static_cast<int64_t>(at) - first) % kFileEntrySize;
  return inRecord >= 1 && inRecord <= 8;
}

bool DiffersOnlyInLinks(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && !IsLinkByte(a, i)) return false;
  }
  return true;
}

int RefuseForBackup() {
  ConsoleWriteLine(Run.DirPath + ": refused: " + Run.HostBak +
                   " is present, the copy an earlier rebalance made before rewriting the name"
                   " tree. That rebalance did not finish: the directory may hold a half-rewritten"
                   " tree.");
  std::vector<uint8_t> dir, bak;
  bool locked = false;
  if (LoadDirectoryFile(Run.DirPath, dir, locked) == kDosOk &&
      LoadDirectoryFile(Run.BakPath, bak, locked) == kDosOk) {
    if (DiffersOnlyInLinks(bak, dir)) {
      ConsoleWriteLine("The directory differs from the copy in name-tree links at most: restoring"
                       " it loses nothing.");
    } else {
      ConsoleWriteLine("The directory has changed since the copy was made beyond its name-tree"
                       " links (a node may have added entries since): restoring it undoes that,"
                       " so note those entries first ('quillon-tool list --by-date' shows the"
                       " newest).");
    }
  }
  WriteRestoreAdvice();
  ConsoleFlush();
  return 1;
}

// The whole file through the locked handle.
bool ReadWholeFile(RecordFile& rf, std::vector<uint8_t>& bytes, std::string& why) {
  int64_t size = 0;
  const int code = Host.Size(rf.File.Handle, &size);
  if (code != kDosOk) {
    why = "its size cannot be read (DOS error " + std::to_string(code) + ")";
    return false;
  }
  if (size > INT32_MAX) {
    why = "it is larger than a directory file can be (2 GB)";
    return false;
  }
  bytes.assign(static_cast<size_t>(size), 0);
  for (int64_t at = 0; at < size; at += kChunk) {
    const int64_t left = size - at;
    const uint32_t count = left < kChunk ? static_cast<uint32_t>(left) : kChunk;
    ReadBytesAt(rf.File, bytes.data() + at, at, count);
  }
  return true;
}

// Step 3 of the run: true when the whole copy is on disk as .BAK.
bool WriteBackup(const std::vector<uint8_t>& bytes) {
  Run.WritingBackup = true;
  BinaryFile tmp;
  tmp.Path = Run.TmpPath;
  int code = Host.Open(tmp.Path, HostOpenMode::CreateNew, &tmp.Handle);
  if (code != kDosOk) {
    Run.WritingBackup = false;
    ConsoleWriteLine(Run.DirPath + ": refused: the copy " + Run.TmpPath +
                     " cannot be created (DOS error " + std::to_string(code) +
                     "); nothing changed.");
    return false;
  }
  Run.HostTmp = AbsoluteHostPath(Run.TmpPath, false);
  const int64_t size = static_cast<int64_t>(bytes.size());
  for (int64_t at = 0; at < size; at += kChunk) {
    const int64_t left = size - at;
    const uint32_t count = left < kChunk ? static_cast<uint32_t>(left) : kChunk;
    WriteBytesAt(tmp, bytes.data() + at, at, count);
  }
  std::string failure;
  code = Host.Commit(tmp.Handle);
  if (code != kDosOk) {
    failure = "cannot be committed to disk (DOS error " + std::to_string(code) + ")";
  } else {
    std::vector<uint8_t> again(bytes.size());
    for (int64_t at = 0; at < size; at += kChunk) {
      const int64_t left = size - at;
      const uint32_t count = left < kChunk ? static_cast<uint32_t>(left) : kChunk;
      ReadBytesAt(tmp, again.data() + at, at, count);
    }
    if (again != bytes) failure = "does not read back as written";
  }
  Host.Close(tmp.Handle);
  if (failure.empty() && std::rename(Run.HostTmp.c_str(), Run.HostBak.c_str()) != 0) {
    failure = "cannot be renamed to " + Run.HostBak + " (" + std::strerror(errno) + ")";
  }
  if (!failure.empty()) {
    ::unlink(Run.HostTmp.c_str());
    Run.WritingBackup = false;
    ConsoleWriteLine(Run.DirPath + ": refused: the copy " + Run.TmpPath + " " + failure +
                     "; nothing changed.");
    return false;
  }
  Run.WritingBackup = false;
  Run.BackupInPlace = true;
  SyncFolderOf(Run.HostBak);
  return true;
}

std::string Plural(int64_t n, const char* one, const char* many) {
  return GroupThousands(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int ToolRebalance(int argc, char** argv) {
  std::string path;
  bool dryRun = false;
  const ToolSyntax syntax = {"rebalance", "quillon-tool rebalance DIRFILE [--dry-run]",
                             kRebalanceHelp};
  const int stop = ParseDirFileArgs(argc, argv, syntax, {{"--dry-run", &dryRun}}, path);
  if (stop >= 0) return stop;

  BindConsole();
  InstallSignalHandlers();
  InitRecordFiles();
  Run = RebalanceRun{};
  Run.DirPath = path;
  Run.BakPath = path + ".BAK";
  Run.TmpPath = path + ".BAK.TMP";
  Run.HostDir = AbsoluteHostPath(path, true);
  Run.HostBak = Exists(Run.BakPath) ? AbsoluteHostPath(Run.BakPath, false) : Run.HostDir + ".BAK";
  Run.HostTmp = Run.HostDir + ".BAK.TMP";

  if (Exists(Run.BakPath)) return RefuseForBackup();
  if (Exists(Run.TmpPath)) {
    // Cut while the copy was being written: the directory was not touched.
    Host.Erase(Run.TmpPath);
    ConsoleWriteLine("removed " + Run.TmpPath +
                     ", the unfinished copy of an earlier rebalance that stopped before changing"
                     " anything");
  }

  Run.SavedExit = ExitProc;
  ExitProc = RebalanceExitHandler;
  Run.HandlerInstalled = true;
  DirRecords = RecordFile{};
  DirRecords.File.Path = path;
  // Opened without the lock (a busy lock would read as a failed open), then
  // locked for real for the whole run.
  MultiNode = false;
  if (!OpenRecordFile(DirRecords)) {
    std::fprintf(stderr, "quillon-tool rebalance: %s: cannot be opened as a record file\n",
                 path.c_str());
    return Finish(2);
  }
  MultiNode = true;
  if (!LockRecordFile(DirRecords)) {
    ConsoleWriteLine(path + ": refused: its lock is held by another node; run rebalance again"
                            " when the BBS is quiet.");
    return Finish(1);
  }

  std::vector<uint8_t> bytes;
  std::string why;
  if (!ReadWholeFile(DirRecords, bytes, why)) {
    std::fprintf(stderr, "quillon-tool rebalance: %s: %s\n", path.c_str(), why.c_str());
    return Finish(2);
  }
  ScanReport report;
  ScanDirectory(bytes.data(), bytes.size(), report);
  const int status = ScanExitStatus(report);
  if (status == 2) {
    std::fprintf(stderr, "quillon-tool rebalance: %s: %s\n", path.c_str(), report.Error.c_str());
    return Finish(2);
  }
  if (status == 1) {
    ConsoleWriteLine(path + ": refused: the directory is damaged (" +
                     Plural(report.DamageCount, "problem", "problems") +
                     "); a tree rebuilt on broken links would hide or lose entries.");
    int shown = 0;
    for (const ScanProblem& p : report.Problems) {
      if (p.Class == ProblemClass::Damage && shown++ < 10) ConsoleWriteLine("damage: " + p.Message);
    }
    if (shown > 10) ConsoleWriteLine("... and " + GroupThousands(shown - 10) + " more.");
    ConsoleWriteLine("'quillon-tool check " + path + "' gives the full report.");
    return Finish(1);
  }
  if (DirRecords.RecordSize != report.RecordSize ||
      DirRecords.FirstRecordOffset != report.FirstRecordOffset) {
    ConsoleWriteLine(path + ": refused: its header changed while it was opened.");
    return Finish(1);
  }

  RebalancePlan plan;
  PlanRebalance(bytes.data(), bytes.size(), report, plan);
  const std::string entries = Plural(plan.Entries, "entry", "entries");
  if (plan.Writes.empty()) {
    ConsoleWriteLine(path + ": the name tree of " + entries + " has depth " +
                     GroupThousands(plan.DepthBefore) +
                     ", already the least possible; nothing written.");
    return Finish(0);
  }

  // The result, checked in memory before a byte is written.
  std::vector<uint8_t> image = bytes;
  ApplyLinkWrites(image, plan.Writes, plan.Writes.size());
  ScanReport after;
  ScanDirectory(image.data(), image.size(), after);
  // Records keep their numbers, so name order is the same list of numbers.
  if (ScanExitStatus(after) != status || after.NameOrder != report.NameOrder ||
      after.LeftoverCount != report.LeftoverCount ||
      TreeDepth(image.data(), after) > LeastDepth(plan.Entries) ||
      !DiffersOnlyInLinks(bytes, image)) {
    ConsoleWriteLine(path + ": refused: the planned tree did not check out; nothing written.");
    return Finish(1);
  }

  const std::string change = "depth " + GroupThousands(plan.DepthBefore) + " -> " +
                             GroupThousands(plan.DepthAfter) + ", the least for " + entries +
                             " (" +
                             Plural(static_cast<int64_t>(plan.Writes.size()), "link write",
                                    "link writes") +
                             ")";
  if (dryRun) {
    ConsoleWriteLine(path + ": dry run: would rebalance the name tree, " + change +
                     "; nothing written.");
    return Finish(0);
  }

  // From the copy to its removal, a stop signal waits for the end.
  BeginOneStep();
  if (!WriteBackup(bytes)) {
    const int rc = Finish(1);
    EndOneStep();
    return rc;
  }
  for (const LinkWrite& w : plan.Writes) {
    uint8_t field[4];
    PutI32(field, 0, w.Value);
    WriteBytesAt(DirRecords.File, field, w.Position, sizeof field);
  }
  std::string failure;
  const int commit = Host.Commit(DirRecords.File.Handle);
  std::vector<uint8_t> written;
  if (commit != kDosOk) {
    failure = "the rewritten links cannot be committed to disk (DOS error " +
              std::to_string(commit) + ")";
  } else if (!ReadWholeFile(DirRecords, written, why)) {
    failure = "it cannot be read back: " + why;
  } else if (written != image) {
    failure = "it does not read back as planned";
  } else if (int code = Host.Erase(Run.BakPath); code != kDosOk) {
    failure = "the rebalance is complete, but its copy cannot be removed (DOS error " +
              std::to_string(code) + "); remove " + Run.HostBak + " by hand";
  }
  if (!failure.empty()) {
    Run.BackupInPlace = false;  // said here, not again by the exit handler
    ConsoleWriteLine(path + ": " + failure + ". The copy from before the rebalance is " +
                     Run.HostBak + ".");
    if (written != image) WriteRestoreAdvice();
    const int rc = Finish(1);
    EndOneStep();
    return rc;
  }
  Run.BackupInPlace = false;
  SyncFolderOf(Run.HostBak);
  UnlockRecordFile(DirRecords);

  ConsoleWriteLine(path + ": rebalanced the name tree, " + change + "; backup removed.");
  if (report.LeftoverCount > 0) {
    ConsoleWriteLine("Leftovers of interrupted insertions stay as they were (" +
                     GroupThousands(report.LeftoverCount) +
                     "; 'quillon-tool check' lists them).");
  }
  const int rc = Finish(0);
  EndOneStep();
  return rc;
}
