// Byte-range locks of the Linux host (LinuxLockRange), and the classic-lock
// fallback that keeps a close from dropping them (LinuxDeferCloseWhileLocked).
//
// DOS record locks become open-file-description (OFD) locks where the file
// system has them, else classic POSIX (F_SETLK) locks. The pitfall of
// classic locks: they belong to the process, and the kernel drops ALL of the
// process's classic locks on a file as soon as the process closes ANY
// descriptor of that file. The shared-file layer opens a second handle on a
// file it holds locked and closes it again (the end-of-file
// resynchronisation); that close would silently unlock the directory in the
// middle of an insertion, and a BBS node could write into it. An OFD lock
// belongs to the open file description and lasts until it is unlocked or
// the last descriptor sharing that description (the handle and its
// duplicates) is closed.
//
// Some network file systems refuse OFD locks with EINVAL. Then the lock is
// taken as a classic lock, and every close of a descriptor of that file
// (found by device and inode, whatever path opened it) waits until this
// process holds no classic lock on the file any more, the way SQLite's unix
// layer keeps such closes pending. Classic locks never conflict within one
// process, so the conflict a DOS lock (and an OFD lock) has with another
// handle of the same process is checked here against the ranges recorded.
//
// Both kinds conflict with the locks of other processes, classic or OFD
// (BBS nodes under an emulator), and OFD locks also with every other open
// file description, including another handle of this same process.
//
// Never a waiting lock (F_OFD_SETLKW, F_SETLKW): a refused lock answers 33
// at once and the caller waits cooperatively and retries. A length of 0
// would mean "to the end of the file and beyond" to fcntl; DOS has no such
// lock, so it is refused as invalid.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <vector>

#include "platform/host.h"
#include "platform/host_linux.h"

namespace {

struct FileIdentity {
  dev_t Dev;
  ino_t Ino;
  bool operator<(const FileIdentity& o) const { return Dev != o.Dev ? Dev < o.Dev : Ino < o.Ino; }
};

struct ClassicRange {
  int Fd;  // the handle that took it
  int64_t Pos;
  int64_t Len;
};

// A file on which this process holds classic locks: the ranges, and the
// descriptors whose close waits until the last of them is unlocked.
struct ClassicLockedFile {
  std::vector<ClassicRange> Ranges;
  std::vector<int> DeferredCloses;
};

std::map<FileIdentity, ClassicLockedFile> ClassicFiles;

bool IdentityOf(int fd, FileIdentity& id) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  id = FileIdentity{st.st_dev, st.st_ino};
  return true;
}

// One fcntl lock request; 0 or the errno (EINTR is retried).
int LockCall(int fd, int command, short type, int64_t pos, int64_t len) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(pos);
  fl.l_len = static_cast<off_t>(len);
  fl.l_pid = 0;  // must be 0 for OFD locks
  while (fcntl(fd, command, &fl) != 0) {
    if (errno != EINTR) return errno;
    CheckPendingStop();
  }
  return 0;
}

bool Overlap(const ClassicRange& r, int64_t pos, int64_t len) {
  return r.Pos < pos + len && pos < r.Pos + r.Len;
}

int ClassicLock(int fd, int64_t pos, int64_t len) {
  FileIdentity id;
  if (!IdentityOf(fd, id)) return DosErrorFromErrno(errno, HostCallKind::Lock);
  ClassicLockedFile& file = ClassicFiles[id];
  for (const ClassicRange& r : file.Ranges) {
    if (r.Fd != fd && Overlap(r, pos, len)) return kDosLockViolation;
  }
  const int err = LockCall(fd, F_SETLK, F_WRLCK, pos, len);
  if (err != 0) {
    if (file.Ranges.empty()) ClassicFiles.erase(id);
    return DosErrorFromErrno(err, HostCallKind::Lock);
  }
  file.Ranges.push_back(ClassicRange{fd, pos, len});
  return kDosOk;
}

// Forgets the ranges of `fd` inside [pos, pos + len) (the parts of ranges
// outside it stay recorded), and performs the closes that waited once the
// file is free of classic locks. `file` is gone afterwards if it emptied.
void ForgetClassicRanges(std::map<FileIdentity, ClassicLockedFile>::iterator file, int fd,
                         int64_t pos, int64_t len) {
  std::vector<ClassicRange> kept;
  for (const ClassicRange& r : file->second.Ranges) {
    if (r.Fd != fd || !Overlap(r, pos, len)) {
      kept.push_back(r);
      continue;
    }
    if (r.Pos < pos) kept.push_back(ClassicRange{fd, r.Pos, pos - r.Pos});
    const int64_t end = pos + len;
    if (r.Pos + r.Len > end) kept.push_back(ClassicRange{fd, end, r.Pos + r.Len - end});
  }
  file->second.Ranges = kept;
  if (!kept.empty()) return;
  const std::vector<int> waiting = file->second.DeferredCloses;
  ClassicFiles.erase(file);
  for (int d : waiting) close(d);
}

bool HoldsClassicRange(const ClassicLockedFile& file, int fd, int64_t pos, int64_t len) {
  for (const ClassicRange& r : file.Ranges) {
    if (r.Fd == fd && Overlap(r, pos, len)) return true;
  }
  return false;
}

}  // namespace

// True when the close of `fd` must wait: its file still carries a classic
// lock of this process through another handle. The ranges `fd` took itself
// go first, as they would with the handle's own OFD locks.
bool LinuxDeferCloseWhileLocked(int fd) {
  FileIdentity id;
  if (ClassicFiles.empty() || !IdentityOf(fd, id)) return false;
  auto file = ClassicFiles.find(id);
  if (file == ClassicFiles.end()) return false;
  std::vector<ClassicRange> others;
  for (const ClassicRange& r : file->second.Ranges) {
    if (r.Fd == fd) {
      LockCall(fd, F_SETLK, F_UNLCK, r.Pos, r.Len);
    } else {
      others.push_back(r);
    }
  }
  file->second.Ranges = others;
  if (!others.empty()) {
    file->second.DeferredCloses.push_back(fd);
    return true;
  }
  // Nothing is locked any more: this close and those that waited go now.
  const std::vector<int> waiting = file->second.DeferredCloses;
  ClassicFiles.erase(file);
  for (int d : waiting) close(d);
  return false;
}

int LinuxLockRange(HostHandle h, HostLockMode mode, int64_t pos, int64_t len) {
  CheckPendingStop();
  if (pos < 0 || len <= 0) return kDosInvalidParameter;
  if (mode == HostLockMode::Lock) {
    const int err = LockCall(h, F_OFD_SETLK, F_WRLCK, pos, len);
    if (err == EINVAL) return ClassicLock(h, pos, len);
    return DosErrorFromErrno(err, HostCallKind::Lock);
  }
  FileIdentity id;
  if (!ClassicFiles.empty() && IdentityOf(h, id)) {
    auto file = ClassicFiles.find(id);
    if (file != ClassicFiles.end() && HoldsClassicRange(file->second, h, pos, len)) {
      const int err = LockCall(h, F_SETLK, F_UNLCK, pos, len);
      if (err != 0) return DosErrorFromErrno(err, HostCallKind::Lock);
      ForgetClassicRanges(file, h, pos, len);
      return kDosOk;
    }
  }
  int err = LockCall(h, F_OFD_SETLK, F_UNLCK, pos, len);
  if (err == EINVAL) err = LockCall(h, F_SETLK, F_UNLCK, pos, len);
  return DosErrorFromErrno(err, HostCallKind::Lock);
}

int DeferredCloseCount() {
  size_t n = 0;
  for (const auto& entry : ClassicFiles) n += entry.second.DeferredCloses.size();
  return static_cast<int>(n);
}
