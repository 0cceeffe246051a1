// Power cuts at the host table, in the manner of a crash-test file system:
// the crash host sits on top of `Host` as it stands (the in-memory host of
// testing/memory_host.h) and records every create, write, truncate, commit
// and erase of a run, per file. Afterwards the run is replayed moment by
// moment (after each recorded step), and for each moment the files a power
// cut there could leave are rebuilt under this model:
//
//   - what a file held at its last commit (or before the run) is on disk;
//   - each 4 KB page written since then holds its new contents or its old
//     ones, independently of every other page (a page is never torn);
//   - a file's size is the committed one or the newest one;
//   - a creation or an erase done since the file's last commit may or may
//     not have happened.
//
// A commit is Host.Commit; closing a handle commits nothing (the page cache
// outlives the process, not the power).
//
//   MemoryHostGuard memory;
//   ... PutMemoryFile(...) ...
//   InstallCrashHost();
//   RunUntilExit([] { ProgramRun(...); });
//   CrashRecording rec = RemoveCrashHost();
//   ForEachCrashMoment(rec, [&](const CrashMoment& m) {
//     for (const CrashPick& pick : CrashPicks(m, rng, 4)) {
//       CrashState state = RebuildCrashState(m, pick);   // path -> bytes, or absent
//       ... put it into the memory host, check it, run again ...
//     }
//   });
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

constexpr int64_t kCrashPageSize = 4096;

enum class CrashOpKind { Create, Write, Truncate, Commit, Erase };

struct CrashOp {
  CrashOpKind Kind = CrashOpKind::Write;
  size_t File = 0;    // index into CrashRecording::Paths
  std::string After;  // the file's bytes after a Write or Truncate
};

struct CrashRecording {
  std::vector<std::string> Paths;                  // DOS paths as first seen
  std::vector<std::optional<std::string>> Before;  // each file before the run; none = absent
  std::vector<CrashOp> Ops;
};

// Starts recording over the host table as it stands; a file is followed
// from the first time it is opened for writing, created or erased.
void InstallCrashHost();
// Puts the table back and hands over what was recorded.
CrashRecording RemoveCrashHost();

// One file at one moment.
struct CrashFile {
  std::string Path;
  bool Exists = false;              // as the program sees it now
  bool CommittedExists = false;     // as of its last commit (or before the run)
  std::string Committed;            // bytes at its last commit
  std::string Current;              // bytes as the program sees them now
  std::vector<int64_t> DirtyPages;  // pages whose new contents differ from the committed ones
};

struct CrashMoment {
  size_t Step = 0;   // 0 = before the first recorded step, else after step Step
  std::string What;  // the step, for messages ("write DATA\SL200.SL2 #12")
  std::vector<CrashFile> Files;
};

// Calls `visit` for the moment before the run and after every recorded step.
void ForEachCrashMoment(const CrashRecording& rec,
                        const std::function<void(const CrashMoment&)>& visit);

// One choice per file of what reached the disk.
struct CrashFilePick {
  bool Present = true;        // used when Exists and CommittedExists differ
  bool NewSize = true;        // the newest size, else the committed one
  std::vector<bool> NewPage;  // per DirtyPages entry: new contents
};
struct CrashPick {
  std::string What;  // "random", "all new", "all old", "all new but page 3 of X", ...
  std::vector<CrashFilePick> Files;
};

// The choices tried at one moment: everything new (what a kill leaves),
// everything old, `randomPicks` choices drawn from `rng`, and per file with
// dirty pages the worst ones: all its new pages but one, and all its old
// pages but one (the other files drawn at random).
std::vector<CrashPick> CrashPicks(const CrashMoment& m, std::mt19937& rng, int randomPicks);

// The files as that choice leaves them: path -> bytes, or none when absent.
using CrashState = std::map<std::string, std::optional<std::string>>;
CrashState RebuildCrashState(const CrashMoment& m, const CrashPick& pick);
