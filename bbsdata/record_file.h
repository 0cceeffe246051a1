// Shared record files: the only road to the BBS files that running nodes use
// at the same time. A nested file-wide lock on the header's 12 bytes,
// positioned reads and writes that wait out sharing conflicts, commit, and
// the one-line failure reports. Nothing here prints: failures are recorded
// for the caller, and what must be said while the work goes on (a lock
// refused, a long wait) reaches the caller's FileNotice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/outcome.h"
#include "platform/host.h"
#include "platform/multitasker.h"

enum class FileOp { Lock, Unlock, Read, Write };

// A shared-file failure that survives its retries is never the end of the
// program here: it is recorded in `BinaryFile::Failure` and the caller
// answers up to the program's top (or a tool's command), which puts it in
// words and picks the exit code (app/file_failure.h). The policy only says
// whether a refused lock, which the import goes on after, is told to the
// caller's notice at once (the import) or only recorded (a tool); and, for a
// long lock wait, whose output the notice writes it to.
enum class FailurePolicy : uint8_t { Show, Report };

// What kind of failure it is, which decides how the run ends on it.
enum class FailureEnd : uint8_t {
  Stop,     // a DOS error report (READ, WRITE, a share error): its line in words names Code
  Silent,   // a refusal of the system the report says all of (DOS before 3.30)
  Message,  // a refusal of the run's input the report says all of (no list, a version
            // mismatch, a configuration that cannot be opened)
  Fault,    // a run-time fault: Code is the fault's number
};

// The first failure met on a file. Once a failure that stops the run is
// recorded (Stops), every further transfer on the file fails at once, so
// nothing is written on the strength of a failed read; ClearFileFailure lets
// the caller go on.
struct FileFailure {
  bool Failed = false;
  FileOp Op = FileOp::Read;
  int Code = 0;        // the DOS error code (0 for the DOS version refusal)
  bool Stops = false;  // the run cannot go on; false for a refused lock or unlock
  std::string Text;    // the report, lines joined by '\n'
  std::string File;    // the file's DOS name
  // Where File leads on Linux, " (/srv/dosd/FILES/SL200.SL2)", or why it
  // leads nowhere; the console report shows it after the first line.
  std::string LinuxPath;
  FailureEnd End = FailureEnd::Stop;
};

// How a shared file is opened. ReadOnly is for a reader that takes no lock
// and writes nothing (doctor): a file this user may only read is read all
// the same, nodes never wait for it, and a short read is tried once more
// without the size resync, which writes through the handle.
enum class FileAccess : uint8_t { Shared, ReadOnly };

struct BinaryFile {
  HostHandle Handle = kNoHandle;
  std::string Path;  // DOS form, as composed by the program
  FailurePolicy Policy = FailurePolicy::Show;
  FileFailure Failure;
  FileAccess Access = FileAccess::Shared;
  // How its transfers wait out a sharing conflict: the run's WaitMethod
  // (SharedFiles), copied where the file is opened.
  uint8_t WaitMethod = WaitByClockCounter;
};

// A failure that is no file's, recorded the same way (a run-time fault of
// the host, a stop with its own message).
FileFailure FaultFailure(int code);
// A run-time fault on a file the run cannot go on without (the list,
// NewFiles.Txt, CONFIG.SL2): shown as one line naming the file, its Linux
// path and what failed (FileFaultLine: "the list FILES\SL200\FILES.BBS
// (/srv/dosd/FILES/SL200/FILES.BBS) could not be read: read fault") before
// the fault's line in words and its fault line.
FileFailure FileFaultFailure(const std::string& role, const std::string& dosPath,
                             const std::string& failed, int code);
FileFailure MessageFailure(const std::string& text);

// True once a failure that would have ended the import is recorded.
inline bool FileStopped(const BinaryFile& file) { return file.Failure.Stops; }
inline void ClearFileFailure(BinaryFile& file) { file.Failure = FileFailure{}; }

// The first 12 bytes of every record file.
struct FileHeader {
  uint16_t Reserved = 0;  // written back exactly as read
  uint16_t RecordSize = 0;
  int32_t FirstRecordOffset = 0;
  int32_t FreeHead = 0;
};
constexpr int kFileHeaderSize = 12;

struct DosVersionNumber {
  int Major = 0;
  int Minor = 0;  // hundredths: DOS 3.30 is 3, 30
};

// What the record layer has to say while it works, passed in by the caller,
// who writes it where its output goes (app/file_failure.h has the
// program's). Either call may be null: nothing is told then.
struct FileNotice {
  // Refusals of a lock have waited about 2 s and go on: the line "waiting
  // for the lock on DATA\SL200.SL2, held by PID 1234 (dosbox-x)...", once
  // per lock call; `policy` is the locking file's (a tool's Report file
  // keeps its standard output clean).
  void (*LockWaiting)(void* context, const std::string& line, FailurePolicy policy) = nullptr;
  // A lock or unlock refused through its retries on a file under
  // FailurePolicy::Show, which the run goes on after: `report` is the LOCK
  // or UNLOCK report as recorded.
  void (*LockRefused)(void* context, const FileFailure& report) = nullptr;
  void* Context = nullptr;
};

// How the shared files are used in this run: the DOS version the lock needs,
// whether other nodes share them (CONFIG.SL2's node count), how its waits
// read the time (CONFIG.SL2's WaitMethod) and where the layer's notices go.
// Read by InitRecordFiles, MultiNode and WaitMethod set by OpenConfigFiles,
// Notice by the program; every RecordFile keeps a copy from its open, so an
// exit handler closing a file still has it.
struct SharedFiles {
  DosVersionNumber DosVersion;
  bool MultiNode = false;
  uint8_t WaitMethod = WaitByClockCounter;
  FileNotice Notice;
  // Attempts of the lock retry rule: kLockAttempts, unless InitRecordFiles
  // found the test suite's short wait (LockRetryAttempts).
  int LockAttempts = 46;
};

struct RecordFile {
  BinaryFile File;
  SharedFiles Shared;  // as passed to OpenRecordFile
  bool IsOpen = false;
  int16_t LockCount = 0;
  uint16_t RecordSize = 0;
  int32_t FirstRecordOffset = 0;
  FileHeader Header;
  // Records the file held when last counted: a lower bound, since record
  // files never shrink. Walks bound themselves by it and count afresh only
  // when they reach it, so a lookup costs no size query.
  int32_t KnownRecords = 0;
  // A real byte-range lock whatever Shared.MultiNode says: for a tool's own lock
  // around work that nodes must wait for. Never for a ReadOnly file.
  bool AlwaysLock = false;
  // The lock was refused through all its retries once: a node holds it, and
  // the run tries it no more (every later LockRecordFile answers Refused at
  // once, without a report), so a stuck node costs one wait, not one per
  // line. Cleared when the file is opened again.
  bool LockGivenUp = false;
  // The host's answer to the last OpenRecordFile's open: kDosOk when the
  // file opened, though its header may then have been refused.
  int OpenCode = 0;
};

// The DOS version from the host; MultiNode off; WaitMethod 0, or what
// QUILLON_TEST_WAIT_METHOD names when that is a method that does not wait
// (3 to 255): a run that reads no CONFIG.SL2 (a tool given a file's path)
// starts with it. The test suite's processes meet held locks without
// waiting that way; it can only turn the waiting off, never lengthen it.
inline constexpr char kWaitMethodVariable[] = "QUILLON_TEST_WAIT_METHOD";
void InitRecordFiles(SharedFiles& shared);
// Keeps the file's Policy, Access and AlwaysLock, takes `shared` (its
// WaitMethod for the file's transfers too); clears its Failure. False when
// the file would not open, its header could not be read (a failure recorded
// then ends the run) or describes no record layout (rf.Header keeps what it
// said). A ReadOnly file is opened for reading only.
bool OpenRecordFile(RecordFile& rf, const SharedFiles& shared);
void CloseRecordFile(RecordFile& rf);
// Nested: Done at once while the file is locked already. Refused when
// another holds the lock (a LOCK report recorded, exit code 0), Stopped when
// the file stopped before or the lock's failure stops it.
Outcome LockRecordFile(RecordFile& rf);
void UnlockRecordFile(RecordFile& rf);
// What a step that took the lock comes to after it: Stopped when the file
// stopped meanwhile (a share error of the unlock stops it too), else `done`.
inline Outcome AfterUnlock(const RecordFile& rf, Outcome done) {
  return FileStopped(rf.File) ? Outcome::Stopped : done;
}
// A step under the lock that failed: Stopped when the file stopped, else
// Refused (a lock of its own, not nested, was refused).
inline Outcome FailedOutcome(const RecordFile& rf) {
  return FileStopped(rf.File) ? Outcome::Stopped : Outcome::Refused;
}

// Positioned transfers with retries; true when done. A final failure stops
// the file and answers false, and file.Failure says why (the READ or WRITE report, exit code 2). A
// write to a ReadOnly file is refused without a host call (WRITE report, code 5).
bool ReadBytesAt(BinaryFile& file, void* buffer, int64_t position, uint32_t count);
bool WriteBytesAt(BinaryFile& file, const void* buffer, int64_t position, uint32_t count);

// Under the lock: Refused (nothing transferred), Stopped (the transfer or
// the unlock failed) or Done.
Outcome ReadFileHeader(RecordFile& rf, FileHeader& header);
Outcome WriteFileHeader(RecordFile& rf, const FileHeader& header);
void DecodeFileHeader(const uint8_t* bytes, FileHeader& header);
void EncodeFileHeader(const FileHeader& header, uint8_t* bytes);

// Byte position of record n, computed without overflow.
int64_t RecordOffset(const RecordFile& rf, int32_t n);
// RecordOffset of a record number taken from the file's links: a number
// below 1 or a position beyond 32 bits is damage (ReportDamage). ReadRecord
// and WriteRecord go through it. -1 when reported back as damage.
int64_t CheckedRecordOffset(RecordFile& rf, int32_t n);
bool ReadRecord(RecordFile& rf, int32_t n, void* buffer);
bool WriteRecord(RecordFile& rf, int32_t n, const void* buffer);
// A failed size query is a fault, recorded; the count is then 0.
// The file's size in bytes; false on a failure, a fault recorded on the file.
bool RecordFileSize(RecordFile& rf, int64_t* size);
int32_t RecordCount(RecordFile& rf);
// Has DOS write the file's buffers and directory entry to disk. Answers the
// DOS code, 0 = done; nothing is recorded: the growth of a file goes on
// after a failed commit, a caller about to erase what the file replaces
// records it (CommitFailure).
int CommitRecordFile(RecordFile& rf);
// A failed commit as the WRITE report of the file, exit code 2.
bool CommitFailure(BinaryFile& file, int code);
// Brings the handle's idea of the file's size up to date through a second
// handle, writing the grown tail through this one; nothing for a ReadOnly
// file, whose next read sees what the host holds.
bool ResyncFileSize(BinaryFile& file);
std::string FileNameOf(const BinaryFile& file);
// Records the READ, WRITE, LOCK or UNLOCK report of `code` (a read or write
// stops the file; a lock or unlock does not).
void ReportFileError(BinaryFile& file, FileOp op, int code);
// The lines a failure's report is shown in: Text's lines, the first followed
// by LinuxPath; for a fault on a file only Text (the exit handlers write the
// fault's own line), for a fault on no file nothing.
std::vector<std::string> FailureReportLines(const FileFailure& failure);

// --- the lock retry rule: its one home -----------------------------------------
// A refused lock is tried kLockAttempts times in all, WaitTicks(method,
// kLockRetryTicks) after each refusal; refusals that have waited
// kLockWaitNoticeTicks (about 2 s) are told to the notice once per call.
constexpr int kLockAttempts = 46;
static_assert(SharedFiles{}.LockAttempts == kLockAttempts);
constexpr int16_t kLockRetryTicks = 9;
constexpr int32_t kLockWaitNoticeTicks = 36;

// Which answers of the lock call are tried again; any other ends the
// attempts at once.
using LockRetried = bool (*)(int code);
// 5 and 33: another process holds the range.
bool IsSharingRefusal(int code);

// The range lock with the retry rule, for any handle and whatever MultiNode
// says; `dosPath` and `policy` name the file to the notice, which hears
// (when waiting really happens: LockRetryWaitTicks > 0) "waiting for the
// lock on DOSPATH, held by PID 1234 (dosbox-x)...", naming who holds bytes
// [position, position + length). Answers the last DOS code, 0 = done.
int RetryRangeLock(const SharedFiles& shared, HostHandle handle, HostLockMode mode,
                   const std::string& dosPath, FailurePolicy policy, int64_t position,
                   int64_t length, LockRetried retried);
// RetryRangeLock for a shared file: every answer is tried again but the
// share errors 1, 6 and 36, which are recorded in file.Failure with their
// message (they stop the file).
int LockRangeWithRetries(const SharedFiles& shared, HostLockMode mode, BinaryFile& file,
                         int64_t position, int64_t length);
// The wait a lock refused through all its retries costs under `waitMethod`,
// in ticks of the BIOS clock (18.2 a second); 0 for a method that does not
// wait (3 and up). The ticks asked for: each wait may run to the next tick
// edge (LockRetryWaitTicksAtMost).
int32_t LockRetryWaitTicks(uint8_t waitMethod);
// The attempts InitRecordFiles gives the rule: kLockAttempts, fewer where the
// environment variable QUILLON_TEST_LOCK_TRIES asks for 1 to 46. The test
// suite's processes meet held locks with a short wait that way; the full
// wait is proven by the rule's own tests and one WaitTicks(9) on the host's
// clock. It can shorten the wait, never lengthen it.
inline constexpr char kLockTriesVariable[] = "QUILLON_TEST_LOCK_TRIES";
int LockRetryAttempts();
int32_t LockRetryWaitTicksAtMost(uint8_t waitMethod);
// The most a run waits for a lock a node keeps, in whole seconds (25 for the
// methods that wait, 0 for the others): the figure every message gives.
int LockRetryWaitSeconds(uint8_t waitMethod);

// Internal steps of the lock, visible for tests. DosLockRange makes no call
// while shared.MultiNode is false; before DOS 3.30 it records the refusal of
// multinode work (exit code 2) and answers 1.
int DosLockRange(const SharedFiles& shared, HostLockMode mode, BinaryFile& file, int64_t position,
                 int64_t length);

// Damage in a file's links (a record number below 1, a position that does
// not fit, a walk longer than the file): the READ report with code 13.
// Answers false.
bool ReportDamage(RecordFile& rf);

// What is wrong with a record file, as a reader found it.
enum class DamageKind : uint8_t {
  None,
  Short,        // ends inside its headers (Size bytes)
  Layout,       // RecordSize or FirstRecordOffset describe no record it can use
  Cycle,        // Record is reached a second time (a cycle or a shared branch)
  OutsideFile,  // a link names Record, below 1 or beyond the file's records
  TooLarge,     // Size bytes: more records than any walk of it reads (tree_index.h)
};

struct RecordDamage {
  DamageKind Kind = DamageKind::None;
  int32_t Record = 0;             // Cycle, OutsideFile
  int64_t Size = 0;               // Short, TooLarge
  uint16_t RecordSize = 0;        // Layout
  int32_t FirstRecordOffset = 0;  // Layout
  // The DOS code of the READ report a damaged link ends the reader with
  // (13, or 100 for the read past the end it would have been); 0 for Short
  // and Layout, whose end is the header's read or a refusal.
  int ReportCode = 0;
};

// Why a record file that opened gave nothing to read: Short when it ends
// before `headersEnd`, else Layout with what rf.Header says. Measured by the
// directory search, since the handle may be gone; only on this rare road.
RecordDamage HeaderDamage(const RecordFile& rf, int64_t headersEnd);
