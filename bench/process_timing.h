// The whole process timed from outside, as a file processor's hook runs it:
// the real binary started (posix_spawn, so the benchmark's size costs the
// child nothing), reaped with wait4 for wall time, CPU time, page faults
// and context switches. Its floor is a whole process too: the static
// quillon-bench-replay (bench/replay/) making the floor's calls, started
// and reaped the same way, alternately, on a directory file written the
// same way.
#pragma once

#include <string>
#include <vector>

#include "bench/host_trace.h"

// How the directory file is put in place before each run: one write of the
// whole file, or a copy (copy_file_range, as cp does).
enum class FileInstall { OneWrite, Copy };

struct WholeRunSetup {
  std::string Replayer;                  // quillon-bench-replay
  std::vector<std::string> ProgramArgv;  // the real binary and its arguments
  std::string Home;                      // the program's working folder
  std::string Work;                      // scratch folder on the same file system
  std::string DirectoryFile;             // host path of the directory the program imports into
  std::string TextFile;                  // host path of the program's NewFiles.Txt
  std::string ListFile;                  // host path of the list
  std::string Fixture;                   // the directory's bytes before each run
  const FloorProgram* Floor = nullptr;   // of a recorded in-process import of the same list
  HostHandle DirectoryHandle = kNoHandle;
  size_t Lines = 0;
  int Runs = 21;
  bool Keep = false;  // leave the floor file and its directory in Work
};

struct WholeRunTimes {
  double Wall = 0, Cpu = 0, User = 0, System = 0;                // seconds, medians
  double MinorFaults = 0, MajorFaults = 0, ContextSwitches = 0;  // medians
};

struct WholeRunFigures {
  WholeRunTimes Program[2], Floor[2];      // by FileInstall
  WholeRunTimes ProgramStart, FloorStart;  // the no-argument run; the replayer without arguments
  WholeRunTimes FloorLoad;                 // the replayer loading its input only (--load-only)
  std::vector<double> WallRatios[2], CpuRatios[2];  // program / floor, per pair run on one CPU
  bool SameBytes = false;  // the floor process left the directory the program left
};

// This VM's virtual CPUs run at two speeds, about 1.45x apart, and a CPU
// changes between them now and then (bench/README.md). A figure and its
// reference are compared fairly only on one CPU: HoldOnThisCpu keeps this
// process (and the children it starts) on the CPU it is on until ReleaseCpu.
void HoldOnThisCpu();
void ReleaseCpu();

// Dies with a message when a run fails.
WholeRunFigures MeasureWholeRuns(const WholeRunSetup& setup);

struct WholeRunRow {
  std::string Measure, Program, Reference, Ratio;
};
std::vector<WholeRunRow> WholeRunRows(const WholeRunFigures& f, size_t lines);

// The rows of a hook's runs timed from outside (case 9): the program and its
// floor process in pairs, each pair on one CPU, which goes first
// alternating, the directory file put in place by one write before each run
// (and on a disk fsynced first, outside the timing, with `settle`).
// `setup.Runs` pairs. Dies with a message when a run fails.
//
// The floor of a pair is the required calls alone plus the start of a
// static process that does nothing: the replayer's run less its own
// loading (its --load-only run, which maps and parses the recorded floor),
// plus the empty process's run, both measured with the pairs (by their medians). Charging the floor
// with the replayer's loading, which the program does not do (its input is the list), made it look
// up to 0.07x closer to the floor than it is.
struct PairedRuns {
  WholeRunTimes Program, Floor;      // Floor: the replayer's whole run
  double FloorLoad = 0;              // median of its --load-only runs
  double EmptyStart = 0;             // median of the static empty process
  std::vector<double> WallRatios;    // program / (floor - load + empty start), per pair
  std::vector<double> LoadedRatios;  // program / the replayer's whole run, per pair
  bool SameBytes = false;            // the floor process left the directory the program left
};
PairedRuns MeasurePairedRuns(const WholeRunSetup& setup, bool settle);

// Start-up: `programArgv` (an import of an empty list) against `replayer`
// without arguments, which is a static process that exits at once. `runs`
// pairs, as above.
PairedRuns MeasureStartPairs(const std::vector<std::string>& programArgv,
                             const std::string& replayer, const std::string& home,
                             const std::string& log, int runs);
