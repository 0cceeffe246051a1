/*
 * Replaces the disk, clock, console and program exit behind Host with tables and counters in one
 * shared state, M. InstallMemoryHost swaps in the whole set of Mem functions and RemoveMemoryHost
 * puts the kept one back; both empty the tables. A path becomes a key through MemoryPathKey, the
 * key finds a MemoryFile, and opening it gives a handle that shares that same object. Erasing or
 * renaming therefore changes only the table, and open handles keep working on their bytes. Locks
 * are filed under the MemoryFile and owned by a handle, so they end when that handle closes.
 */
#include "testing/memory_host.h"

#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/program_exit.h"

namespace {

constexpr size_t kConsoleCap = 1 << 20;

struct MemoryFile {
  std::string Bytes;
  // A file opened by SetMissingFileSize: this size, all zero bytes, held
  // without storing them; it cannot be written.
  int64_t PhantomSize = -1;
};

// Covers the bytes from Pos up to but not including Pos + Len; MemLockRange refuses a Len below 1.
struct MemoryLock {
  HostHandle Owner;
  int64_t Pos;
  int64_t Len;
};

struct OpenFile {
  std::shared_ptr<MemoryFile> File;
  std::string Key;  // the path's table key; empty for a transient file
  HostOpenMode Mode = HostOpenMode::ReadWrite;
  int64_t Position = 0;  // for Write on handles that do not append
};

struct MemoryState {
  bool Installed = false;
  HostServices Kept{};
  std::map<std::string, std::shared_ptr<MemoryFile>> Files;
  std::map<HostHandle, OpenFile> Handles;
  // Locks by file, so a lock conflicts whatever handle or path reached it.
  std::map<const MemoryFile*, std::vector<MemoryLock>> Locks;
  // Only counts up, and ClearMemoryHost leaves it alone, so a handle kept from before a clear is
  // refused as invalid instead of reaching a newer file.
  HostHandle NextHandle = 100;
  int64_t MissingSize = -1;
  int64_t Limit = 64 << 20;
  std::string Console;
  uint16_t Clock = 0;
  uint8_t Hundredths = 0;
  uint32_t Ticks = 0;
};

MemoryState M;

std::string KeyOf(const std::string& dosPath) { return MemoryPathKey(dosPath); }

// The pointer leads into the map and holds until that handle is closed or the tables are cleared;
// adding other handles does not move it.
OpenFile* HandleOf(HostHandle h) {
  auto it = M.Handles.find(h);
  return it == M.Handles.end() ? nullptr : &it->second;
}

HostHandle NewHandle(OpenFile file) {
  const HostHandle h = M.NextHandle++;
  M.Handles[h] = std::move(file);
  return h;
}

// --- files -----------------------------------------------------------------

int MemOpen(const std::string& dosPath, HostOpenMode mode, HostHandle* out) {
  *out = kNoHandle;
  const std::string key = KeyOf(dosPath);
  OpenFile f;
  f.Mode = mode;
  auto it = M.Files.find(key);
  // The two creating modes differ only on a file that exists: CreateNew refuses it, AppendCreate
  // opens it with its bytes kept. The other modes never add to the table.
  if (mode == HostOpenMode::CreateNew || mode == HostOpenMode::AppendCreate) {
    if (it == M.Files.end()) {
      it = M.Files.emplace(key, std::make_shared<MemoryFile>()).first;
    } else if (mode == HostOpenMode::CreateNew) {
      return 80;  // created exclusively, as on the machine: file exists
    }
  }
  if (it != M.Files.end()) {
    f.File = it->second;
    f.Key = key;
  } else if (M.MissingSize >= 0 && mode != HostOpenMode::CreateNew &&
             mode != HostOpenMode::AppendCreate) {
    // Every such open gets an object of its own that is not entered in the table, so the path
    // still counts as missing and the object goes with its last handle. A MissingSize of 0 also
    // lets the open succeed, on an empty file.
    f.File = std::make_shared<MemoryFile>();
    f.File->PhantomSize = M.MissingSize;
  } else {
    return kDosFileNotFound;
  }
  *out = NewHandle(std::move(f));
  return kDosOk;
}

int MemReadAt(HostHandle h, void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  *done = 0;
  OpenFile* f = HandleOf(h);
  if (f == nullptr) return kDosInvalidHandle;
  if (f->Mode == HostOpenMode::AppendCreate) return kDosAccessDenied;
  if (pos < 0) return kDosInvalidParameter;
  if (f->File->PhantomSize >= 0) {
    const int64_t left = f->File->PhantomSize - pos;
    // With a size of 1000, a read of 512 at 900 gives 100 bytes, and one at 1000 or beyond gives
    // 0.
    const uint32_t n = left <= 0 ? 0 : left < count ? static_cast<uint32_t>(left) : count;
    std::memset(buf, 0, n);
    *done = n;
    return kDosOk;
  }
  const std::string& b = f->File->Bytes;
  // Reading at or past the end is a success with *done left at 0; that count is how a caller sees
  // the end.
  if (pos >= static_cast<int64_t>(b.size())) return kDosOk;
  const int64_t left = static_cast<int64_t>(b.size()) - pos;
  const uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
  std::memcpy(buf, b.data() + pos, n);
  *done = n;
  return kDosOk;
}

// The common end of MemWriteAt and MemWrite, which differ only in how they choose `pos`. It writes
// everything or nothing: each refusal comes before the bytes are touched and leaves *done at 0.
int WriteInto(OpenFile& f, const void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  *done = 0;
  if (f.Mode == HostOpenMode::ReadOnly || f.File->PhantomSize >= 0) return kDosAccessDenied;
  if (pos < 0) return kDosInvalidParameter;
  // The limit holds for each file, not for their sum. With a limit of 100, 20 bytes at 90 would
  // end at 110, so the disk is reported full and not even the 10 that fit are written.
  if (pos + static_cast<int64_t>(count) > M.Limit) return kIoDiskFull;
  std::string& b = f.File->Bytes;
  const size_t end = static_cast<size_t>(pos) + count;
  // A gap is filled with zeros: 5 bytes at 20 in a file of 10 make it 25 long, with 10 to 19 zero.
  // A write inside the file never shortens it.
  if (b.size() < end) b.resize(end, '\0');
  if (count > 0) std::memcpy(&b[static_cast<size_t>(pos)], buf, count);
  *done = count;
  return kDosOk;
}

int MemWriteAt(HostHandle h, const void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  *done = 0;
  OpenFile* f = HandleOf(h);
  if (f == nullptr) return kDosInvalidHandle;
  // The caller's position is ignored: data goes to the end as it is now, so two append handles on
  // one file do not overwrite each other.
  if (f->Mode == HostOpenMode::AppendCreate) pos = static_cast<int64_t>(f->File->Bytes.size());
  return WriteInto(*f, buf, pos, count, done);
}

int MemWrite(HostHandle h, const void* buf, uint32_t count, uint32_t* done) {
  *done = 0;
  OpenFile* f = HandleOf(h);
  if (f == nullptr) return kDosInvalidHandle;
  const int64_t pos = f->Mode == HostOpenMode::AppendCreate
                          ? static_cast<int64_t>(f->File->Bytes.size())
                          : f->Position;
  const int rc = WriteInto(*f, buf, pos, count, done);
  // A failed write has *done at 0, so a handle that does not append stays where it was. MemWriteAt
  // does not move this position.
  f->Position = pos + *done;
  return rc;
}

int MemSize(HostHandle h, int64_t* size) {
  *size = 0;
  OpenFile* f = HandleOf(h);
  if (f == nullptr) return kDosInvalidHandle;
  *size = f->File->PhantomSize >= 0 ? f->File->PhantomSize
                                    : static_cast<int64_t>(f->File->Bytes.size());
  return kDosOk;
}

int MemTruncate(HostHandle h, int64_t size) {
  OpenFile* f = HandleOf(h);
  if (f == nullptr) return kDosInvalidHandle;
  if (f->Mode == HostOpenMode::ReadOnly || f->File->PhantomSize >= 0) return kDosAccessDenied;
  if (size < 0) return kDosInvalidParameter;
  if (size > M.Limit) return kIoDiskFull;
  // Works in both directions: a larger size extends the file with zero bytes.
  f->File->Bytes.resize(static_cast<size_t>(size), '\0');
  return kDosOk;
}

// The table is keyed by the file's bare address, so an entry must not outlive its file: a later
// MemoryFile could get the same address and inherit the locks.
void DropLocksOf(HostHandle h, const MemoryFile* file) {
  auto it = M.Locks.find(file);
  if (it == M.Locks.end()) return;
  std::vector<MemoryLock> kept;
  for (const MemoryLock& l : it->second) {
    if (l.Owner != h) kept.push_back(l);
  }
  if (kept.empty()) {
    M.Locks.erase(it);
  } else {
    it->second = kept;
  }
}

int MemClose(HostHandle h) {
  OpenFile* f = HandleOf(h);
  if (f == nullptr) return kDosInvalidHandle;
  // Must come before the erase, which destroys what `f` points to and may free the file with it.
  DropLocksOf(h, f->File.get());
  M.Handles.erase(h);
  return kDosOk;
}

// The copy shares the file but has its own write position from here on. It owns none of the
// original's locks, and those go when the original closes.
int MemDuplicate(HostHandle h, HostHandle* out) {
  *out = kNoHandle;
  OpenFile* f = HandleOf(h);
  if (f == nullptr) return kDosInvalidHandle;
  *out = NewHandle(*f);
  return kDosOk;
}

// Files here have no owner or mode to give.
int MemCopyOwner(HostHandle from, HostHandle to) {
  return HandleOf(from) == nullptr || HandleOf(to) == nullptr ? kDosInvalidHandle : kDosOk;
}

// Every file here is the process's own.
int MemOwner(HostHandle h, uint32_t* uid, uint32_t* gid) {
  if (HandleOf(h) == nullptr) return kDosInvalidHandle;
  *uid = getuid();
  *gid = getgid();
  return kDosOk;
}

int MemCommit(HostHandle h) { return HandleOf(h) == nullptr ? kDosInvalidHandle : kDosOk; }

// Compares the objects, not the paths: a file erased and created again under its old name is no
// longer the same, while a renamed one is the same under its new name.
int MemSameFile(HostHandle h, const std::string& dosPath, bool* same) {
  OpenFile* f = HandleOf(h);
  if (f == nullptr) return kDosInvalidHandle;
  auto it = M.Files.find(KeyOf(dosPath));
  *same = it != M.Files.end() && it->second == f->File;
  return kDosOk;
}

int MemErase(const std::string& dosPath) {
  return M.Files.erase(KeyOf(dosPath)) == 1 ? kDosOk : kDosFileNotFound;
}

int MemLockRange(HostHandle h, HostLockMode mode, int64_t pos, int64_t len) {
  OpenFile* f = HandleOf(h);
  if (f == nullptr) return kDosInvalidHandle;
  if (pos < 0 || len <= 0) return kDosInvalidParameter;
  std::vector<MemoryLock>& locks = M.Locks[f->File.get()];
  if (mode == HostLockMode::Lock) {
    for (const MemoryLock& l : locks) {
      // Ranges that only touch do not conflict: with 0 to 11 locked by another handle, a lock at
      // 12 is granted and one at 11 is refused. A handle never conflicts with itself.
      if (l.Owner != h && l.Pos < pos + len && pos < l.Pos + l.Len) return kDosLockViolation;
    }
    locks.push_back(MemoryLock{h, pos, len});
    return kDosOk;
  }
  // Unlocking removes whole locks: any lock of this handle that overlaps the range goes entirely,
  // even if the range covers one byte of it. Finding none is still a success.
  std::vector<MemoryLock> kept;
  for (const MemoryLock& l : locks) {
    if (!(l.Owner == h && l.Pos < pos + len && pos < l.Pos + l.Len)) kept.push_back(l);
  }
  locks = kept;
  if (locks.empty()) M.Locks.erase(f->File.get());
  return kDosOk;
}

// Replaces a file of the new name; open handles keep the bytes they had.
int MemRename(const std::string& fromDosPath, const std::string& toDosPath) {
  auto from = M.Files.find(KeyOf(fromDosPath));
  if (from == M.Files.end()) return kDosFileNotFound;
  std::shared_ptr<MemoryFile> file = from->second;
  // Erasing before storing lets a file be renamed to its own name; the other way round the erase
  // would remove it. `file` keeps the object alive in between.
  M.Files.erase(from);
  M.Files[KeyOf(toDosPath)] = file;
  return kDosOk;
}

// Nothing here is lost in a power cut; a folder is there when a file is in it.
int MemSyncFolder(const std::string& dosPath) {
  std::string folder = KeyOf(dosPath);
  // The closing backslash makes the prefix end at a whole name, so FILES does not match a path
  // under FILES2.
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  for (const auto& entry : M.Files) {
    if (entry.first.compare(0, folder.size(), folder) == 0) return kDosOk;
  }
  return kDosPathNotFound;
}

// DOS wildcards of the last component: * any run, ? one character.
bool Matches(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  // Tries the star as an empty run first, then lets it take one more character. The dot is an
  // ordinary character, so *.* matches only names that contain one.
  if (*pattern == '*')
    return Matches(pattern + 1, name) || (*name != '\0' && Matches(pattern, name + 1));
  if (*name == '\0') return false;
  return (*pattern == '?' || *pattern == *name) && Matches(pattern + 1, name + 1);
}

// The names one level below `dosFolder`, files and folders, once each.
int MemListFolder(const std::string& dosFolder, std::vector<HostFoundEntry>* entries) {
  entries->clear();
  std::string folder = KeyOf(dosFolder);
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  for (const auto& [path, file] : M.Files) {
    if (path.compare(0, folder.size(), folder) != 0) continue;
    const std::string rest = path.substr(folder.size());
    const size_t sep = rest.find('\\');
    HostFoundEntry e;
    e.Name = rest.substr(0, sep);
    e.IsFolder = sep != std::string::npos;
    e.Size = e.IsFolder ? 0 : static_cast<int64_t>(file->Bytes.size());
    // The map is sorted, so all paths below one folder are neighbours and comparing with the last
    // entry is enough.
    if (!entries->empty() && entries->back().Name == e.Name) continue;
    entries->push_back(e);
  }
  return kDosOk;
}

// The memory host's locks are all this process's: no other holder to name.
int MemLockHolder(const std::string&, int64_t, int64_t, std::string* holder) {
  holder->clear();
  return kDosOk;
}

int MemFindFirst(const std::string& dosPattern, HostFoundEntry* found) {
  const std::string key = KeyOf(dosPattern);
  const size_t cut = key.rfind('\\');
  const std::string folder = cut == std::string::npos ? std::string() : key.substr(0, cut + 1);
  const std::string last = cut == std::string::npos ? key : key.substr(cut + 1);
  // A pattern that ends in a backslash has no last component and finds nothing.
  if (last.empty()) return kDosFileNotFound;
  // Takes the first match in key order. A folder matches through any file below it, and `found`
  // may be null when only the answer matters.
  for (const auto& [path, file] : M.Files) {
    if (path.compare(0, folder.size(), folder) != 0) continue;
    const std::string rest = path.substr(folder.size());
    const size_t sep = rest.find('\\');
    const std::string name = rest.substr(0, sep);
    if (!Matches(last.c_str(), name.c_str())) continue;
    if (found != nullptr) {
      found->Name = name;
      found->IsFolder = sep != std::string::npos;
      found->Size = found->IsFolder ? 0 : static_cast<int64_t>(file->Bytes.size());
    }
    return kDosOk;
  }
  return kDosFileNotFound;
}

// Host paths are keys as DOS paths are: a file of the table, or a folder
// when a file is below it.
int MemStatPath(const std::string& hostPath, HostFoundEntry* found, std::string* canonical) {
  const std::string key = KeyOf(hostPath);
  HostFoundEntry e;
  const auto file = M.Files.find(key);
  if (file != M.Files.end()) {
    e.Size = static_cast<int64_t>(file->second->Bytes.size());
  } else if (MemSyncFolder(hostPath) == kDosOk) {
    e.IsFolder = true;
  } else {
    return kDosFileNotFound;
  }
  if (found != nullptr) *found = e;
  // Gives the path back as the caller wrote it, not in its upper-case key form.
  if (canonical != nullptr) *canonical = hostPath;
  return kDosOk;
}

// Everything in memory may be read and written by this process.
bool MemMayAccess(const std::string& hostPath, int) {
  return MemStatPath(hostPath, nullptr, nullptr) == kDosOk;
}

bool MemMayAccessAs(const std::string& hostPath, int access, const HostIdentity&) {
  return MemMayAccess(hostPath, access);
}

// The memory host's locks are OFD-like: every handle its own.
void MemProbeLocks(const std::string& hostPath, int64_t, int64_t, HostLockProbe* probe) {
  *probe = HostLockProbe{};
  probe->Opened = MemStatPath(hostPath, nullptr, nullptr) == kDosOk;
  probe->OfdWorks = probe->Opened;
  if (!probe->Opened) probe->Why = "No such file or directory";
}

// --- the still machine -------------------------------------------------------

void MemGetDosVersion(int* major, int* minor) {
  *major = 7;
  *minor = 10;
}
// Date and time stand still and MemSetDate changes nothing, so what a run stamps is the same each
// time.
HostDate MemGetDate() { return HostDate{2024, 5, 10, 5}; }
HostTime MemGetTime() { return HostTime{12, 0, 0, 0}; }
void MemSetDate(const HostDate&) {}
bool MemGetEnv(const char*, std::string*) { return false; }
int MemCurrentDrive() { return 3; }
// Moves on by one at each reading, as do the two counters below, so a loop that waits for a change
// ends without real time passing.
uint16_t MemReadClockCounter(bool* midnight) {
  if (midnight != nullptr) *midnight = false;
  return ++M.Clock;
}
uint8_t MemReadDosHundredths() {
  M.Hundredths = static_cast<uint8_t>((M.Hundredths + 1) % 100);
  return M.Hundredths;
}
uint32_t MemReadTickCount() { return ++M.Ticks; }
uint8_t MemDesqViewCheck() { return 0xFF; }
uint8_t MemWindowsEnhancedCheck() { return 0x00; }
uint16_t MemWindowsStandardCheck() { return 0x4680; }
uint8_t MemDoubleDosStatus() { return 0x00; }
void MemDoubleDosInvisible() {}
void MemDesqViewRelease() {}
void MemDoubleDosRelease() {}
void MemDosIdle() {}
void MemEnableInterrupts() {}
uint8_t MemVmRelease() { return 0x00; }

void MemWriteOut(const char* data, size_t len) {
  // The console text never grows past the cap, so this cannot go below zero; output beyond it is
  // dropped and the beginning kept.
  const size_t room = kConsoleCap - M.Console.size();
  M.Console.append(data, len < room ? len : room);
}
bool MemOutIsTerminal() { return false; }
// Throws instead of ending the process, so the stack unwinds to RunUntilExit and the test program
// lives on.
[[noreturn]] void MemExit(int code) { throw MemoryHostExit{code}; }

// A whole host, not a layer: an entry without its Mem function fails to
// compile rather than reach the disk.
#define QUILLON_HOST_PREFIX Mem
constexpr HostServices kMemoryHost = {QUILLON_HOST_ENTRIES(QUILLON_HOST_PREFIXED)};
#undef QUILLON_HOST_PREFIX

}  // namespace

void InstallMemoryHost() {
  // Only the first install keeps the old table; a second one would otherwise keep the memory host
  // itself, and removing it would restore nothing.
  if (!M.Installed) M.Kept = Host;
  M.Installed = true;
  ClearMemoryHost();
  Host = kMemoryHost;
}

void RemoveMemoryHost() {
  if (!M.Installed) return;
  Host = M.Kept;
  M.Installed = false;
  ClearMemoryHost();
}

// Handles are dropped without MemClose, so numbers still held by a caller become invalid. The
// clock counters run on.
void ClearMemoryHost() {
  M.Files.clear();
  M.Handles.clear();
  M.Locks.clear();
  M.Console.clear();
  M.MissingSize = -1;
  M.Limit = 64 << 20;
}

// Puts a new object under the key, so handles open on an earlier file of that name keep the old
// bytes. The size limit is not applied here.
void PutMemoryFile(const std::string& dosPath, const std::string& bytes) {
  auto file = std::make_shared<MemoryFile>();
  file->Bytes = bytes;
  M.Files[KeyOf(dosPath)] = file;
}

bool MemoryFileExists(const std::string& dosPath) { return M.Files.count(KeyOf(dosPath)) == 1; }

// A missing file and an empty one both give an empty string; MemoryFileExists tells them apart.
std::string MemoryFileBytes(const std::string& dosPath) {
  auto it = M.Files.find(KeyOf(dosPath));
  return it == M.Files.end() ? std::string() : it->second->Bytes;
}

void SetMissingFileSize(int64_t size) { M.MissingSize = size; }
void SetMemoryFileLimit(int64_t bytes) { M.Limit = bytes; }
// Refers to the live text, so later output and a clear show through it.
const std::string& MemoryConsoleText() { return M.Console; }
int MemoryOpenHandles() { return static_cast<int>(M.Handles.size()); }

// Gives the code passed to MemExit, or -1 when `body` returns by itself. Any other exception
// passes through and skips the resets below.
int RunUntilExit(const std::function<void()>& body) {
  int code = -1;
  try {
    body();
  } catch (const MemoryHostExit& e) {
    code = e.Code;
  }
  // These globals outlive the run, so they are reset for the next one in the same process.
  FaultPending = false;
  ExitCode = 0;
  return code;
}

// Makes c:/files/a.zip and C:\FILES\A.ZIP one key. Nothing else is folded: dot components and
// doubled separators stay and give different keys.
std::string MemoryPathKey(const std::string& dosPath) {
  std::string key = dosPath;
  for (char& c : key) {
    if (c == '/') c = '\\';
    c = UpperAscii(c);
  }
  return key;
}
