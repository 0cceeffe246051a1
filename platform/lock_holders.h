// Who has a file open and who holds byte-range locks on it, as far as this
// machine can tell: /proc/locks for the locks, /proc/PID/fd for the openers,
// /proc/PID/fdinfo for which open file description holds which lock (the
// only place that names the holder of an OFD lock, which /proc/locks shows
// with PID -1 on most kernels), /proc/PID/comm and cmdline for the names.
// Processes of other users are hidden from /proc/PID/fd unless we are root:
// their locks are still listed, with the PID /proc/locks gives or as
// "another open file description".
//
// Read only: nothing here opens the file itself, so no lock is disturbed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

enum class FileLockKind {
  Posix,  // classic fcntl lock: belongs to a process
  Ofd,    // open-file-description lock (F_OFD_SETLK)
  Flock,  // whole-file flock(2)
  Other,  // LEASE, DELEG, ...
};

struct FileLockInfo {
  FileLockKind Kind = FileLockKind::Other;
  std::string KindName;  // as /proc/locks spells it: POSIX, OFDLCK, FLOCK...
  bool Write = false;    // WRITE; else READ
  bool Waiting = false;  // a request blocked behind a held lock ("->")
  int64_t Start = 0;
  int64_t End = -1;     // last byte; -1 = to the end of the file (EOF)
  pid_t Pid = 0;        // 0 when the system cannot tell
  std::string Program;  // comm of Pid; empty when unknown
};

struct FileOpener {
  pid_t Pid = 0;
  int Fd = -1;
  std::string Program;      // /proc/PID/comm
  std::string CommandLine;  // /proc/PID/cmdline, arguments joined by spaces
};

struct FileUsers {
  std::vector<FileOpener> Openers;  // the calling process left out
  std::vector<FileLockInfo> Locks;  // held (and waiting) locks on the file
  // Some processes' open files could not be looked at (other users' processes
  // without root): openers may be missing, OFD holders unnamed.
  bool SomeHidden = false;
};

// Fills `users` for the file at `hostPath`. False with *problem when the file
// cannot be looked at (it does not exist) or /proc/locks cannot be read.
bool FindFileUsers(const std::string& hostPath, FileUsers* users, std::string* problem);

// The same for many files with one walk of /proc: (*users)[i] and
// (*problems)[i] (empty when fine) for hostPaths[i]. False when /proc/locks
// cannot be read.
bool FindUsersOfFiles(const std::vector<std::string>& hostPaths, std::vector<FileUsers>* users,
                      std::vector<std::string>* problems);

// Who holds a lock of another process or open file description on bytes
// [pos, pos + len) of the file at `hostPath`, in LockHolderText's words;
// empty when none can be seen. The host's LockHolder entry.
std::string OtherLockHolder(const std::string& hostPath, int64_t pos, int64_t len);

// "PID 1234 (dosbox)", or "another open file description" when no PID is known.
std::string LockHolderText(const FileLockInfo& lock);
// "POSIX WRITE lock on bytes 0-11 held by PID 1234 (dosbox)".
std::string LockText(const FileLockInfo& lock);

// One line of /proc/locks (or a "lock:" line of fdinfo without its prefix),
// with the device and inode it names. False for a line of another form.
bool ParseProcLocksLine(const std::string& line, FileLockInfo* lock, unsigned* major,
                        unsigned* minor, uint64_t* inode);
