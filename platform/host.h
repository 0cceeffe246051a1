// The one narrow interface between the program and the machine it runs on.
//
// Everything the program needs of DOS, the BIOS and a multitasker goes through
// the table `Host`: files, byte-range locks, commit, the directory search, the
// date, the clocks, the environment, the console's byte stream and the end of
// the process. `Host` starts as the Linux table (host_linux.cc); tests replace
// single entries with fakes or fault injectors and put them back afterwards
// (testing/fault_host.h).
//
// Every file operation answers a DOS error number (0 = success); the Linux
// table maps errno onto them (see host_linux.cc for the table). Paths handed
// in are DOS-form paths as the BBS files hold them (C:\BBS\FILES\X.SL2); the
// host resolves them (dos_path.h). Messages always show the DOS form.
#pragma once

#include <cstdint>
#include <string>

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

enum class HostOpenMode {
  ReadWrite,     // the data-file mode: read/write, deny-none (DOS 42h)
  ReadOnly,      // text files read by the program
  CreateNew,     // create or truncate, read/write; the name keeps its spelling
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
};

// g++ takes [[noreturn]] on the Exit entry (a pointer); clang refuses the
// attribute there, and the entry then only promises it in words.
#if defined(__clang__)
#define HOST_NORETURN_ENTRY
#else
#define HOST_NORETURN_ENTRY [[noreturn]]
#endif

struct HostServices {
  // --- files -----------------------------------------------------------
  int (*Open)(const std::string& dosPath, HostOpenMode mode, HostHandle* out);
  // One positioned transfer each (pread/pwrite). *done receives the bytes moved.
  int (*ReadAt)(HostHandle h, void* buf, int64_t pos, uint32_t count, uint32_t* done);
  int (*WriteAt)(HostHandle h, const void* buf, int64_t pos, uint32_t count, uint32_t* done);
  // A write at the current position (at the end for AppendCreate handles).
  int (*Write)(HostHandle h, const void* buf, uint32_t count, uint32_t* done);
  int (*Size)(HostHandle h, int64_t* size);
  int (*Truncate)(HostHandle h, int64_t size);
  int (*Close)(HostHandle h);
  int (*Duplicate)(HostHandle h, HostHandle* out);
  int (*Commit)(HostHandle h);
  int (*Erase)(const std::string& dosPath);
  int (*Rename)(const std::string& fromDosPath, const std::string& toDosPath);  // rename(2), replaces target
  int (*SyncFolder)(const std::string& dosPath);  // fsync of the folder dosPath names
  // Write lock or unlock of a byte range; never blocks. A range another
  // process holds answers kDosLockViolation.
  int (*LockRange)(HostHandle h, HostLockMode mode, int64_t pos, int64_t len);
  // Find-first: DOS wildcards * and ? in the last component, any letter case,
  // every attribute admitted, folders match too. 2, 3 or 18 when nothing is
  // found. `found` may be null.
  int (*FindFirst)(const std::string& dosPattern, HostFoundEntry* found);

  // --- system ----------------------------------------------------------
  void (*GetDosVersion)(int* major, int* minor);
  HostDate (*GetDate)();
  HostTime (*GetTime)();
  void (*SetDate)(const HostDate& date);  // never changes the host's date on Linux
  bool (*GetEnv)(const char* name, std::string* value);
  int (*CurrentDrive)();  // 1 = A

  // --- timer and multitasker services ---------------------------------
  // BIOS clock counter: ticks since midnight (18.2065 a second); *midnight is
  // the rolled-over flag, cleared by the read.
  uint16_t (*ReadClockCounter)(bool* midnight);
  uint8_t (*ReadDosHundredths)();  // 0-99
  uint32_t (*ReadTickCount)();     // BIOS data area tick count
  // Installation checks and release calls; the value is the register that
  // the caller tests (AL or AX).
  uint8_t (*DesqViewCheck)();          // AL after INT 21h AX=2B01h
  uint8_t (*WindowsEnhancedCheck)();   // AL after INT 2Fh AX=1600h
  uint16_t (*WindowsStandardCheck)();  // AX after INT 2Fh AX=4680h
  uint8_t (*DoubleDosStatus)();        // AL after INT 21h AH=E4h
  void (*DoubleDosInvisible)();        // INT 21h AH=EAh
  void (*DesqViewRelease)();           // INT 15h AX=1000h
  void (*DoubleDosRelease)();          // INT 21h AX=EE01h
  uint8_t (*VmRelease)();              // AL after INT 2Fh AX=1680h (0 = supported)
  void (*DosIdle)();                   // INT 28h
  void (*EnableInterrupts)();

  // --- console byte stream and process end ------------------------------
  void (*WriteOut)(const char* data, size_t len);  // standard output, unbuffered
  bool (*OutIsTerminal)();
  HOST_NORETURN_ENTRY void (*Exit)(int code);  // never returns
};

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
