/*
 * Loads the directories of a BBS home and streams their entries to reports. LoadFileBase fills the
 * list of directories and SelectBaseDirectories picks from it; OpenEntryStream must then come
 * before NextStreamEntry, and CloseEntryStream last. NextStreamEntry serves entries from a batch
 * in memory and calls Fill once it is used up, which locks, continues the walk by date or by name
 * and unlocks, while the EntryStream remembers where to resume. Apart from that, FindEntryFolder
 * resolves a file folder once and LookAtEntryFile checks entries against it, and the last
 * functions report progress on standard error.
 */
#include "tools/file_base.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/file_failure.h"
#include "app/import_run.h"
#include "bbsdata/config_files.h"
#include "bbsdata/display_text.h"
#include "bbsdata/subboard_list.h"
#include "platform/ascii_case.h"
#include "platform/dos_path.h"
#include "platform/error_report.h"
#include "platform/host.h"
#include "platform/printable_text.h"

namespace {

// Column layout of an entry: name 12, size 14, date 10, two blanks between.
constexpr size_t kNameWidth = 12;
constexpr size_t kSizeWidth = 14;

// A text as wide as the column or wider comes back whole, so a long value pushes the later columns
// along instead of losing characters.
std::string Pad(const std::string& s, size_t width, bool right) {
  if (s.size() >= width) return s;
  const std::string fill(width - s.size(), ' ');
  return right ? fill + s : s + fill;
}

std::string FailureText(const RecordFile& rf) {
  const FileFailure& f = rf.File.Failure;
  if (f.Op == FileOp::Read && f.Code == kDosInvalidData) {
    return "damaged: a link leads outside the file or round in a cycle; 'quillon-tool check " +
           rf.File.Path + "' names the damage";
  }
  std::string text = f.Text;
  // Line breaks inside the failure text become blanks, so that the reason can follow other words
  // on one line.
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text.empty() ? "read failed (DOS error " + std::to_string(f.Code) + ")"
                      : text + f.LinuxPath;
}

// Ends the walk; what the batch holds so far is still handed over.
bool Fail(EntryStream& s, const std::string& problem) {
  // The first problem is kept: a later one would hide why the walk really ended.
  if (s.Problem.empty()) s.Problem = problem;
  s.AtEnd = true;
  return false;
}

// One record of the walk, read with the walk's bound against cycles.
bool ReadWalked(EntryStream& s, int32_t n, FileEntry& e) {
  RecordFile& rf = s.Dir.Records;
  // The step is checked before the read, so a link the walk refuses is not followed.
  if (!StepRecordWalk(rf, s.Walk, n) || !ReadRecord(rf, n, e.Bytes)) {
    return Fail(s, FailureText(rf));
  }
  if (e.Bytes[kStatusAt] != 0) {
    return Fail(s, "damaged: record " + std::to_string(n) +
                       " is linked as an entry but marked free; 'quillon-tool check " +
                       rf.File.Path + "' names the damage");
  }
  return true;
}

// Batch and BatchRecords grow in step; NextStreamEntry pairs them by index.
void Take(EntryStream& s, int32_t n, const FileEntry& e) {
  s.Batch.push_back(e);
  s.BatchRecords.push_back(n);
}

// Newest first: along ChainNext, resuming at the last record handed over,
// whose link is read again under this lock.
bool FillByDate(EntryStream& s) {
  RecordFile& rf = s.Dir.Records;
  FileEntry e;
  int32_t current = 0;
  if (!s.Started) {
    IndexHeader h;
    if (!ReadIndexHeader(rf, h)) return Fail(s, FailureText(rf));
    current = h.ChainHead;
  } else {
    if (!ReadRecord(rf, s.Last, e.Bytes)) return Fail(s, FailureText(rf));
    // The link of the last entry is followed only if its record is still in use under the same
    // name. A record freed or holding another entry by now would lead the walk along a chain that
    // is not the one being listed.
    if (e.Bytes[kStatusAt] != 0 || EntryFileName(e) != s.LastName) {
      return Fail(s, "the directory changed while it was read (entry " + s.LastName +
                         " is gone); run again");
    }
    current = EntryChainNext(e);
  }
  // A BatchSize of 0 counts as 1: an empty batch without AtEnd would make NextStreamEntry call
  // Fill for ever.
  while (current != 0 && s.Batch.size() < std::max<size_t>(s.BatchSize, 1)) {
    if (!ReadWalked(s, current, e)) return false;
    Take(s, current, e);
    current = EntryChainNext(e);
  }
  if (!s.BatchRecords.empty()) {
    s.Last = s.BatchRecords.back();
    s.LastName = EntryFileName(s.Batch.back());
  }
  // The link behind the last entry taken is already known here, so four entries in batches of two
  // end with the second batch, without a third Fill.
  if (current == 0) s.AtEnd = true;
  return true;
}

// By name: the tree in order with a stack of record numbers; a record is
// read going down and again when its turn comes.
bool FillByName(EntryStream& s) {
  RecordFile& rf = s.Dir.Records;
  IndexHeader h;
  if (!ReadIndexHeader(rf, h)) return Fail(s, FailureText(rf));
  if (!s.Started) {
    s.Root = h.Root;
    s.Descend = h.Root;
  } else if (h.Root != s.Root) {
    return Fail(s, "the directory was rewritten while it was read; run again");
  }
  FileEntry e;
  while (s.Batch.size() < std::max<size_t>(s.BatchSize, 1)) {
    // Goes down the left links, stacking each record passed. With root 5, left child 2 and right
    // child 7, it stacks 5 and 2; then 2 is taken, 5 is taken, and the right link of 5 leads down
    // to 7, giving 2, 5, 7.
    while (s.Descend != 0) {
      if (!ReadWalked(s, s.Descend, e)) return false;
      s.Stack.push_back(s.Descend);
      s.Descend = EntryLeft(e);
    }
    if (s.Stack.empty()) {
      s.AtEnd = true;
      break;
    }
    const int32_t n = s.Stack.back();
    s.Stack.pop_back();
    // This second read is not counted by the walk, since the record was counted on the way down.
    // The right link is the one stored now, which may be newer than the one seen then.
    if (!ReadRecord(rf, n, e.Bytes)) return Fail(s, FailureText(rf));
    Take(s, n, e);
    s.Descend = EntryRight(e);
  }
  return true;
}

// Replaces the batch with the next one. False means that Fail has set AtEnd; entries taken before
// the failure stay in the batch. Started is set only after the walk function has run, because that
// is how it tells a first batch from a resumed one.
bool Fill(EntryStream& s) {
  s.Batch.clear();
  s.BatchRecords.clear();
  s.Next = 0;
  RecordFile& rf = s.Dir.Records;
  // A refused lock (a node holding it for long, or a file only readable):
  // the batch is read all the same, as `list` reads, and the run says so.
  const bool locked = LockRecordFile(rf) == Outcome::Done;
  if (!locked) {
    // The flag is not reset by later batches, so one refusal marks the whole stream. Clearing the
    // failure keeps the refused lock from being reported as the reason of a later read error.
    s.LockRefused = true;
    ClearFileFailure(rf.File);
  }
  const bool ok = s.Order == EntryOrder::NewestFirst ? FillByDate(s) : FillByName(s);
  if (locked) UnlockRecordFile(rf);
  s.Started = true;
  return ok;
}

}  // namespace

EntryFields EntryFieldsOf(const FileEntry& entry, int32_t record) {
  EntryFields f;
  f.Record = record;
  f.Name = EntryFileName(entry);
  f.Desc[0] = EntryDescLine1(entry);
  f.Desc[1] = EntryDescLine2(entry);
  f.Desc[2] = EntryDescLine3(entry);
  f.SizeBlocks = EntrySizeBlocks(entry);
  f.Date = EntryAddedDate(entry);
  return f;
}

std::string EntryDateText(const EntryFields& e) {
  return FormatPackedDate(e.Date.Year, e.Date.Month, e.Date.Day);
}

// Trailing blanks are cut before the further lines are added, so an entry with an empty first
// description line ends at its date.
std::string EntryTextBlock(const EntryFields& e) {
  std::string out = Pad(PrintableText(e.Name), kNameWidth, false) + "  " +
                    Pad("~" + GroupThousands(ListedSize(e.SizeBlocks)), kSizeWidth, true) + "  " +
                    EntryDateText(e) + "  " + PrintableText(e.Desc[0]);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // 12 + 2 + 14 + 2 + 10 + 2 gives 42 blanks, the column where the first description line starts
  // as long as name and size fit their widths.
  const std::string indent(kNameWidth + 2 + kSizeWidth + 2 + 10 + 2, ' ');
  for (int k = 1; k < 3; ++k) {
    if (!e.Desc[k].empty()) out += "\n" + indent + PrintableText(e.Desc[k]);
  }
  return out;
}

// Padding is added only when something follows: "AB" and "CD" give AB, 38 blanks and CD, while a
// third line starts at 100 even if the second is empty. The max keeps a line longer than its cut
// from being shortened by resize.
std::string JoinedStoredLines(const EntryFields& e) {
  std::string d = e.Desc[0];
  if (!e.Desc[1].empty() || !e.Desc[2].empty()) d.resize(std::max<size_t>(d.size(), 40), ' ');
  d += e.Desc[1];
  if (!e.Desc[2].empty()) d.resize(std::max<size_t>(d.size(), 100), ' ');
  d += e.Desc[2];
  return d;
}

// The blanks of the padding are no control bytes: the same as each line
// made printable first.
std::string JoinedDescription(const EntryFields& e) { return PrintableText(JoinedStoredLines(e)); }

bool LoadFileBase(FileBase& base, std::string* problem) {
  base = FileBase{};
  InitProgramFiles(base.Shared);
  InitConfigFiles(base.Config);
  if (!OpenConfigFiles(base.Config, base.Shared, {ConfigFileKind::Config})) {
    if (const FileFailure* config = ConfigFailure(base.Config)) {
      *problem = config->Text;
    } else {
      *problem = "could not open config or nodes file..";
      if (!base.Config.ConfigOpenProblem.empty()) *problem += "\n" + base.Config.ConfigOpenProblem;
    }
    return false;
  }
  FileFailure failure;
  const bool loaded =
      LoadSubboardList(base.List, FileDirFile, ConfigSystemDataPath(base.Config.ConfigRecord),
                       base.Shared, &failure);
  // Closed before the result is tested, so that a failed load leaves no configuration file open;
  // the path taken from its record has been used by then.
  CloseConfigFiles(base.Config);
  if (!loaded) {
    *problem = failure.Text + failure.LinuxPath;
    return false;
  }
  for (const SubboardNode& n : base.List.SubboardList) base.All.push_back({n.Name, n.Title});
  return true;
}

// Selected follows the order typed, and a directory named twice is in it twice. When a name is
// unknown, those found before it are still in Selected, so it is meaningful only after true.
bool SelectBaseDirectories(FileBase& base, const std::vector<std::string>& names,
                           std::string* unknown) {
  base.Selected.clear();
  if (names.empty()) {
    base.Selected = base.All;
    return true;
  }
  for (const std::string& typed : names) {
    const SubboardNode* node = FindSubboard(base.List, UpperAscii(typed));
    const BaseDirectory* found = nullptr;
    for (const BaseDirectory& d : base.All) {
      if (node != nullptr && d.Name == node->Name) found = &d;
    }
    if (found == nullptr) {
      *unknown = NoSuchSubboardWords(base.List, UpperAscii(typed));
      return false;
    }
    base.Selected.push_back(*found);
  }
  return true;
}

bool OpenEntryStream(FileBase& base, EntryStream& s, const std::string& name, EntryOrder order,
                     std::string* problem) {
  s.Order = order;
  s.Dir.Records.File.Policy = FailurePolicy::Report;
  s.Dir.Records.AlwaysLock = true;
  if (!OpenDirectory(base.List, name, base.Shared, s.Dir)) {
    // A failure recorded on the file explains the refusal best; without one the reason is worked
    // out from the list and the name, and if that is empty too the message ends after the name.
    const std::string why = s.Dir.Records.File.Failure.Failed
                                ? FailureText(s.Dir.Records)
                                : DirectoryOpenProblem(base.List, name);
    *problem = "could not open " + name + (why.empty() ? std::string() : ": " + why);
    return false;
  }
  // The walk is begun once for the stream, not once a batch, so a cycle longer than a batch still
  // runs into its bound.
  BeginRecordWalk(s.Dir.Records, s.Walk);
  return true;
}

bool NextStreamEntry(EntryStream& s, EntryFields& entry) {
  // Every Fill either hands over an entry or ends the walk.
  while (s.Next >= s.Batch.size()) {
    if (s.AtEnd) return false;
    // The result needs no test: after a failure AtEnd is set, so the entries already gathered are
    // handed out first and then the stream ends.
    Fill(s);
  }
  entry = EntryFieldsOf(s.Batch[s.Next], s.BatchRecords[s.Next]);
  ++s.Next;
  return true;
}

void CloseEntryStream(EntryStream& s) {
  CloseDirectory(s.Dir);
  s.Batch.clear();
  s.Stack.clear();
}

// --- the entry's file -----------------------------------------------------------------

const char* FileStateName(FileState s) {
  switch (s) {
    case FileState::Present:
      return "present";
    case FileState::Missing:
      return "missing";
    case FileState::SizeDiffers:
      return "size-differs";
    // Refused has no case of its own, so a state added to the enum would also read "refused" until
    // it gets one.
    default:
      return "refused";
  }
}

void FindEntryFolder(const std::string& filePath, EntryFolder& out) {
  out = EntryFolder{};
  out.FilePath = filePath;
  out.From = HomeHostFolder();
  // LookAtEntryFile takes an empty Host to mean that there is no folder, so whatever the failed
  // call left there must go.
  if (!FilePathHostFolderFrom(out.From, filePath, &out.Host, &out.Problem)) out.Host.clear();
}

namespace {

// The stored spelling of `name` among the folder's names; empty for none.
std::string ListedSpelling(EntryFolder& folder, const std::string& name) {
  if (!folder.Listed) {
    // Set before the folder is opened, so one that cannot be read is tried once and then counts as
    // having no names.
    folder.Listed = true;
    if (DIR* d = opendir(folder.Host.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") folder.Names.emplace_back(UpperAscii(n), n);
      }
      closedir(d);
    }
    std::sort(folder.Names.begin(), folder.Names.end());
  }
  const std::string key = UpperAscii(name);
  // Paired with an empty spelling, the key sorts before every real pair of that name, so the
  // search lands on its first spelling: FOO.ZIP comes before Foo.zip.
  const auto it = std::lower_bound(folder.Names.begin(), folder.Names.end(),
                                   std::make_pair(key, std::string()));
  return it != folder.Names.end() && it->first == key ? it->second : std::string();
}

}  // namespace

void LookAtEntryFile(EntryFolder& folder, const std::string& name, int32_t sizeBlocks,
                     EntryFile& out) {
  out = EntryFile{};
  std::string why;
  if (name.empty() || name == "." || name == "..") why = "no file name";
  for (char c : name) {
    if (IsControlByte(c)) why = "a control byte in the name";
    if (c == '\\' || c == '/' || c == ':') why = "a folder separator in the name";
    if (c == '*' || c == '?') why = "a wildcard in the name";
  }
  if (!why.empty()) {
    out.State = FileState::Refused;
    out.Reason = why;
    return;
  }
  // FilePath + name names a file of the folder only when FilePath ends in a
  // separator; otherwise (a stored prefix without one) the DOS way alone.
  const std::string& prefix = folder.FilePath;
  // With the prefix FILES\UP the entry A.ZIP means FILES\UPA.ZIP, which is not a file inside UP.
  const bool inFolder =
      !folder.Host.empty() && !prefix.empty() && (prefix.back() == '\\' || prefix.back() == '/');
  struct stat st;
  bool found = false;
  if (inFolder) {
    // The name as stored, else the folder's first spelling of it in byte
    // order, as a DOS path resolves.
    for (const std::string& spelt : {name, std::string()}) {
      if (found) break;
      const std::string stored = spelt.empty() ? ListedSpelling(folder, name) : spelt;
      const std::string path = folder.Host + "/" + stored;
      if (!stored.empty() && stat(path.c_str(), &st) == 0) {
        found = true;
        out.Host = path;
      }
    }
  } else if (ResolveDosPathFrom(folder.From, prefix + name, false, &out.Host) == kDosOk &&
             stat(out.Host.c_str(), &st) == 0) {
    found = true;
  }
  // Testing `found` first keeps st from being read when no stat succeeded. The reset also drops a
  // host path already filled in, so a missing file or a folder of that name comes back as Missing
  // with Size -1.
  if (!found || S_ISDIR(st.st_mode)) {
    out = EntryFile{};
    return;
  }
  out.Size = st.st_size;
  // Entries count whole blocks only, so the division drops the rest: 7 blocks match any file from
  // 896 to 1023 bytes, and 1024 bytes differ.
  out.State = out.Size / 128 == sizeBlocks ? FileState::Present : FileState::SizeDiffers;
}

// The last character is kept even if it is a separator: "FILES\" becomes "FILES", but "\" stays
// the root instead of turning into ".".
std::string FilePathDosFolder(const std::string& filePath) {
  std::string dos = filePath;
  while (dos.size() > 1 && (dos.back() == '\\' || dos.back() == '/')) dos.pop_back();
  return dos.empty() ? "." : dos;
}

namespace {

std::string FolderNotFound(const std::string& pathInWords, int rc) {
  return "folder " + pathInWords + " not found (DOS error " + std::to_string(rc) + ")";
}

}  // namespace

bool FilePathHostFolder(const std::string& filePath, std::string* folder, std::string* reason) {
  const int rc = ResolveDosPath(FilePathDosFolder(filePath), false, folder);
  if (rc != 0) *reason = FolderNotFound(PathInWords(filePath), rc);
  return rc == 0;
}

bool FilePathHostFolderFrom(const std::string& from, const std::string& filePath,
                            std::string* folder, std::string* reason) {
  const int rc = ResolveDosPathFrom(from, FilePathDosFolder(filePath), false, folder);
  if (rc != 0) {
    std::string linuxPath, problem;
    const std::string words = DescribeDosPathFrom(from, filePath, &linuxPath, &problem)
                                  ? filePath + " (" + linuxPath + ")"
                                  : filePath + " (" + problem + ")";
    *reason = FolderNotFound(words, rc);
    return false;
  }
  return true;
}

// --- progress ---------------------------------------------------------------------------

namespace {

// The steady clock does not jump when the system time is set, but its values mean something only
// as differences.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kQuietMs = 2000;

}  // namespace

// Only the pointer to `subcommand` is kept, so its text must live as long as the Progress.
void BeginProgress(Progress& p, const char* subcommand, bool asked) {
  p.Subcommand = subcommand;
  p.Wanted = asked || isatty(2) == 1;
  p.StartMs = NowMs();
}

// The quiet time runs from BeginProgress and not from the last line, so once it is over every call
// prints. `index` counts from 0: 0 with a count of 4 shows as 1 of 4.
void ShowProgress(Progress& p, const std::string& directory, size_t index, size_t count) {
  if (!p.Wanted || NowMs() - p.StartMs < kQuietMs) return;
  std::fprintf(stderr, "quillon-tool %s: %s (%zu of %zu)\n", p.Subcommand,
               PrintableText(directory).c_str(), index + 1, count);
}
