// What the program asks of the machine, and the floor under it.
//
// Recording puts a forwarding table (platform/host_forward.h) over `Host`:
// each call of every entry is counted, and the file calls (with their handles,
// positions, sizes and written bytes) are kept in order. From such a trace
// BuildFloor keeps the calls the file format requires and nothing else:
//   - every positioned read and write of the data files (pread/pwrite of the
//     same size at the same position), every commit (fdatasync), every lock
//     and unlock (F_OFD_SETLK);
//   - open, fstat and close of each file opened inside the trace (a measured
//     file), a further fstat of it not;
//   - each write of NewFiles.Txt as it was made, and the console bytes cut
//     into one write per line;
// and leaves out the rest: the size queries on the data files, the second
// handle of the end-of-file resynchronisation (its open, fstat and close),
// and every call that reaches no file. ReplayFloor then makes exactly those
// system calls in a tight loop on copies of the same files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/host.h"

enum class TraceOp : uint8_t {
  Open,
  ReadAt,
  WriteAt,
  Write,
  Size,
  Truncate,
  Close,
  Duplicate,
  Commit,
  Erase,
  Lock,
  Unlock,
  FindFirst,
  WriteOut,
  // floor steps only
  Fstat,
  Lstat,
};

// 16 bytes: a degenerate directory costs ten million of them.
struct TraceEntry {
  TraceOp Op;
  uint8_t Mode;    // Open: HostOpenMode
  int16_t Handle;  // the program's handle
  uint32_t Count;  // bytes (reads, writes), length (locks)
  int64_t Pos;     // position; Open: index into Paths
};

// The name under which a call is counted in the reports: the entry's own,
// or "multitasker" for the installation checks and release calls.
const char* HostCallGroup(HostOp op);

struct HostTrace {
  std::vector<TraceEntry> Entries;
  std::vector<std::string> Paths;     // DOS paths of the opens
  std::string FileData;               // bytes of every WriteAt and Write, in order
  std::string ConsoleData;            // bytes of every WriteOut, in order
  uint64_t Calls[kHostOpCount] = {};  // by HostOp
  uint64_t CallsOf(HostOp op) const { return Calls[static_cast<int>(op)]; }
  std::vector<size_t> LineEnds;  // Entries.size() after each list line (imports)
  void Clear();
};

// Installs the recording wrappers over the current table; Stop puts the
// table back as it was.
void StartRecording(HostTrace* trace);
void StopRecording();

// Lock hold times: only LockRange is wrapped; every lock that succeeds
// starts a clock that the following unlock of the same handle stops.
void StartLockTiming(std::vector<double>* holdSeconds);
void StopLockTiming();

struct FloorProgram {
  std::vector<TraceEntry> Steps;       // Op among ReadAt, WriteAt, Write, WriteOut, Commit, Lock,
                                       // Unlock, Open, Fstat, Close
  std::vector<std::string> HostPaths;  // Open steps: Pos indexes these
  std::string FileData;
  std::string ConsoleData;
  uint64_t SystemCalls = 0;                 // one per step
  std::map<std::string, uint64_t> LeftOut;  // calls of the trace the floor has not
  std::vector<HostHandle> TextHandles;      // handles written at their end (NewFiles.Txt)
};

// `dataHandles`: the data files open before the trace began (their positioned
// transfers, commits and locks are the floor); their paths tell a second
// handle on the same file. False with `problem` set for a call the floor
// cannot place.
// Only the first `entryLimit` entries of the trace when given. With
// `everything` nothing is left out: every host-table call the program made,
// each as one system call, without the program (the lookups the Linux host
// makes inside an open are not in the trace).
bool BuildFloor(const HostTrace& trace, const std::map<HostHandle, std::string>& dataHandles,
                FloorProgram* floor, std::string* problem, size_t entryLimit = SIZE_MAX,
                bool everything = false);

// The descriptor the replay uses for each handle open before the trace, and
// for the console.
struct FloorFiles {
  std::map<HostHandle, int> Handles;
  int Console = -1;
};

// Replays the floor; answers the seconds it took. Lock holds as above.
double ReplayFloor(const FloorProgram& floor, const FloorFiles& files,
                   std::vector<double>* holdSeconds);

double MonotonicSeconds();

// Serves the file calls of the host table from memory: the directory file
// from `directoryBytes`, measured files by the sizes given (DOS path ->
// bytes), writes of text and console taken and dropped, locks and commits
// granted. What an import costs then is its own user-space work.
void StartMemoryFiles(HostHandle directoryHandle, const std::string& directoryPath,
                      std::string* directoryBytes, const std::map<std::string, int64_t>& fileSizes);
void StopMemoryFiles();
