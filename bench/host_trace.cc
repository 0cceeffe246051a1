/*
 * Swaps the global Host table for wrappers and later puts it back, in three modes: recording calls
 * into a trace, timing how long locks are held, and serving files from memory. The modes share one
 * saved table and one installed flag, so starting one takes off whichever is active. BuildFloor
 * reduces a recorded trace to a list of steps with their data, and ReplayFloor makes those steps
 * as direct system calls and returns the elapsed seconds. Written bytes travel in flat strings
 * without offsets, so they must be consumed in exactly the order of the steps.
 */
#include "bench/host_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/dos_path.h"
#include "platform/host_forward.h"

namespace {

// The table as it was before a mode went in. Wrappers call through this copy; going through Host
// would lead them back to themselves.
HostServices Saved;
bool Installed = false;
HostTrace* Trace = nullptr;

// Holds receives finished hold times; LockedAt has the start time of each lock still held, by
// handle.
std::vector<double>* Holds = nullptr;
std::map<HostHandle, double> LockedAt;

struct TraceLayer {};
using Forward = HostForward<TraceLayer>;

// The index is the numeric value of the HostOp, the same one CallsOf reads back.
bool CountCall(HostCall& call) {
  ++Trace->Calls[static_cast<int>(call.Op)];
  return false;
}

// The handle is narrowed to 16 bits so that an entry stays small; it comes back unchanged only
// within the range of int16_t.
void Keep(TraceOp op, HostHandle h, uint32_t count, int64_t pos, uint8_t mode = 0) {
  Trace->Entries.push_back(TraceEntry{op, mode, static_cast<int16_t>(h), count, pos});
}

// Forwards before it records, unlike the other recorders, because the entry needs the handle that
// the open hands out. A failed open is kept too, with kNoHandle. Pos is the index of the path just
// added: the third open stores 2.
int RecOpen(const std::string& dosPath, HostOpenMode mode, HostHandle* out) {
  const int rc = Saved.Open(dosPath, mode, out);
  Trace->Paths.push_back(dosPath);
  Keep(TraceOp::Open, rc == kDosOk ? *out : kNoHandle, 0,
       static_cast<int64_t>(Trace->Paths.size() - 1), static_cast<uint8_t>(mode));
  return rc;
}

// The count kept is the one asked for, not the one delivered, so a read cut short by the end of
// the file is replayed at its full size.
int RecReadAt(HostHandle h, void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  Keep(TraceOp::ReadAt, h, count, pos);
  return Saved.ReadAt(h, buf, pos, count, done);
}

// FileData grows by exactly the count in the entry, here and in RecWrite. BuildFloor finds the
// bytes of each write by adding up those counts, so an entry without its bytes, or the reverse,
// would shift all later writes.
int RecWriteAt(HostHandle h, const void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  Keep(TraceOp::WriteAt, h, count, pos);
  Trace->FileData.append(static_cast<const char*>(buf), count);
  return Saved.WriteAt(h, buf, pos, count, done);
}

// This write goes to the file's current position, which the call does not name; the 0 kept as
// position carries no information.
int RecWrite(HostHandle h, const void* buf, uint32_t count, uint32_t* done) {
  Keep(TraceOp::Write, h, count, 0);
  Trace->FileData.append(static_cast<const char*>(buf), count);
  return Saved.Write(h, buf, count, done);
}

int RecSize(HostHandle h, int64_t* size) {
  Keep(TraceOp::Size, h, 0, 0);
  return Saved.Size(h, size);
}

// The new size travels in the position field.
int RecTruncate(HostHandle h, int64_t size) {
  Keep(TraceOp::Truncate, h, 0, size);
  return Saved.Truncate(h, size);
}

int RecClose(HostHandle h) {
  Keep(TraceOp::Close, h, 0, 0);
  return Saved.Close(h);
}

int RecDuplicate(HostHandle h, HostHandle* out) {
  Keep(TraceOp::Duplicate, h, 0, 0);
  return Saved.Duplicate(h, out);
}

int RecCommit(HostHandle h) {
  Keep(TraceOp::Commit, h, 0, 0);
  return Saved.Commit(h);
}

int RecErase(const std::string& dosPath) {
  Keep(TraceOp::Erase, kNoHandle, 0, 0);
  return Saved.Erase(dosPath);
}

int RecLockRange(HostHandle h, HostLockMode mode, int64_t pos, int64_t len) {
  Keep(mode == HostLockMode::Lock ? TraceOp::Lock : TraceOp::Unlock, h, static_cast<uint32_t>(len),
       pos);
  return Saved.LockRange(h, mode, pos, len);
}

int RecFindFirst(const std::string& dosPattern, HostFoundEntry* found) {
  Keep(TraceOp::FindFirst, kNoHandle, 0, 0);
  return Saved.FindFirst(dosPattern, found);
}

// Console bytes have a string of their own, so they can be consumed with an offset separate from
// that of the file bytes.
void RecWriteOut(const char* data, size_t len) {
  Keep(TraceOp::WriteOut, kNoHandle, static_cast<uint32_t>(len), 0);
  Trace->ConsoleData.append(data, len);
  Saved.WriteOut(data, len);
}
// The clock is read after the real call both ways, so a hold runs from the lock being granted to
// the unlock having returned. A lock granted at 2.000 s whose unlock returns at 2.003 s adds
// 0.003. A refused lock starts no clock, and an unlock without a start adds nothing.
int TimedLockRange(HostHandle h, HostLockMode mode, int64_t pos, int64_t len) {
  const int rc = Saved.LockRange(h, mode, pos, len);
  const double now = MonotonicSeconds();
  if (mode == HostLockMode::Lock) {
    if (rc == kDosOk) LockedAt[h] = now;
  } else {
    auto it = LockedAt.find(h);
    if (it != LockedAt.end()) {
      Holds->push_back(now - it->second);
      LockedAt.erase(it);
    }
  }
  return rc;
}

// Prints the text for errno, so nothing that may change errno should come between the failing
// system call and this one.
[[noreturn]] void ReplayFailed(const char* what, const TraceEntry& step) {
  std::fprintf(
      stderr, "quillon-bench: floor replay: %s failed (handle %d, position %lld, %u bytes): %s\n",
      what, step.Handle, static_cast<long long>(step.Pos), step.Count, std::strerror(errno));
  std::exit(3);
}

// Zeroing the structure also sets l_pid to 0, which Linux demands for locks of this kind. They
// belong to the open file description and not to the process, and F_OFD_SETLK does not wait: a
// conflicting lock fails at once. A length of 0 would reach to the end of the file.
int OfdLock(int fd, short type, int64_t pos, uint32_t len) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(pos);
  fl.l_len = static_cast<off_t>(len);
  return fcntl(fd, F_OFD_SETLK, &fl);
}

}  // namespace

const char* HostCallGroup(HostOp op) {
  switch (op) {
    case HostOp::DesqViewCheck:
    case HostOp::WindowsEnhancedCheck:
    case HostOp::WindowsStandardCheck:
    case HostOp::DoubleDosStatus:
    case HostOp::DoubleDosInvisible:
    case HostOp::DesqViewRelease:
    case HostOp::DoubleDosRelease:
    case HostOp::VmRelease:
    case HostOp::EnableInterrupts:
      return "multitasker";
    default:
      return HostOpName(op);
  }
}

// Clearing the vectors keeps their capacity, so a trace used again need not grow from nothing.
void HostTrace::Clear() {
  Entries.clear();
  LineEnds.clear();
  Paths.clear();
  FileData.clear();
  ConsoleData.clear();
  for (uint64_t& c : Calls) c = 0;
}

// The starting point of this clock is arbitrary, so only differences between two readings mean
// anything. Setting the system's time of day does not make it jump.
double MonotonicSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The trace is held by pointer and must outlive the recording. It is not cleared here: new entries
// are added after those it already has.
void StartRecording(HostTrace* trace) {
  // Taking the installed table off first matters: otherwise Saved would receive the wrappers, and
  // they would forward to themselves without end.
  if (Installed) StopRecording();
  Saved = Host;
  Installed = true;
  Trace = trace;
  // The file calls are kept with their arguments; every call is counted.
  const HostServices recorders = {.Open = RecOpen,
                                  .ReadAt = RecReadAt,
                                  .WriteAt = RecWriteAt,
                                  .Write = RecWrite,
                                  .Size = RecSize,
                                  .Truncate = RecTruncate,
                                  .Close = RecClose,
                                  .Duplicate = RecDuplicate,
                                  .Commit = RecCommit,
                                  .Erase = RecErase,
                                  .LockRange = RecLockRange,
                                  .FindFirst = RecFindFirst,
                                  .WriteOut = RecWriteOut};
  Host = Forward::Over(Saved, recorders, {.Before = CountCall});
}

void StopRecording() {
  if (!Installed) return;
  // The table goes back before the trace pointer is dropped, so no recorder stands in Host while
  // Trace is null.
  Host = Saved;
  Installed = false;
  Trace = nullptr;
}

void StartLockTiming(std::vector<double>* holdSeconds) {
  if (Installed) StopRecording();
  Saved = Host;
  Installed = true;
  Holds = holdSeconds;
  // A lock left open in an earlier session must not pair with an unlock in this one.
  LockedAt.clear();
  Host = Forward::Over(Saved, {.LockRange = TimedLockRange});
}

void StopLockTiming() {
  if (!Installed) return;
  Host = Saved;
  Installed = false;
  Holds = nullptr;
}

// Walks the trace once with two running offsets, into the file bytes and the console bytes. An
// entry becomes a step, is counted in LeftOut under its reason, or ends the build with a problem.
// Which one often depends on the handle: open before the trace, opened inside it, or a second
// handle on a data file. After a false return the floor holds only the steps built so far and must
// not be replayed.
bool BuildFloor(const HostTrace& trace, const std::map<HostHandle, std::string>& dataHandles,
                FloorProgram* floor, std::string* problem, size_t entryLimit, bool everything) {
  *floor = FloorProgram();
  std::set<HostHandle> opened;    // measured files, opened inside the trace
  std::set<HostHandle> measured;  // ... whose fstat is in the floor already
  std::set<HostHandle> seconds;   // second handles on a data file
  std::set<HostHandle> texts;     // text files written at their end
  size_t fileAt = 0;
  size_t consoleAt = 0;
  std::string pendingConsole;
  auto step = [&](TraceOp op, const TraceEntry& e) {
    TraceEntry s = e;
    s.Op = op;
    floor->Steps.push_back(s);
  };
  auto leaveOut = [&](const std::string& why) { ++floor->LeftOut[why]; };
  // Console output arrives in pieces of any length and leaves as one step per line. After "ab" and
  // then "c\nde" there is one step of 4 bytes, "abc\n", while "de" waits for its line end. With
  // all set, such a remainder gets a step of its own.
  auto emitConsoleLines = [&](bool all) {
    size_t from = 0;
    for (;;) {
      size_t end = pendingConsole.find('\n', from);
      if (end == std::string::npos) break;
      floor->ConsoleData.append(pendingConsole, from, end + 1 - from);
      floor->Steps.push_back(
          TraceEntry{TraceOp::WriteOut, 0, kNoHandle, static_cast<uint32_t>(end + 1 - from), 0});
      from = end + 1;
    }
    // Removed once after the loop, not line by line. Without a line end, from is still 0 and
    // nothing goes.
    pendingConsole.erase(0, from);
    if (all && !pendingConsole.empty()) {
      floor->ConsoleData += pendingConsole;
      floor->Steps.push_back(TraceEntry{TraceOp::WriteOut, 0, kNoHandle,
                                        static_cast<uint32_t>(pendingConsole.size()), 0});
      pendingConsole.clear();
    }
  };
  // Second handles are in neither set, so cases that accept them must test seconds themselves. A
  // commit or lock on one ends the build.
  auto known = [&](HostHandle h) { return dataHandles.count(h) != 0 || opened.count(h) != 0; };

  for (size_t i = 0; i < trace.Entries.size() && i < entryLimit; ++i) {
    const TraceEntry& e = trace.Entries[i];
    switch (e.Op) {
      case TraceOp::ReadAt:
      case TraceOp::WriteAt: {
        const bool write = e.Op == TraceOp::WriteAt;
        if (seconds.count(e.Handle) != 0 || !known(e.Handle)) {
          if (seconds.count(e.Handle) == 0) {
            *problem = "a positioned transfer on a handle the floor does not know";
            return false;
          }
          leaveOut("resynchronisation transfer");
        } else {
          step(e.Op, e);
          if (write) floor->FileData.append(trace.FileData, fileAt, e.Count);
        }
        // The offset moves on even when the write was left out, because the trace holds its bytes
        // all the same. After a left-out write of 128 bytes, the next write's bytes begin 128
        // further on.
        if (write) fileAt += e.Count;
        break;
      }
      case TraceOp::Write:
        // An unknown handle is no error here. It is noted as a text file, and the replay needs a
        // descriptor for it from its caller.
        if (!known(e.Handle)) texts.insert(e.Handle);
        step(TraceOp::Write, e);
        floor->FileData.append(trace.FileData, fileAt, e.Count);
        fileAt += e.Count;
        break;
      case TraceOp::WriteOut:
        pendingConsole.append(trace.ConsoleData, consoleAt, e.Count);
        consoleAt += e.Count;
        emitConsoleLines(false);
        break;
      case TraceOp::Commit:
      case TraceOp::Lock:
      case TraceOp::Unlock:
        if (!known(e.Handle)) {
          *problem = "a commit or lock on a handle the floor does not know";
          return false;
        }
        step(e.Op, e);
        break;
      case TraceOp::Open: {
        if (e.Handle == kNoHandle) {
          leaveOut("failed open");
          break;
        }
        const std::string& path = trace.Paths[static_cast<size_t>(e.Pos)];
        bool second = false;
        for (const auto& [h, p] : dataHandles) second = second || p == path;
        // With everything set the handle joins opened instead, so seconds stays empty and later
        // calls on this handle become steps too.
        if (second && !everything) {
          seconds.insert(e.Handle);
          leaveOut("open of a second handle (resynchronisation)");
          break;
        }
        std::string hostPath;
        // Resolving the DOS path here keeps that work out of the timed replay.
        if (ResolveDosPath(path, false, &hostPath) != kDosOk) {
          *problem = "cannot resolve " + path;
          return false;
        }
        opened.insert(e.Handle);
        floor->HostPaths.push_back(hostPath);
        TraceEntry s = e;
        // The index must point into HostPaths now, not into the trace's Paths. The two part as
        // soon as an open is left out: if the first two are, the third has index 2 in the trace
        // and 0 here.
        s.Pos = static_cast<int64_t>(floor->HostPaths.size() - 1);
        floor->Steps.push_back(s);
        break;
      }
      case TraceOp::Size:
        if (seconds.count(e.Handle) != 0) {
          // The first size query of a file opened in the trace becomes a step; a repeated one
          // falls through to the last branch.
          leaveOut("fstat of a second handle (resynchronisation)");
        } else if (everything || (opened.count(e.Handle) != 0 && measured.count(e.Handle) == 0)) {
          measured.insert(e.Handle);
          step(TraceOp::Fstat, e);
        } else {
          leaveOut("fstat of a data file (record count)");
        }
        break;
      case TraceOp::Close:
        if (seconds.count(e.Handle) != 0) {
          seconds.erase(e.Handle);
          leaveOut("close of a second handle (resynchronisation)");
        } else if (opened.count(e.Handle) != 0) {
          // A closed handle number can be given out again, so what was known of it has to go. A
          // later open then decides afresh whether it is a second handle, and its first size query
          // counts again.
          opened.erase(e.Handle);
          measured.erase(e.Handle);
          step(TraceOp::Close, e);
        } else {
          leaveOut("close of a file open before");
        }
        break;
      case TraceOp::Truncate:
        leaveOut("truncate");
        break;
      case TraceOp::Duplicate:
        leaveOut("duplicate");
        break;
      case TraceOp::Erase:
        leaveOut("erase");
        break;
      case TraceOp::FindFirst:
        leaveOut("find-first");
        break;
      case TraceOp::Fstat:
      case TraceOp::Lstat:
        break;
    }
  }
  // A last line without a line end would otherwise be missing from the floor.
  emitConsoleLines(true);
  floor->SystemCalls = floor->Steps.size();
  floor->TextHandles.assign(texts.begin(), texts.end());
  return true;
}

// The descriptor table and the read buffer are made before the clock starts, so the loop does
// little besides the system calls. Handles index the table directly and must be below its 4096
// places. The steps change the files they write, so another replay needs fresh copies.
double ReplayFloor(const FloorProgram& floor, const FloorFiles& files,
                   std::vector<double>* holdSeconds) {
  std::vector<int> fds(4096, -1);
  for (const auto& [h, fd] : files.Handles) fds[static_cast<size_t>(h)] = fd;
  // Starting from 1 keeps the buffer from being empty when no step has a count.
  uint32_t largest = 1;
  for (const TraceEntry& s : floor.Steps) largest = s.Count > largest ? s.Count : largest;
  std::vector<char> buffer(largest);
  const char* fileData = floor.FileData.data();
  const char* consoleData = floor.ConsoleData.data();
  std::map<int, double> lockedAt;
  struct stat st;

  const double start = MonotonicSeconds();
  for (const TraceEntry& s : floor.Steps) {
    // A reference, so that an open stores its new descriptor in the handle's place and a close
    // empties it. Steps without a handle land on place 0 but do not use it.
    int& fd = fds[static_cast<size_t>(s.Handle < 0 ? 0 : s.Handle)];
    switch (s.Op) {
      case TraceOp::ReadAt:
        // Only an error counts as failure: the recorded count may reach past the end of the file,
        // and a short read is then the right result.
        if (pread(fd, buffer.data(), s.Count, static_cast<off_t>(s.Pos)) < 0)
          ReplayFailed("pread", s);
        break;
      case TraceOp::WriteAt:
        if (pwrite(fd, fileData, s.Count, static_cast<off_t>(s.Pos)) !=
            static_cast<ssize_t>(s.Count))
          ReplayFailed("pwrite", s);
        // The data pointer moves by each write's count, so the next write finds its own bytes
        // without a stored offset.
        fileData += s.Count;
        break;
      case TraceOp::Write:
        if (write(fd, fileData, s.Count) != static_cast<ssize_t>(s.Count)) ReplayFailed("write", s);
        fileData += s.Count;
        break;
      case TraceOp::WriteOut:
        if (write(files.Console, consoleData, s.Count) != static_cast<ssize_t>(s.Count))
          ReplayFailed("console write", s);
        consoleData += s.Count;
        break;
      case TraceOp::Commit:
        if (fdatasync(fd) != 0) ReplayFailed("fdatasync", s);
        break;
      case TraceOp::Lock:
        if (OfdLock(fd, F_WRLCK, s.Pos, s.Count) != 0) ReplayFailed("lock", s);
        // The clock is read only when hold times are wanted; a plain replay does not pay for it.
        if (holdSeconds != nullptr) lockedAt[fd] = MonotonicSeconds();
        break;
      case TraceOp::Unlock:
        if (OfdLock(fd, F_UNLCK, s.Pos, s.Count) != 0) ReplayFailed("unlock", s);
        if (holdSeconds != nullptr) {
          auto it = lockedAt.find(fd);
          if (it != lockedAt.end()) {
            holdSeconds->push_back(MonotonicSeconds() - it->second);
            lockedAt.erase(it);
          }
        }
        break;
      case TraceOp::Open: {
        const int flags =
            s.Mode == static_cast<uint8_t>(HostOpenMode::ReadOnly) ? O_RDONLY : O_RDWR;
        // There is no O_CREAT, so the file must already exist under its resolved path.
        fd = open(floor.HostPaths[static_cast<size_t>(s.Pos)].c_str(), flags | O_CLOEXEC);
        if (fd < 0) ReplayFailed("open", s);
        break;
      }
      case TraceOp::Fstat:
        if (fstat(fd, &st) != 0) ReplayFailed("fstat", s);
        break;
      case TraceOp::Lstat:
        if (lstat(floor.HostPaths[static_cast<size_t>(s.Pos)].c_str(), &st) != 0)
          ReplayFailed("lstat", s);
        break;
      case TraceOp::Close:
        if (close(fd) != 0) ReplayFailed("close", s);
        // A stray later step on this handle then fails with a bad descriptor and cannot reach
        // another file that was given the same number.
        fd = -1;
        break;
      default:
        break;
    }
  }
  return MonotonicSeconds() - start;
}

namespace {

// Bytes and Sizes are borrowed from the caller and must live as long as the mode is installed.
struct MemoryState {
  HostHandle Directory = kNoHandle;
  std::string DirectoryPath;
  std::string* Bytes = nullptr;
  const std::map<std::string, int64_t>* Sizes = nullptr;
  std::map<HostHandle, int64_t> Opened;  // handle -> size; -1: a second handle on the directory
  // Handles made up here count upward from this number. The saved table has never heard of them,
  // so calls on them have to be answered here.
  HostHandle Next = 10000;
};
MemoryState Memory;

// Answers -2 for a handle that is not served from memory, which tells the callers to forward. A
// second handle on the directory is stored as -1 and reports the live size: once the directory has
// grown from 8192 to 8320 bytes, both handles say 8320.
int64_t MemorySizeOf(HostHandle h) {
  if (h == Memory.Directory) return static_cast<int64_t>(Memory.Bytes->size());
  auto it = Memory.Opened.find(h);
  if (it == Memory.Opened.end()) return -2;
  return it->second < 0 ? static_cast<int64_t>(Memory.Bytes->size()) : it->second;
}

int MemOpen(const std::string& dosPath, HostOpenMode mode, HostHandle* out) {
  if (dosPath == Memory.DirectoryPath) {
    *out = Memory.Next++;
    Memory.Opened[*out] = -1;
    return kDosOk;
  }
  auto it = Memory.Sizes->find(dosPath);
  if (it == Memory.Sizes->end()) return Saved.Open(dosPath, mode, out);
  *out = Memory.Next++;
  Memory.Opened[*out] = it->second;
  return kDosOk;
}

int MemReadAt(HostHandle h, void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  const int64_t size = MemorySizeOf(h);
  if (size == -2) return Saved.ReadAt(h, buf, pos, count, done);
  *done = 0;
  if (pos < size) {
    // Cut at the size: with 100 bytes left, a request for 128 delivers 100 and still answers
    // kDosOk. At or past the end nothing is delivered, also without an error.
    const int64_t n = std::min<int64_t>(count, size - pos);
    std::memcpy(buf, Memory.Bytes->data() + pos, static_cast<size_t>(n));
    *done = static_cast<uint32_t>(n);
  }
  return kDosOk;
}

int MemWriteAt(HostHandle h, const void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  if (MemorySizeOf(h) == -2) return Saved.WriteAt(h, buf, pos, count, done);
  // A write past the end grows the string, and a gap before it is filled with zero bytes. Growing
  // may move the buffer, so its address is taken only afterwards.
  if (static_cast<size_t>(pos) + count > Memory.Bytes->size())
    Memory.Bytes->resize(static_cast<size_t>(pos) + count);
  std::memcpy(Memory.Bytes->data() + pos, buf, count);
  *done = count;
  return kDosOk;
}

// The full count is reported as done, so the caller sees a complete write although the bytes are
// dropped.
int MemWrite(HostHandle, const void*, uint32_t count, uint32_t* done) {
  *done = count;
  return kDosOk;
}

int MemSize(HostHandle h, int64_t* size) {
  const int64_t s = MemorySizeOf(h);
  if (s == -2) return Saved.Size(h, size);
  *size = s;
  return kDosOk;
}

int MemClose(HostHandle h) {
  // The directory's first handle was opened by the saved table and is not in Opened, so its close
  // is forwarded.
  if (Memory.Opened.erase(h) != 0) return kDosOk;
  return Saved.Close(h);
}

int MemGranted(HostHandle) { return kDosOk; }
int MemLockRange(HostHandle, HostLockMode, int64_t, int64_t) { return kDosOk; }
void MemWriteOut(const char*, size_t) {}

}  // namespace

// Both the directory bytes and the map of sizes are kept by address, so neither may be a
// temporary. Writes change the caller's string directly, which leaves the resulting directory
// there when the mode ends.
void StartMemoryFiles(HostHandle directoryHandle, const std::string& directoryPath,
                      std::string* directoryBytes,
                      const std::map<std::string, int64_t>& fileSizes) {
  if (Installed) StopRecording();
  Saved = Host;
  Installed = true;
  Memory = MemoryState();
  Memory.Directory = directoryHandle;
  Memory.DirectoryPath = directoryPath;
  Memory.Bytes = directoryBytes;
  Memory.Sizes = &fileSizes;
  Host = Forward::Over(Saved, {.Open = MemOpen,
                               .ReadAt = MemReadAt,
                               .WriteAt = MemWriteAt,
                               .Write = MemWrite,
                               .Size = MemSize,
                               .Close = MemClose,
                               .Commit = MemGranted,
                               .LockRange = MemLockRange,
                               .WriteOut = MemWriteOut});
}

void StopMemoryFiles() {
  if (!Installed) return;
  Host = Saved;
  Installed = false;
}
