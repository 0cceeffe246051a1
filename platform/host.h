// The one narrow interface between the program and the machine it runs on.
//
// Everything the program needs of DOS, the BIOS and a multitasker goes through
// the table `Host`: files, byte-range locks, commit, the directory search, the
// date, the clocks, the environment, the console's byte stream and the end of
// the process. `Host` starts as the Linux table (host_linux.cc); tests replace
// single entries with fakes and put them back afterwards; layers over the
// whole table (fault injection, tracing) are built with host_forward.h.
//
// Every file operation answers a DOS error number (0 = success); the Linux
// table maps errno onto them (see host_linux.cc for the table). Paths handed
// in are DOS-form paths as the BBS files hold them (C:\BBS\FILES\X.SL2); the
// host resolves them (dos_path.h). Messages always show the DOS form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// DOS error numbers and file-state codes the program speaks in.
enum DosError : int {
  kDosOk = 0,
  kDosInvalidFunction = 1,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosInsufficientMemory = 8,
  kDosInvalidData = 13,
  kDosNotSameDevice = 17,  // a rename across file systems
  kDosNoMoreFiles = 18,
  kDosWriteFault = 29,
  kDosReadFault = 30,
  kDosGeneralFailure = 31,
  kDosLockViolation = 33,
  kDosShareBufferOverflow = 36,
  kDosInvalidParameter = 87,
  kIoReadPastEnd = 100,  // short read
  kIoDiskFull = 101,     // short write, disk full
};

using HostHandle = int;  // an open file; -1 = none
constexpr HostHandle kNoHandle = -1;

// Every open refuses what is not a regular file (a folder, FIFO, device or
// socket answers 5, access denied) and never blocks on one. The modes that
// may write never follow a symbolic link in the last component (a link there
// answers 5 too; a folder on the way may be a link), and a file they create
// is created exclusively, never world-writable.
enum class HostOpenMode {
  ReadWrite,     // the data-file mode: read/write, deny-none (DOS 42h)
  ReadOnly,      // text files read by the program
  CreateNew,     // a new file, read/write; 80 (file exists) when the name is taken
  AppendCreate,  // write at the end of every write (O_APPEND), created if missing
};

enum class HostLockMode { Lock, Unlock };

struct HostDate {
  int Year;     // four digits
  int Month;    // 1-12
  int Day;      // 1-31
  int Weekday;  // 0 = Sunday
};

struct HostTime {
  int Hour, Minute, Second, Hundredths;
};

struct HostFoundEntry {
  std::string Name;  // the name as stored on the host
  int64_t Size = 0;
  bool IsFolder = false;
  bool IsSpecial = false;  // neither a file nor a folder: a FIFO, device or socket
  bool IsLink = false;     // the entry is a symbolic link (the fields above: its target's)
  uint64_t Device = 0;     // the file's identity on the host (0 where it has none)
  uint64_t Inode = 0;
  int64_t ModifiedTime = 0;  // last change, seconds since 1970 (0 where unknown)
  int64_t OwnerUid = -1;     // the owner's uid (StatPath; -1 where unknown)
};

// What the user this process acts as may do with a host path (MayAccess):
// any of read, write and search; none asks whether the path exists.
enum HostAccess : int {
  kHostAccessExists = 0,
  kHostAccessSearch = 1,
  kHostAccessWrite = 2,
  kHostAccessRead = 4,
};

// A user as the system judges its access: the ids a process started as
// root takes when it leaves root for that user (MayAccessAs).
struct HostIdentity {
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  std::vector<uint32_t> Groups;  // supplementary groups, as at login
};

// What ProbeLocks found out of a file's file system.
struct HostLockProbe {
  bool Opened = false;    // the file could be opened for the question
  bool OfdWorks = false;  // the file system answered it: it takes OFD locks
  std::string Why;        // the system's words when either is false
};

// g++ takes [[noreturn]] on the Exit entry (a pointer); clang refuses the
// attribute there, and the entry then only promises it in words.
#if defined(__clang__)
#define HOST_NORETURN_ENTRY
#else
#define HOST_NORETURN_ENTRY [[noreturn]]
#endif

// The host table, declared once: every entry as
//   X(return type, name, (parameters), (arguments), attribute)
// From this list come the members of HostServices, the Linux table
// (host_linux.cc), the operation ids HostOp and their names, and the
// forwarding tables of host_forward.h. An entry added here is an entry
// everywhere; one forgotten in an implementation fails to compile.
#define QUILLON_HOST_ENTRIES(X)                                                                    \
  /* --- files ---------------------------------------------------------- */                       \
  X(int, Open, (const std::string& dosPath, HostOpenMode mode, HostHandle* out),                   \
    (dosPath, mode, out), )                                                                        \
  /* One positioned transfer each (pread/pwrite). *done receives the bytes moved. */               \
  X(int, ReadAt, (HostHandle h, void* buf, int64_t pos, uint32_t count, uint32_t* done),           \
    (h, buf, pos, count, done), )                                                                  \
  X(int, WriteAt, (HostHandle h, const void* buf, int64_t pos, uint32_t count, uint32_t* done),    \
    (h, buf, pos, count, done), )                                                                  \
  /* A write at the current position (at the end for AppendCreate handles). */                     \
  X(int, Write, (HostHandle h, const void* buf, uint32_t count, uint32_t* done),                   \
    (h, buf, count, done), )                                                                       \
  X(int, Size, (HostHandle h, int64_t * size), (h, size), )                                        \
  X(int, Truncate, (HostHandle h, int64_t size), (h, size), )                                      \
  X(int, Close, (HostHandle h), (h), )                                                             \
  X(int, Duplicate, (HostHandle h, HostHandle * out), (h, out), )                                  \
  /* Gives `to` the owner, group and permission bits of `from` (less the */                        \
  /* others' write bit): a copy made as root keeps its original's. An owner */                     \
  /* that cannot be given (not root) is left as created. */                                        \
  X(int, CopyOwner, (HostHandle from, HostHandle to), (from, to), )                                \
  /* The owner of the open file h (its user and group ids): what a check */                        \
  /* of who a file belongs to asks of the file in hand, never of a name. */                        \
  X(int, Owner, (HostHandle h, uint32_t * uid, uint32_t * gid), (h, uid, gid), )                   \
  X(int, Commit, (HostHandle h), (h), )                                                            \
  /* Whether `dosPath` names the file open as `h` (links not followed): */                         \
  /* *same false when it names another file or nothing. */                                         \
  X(int, SameFile, (HostHandle h, const std::string& dosPath, bool* same), (h, dosPath, same), )   \
  /* Never removes a symbolic link or anything but a regular file: 5. */                           \
  X(int, Erase, (const std::string& dosPath), (dosPath), )                                         \
  /* Write lock or unlock of a byte range; never blocks. A range another */                        \
  /* process holds answers kDosLockViolation. */                                                   \
  X(int, LockRange, (HostHandle h, HostLockMode mode, int64_t pos, int64_t len),                   \
    (h, mode, pos, len), )                                                                         \
  /* Who holds a lock of another process (or open file description) on */                          \
  /* bytes [pos, pos + len) of the file, in words for a report ("PID 1234 */                       \
  /* (dosbox)"); *holder empty when none can be seen. Reads only. */                               \
  X(int, LockHolder, (const std::string& dosPath, int64_t pos, int64_t len, std::string* holder),  \
    (dosPath, pos, len, holder), )                                                                 \
  /* Find-first: DOS wildcards * and ? in the last component, any letter case, */                  \
  /* every attribute admitted, folders match too. 2, 3 or 18 when nothing is */                    \
  /* found. `found` may be null. */                                                                \
  X(int, FindFirst, (const std::string& dosPattern, HostFoundEntry* found), (dosPattern, found), ) \
  /* Every entry of the folder `dosFolder` (a folder's path) but "." and */                        \
  /* "..", in the order the host keeps them, each as FindFirst fills one. */                       \
  /* 3 when the folder cannot be found, 5 when it cannot be read. */                               \
  X(int, ListFolder, (const std::string& dosFolder, std::vector<HostFoundEntry>* entries),         \
    (dosFolder, entries), )                                                                        \
  /* Renames a file; an existing file of the new name is replaced. */                              \
  X(int, Rename, (const std::string& fromDosPath, const std::string& toDosPath),                   \
    (fromDosPath, toDosPath), )                                                                    \
  /* Makes the names in the folder `dosPath` (a folder's path, not a file's) */                    \
  /* durable: a file created, renamed or erased there survives a power cut. */                     \
  X(int, SyncFolder, (const std::string& dosPath), (dosPath), )                                    \
                                                                                                   \
  /* --- host paths: a Linux path as spelt (typed by the user, or a drive's */                     \
  /* root), no drive letter, no letter-case matching -------------------- */                       \
  /* What the path names, links followed (stat): *found (may be null) as */                        \
  /* FindFirst fills an entry, Name left empty; *canonical (may be null) */                        \
  /* the path with every link, "." and ".." resolved. 2 or 3 when nothing */                       \
  /* is there. */                                                                                  \
  X(int, StatPath, (const std::string& hostPath, HostFoundEntry* found, std::string* canonical),   \
    (hostPath, found, canonical), )                                                                \
  /* Whether this process's effective user and groups may do `access` */                           \
  /* (HostAccess bits) with the path: the run's own judgement of access. */                        \
  X(bool, MayAccess, (const std::string& hostPath, int access), (hostPath, access), )              \
  /* The same question for another user (a process as root asking for the */                       \
  /* user a run will act as): answered by the system itself, for those ids. */                     \
  X(bool, MayAccessAs, (const std::string& hostPath, int access, const HostIdentity& who),         \
    (hostPath, access, who), )                                                                     \
  /* Whether the file system of the file takes OFD locks: asks which lock */                       \
  /* would meet a write lock of bytes [pos, pos + len), which takes nothing */                     \
  /* and drops nothing (the file opened read-only, without blocking). */                           \
  X(void, ProbeLocks,                                                                              \
    (const std::string& hostPath, int64_t pos, int64_t len, HostLockProbe* probe),                 \
    (hostPath, pos, len, probe), )                                                                 \
                                                                                                   \
  /* --- system --------------------------------------------------------- */                       \
  X(void, GetDosVersion, (int* major, int* minor), (major, minor), )                               \
  X(HostDate, GetDate, (), (), )                                                                   \
  X(HostTime, GetTime, (), (), )                                                                   \
  /* Never changes the host's date on Linux. */                                                    \
  X(void, SetDate, (const HostDate& date), (date), )                                               \
  X(bool, GetEnv, (const char* name, std::string* value), (name, value), )                         \
  X(int, CurrentDrive, (), (), ) /* 1 = A */                                                       \
                                                                                                   \
  /* --- timer and multitasker services -------------------------------- */                        \
  /* BIOS clock counter: ticks since midnight (18.2065 a second); *midnight is */                  \
  /* the rolled-over flag, cleared by the read. */                                                 \
  X(uint16_t, ReadClockCounter, (bool* midnight), (midnight), )                                    \
  X(uint8_t, ReadDosHundredths, (), (), ) /* 0-99 */                                               \
  X(uint32_t, ReadTickCount, (), (), )    /* BIOS data area tick count */                          \
  /* Installation checks and release calls; the value is the register that */                      \
  /* the caller tests (AL or AX). */                                                               \
  X(uint8_t, DesqViewCheck, (), (), )         /* AL after INT 21h AX=2B01h */                      \
  X(uint8_t, WindowsEnhancedCheck, (), (), )  /* AL after INT 2Fh AX=1600h */                      \
  X(uint16_t, WindowsStandardCheck, (), (), ) /* AX after INT 2Fh AX=4680h */                      \
  X(uint8_t, DoubleDosStatus, (), (), )       /* AL after INT 21h AH=E4h */                        \
  X(void, DoubleDosInvisible, (), (), )       /* INT 21h AH=EAh */                                 \
  X(void, DesqViewRelease, (), (), )          /* INT 15h AX=1000h */                               \
  X(void, DoubleDosRelease, (), (), )         /* INT 21h AX=EE01h */                               \
  X(uint8_t, VmRelease, (), (), )             /* AL after INT 2Fh AX=1680h (0 = supported) */      \
  X(void, DosIdle, (), (), )                  /* INT 28h */                                        \
  X(void, EnableInterrupts, (), (), )                                                              \
                                                                                                   \
  /* --- console byte stream and process end ---------------------------- */                       \
  /* Standard output, unbuffered. */                                                               \
  X(void, WriteOut, (const char* data, size_t len), (data, len), )                                 \
  X(bool, OutIsTerminal, (), (), )                                                                 \
  /* Never returns. */                                                                             \
  X(void, Exit, (int code), (code), HOST_NORETURN_ENTRY)

// Entries left out of an initialiser are null (a forwarding table's
// overrides, host_forward.h).
struct HostServices {
#define QUILLON_HOST_MEMBER(ret, name, params, args, attr) attr ret(*name) params = nullptr;
  QUILLON_HOST_ENTRIES(QUILLON_HOST_MEMBER)
#undef QUILLON_HOST_MEMBER
};

// The entries of a whole table, each the function of its name with the
// prefix QUILLON_HOST_PREFIX before it, so an implementation that lacks one
// fails to compile:
//   #define QUILLON_HOST_PREFIX Linux   // .Open = LinuxOpen, ...
//   constexpr HostServices kLinuxHost = {QUILLON_HOST_ENTRIES(QUILLON_HOST_PREFIXED)};
#define QUILLON_HOST_CAT2(a, b) a##b
#define QUILLON_HOST_CAT(a, b) QUILLON_HOST_CAT2(a, b)
#define QUILLON_HOST_PREFIXED(ret, name, params, args, attr) \
  .name = QUILLON_HOST_CAT(QUILLON_HOST_PREFIX, name),

// One id per entry, in the order of the list (the names of the entries).
enum class HostOp : int {
#define QUILLON_HOST_OP(ret, name, params, args, attr) name,
  QUILLON_HOST_ENTRIES(QUILLON_HOST_OP)
#undef QUILLON_HOST_OP
      Count_  // number of operations, not an operation
};

constexpr int kHostOpCount = static_cast<int>(HostOp::Count_);

// Name of an operation for messages ("ReadAt"); "?" for no operation.
const char* HostOpName(HostOp op);

extern HostServices Host;

// The real table of this machine.
const HostServices& LinuxHost();

// Signals (host_signals.cc). SIGINT, SIGTERM and SIGHUP end the program with
// exit code 255 through its exit handlers, but never inside a one-step region:
// there the end waits until the outermost region is left.
void InstallSignalHandlers();
void BeginOneStep();
void EndOneStep();
// Ends the program now if a stop signal is pending and no region is open.
// Called by the host's operations, so a stop lands between two calls.
void CheckPendingStop();
