// The import on a real file system (the disk row of make bench): where the
// commits cost what they cost on a disk. tmpfs and ramfs are refused, since
// a commit there is free. Commits are counted twice, at the host table of
// the in-process run and with strace on the real binary, so any change in
// how often the program commits shows in the row by itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/host_trace.h"
#include "bench/process_timing.h"
#include "testing/process_runner.h"

struct DiskPlace {
  std::string Folder;  // as asked
  std::string Type;    // "ext4", ...
  std::string Work;    // scratch folder made in Folder
  std::string Home;    // a BBS home laid out by quillon-tool init, as the bench's
};

// False with `problem` set when `folder` is on tmpfs or ramfs, or when the
// home cannot be made.
bool MakeDiskPlace(const std::string& folder, const std::string& tool, DiskPlace* place,
                   std::string* problem);

// Puts the file's bytes on the disk (fsync), outside the timing: a live
// directory file is on the disk long before an import, and the first commit
// of a run must not write out a directory copied in just before.
void SettleFile(const std::string& path);

// The floor replayed on the disk: the fixture written and settled in
// `folder`, then ReplayFloor. Seconds of the replay; lock holds appended.
double ReplayOnDisk(const FloorProgram& floor, HostHandle directoryHandle,
                    const std::string& fixture, const std::string& folder,
                    std::vector<double>* holds);

// Commit calls (fdatasync, fsync, sync_file_range, syncfs) in calls[from, to).
uint64_t CountCommitCalls(const std::vector<TracedCall>& calls, size_t from, size_t to);

struct DiskFigures {
  DiskPlace Place;
  size_t Entries = 0, Lines = 0;
  int Added = 0;
  uint64_t HostCommits = 0, FloorCommits = 0;  // host table / floor steps, whole import
  int64_t TracedCommits = -1;                  // strace on the real binary; -1 without strace
  int TracedAdded = 0;
  bool HaveFloor = false;
  double ProgramPerLine = 0, FloorPerLine = 0;  // seconds per new file, medians
  std::vector<double> Holds, FloorHolds;
};

std::vector<WholeRunRow> DiskRows(const DiskFigures& f);
