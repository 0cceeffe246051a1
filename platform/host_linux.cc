// The host table for Linux.
//
// Every operation starts with CheckPendingStop() and checks again when a
// call is interrupted (EINTR), so a SIGINT/SIGTERM/SIGHUP ends the program
// between two host calls and never inside a one-step region. The console
// stream (WriteOut, OutIsTerminal) and Exit do not check: they are what the
// way out itself uses.
#include "platform/host_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/lock_holders.h"

// errno -> DOS error number
//
//   errno                          read   write  lock   other
//   ENOENT                         2      2      2      2   file not found
//   ENOTDIR, ENAMETOOLONG, ELOOP   3      3      3      3   path not found
//   EMFILE, ENFILE                 4      4      4      4   too many open files
//   EACCES                         5      5      33     5   (lock: refused)
//   EAGAIN (EWOULDBLOCK)           31     31     33     31  (lock: refused)
//   EPERM, EISDIR, EROFS,
//   ETXTBSY, EBUSY                 5      5      5      5   access denied
//   EBADF                          6      6      6      6   invalid handle
//   ENOMEM                         8      8      8      8   insufficient memory
//   ESPIPE                         25     25     25     25  seek error
//   EIO                            30     29     31     31  read / write fault
//   ENOLCK                         31     31     36     31  (lock: table full)
//   EEXIST                         80     80     80     80  file exists
//   EXDEV                          17     17     17     17  not same device (rename)
//   EINVAL                         87     87     87     87  invalid parameter
//   ENOSPC, EDQUOT                 101    101    101    101 disk full
//   EFBIG                          31     101    31     31  (write: disk full)
//   anything else                  31     31     31     31  general failure
int DosErrorFromErrno(int err, HostCallKind kind) {
  switch (err) {
    case 0:
      return kDosOk;
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
      return kind == HostCallKind::Lock ? kDosLockViolation : kDosAccessDenied;
    case EAGAIN:
      return kind == HostCallKind::Lock ? kDosLockViolation : kDosGeneralFailure;
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case ENOMEM:
      return kDosInsufficientMemory;
    case ESPIPE:
      return 25;  // seek error
    case EIO:
      if (kind == HostCallKind::Read) return kDosReadFault;
      if (kind == HostCallKind::Write) return kDosWriteFault;
      return kDosGeneralFailure;
    case ENOLCK:
      return kind == HostCallKind::Lock ? kDosShareBufferOverflow : kDosGeneralFailure;
    case EEXIST:
      return 80;  // file exists
    case EXDEV:
      return kDosNotSameDevice;
    case EINVAL:
      return kDosInvalidParameter;
    case ENOSPC:
    case EDQUOT:
      return kIoDiskFull;
    case EFBIG:
      return kind == HostCallKind::Write ? kIoDiskFull : kDosGeneralFailure;
    default:
      return kDosGeneralFailure;
  }
}

namespace {

// Errno of the last failed call, as a DOS error.
int Failed(HostCallKind kind) { return DosErrorFromErrno(errno, kind); }

int CloseNow(int fd) {
  // On Linux the descriptor is gone even when close() reports EINTR; trying
  // again could close a descriptor opened meanwhile.
  if (close(fd) != 0 && errno != EINTR) return Failed(HostCallKind::Write);
  return kDosOk;
}

// --- files -----------------------------------------------------------------

// The size the folder test of the latest read-only open found, for that
// handle's first size query.
struct OpenedSize {
  HostHandle Handle = kNoHandle;
  int64_t Size = 0;
};
OpenedSize SizeAtOpen;

// Opens `path` with `flags`, retrying an interrupted call; -1 with errno.
// A file leased by another process (Samba's kernel oplocks) answers a
// non-blocking open with EWOULDBLOCK once the break is under way; the open
// is tried again every 10 ms until the holder lets go, which the kernel
// forces after /proc/sys/fs/lease-break-time (45 s unless set), so the wait
// is bounded and a stop signal still ends it.
int OpenRetrying(const std::string& path, int flags) {
  int fd;
  for (int waits = 0;; ++waits) {
    fd = open(path.c_str(), flags, 0664);
    if (fd >= 0) return fd;
    if (errno == EINTR) {
      CheckPendingStop();
      continue;
    }
    if (errno != EWOULDBLOCK || waits >= 12000) return fd;
    struct timespec pause = {0, 10000000};
    nanosleep(&pause, nullptr);
    CheckPendingStop();
  }
}

// An open that cannot write follows links as the system does; one that may
// write refuses a link in the last component (O_NOFOLLOW answers ELOOP, a
// FIFO without a reader ENXIO): both are a file DOS would not open.
int OpenFailed(int flags) {
  if ((flags & O_NOFOLLOW) != 0 && errno == ELOOP) return kDosAccessDenied;
  if (errno == ENXIO || errno == ENODEV) return kDosAccessDenied;
  return Failed(HostCallKind::General);
}

int LinuxOpen(const std::string& dosPath, HostOpenMode mode, HostHandle* out) {
  CheckPendingStop();
  *out = kNoHandle;
  // O_NONBLOCK: a FIFO, terminal or device never holds the open; on the
  // regular file that is all the fstat below lets through it changes
  // nothing, so it stays set.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  bool create = false;
  switch (mode) {
    case HostOpenMode::ReadWrite:  // deny-none: Linux has no share modes
      flags |= O_RDWR | O_NOFOLLOW;
      break;
    case HostOpenMode::ReadOnly:
      flags |= O_RDONLY;
      break;
    case HostOpenMode::CreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
      create = true;
      break;
    case HostOpenMode::AppendCreate:
      flags |= O_WRONLY | O_APPEND | O_NOFOLLOW;
      create = true;
      break;
  }
  int fd = -1;
  // An existing file is opened as spelt first: the full resolution (a look
  // at each folder for a case-insensitive match) only when that finds none.
  std::string path;
  if (!create && DosPathAsSpelt(dosPath, &path)) {
    fd = OpenRetrying(path, flags);
    if (fd < 0 && errno != ENOENT && errno != ENOTDIR) return OpenFailed(flags);
  }
  if (fd < 0) {
    int err = ResolveDosPath(dosPath, create, &path);
    if (err != kDosOk) return err;
    fd = OpenRetrying(path, flags);
    // Append-or-create opens the file that is there, else creates one
    // exclusively; one created meanwhile by another run is opened.
    for (int tries = 0; fd < 0 && mode == HostOpenMode::AppendCreate && tries < 2; ++tries) {
      if (errno != ENOENT) break;
      fd = OpenRetrying(path, flags | O_CREAT | O_EXCL);
      if (fd < 0 && errno == EEXIST) fd = OpenRetrying(path, flags);
    }
    if (fd < 0) return OpenFailed(flags);
  }
  // Checked on the descriptor, not by name beforehand: what was opened is
  // what is used. A folder opens read-only on Linux (for writing it fails
  // with EISDIR); DOS refuses to open one at all.
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int code = Failed(HostCallKind::General);
    close(fd);
    return code;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return kDosAccessDenied;
  }
  // Measuring a listed file is a read-only open and a size query: the
  // descriptor's fstat answers the size too, so the query costs none.
  if ((flags & O_ACCMODE) == O_RDONLY) SizeAtOpen = {fd, static_cast<int64_t>(st.st_size)};
  *out = fd;
  return kDosOk;
}

// Short transfers are not errors here: the answer is kDosOk with *done below
// `count`, and the caller decides (100 for a short read, 101 for a short
// write, or a retry).
// One transfer, `call` again while a signal interrupts it: a stop signal
// then ends the program between two tries.
template <typename Call>
int Transfer(Call call, HostCallKind kind, uint32_t* done) {
  CheckPendingStop();
  *done = 0;
  ssize_t n;
  while ((n = call()) < 0) {
    if (errno != EINTR) return Failed(kind);
    CheckPendingStop();
  }
  *done = static_cast<uint32_t>(n);
  return kDosOk;
}

int LinuxReadAt(HostHandle h, void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  return Transfer([&] { return pread(h, buf, count, static_cast<off_t>(pos)); }, HostCallKind::Read,
                  done);
}

int LinuxWriteAt(HostHandle h, const void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  return Transfer([&] { return pwrite(h, buf, count, static_cast<off_t>(pos)); },
                  HostCallKind::Write, done);
}

int LinuxWrite(HostHandle h, const void* buf, uint32_t count, uint32_t* done) {
  return Transfer([&] { return write(h, buf, count); }, HostCallKind::Write, done);
}

int LinuxSize(HostHandle h, int64_t* size) {
  CheckPendingStop();
  *size = 0;
  // Only the first query after the open, so a size is never older than the
  // caller's own open of the file.
  if (SizeAtOpen.Handle == h) {
    *size = SizeAtOpen.Size;
    SizeAtOpen = {};
    return kDosOk;
  }
  struct stat st;
  if (fstat(h, &st) != 0) return Failed(HostCallKind::General);
  *size = static_cast<int64_t>(st.st_size);
  return kDosOk;
}

int LinuxTruncate(HostHandle h, int64_t size) {
  CheckPendingStop();
  while (ftruncate(h, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return Failed(HostCallKind::Write);
    CheckPendingStop();
  }
  return kDosOk;
}

// Closing a descriptor never drops the byte-range locks taken through
// another descriptor of the same file: with OFD locks the kernel keeps them
// (platform/host_locks.cc); with classic locks, the fallback, the close waits.
int LinuxClose(HostHandle h) {
  CheckPendingStop();
  if (SizeAtOpen.Handle == h) SizeAtOpen = {};  // descriptor numbers come back
  if (LinuxDeferCloseWhileLocked(h)) return kDosOk;
  return CloseNow(h);
}

int LinuxDuplicate(HostHandle h, HostHandle* out) {
  CheckPendingStop();
  *out = kNoHandle;
  int fd = fcntl(h, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Failed(HostCallKind::General);
  *out = fd;
  return kDosOk;
}

int LinuxCopyOwner(HostHandle from, HostHandle to) {
  CheckPendingStop();
  struct stat st;
  if (fstat(from, &st) != 0) return Failed(HostCallKind::General);
  // Owner first (a change of owner may clear mode bits); no set-id bits on a
  // copy of data.
  if (fchown(to, st.st_uid, st.st_gid) != 0 && errno != EPERM) return Failed(HostCallKind::General);
  if (fchmod(to, st.st_mode & 0775) != 0) return Failed(HostCallKind::General);
  return kDosOk;
}

int LinuxOwner(HostHandle h, uint32_t* uid, uint32_t* gid) {
  CheckPendingStop();
  struct stat st;
  if (fstat(h, &st) != 0) return Failed(HostCallKind::General);
  *uid = st.st_uid;
  *gid = st.st_gid;
  return kDosOk;
}

int LinuxCommit(HostHandle h) {
  CheckPendingStop();
  while (fdatasync(h) != 0) {
    if (errno != EINTR) return Failed(HostCallKind::Write);
    CheckPendingStop();
  }
  return kDosOk;
}

// unlink() never follows a link, it would remove the link itself: a link or
// anything but a regular file is refused before, so an erase removes only
// what an open would have opened. A swap between the lstat and the unlink
// removes the name swapped in, never a file it points to.
int LinuxSameFile(HostHandle h, const std::string& dosPath, bool* same) {
  CheckPendingStop();
  *same = false;
  struct stat open {};
  if (fstat(h, &open) != 0) return Failed(HostCallKind::General);
  std::string path;
  int err = ResolveDosPath(dosPath, false, &path);
  // A name that resolves to nothing names no file: not the open one.
  if (err == kDosFileNotFound || err == kDosPathNotFound) return kDosOk;
  if (err != kDosOk) return err;
  struct stat named {};
  if (lstat(path.c_str(), &named) != 0)
    return errno == ENOENT ? kDosOk : Failed(HostCallKind::General);
  *same = named.st_dev == open.st_dev && named.st_ino == open.st_ino;
  return kDosOk;
}

int LinuxErase(const std::string& dosPath) {
  CheckPendingStop();
  std::string path;
  int err = ResolveDosPath(dosPath, false, &path);
  if (err != kDosOk) return err;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Failed(HostCallKind::General);
  if (!S_ISREG(st.st_mode)) return kDosAccessDenied;
  if (unlink(path.c_str()) != 0) return Failed(HostCallKind::General);
  return kDosOk;
}

int LinuxRename(const std::string& fromDosPath, const std::string& toDosPath) {
  CheckPendingStop();
  std::string from, to;
  int err = ResolveDosPath(fromDosPath, false, &from);
  if (err != kDosOk) return err;
  err = ResolveDosPath(toDosPath, true, &to);
  if (err != kDosOk) return err;
  // rename() follows no link on either side; what moves must be a regular
  // file, as for an erase.
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return Failed(HostCallKind::General);
  if (!S_ISREG(st.st_mode)) return kDosAccessDenied;
  if (rename(from.c_str(), to.c_str()) != 0) return Failed(HostCallKind::General);
  return kDosOk;
}

// The folder is opened and fsync'ed: on Linux that is what makes a rename,
// creation or erase in it durable. A folder that does not exist answers 3,
// even when only its last component is missing.
int LinuxSyncFolder(const std::string& dosPath) {
  CheckPendingStop();
  std::string path;
  int err = ResolveDosPath(dosPath, false, &path);
  if (err == kDosFileNotFound) return kDosPathNotFound;
  if (err != kDosOk) return err;
  int fd;
  while ((fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) {
    if (errno == ENOENT) return kDosPathNotFound;
    if (errno != EINTR) return Failed(HostCallKind::General);
    CheckPendingStop();
  }
  while (fsync(fd) != 0) {
    if (errno != EINTR) {
      const int code = Failed(HostCallKind::Write);
      close(fd);
      return code;
    }
    CheckPendingStop();
  }
  close(fd);
  return kDosOk;
}

int LinuxListFolder(const std::string& dosFolder, std::vector<HostFoundEntry>* entries) {
  CheckPendingStop();
  return ListFolderFrom(CurrentHostFolder(), dosFolder, entries);
}

int LinuxLockHolder(const std::string& dosPath, int64_t pos, int64_t len, std::string* holder) {
  CheckPendingStop();
  holder->clear();
  std::string path;
  const int err = ResolveDosPath(dosPath, false, &path);
  if (err != kDosOk) return err;
  *holder = OtherLockHolder(path, pos, len);
  return kDosOk;
}

int LinuxFindFirst(const std::string& dosPattern, HostFoundEntry* found) {
  CheckPendingStop();
  return FindFirstHere(dosPattern, found);
}

// --- host paths ------------------------------------------------------------

int LinuxStatPath(const std::string& hostPath, HostFoundEntry* found, std::string* canonical) {
  CheckPendingStop();
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return Failed(HostCallKind::General);
  if (canonical != nullptr) {
    char buf[PATH_MAX];
    if (realpath(hostPath.c_str(), buf) == nullptr) return Failed(HostCallKind::General);
    *canonical = buf;
  }
  if (found != nullptr) {
    *found = HostFoundEntry{};
    found->IsFolder = S_ISDIR(st.st_mode);
    found->IsSpecial = !found->IsFolder && !S_ISREG(st.st_mode);
    found->Size = found->IsFolder ? 0 : static_cast<int64_t>(st.st_size);
    found->Device = static_cast<uint64_t>(st.st_dev);
    found->Inode = static_cast<uint64_t>(st.st_ino);
    found->OwnerUid = static_cast<int64_t>(st.st_uid);
  }
  return kDosOk;
}

static_assert(kHostAccessExists == F_OK && kHostAccessSearch == X_OK && kHostAccessWrite == W_OK &&
              kHostAccessRead == R_OK);

bool LinuxMayAccess(const std::string& hostPath, int access) {
  CheckPendingStop();
  return faccessat(AT_FDCWD, hostPath.c_str(), access, AT_EACCESS) == 0;
}

// Asked in a child that takes the user's groups, group and user, as the run
// does when it leaves root: the kernel's own answer for those ids, with
// ACLs, the search right on every folder on the way, read-only mounts and
// an NFS server's root squash, none of which a reckoning from the mode bits
// would see. A child that cannot take the ids answers no.
bool LinuxMayAccessAs(const std::string& hostPath, int access, const HostIdentity& who) {
  CheckPendingStop();
  if (geteuid() == who.Uid) return LinuxMayAccess(hostPath, access);
  std::vector<gid_t> groups(who.Groups.begin(), who.Groups.end());
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const bool as = setgroups(groups.size(), groups.data()) == 0 && setgid(who.Gid) == 0 &&
                    setuid(who.Uid) == 0;
    _exit(as && faccessat(AT_FDCWD, hostPath.c_str(), access, AT_EACCESS) == 0 ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void LinuxProbeLocks(const std::string& hostPath, int64_t pos, int64_t len, HostLockProbe* probe) {
  CheckPendingStop();
  *probe = HostLockProbe{};
  const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    probe->Why = std::strerror(errno);
    return;
  }
  probe->Opened = true;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = pos;
  fl.l_len = len;
  if (fcntl(fd, F_OFD_GETLK, &fl) == 0) {
    probe->OfdWorks = true;
  } else {
    probe->Why = std::strerror(errno);
  }
  close(fd);
}

// --- system ----------------------------------------------------------------

void LinuxGetDosVersion(int* major, int* minor) {
  CheckPendingStop();
  *major = 7;
  *minor = 10;
}

struct LocalNow {
  struct tm Tm;
  long Nanoseconds;
};

LocalNow ReadLocalNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  LocalNow now;
  std::memset(&now.Tm, 0, sizeof now.Tm);
  localtime_r(&ts.tv_sec, &now.Tm);
  now.Nanoseconds = ts.tv_nsec;
  return now;
}

HostDate LinuxGetDate() {
  CheckPendingStop();
  LocalNow now = ReadLocalNow();
  return HostDate{now.Tm.tm_year + 1900, now.Tm.tm_mon + 1, now.Tm.tm_mday, now.Tm.tm_wday};
}

HostTime LinuxGetTime() {
  CheckPendingStop();
  LocalNow now = ReadLocalNow();
  return HostTime{now.Tm.tm_hour, now.Tm.tm_min, now.Tm.tm_sec,
                  static_cast<int>(now.Nanoseconds / 10000000)};
}

// The host keeps its own date; the program never sets it.
void LinuxSetDate(const HostDate&) { CheckPendingStop(); }

bool LinuxGetEnv(const char* name, std::string* value) {
  CheckPendingStop();
  const char* v = std::getenv(name);
  if (v == nullptr) return false;
  *value = v;
  return true;
}

int LinuxCurrentDrive() {
  CheckPendingStop();
  return CurrentDriveOf(CurrentHostFolder());
}

// --- timer and multitasker services ---------------------------------------

// The PC timer runs at 1193182 Hz and the BIOS counts one tick every 65536
// of its periods (about 18.2065 a second).
constexpr int64_t kTimerHz = 1193182;
constexpr int64_t kTimerPeriodsPerTick = 65536;

// Timer periods since local midnight.
int64_t TimerPeriodsSinceMidnight(const LocalNow& now) {
  const int64_t seconds = now.Tm.tm_hour * 3600LL + now.Tm.tm_min * 60LL + now.Tm.tm_sec;
  return seconds * kTimerHz + now.Nanoseconds * kTimerHz / 1000000000LL;
}

// BIOS ticks since local midnight.
uint32_t TicksSinceMidnight() {
  return static_cast<uint32_t>(TimerPeriodsSinceMidnight(ReadLocalNow()) / kTimerPeriodsPerTick);
}

void SleepNanoseconds(int64_t ns) {
  struct timespec pause = {static_cast<time_t>(ns / 1000000000LL),
                           static_cast<long>(ns % 1000000000LL)};
  if (nanosleep(&pause, nullptr) != 0 && errno == EINTR) CheckPendingStop();
}

// Sleeps until the next BIOS tick is due (a little past it, so the read
// that follows finds the clock moved on): a wait then sleeps once per tick
// instead of once per millisecond, and none of its clocks is read between
// two of their changes.
void SleepToNextTick() {
  const int64_t periods = TimerPeriodsSinceMidnight(ReadLocalNow());
  const int64_t left = kTimerPeriodsPerTick - periods % kTimerPeriodsPerTick;
  SleepNanoseconds(left * 1000000000LL / kTimerHz + 20000);
}

// The DOS hundredths change every 10 ms: sleeps to the next change.
void SleepToNextHundredth() {
  SleepNanoseconds(10000000LL - ReadLocalNow().Nanoseconds % 10000000LL + 20000);
}

// A wait first spins on its clock until the next tick edge, reading it over
// and over without giving the processor away; on DOS that is a few hundred
// reads of a counter. Here a read that finds the clock where the previous
// read of the same clock left it sleeps until the clock's next change is
// due, so the spin costs one sleep. The values read are the true ones.
enum WatchedClock { ClockCounterClock, HundredthsClock, TickCountClock, kWatchedClocks };

struct ClockReading {
  uint32_t Value = 0;
  bool Seen = false;
};

// The last reading of each clock: the process has one set of clocks.
ClockReading LastReading[kWatchedClocks];

uint32_t ReadWatchedClock(WatchedClock clock) {
  CheckPendingStop();
  const bool hundredths = clock == HundredthsClock;
  uint32_t value = hundredths ? static_cast<uint32_t>(ReadLocalNow().Nanoseconds / 10000000)
                              : TicksSinceMidnight();
  if (clock == ClockCounterClock) value &= 0xFFFF;
  ClockReading& last = LastReading[clock];
  if (last.Seen && value == last.Value) hundredths ? SleepToNextHundredth() : SleepToNextTick();
  last = {value, true};
  return value;
}

// The midnight flag is never reported: it would make the caller move the
// DOS date on, and the host keeps its own date.
uint16_t LinuxReadClockCounter(bool* midnight) {
  const uint32_t value = ReadWatchedClock(ClockCounterClock);
  if (midnight != nullptr) *midnight = false;
  return static_cast<uint16_t>(value);
}

uint8_t LinuxReadDosHundredths() { return static_cast<uint8_t>(ReadWatchedClock(HundredthsClock)); }

uint32_t LinuxReadTickCount() { return ReadWatchedClock(TickCountClock); }

// No multitasker answers on Linux: each probe gives the "absent" value its
// caller tests for.
uint8_t LinuxDesqViewCheck() {
  CheckPendingStop();
  return 0xFF;
}
uint8_t LinuxWindowsEnhancedCheck() {
  CheckPendingStop();
  return 0x00;
}
uint16_t LinuxWindowsStandardCheck() {
  CheckPendingStop();
  return 0x4680;  // AX unchanged: not present
}
uint8_t LinuxDoubleDosStatus() {
  CheckPendingStop();
  return 0x00;
}
void LinuxNoOp() { CheckPendingStop(); }

// "Not supported": the caller then gives its time away through DosIdle.
uint8_t LinuxVmRelease() {
  CheckPendingStop();
  return 0x80;
}

// Gives the processor away until the next BIOS tick is due: every clock a
// wait reads moves on by then, so each pass of its loop costs one sleep.
void LinuxDosIdle() {
  CheckPendingStop();
  SleepToNextTick();
}

// --- console byte stream and process end ----------------------------------

void LinuxWriteOut(const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(1, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // standard output is gone: nothing is left to tell
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

bool LinuxOutIsTerminal() { return isatty(1) == 1; }

// _exit, not exit: the program's own exit handlers have run already, and a
// forked test child must not run the parent's atexit handlers.
[[noreturn]] void LinuxExit(int code) {
  ConsoleShutdown();
  _exit(code & 0xFF);
}

// The entries that do nothing on Linux.
constexpr auto LinuxDoubleDosInvisible = LinuxNoOp;
constexpr auto LinuxDesqViewRelease = LinuxNoOp;
constexpr auto LinuxDoubleDosRelease = LinuxNoOp;
constexpr auto LinuxEnableInterrupts = LinuxNoOp;

#define QUILLON_HOST_PREFIX Linux
constexpr HostServices kLinuxHost = {QUILLON_HOST_ENTRIES(QUILLON_HOST_PREFIXED)};
#undef QUILLON_HOST_PREFIX

}  // namespace

// Constant-initialised: usable by any static initialiser of other files.
HostServices Host = kLinuxHost;

const HostServices& LinuxHost() { return kLinuxHost; }
