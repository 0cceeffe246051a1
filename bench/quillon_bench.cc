// quillon-bench: what an import costs, against the floor of the system calls
// the file format requires (make bench; see bench/README.md).
//
// The import itself runs in this process, through the program's own
// ImportListLine on a home laid out by quillon-tool init, so a line's cost
// is measured without the process start around it; the real binary runs as
// a child for the system-call counts (strace), the peak memory (wait4) and
// the start-to-exit figures. Every figure and its reference are measured in
// the same run, alternately, on fresh copies of the same files.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/announce.h"
#include "app/import_run.h"
#include "app/list_import.h"
#include "app/program_run.h"
#include "bbsdata/config_files.h"
#include "bbsdata/directory_verify.h"
#include "bbsdata/display_text.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_list.h"
#include "bench/bench_figures.h"
#include "bench/bench_fixture.h"
#include "bench/disk_row.h"
#include "bench/export_bench.h"
#include "bench/host_trace.h"
#include "bench/process_timing.h"
#include "bench/removal_bench.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "testing/process_runner.h"

#ifndef QUILLON_BIN_DIR
#define QUILLON_BIN_DIR "."
#endif

namespace {

const char* const kUsage =
    "usage: quillon-bench [--dir FOLDER] [--reps N] [--only 1,2,...] [--quick] [--check]\n"
    "                     [--details] [--keep] [--disk FOLDER]\n"
    "\n"
    "  --dir FOLDER  work in FOLDER (default /dev/shm: the figures measure the\n"
    "                program, not the disk)\n"
    "  --reps N      timed repetitions of each import and its floor (default 7)\n"
    "  --only LIST   run only these cases (1 to 12; 3 needs 1)\n"
    "  --quick       smaller directories and lists, for a trial of the bench itself\n"
    "  --check       verify every directory built and imported with quillon-tool check\n"
    "  --details     after the table, the system calls of each case by name\n"
    "  --keep        keep the work folder\n"
    "  --disk FOLDER the disk row's folder, on a real file system (default /var/tmp)\n";

// Defaults that ParseOptions overwrites in place. Reps stays at 1 or more, as ParseOptions refuses
// less, and the medians and per-repetition loops depend on that.
struct Options {
  std::string Folder = "/dev/shm";
  int Reps = 7;
  // A set, so the order and repeats given to --only make no difference: main asks for the numbers
  // one by one in its own order.
  std::set<int> Cases = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::string DiskFolder = "/var/tmp";
  bool Quick = false;
  bool Check = false;
  bool Details = false;
  bool Keep = false;
};

// Cells arrive as finished text and PrintTable only pads them. An empty Case marks a row that
// continues the case named above it, and an empty Reference or Ratio means there is nothing to
// compare.
struct Row {
  std::string Case, Measure, Program, Reference, Ratio;
};

// State shared by the cases. SetUp fills the paths, the names and the list lines; each case then
// adds its rows, and some leave figures behind for later use: case 1 hands its largest directory
// to case 4 and its lock times to case 3, and the 10,000-entry figures wait here for JudgeGoals.
struct Bench {
  Options Opt;
  std::string Work, Home, Bin, Tool, Strace, ConsoleLog;
  // Read in SetUp before any import has run. The built fixtures start from these bytes, and some
  // cases install them as they are to begin with an empty directory.
  std::string EmptyDirectory;  // init's SL200.SL2: FileHeader and DirectoryHeader
  std::string FileDirOriginal;
  std::vector<std::string> NewNames, NewLines;
  std::vector<std::string> Names100k;  // the names of the largest random directory
  std::string Fixture100k;
  // The fixed seed makes names, descriptions and file sizes repeat from run to run. SetUp draws
  // from this generator first; cases 9 and 11 are handed it afterwards, while the other cases with
  // random data seed one of their own and so do not depend on which cases ran before them.
  BenchRandom Rng{20240501};
  // SetUp replaces this with a stream on a duplicate of the original descriptor, because fd 1
  // itself becomes the program's console log. Anything meant for the user's standard output has to
  // go through Out.
  FILE* Out = stdout;
  std::vector<Row> Rows;
  std::vector<std::string> Goals;
  std::vector<std::string> Details;
  const char* Phase = "start-up";
  // figures the goals are judged on
  double Ratio10k = 0, UserShare10k = -1, PeakSmall = 0, PeakLarge = 0;
  // System calls by name, counted over Lines10k lines. MeasureImport fills both for the random
  // 10,000-entry directory when strace works; Lines10k left at 0 makes JudgeGoals drop the goals
  // that need them.
  std::map<std::string, uint64_t> Strace10k;
  size_t Lines10k = 0, Added10k = 0;
  // Sums over the recorded runs of MeasureImport, one per call, so they cover cases 1 and 2. The
  // timed repetitions add nothing here.
  uint64_t ConsoleWrites = 0, ConsoleLines = 0, TextWrites = 0, TextPieces = 0;
  bool HaveHolds = false;
  std::vector<double> Holds100k, FloorHolds100k;
};
// Global because BenchExit is installed as a plain function taking just an exit code, and it still
// has to find the console log's path.
Bench B;

void AddRow(const std::string& c, const std::string& measure, const std::string& program,
            const std::string& reference, const std::string& ratio) {
  B.Rows.push_back(Row{c, measure, program, reference, ratio});
}

void Progress(const std::string& what) {
  B.Phase = "";
  std::fprintf(stderr, "quillon-bench: %s\n", what.c_str());
}

// Exit code 3 sets a failed benchmark apart from wrong usage, which ends with 2. The work folder
// stays behind, since its removal is the last step of main, so a log named in the message can
// still be read.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "quillon-bench: %s\n", what.c_str());
  std::exit(3);
}

// The program's own ends (Halt, RunError) land here instead of ending the
// benchmark silently.
[[noreturn]] void BenchExit(int code) {
  // Flushed first, so that what the program said just before it ended is in the log the message
  // points to.
  ConsoleFlush();
  std::fprintf(stderr,
               "quillon-bench: the program ended with exit code %d; its console output is in %s\n",
               code, B.ConsoleLog.c_str());
  // Ends at once, with no exit handlers and no flushing of stdio buffers: the program has stopped
  // in the middle of an operation, and the table has not been printed.
  _exit(3);
}

// Joined to B.Home at the moment of the call. CaseDisk relies on this: it changes B.Home, and the
// helpers built on this function then work in the disk's home.
std::string HomePathOf(const std::string& rel) { return B.Home + "/" + rel; }
std::string DirectoryFilePath() { return HomePathOf("DATA/SL200.SL2"); }

// An import changes the directory and writes NewFiles.Txt, so both go back to their starting state
// before a run; otherwise the second repetition would find its lines already present. A missing
// NewFiles.Txt is no error, and the result of unlink is not looked at.
void InstallFixture(const std::string& bytes) {
  WriteWholeFile(DirectoryFilePath(), bytes);
  unlink(HomePathOf("TEXT/NewFiles.Txt").c_str());
}

// Writes the first `count` lines, or all of them when there are fewer, with DOS line ends. This is
// needed for runs of the real binary; ImportInProcess gets its lines directly and does not read
// the file.
void WriteList(const std::vector<std::string>& lines, size_t count) {
  std::string bytes;
  for (size_t i = 0; i < count && i < lines.size(); ++i) {
    bytes += lines[i];
    bytes += "\r\n";
  }
  WriteWholeFile(HomePathOf("FILES/SL200/BENCH.LST"), bytes);
}

// Does nothing without --check. It examines whatever directory is installed at the moment, so it
// has to be called before the next InstallFixture replaces it.
void CheckDirectory(const std::string& what) {
  if (!B.Opt.Check) return;
  ChildResult r = RunChild({B.Tool, "check", "DATA\\SL200.SL2"}, B.Home, B.Work + "/check.log");
  if (r.ExitCode != 0)
    Die("quillon-tool check found problems in " + what + " (see " + B.Work + "/check.log)");
  std::fprintf(stderr, "quillon-bench: quillon-tool check: %s is sound\n", what.c_str());
}

// --- the import in this process ------------------------------------------------

struct InProcessRun {
  // Seconds covers the line loop alone, not the opening or closing of the files; User and System
  // also take in switching the recording or timing on and off.
  double Seconds = 0, User = 0, System = 0;
  // Kept after the import has finished as a key: the trace names the directory by this handle, and
  // BuildFloor and RunFloor need it to tell the directory's calls from those on other files.
  HostHandle DirHandle = kNoHandle;
  std::string DirPath;
  int32_t Added = 0;
};

// Seconds as a fraction: tv_sec 1 with tv_usec 250,000 gives 1.25.
double TimeOf(const struct timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// With `memoryBytes` the loop runs on the host table served from memory
// (StartMemoryFiles), the directory being those bytes.
InProcessRun ImportInProcess(const std::vector<std::string>& lines, HostTrace* trace,
                             std::vector<double>* holds, std::string* memoryBytes = nullptr,
                             const std::map<std::string, int64_t>* memorySizes = nullptr) {
  // At most one of `trace`, `holds` and `memoryBytes` may be given. The start below picks one of
  // them in that order, but the stop tests each pointer by itself, so two at once would stop
  // something that was not started. `memorySizes` has to come with `memoryBytes`, as it is
  // dereferenced there.
  InProcessRun run;
  // Empties the console log so that it holds this run's output alone. The log is open with
  // O_APPEND, so the next write lands at offset 0 and not at the old position behind a hole. Since
  // this truncates fd 1, SetUp must have redirected it first.
  if (ftruncate(1, 0) != 0) Die("cannot truncate the console log");
  // The program's own run steps, the list lines given here instead of read.
  ImportRun import;
  import.DirArgument = "SL200";
  // Opening the files and beginning the announcement happen before the clock, the recording or the
  // lock timing starts, so the figures are the cost of the lines and not of the run around them.
  OpenImportFiles(import);
  BeginAnnouncement(import);
  run.DirHandle = import.Dir.Records.File.Handle;
  run.DirPath = import.Dir.Records.File.Path;

  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  if (trace != nullptr) {
    trace->Clear();
    StartRecording(trace);
  } else if (holds != nullptr) {
    StartLockTiming(holds);
  } else if (memoryBytes != nullptr) {
    StartMemoryFiles(run.DirHandle, run.DirPath, memoryBytes, *memorySizes);
  }
  // The clock is read inside the two getrusage calls and after the host table has been switched,
  // so that switching is not part of Seconds.
  const double start = MonotonicSeconds();
  for (const std::string& line : lines) {
    import.ListLine = line;
    ImportListLine(import);
    if (trace != nullptr) trace->LineEnds.push_back(trace->Entries.size());
  }
  run.Seconds = MonotonicSeconds() - start;
  if (trace != nullptr) StopRecording();
  if (holds != nullptr) StopLockTiming();
  if (memoryBytes != nullptr) StopMemoryFiles();
  getrusage(RUSAGE_SELF, &after);
  run.User = TimeOf(after.ru_utime) - TimeOf(before.ru_utime);
  run.System = TimeOf(after.ru_stime) - TimeOf(before.ru_stime);

  // Runs after recording, timing or memory files have been stopped, so the end of the import goes
  // through the ordinary host table and appears neither in the trace nor in the times.
  FinishImport(import);
  // Brings out any console text still held back, so that it belongs to this run and cannot turn up
  // after the next run has truncated the log.
  ConsoleFlush();
  run.Added = import.AddedCount;
  return run;
}

// --- the floor ------------------------------------------------------------------

struct FloorRun {
  // Measured around ReplayFloor alone, to stand beside the figures of InProcessRun. DirBytes stays
  // empty unless the caller asked for the file's bytes.
  double Seconds = 0, User = 0, System = 0;
  std::string DirBytes;
};

// Replays the floor's calls on files of its own in the work folder: a fresh copy of the fixture
// and an empty announcement and console file. The handles recorded in the trace are mapped to the
// new descriptors, so the floor never touches the program's home through them. `holds` may be null
// when no lock times are wanted. With kNoHandle, as in case 5, no directory is mapped.
FloorRun RunFloor(const FloorProgram& floor, HostHandle dirHandle, const std::string& fixture,
                  std::vector<double>* holds, bool keepBytes) {
  const std::string dir = B.Work + "/floor";
  const std::string dirFile = dir + "/SL200.SL2";
  WriteWholeFile(dirFile, fixture);
  FloorFiles files;
  int dirFd = open(dirFile.c_str(), O_RDWR | O_CLOEXEC);
  int textFd = open((dir + "/NewFiles.Txt").c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  int consoleFd = open((dir + "/console.log").c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (dirFd < 0 || textFd < 0 || consoleFd < 0) Die("cannot open the floor's files");
  if (dirHandle != kNoHandle) files.Handles[dirHandle] = dirFd;
  // Whatever handles the program used for its announcement text share one descriptor here. It is
  // opened with O_APPEND, so writes through different handles still follow one another.
  for (HostHandle h : floor.TextHandles) files.Handles[h] = textFd;
  files.Console = consoleFd;
  FloorRun run;
  struct rusage before, after;
  // The fixture is written and the files are opened before this point, which keeps the preparation
  // out of the floor's time; a floor that looked slower would flatter the program.
  getrusage(RUSAGE_SELF, &before);
  run.Seconds = ReplayFloor(floor, files, holds);
  getrusage(RUSAGE_SELF, &after);
  run.User = TimeOf(after.ru_utime) - TimeOf(before.ru_utime);
  run.System = TimeOf(after.ru_stime) - TimeOf(before.ru_stime);
  close(dirFd);
  close(textFd);
  close(consoleFd);
  // Read back after the clock has stopped. Callers that want the bytes compare them with the file
  // the program left, and the timed repetitions skip the reading.
  if (keepBytes) run.DirBytes = ReadWholeFile(dirFile);
  return run;
}

// The program's system calls per line: the real binary under strace, from
// the NewFiles.Txt header to its trailer (the list file's open and reads
// included, a few calls in all).
bool StraceImport(const std::vector<std::string>& lines, size_t count, const std::string& fixture,
                  std::map<std::string, uint64_t>* perName, uint64_t* total) {
  // False when strace is missing, the run fails or the two markers are not found. MeasureImport
  // then shows host table calls in place of system calls, so a machine without strace still gets
  // its table.
  if (B.Strace.empty()) return false;
  InstallFixture(fixture);
  WriteList(lines, count);
  std::vector<TracedCall> calls;
  int code = -1;
  if (!TraceChild(B.Strace, {B.Bin, "SL200", "BENCH.LST"}, B.Home, "/dev/null",
                  B.Work + "/strace.txt", &calls, &code) ||
      code != 0) {
    std::fprintf(stderr, "quillon-bench: strace run failed (exit code %d); counts left out\n",
                 code);
    return false;
  }
  // The two markers frame the calls to be counted and are themselves left out: with the header at
  // index 10 and the trailer at 50, calls 11 to 49 count, which is 50 - 10 - 1 = 39. strace writes
  // one backslash as two, hence the four in the source.
  const size_t from = FindCall(calls, "The following were received");
  const size_t to = FindCall(calls, "\\\\gr-- ", true);
  if (from == std::string::npos || to == std::string::npos || to <= from) return false;
  *perName = CountCalls(calls, from + 1, to);
  *total = to - from - 1;
  return true;
}

// 2,500 calls over 1,000 lines give "2.50". `lines` must not be 0.
std::string PerLine(uint64_t n, size_t lines) {
  return Format("%.2f", static_cast<double>(n) / static_cast<double>(lines));
}

// The text is stored whether or not --details was given, and PrintTable decides about printing it.
// The divisor need not be lines: case 5 passes the number of subboards, and case 6 passes 1 to
// show totals.
void AddDetails(const std::string& title, const std::map<std::string, uint64_t>& counts,
                size_t lines) {
  std::string text = title + ":";
  for (const auto& [name, n] : counts) text += " " + name + " " + PerLine(n, lines);
  B.Details.push_back(text);
}

// Times are in seconds per list line and UserShare is a fraction, 0.10 for 10%. Holds and
// FloorHolds gather the lock times of all timed repetitions, and stay empty unless asked for.
struct ImportFigures {
  double ProgramPerLine = 0, FloorPerLine = 0, MemoryPerLine = 0, UserShare = 0;
  std::vector<double> Holds, FloorHolds;
};

// One recorded import gives the trace, BuildFloor reduces it to the required calls, and a replay
// must rebuild the same directory file before anything is timed. Then program, floor, bare replay
// and memory run take turns on fresh copies. `lines` must not be empty and each line must add an
// entry, or the count check below ends the benchmark. `straceLines` must be at least 1, because
// LineEnds is read at straced - 1.
ImportFigures MeasureImport(const std::string& caseName, const std::string& fixture,
                            const std::vector<std::string>& lines, int reps, size_t straceLines,
                            bool wantHolds) {
  B.Phase = "import";
  ImportFigures fig;
  const size_t n = lines.size();

  // One recorded run: the trace the floor is made of.
  InstallFixture(fixture);
  CheckDirectory(caseName + " (as built)");
  HostTrace trace;
  InProcessRun recorded = ImportInProcess(lines, &trace, nullptr);
  if (recorded.Added != static_cast<int32_t>(n)) {
    Die(caseName + ": " + std::to_string(recorded.Added) + " of " + std::to_string(n) +
        " lines added");
  }
  CheckDirectory(caseName + " (imported)");
  // Taken now, because the repetitions below install the fixture again. It is what the floor's
  // replay has to match.
  const std::string imported = ReadWholeFile(DirectoryFilePath());
  FloorProgram floor;
  std::string problem;
  if (!BuildFloor(trace, {{recorded.DirHandle, recorded.DirPath}}, &floor, &problem))
    Die(caseName + ": " + problem);
  // The floor makes the same file: nothing the format needs was left out.
  if (RunFloor(floor, recorded.DirHandle, fixture, nullptr, true).DirBytes != imported)
    Die(caseName + ": the floor's replay does not reproduce the imported directory file");

  // A second replay program from the same trace, built with the last argument set. It feeds the
  // row of the host calls replayed bare: its distance from the floor comes from the calls the
  // program makes, and the program's distance from it comes from the work between the calls.
  // SIZE_MAX puts no limit on the entries used.
  FloorProgram bare;
  if (!BuildFloor(trace, {{recorded.DirHandle, recorded.DirPath}}, &bare, &problem, SIZE_MAX, true))
    Die(caseName + ": " + problem);

  // The strace run may cover only the first lines: their own floor.
  const size_t straced = std::min(straceLines, n);
  FloorProgram floorStraced;
  if (!BuildFloor(trace, {{recorded.DirHandle, recorded.DirPath}}, &floorStraced, &problem,
                  trace.LineEnds[straced - 1])) {
    Die(caseName + ": " + problem);
  }
  // Divided by the lines this floor covers, not by n. Once the number is taken the floor is
  // emptied to give its memory back before the timing.
  const double floorStracedCalls =
      static_cast<double>(floorStraced.SystemCalls) / static_cast<double>(straced);
  floorStraced = FloorProgram();

  uint64_t newlines =
      static_cast<uint64_t>(std::count(trace.ConsoleData.begin(), trace.ConsoleData.end(), '\n'));
  // A last line without a newline counts as a line too: "a\nb" has one newline and gives 2, "a\n"
  // gives 1, and an empty console gives 0. JudgeGoals later wants no more writes than lines.
  B.ConsoleWrites += trace.CallsOf(HostOp::WriteOut);
  B.ConsoleLines +=
      newlines + (trace.ConsoleData.empty() || trace.ConsoleData.back() == '\n' ? 0 : 1);
  B.TextWrites += trace.CallsOf(HostOp::Write);
  B.TextPieces += static_cast<uint64_t>(recorded.Added);

  // Several host operations can fall into one group, so the counts are added up under the group's
  // name.
  std::map<std::string, uint64_t> hostCalls;
  for (int op = 0; op < kHostOpCount; ++op) {
    if (trace.Calls[op] != 0) hostCalls[HostCallGroup(static_cast<HostOp>(op))] += trace.Calls[op];
  }
  // The sizes of the measured files, for the run served from memory.
  std::map<std::string, int64_t> fileSizes;
  // The directory is left out because its contents are handed over as bytes. A path that does not
  // resolve, or has no file behind it, gets no entry. This has to happen while the trace still
  // exists, since it is emptied a few lines further down.
  for (const std::string& path : trace.Paths) {
    std::string hostPath;
    struct stat st;
    if (path != recorded.DirPath && ResolveDosPath(path, false, &hostPath) == kDosOk &&
        stat(hostPath.c_str(), &st) == 0) {
      fileSizes[path] = static_cast<int64_t>(st.st_size);
    }
  }
  // Saved before the trace is dropped; the row shown when strace is unavailable needs it.
  const size_t hostCallCount = trace.Entries.size();
  trace = HostTrace();  // a degenerate directory's trace is large

  std::vector<double> programTimes, floorTimes, memoryTimes, bareTimes;
  double user = 0, sys = 0, floorUser = 0, floorSys = 0;
  // The four kinds of run alternate within a repetition, so a spell in which the machine is slow
  // falls on all of them and not on one side of a ratio.
  for (int r = 0; r < reps; ++r) {
    InstallFixture(fixture);
    InProcessRun run = ImportInProcess(lines, nullptr, wantHolds ? &fig.Holds : nullptr);
    programTimes.push_back(run.Seconds);
    user += run.User;
    sys += run.System;
    FloorRun f =
        RunFloor(floor, recorded.DirHandle, fixture, wantHolds ? &fig.FloorHolds : nullptr, false);
    floorTimes.push_back(f.Seconds);
    floorUser += f.User;
    floorSys += f.System;
    bareTimes.push_back(RunFloor(bare, recorded.DirHandle, fixture, nullptr, false).Seconds);
    // The memory run needs the fixture on disk as well: ImportInProcess opens the real files
    // before StartMemoryFiles takes over, so the opened directory has to match the bytes served.
    InstallFixture(fixture);
    std::string bytes;
    // Room for the entries to come, rounded to blocks of 16 with some to spare: for 1,000 lines,
    // (62 + 2) * 16 = 1,024 entries. Growing the directory then need not move the whole buffer
    // while the clock is running.
    bytes.reserve(fixture.size() + (n / 16 + 2) * 16 * kFileEntrySize);
    bytes = fixture;
    memoryTimes.push_back(ImportInProcess(lines, nullptr, nullptr, &bytes, &fileSizes).Seconds);
  }
  // User and system time are sampled at the clock tick (4 ms): their split
  // needs a second or two of work to be worth a figure.
  for (int extra = 0; (user + sys < 2.0 || floorUser + floorSys < 2.0) && extra < 60; ++extra) {
    // Extra rounds, until program and floor have each used 2 seconds of CPU time or 60 rounds have
    // passed. They add to the CPU sums alone; the medians of wall time come from the `reps` rounds
    // above.
    InstallFixture(fixture);
    InProcessRun run = ImportInProcess(lines, nullptr, nullptr);
    user += run.User;
    sys += run.System;
    FloorRun f = RunFloor(floor, recorded.DirHandle, fixture, nullptr, false);
    floorUser += f.User;
    floorSys += f.System;
  }
  // Medians, so that one disturbed repetition does not move the figure.
  fig.ProgramPerLine = Median(programTimes) / static_cast<double>(n);
  fig.FloorPerLine = Median(floorTimes) / static_cast<double>(n);
  fig.MemoryPerLine = Median(memoryTimes) / static_cast<double>(n);
  // The time with the files served from memory over the time with real ones: 4 us against 50 us is
  // 0.08, or 8%. This is the share the goal is judged on; the rusage split below is a separate
  // look at the same question.
  fig.UserShare = fig.MemoryPerLine / fig.ProgramPerLine;
  const double rusageShare = user + sys > 0 ? user / (user + sys) : 0;
  const double floorShare = floorUser + floorSys > 0 ? floorUser / (floorUser + floorSys) : 0;

  AddRow(caseName, "time per line", Micro(fig.ProgramPerLine), Micro(fig.FloorPerLine),
         Ratio(fig.ProgramPerLine, fig.FloorPerLine));
  std::map<std::string, uint64_t> traced;
  uint64_t total = 0;
  if (StraceImport(lines, straced, fixture, &traced, &total)) {
    const double program = static_cast<double>(total) / static_cast<double>(straced);
    AddRow("",
           straced == n ? "system calls per line"
                        : "system calls per line (first " + GroupThousands(straced) + ")",
           Format("%.2f", program), Format("%.2f", floorStracedCalls),
           Ratio(program, floorStracedCalls));
    AddDetails(caseName + ", program (strace, per line)", traced, straced);
    // Chosen by the text of the case name. "1 import, 10,000 entries (random)" matches, "100,000
    // entries" does not contain the searched text, and the name-order directories of case 2 are
    // ruled out. Changing the wording of the names would silently take the per-file goals out of
    // the report.
    if (caseName.find("10,000 entries") != std::string::npos &&
        caseName.find("name order") == std::string::npos) {
      B.Strace10k = traced;
      B.Lines10k = straced;
    }
  } else {
    // The program's column counts host table calls and the floor's counts system calls. These are
    // different units, so the ratio is left as a dash.
    const double host = static_cast<double>(hostCallCount);
    AddRow("", "host calls per line (no strace)", Format("%.2f", host / static_cast<double>(n)),
           Format("%.2f", static_cast<double>(floor.SystemCalls) / static_cast<double>(n)), "-");
  }
  const double barePerLine = Median(bareTimes) / static_cast<double>(n);
  AddRow("", "its host calls replayed bare", Micro(barePerLine), Micro(fig.FloorPerLine),
         Ratio(barePerLine, fig.FloorPerLine));
  // In this row and the next the reference column does not hold a floor time: here it is the share
  // of the program's time, and below it is the floor's own user share.
  AddRow("", "user-space time per line", Micro(fig.MemoryPerLine),
         Format("%.1f%%", fig.UserShare * 100), "");
  AddRow("", "user share by rusage", Format("%.1f%%", rusageShare * 100),
         Format("%.1f%%", floorShare * 100), "");
  AddDetails(caseName + ", host table calls per line", hostCalls, n);
  std::map<std::string, uint64_t> floorCounts;
  for (const TraceEntry& s : floor.Steps) {
    // Indexed by the numeric value of TraceOp, so the order here has to follow that enum, and a
    // new operation there needs its place here. The empty strings hold the places of operations
    // that get no name.
    static const char* const kStepNames[] = {
        "open", "pread",  "pwrite", "write",         "",      "",     "close", "", "fdatasync", "",
        "lock", "unlock", "",       "console write", "fstat", "lstat"};
    ++floorCounts[kStepNames[static_cast<int>(s.Op)]];
  }
  AddDetails(caseName + ", floor per line", floorCounts, n);
  AddDetails(caseName + ", left out of the floor, per line", floor.LeftOut, n);
  return fig;
}

// --- the cases ------------------------------------------------------------------

void CaseImport() {
  // Both variants contain 10,000, the size several goals are judged on, so a --quick run still
  // reports those goals.
  const std::vector<size_t> sizes =
      B.Opt.Quick ? std::vector<size_t>{0, 10000, 20000} : std::vector<size_t>{0, 10000, 100000};
  for (size_t size : sizes) {
    Progress("case 1: 1,000 lines into " + GroupThousands(size) + " entries");
    // The seed depends on the size alone. CaseMemory uses the same seed and the same order of
    // draws to rebuild the largest directory when this case was not run.
    BenchRandom rng(1000 + size);
    // The names of the new lines are excluded. If one of them were already in the directory, its
    // line would add nothing and MeasureImport would stop at its count check.
    std::vector<std::string> names = DistinctNames(rng, size, B.NewNames);
    std::string fixture = BuildDirectoryFile(B.EmptyDirectory, names, rng);
    // Lock times are gathered for the last size only, and that directory is kept for cases 3 and
    // 4.
    const bool largest = size == sizes.back();
    ImportFigures fig = MeasureImport("1 import, " + GroupThousands(size) + " entries (random)",
                                      fixture, B.NewLines, B.Opt.Reps, B.NewLines.size(), largest);
    if (size == 10000) {
      B.Ratio10k = fig.ProgramPerLine / fig.FloorPerLine;
      B.UserShare10k = fig.UserShare;
    }
    if (largest) {
      B.Holds100k = fig.Holds;
      B.FloorHolds100k = fig.FloorHolds;
      B.HaveHolds = true;
      B.Names100k = names;
      B.Fixture100k = fixture;
    }
  }
}

// The names go into the directory in sorted order, the worst case for a search tree that does not
// balance itself. The import is measured on that directory, and again on the same one after a
// rebalance. At most 3 repetitions are made and strace covers the first 100 lines, as long walks
// make each line dear.
void CaseDegenerate() {
  Progress("case 2: 1,000 lines into 10,000 entries added in name order");
  BenchRandom rng(2000);
  std::vector<std::string> names = DistinctNames(rng, B.Opt.Quick ? 2000 : 10000, B.NewNames);
  std::sort(names.begin(), names.end());
  std::string fixture = BuildDirectoryFile(B.EmptyDirectory, names, rng);
  MeasureImport("2 import, " + GroupThousands(names.size()) + " entries (name order)", fixture,
                B.NewLines, std::max(1, std::min(B.Opt.Reps, 3)), 100, false);

  // The same directory after quillon-tool rebalance: what the rebuild gains.
  InstallFixture(fixture);
  ChildResult rb =
      RunChild({B.Tool, "rebalance", "DATA\\SL200.SL2"}, B.Home, B.Work + "/rebalance.log");
  if (rb.ExitCode != 0)
    Die("case 2: quillon-tool rebalance ended with exit code " + std::to_string(rb.ExitCode));
  MeasureImport("2 import, " + GroupThousands(names.size()) + " entries (name order, rebalanced)",
                ReadWholeFile(DirectoryFilePath()), B.NewLines,
                std::max(1, std::min(B.Opt.Reps, 3)), 100, false);
}

// Runs nothing itself. It reports the lock times gathered by case 1, and without them puts a note
// in the table rather than failing.
void CaseLockHold() {
  if (!B.HaveHolds) {
    AddRow("3 lock hold", "(needs case 1)", "", "", "");
    return;
  }
  const std::string name = "3 lock hold, " + GroupThousands(B.Names100k.size()) + " entries";
  AddRow(name, "median per addition", Micro(Median(B.Holds100k)), Micro(Median(B.FloorHolds100k)),
         Ratio(Median(B.Holds100k), Median(B.FloorHolds100k)));
  AddRow("", "99th percentile", Micro(Percentile(B.Holds100k, 0.99)),
         Micro(Percentile(B.FloorHolds100k, 0.99)),
         Ratio(Percentile(B.Holds100k, 0.99), Percentile(B.FloorHolds100k, 0.99)));
}

// Lines naming entries already present, with the new lines spread in.
void WriteMixedList(size_t count, BenchRandom& rng) {
  // Picks with repetition, so the same present entry may be named by several lines of the list.
  std::uniform_int_distribution<size_t> pick(0, B.Names100k.size() - 1);
  std::uniform_int_distribution<size_t> where(0, count - 1);
  // A set, so the positions are distinct and there are as many as new lines. Drawing them ends
  // only if `count` is at least that number; the smallest list here has 10,000 lines for 1,000 new
  // ones.
  std::set<size_t> positions;
  while (positions.size() < B.NewLines.size()) positions.insert(where(rng));
  std::string bytes;
  bytes.reserve(count * 110);
  size_t next = 0;
  for (size_t i = 0; i < count; ++i) {
    // As many positions as new lines means each new line is used once, in its original order. A
    // list of 100,000 lines holds 1,000 new ones and 99,000 that name present entries.
    if (positions.count(i) != 0) {
      bytes += B.NewLines[next++];
    } else {
      bytes += ListLineFor(B.Names100k[pick(rng)], RandomDescription(rng, 20, 160));
    }
    bytes += "\r\n";
  }
  WriteWholeFile(HomePathOf("FILES/SL200/BENCH.LST"), bytes);
}

void CaseMemory() {
  // Builds the directory only when case 1 has not left one, with the same seed and the same draws,
  // so the figures do not depend on which cases were chosen.
  if (B.Fixture100k.empty()) {
    Progress("case 4: building the directory of case 1");
    BenchRandom rng(1000 + (B.Opt.Quick ? 20000 : 100000));
    B.Names100k = DistinctNames(rng, B.Opt.Quick ? 20000 : 100000, B.NewNames);
    B.Fixture100k = BuildDirectoryFile(B.EmptyDirectory, B.Names100k, rng);
  }
  B.Phase = "memory";
  const size_t small = B.Opt.Quick ? 10000 : 100000;
  const size_t large = B.Opt.Quick ? 100000 : 1000000;
  // The peak of a run without arguments, the reference for what the process takes before it
  // imports anything.
  ChildResult base = MeasurePeak({B.Bin}, B.Home, "/dev/null");
  BenchRandom rng(4000);
  ChildResult runs[2];
  const size_t counts[2] = {small, large};
  for (int i = 0; i < 2; ++i) {
    Progress("case 4: a list of " + GroupThousands(counts[i]) + " lines into " +
             GroupThousands(B.Names100k.size()) + " entries");
    InstallFixture(B.Fixture100k);
    WriteMixedList(counts[i], rng);
    runs[i] = MeasurePeak({B.Bin, "SL200", "BENCH.LST"}, B.Home, "/dev/null");
    if (runs[i].ExitCode != 0)
      Die("case 4: the import ended with exit code " + std::to_string(runs[i].ExitCode));
  }
  unlink(HomePathOf("FILES/SL200/BENCH.LST").c_str());
  auto mb = [](long kb) { return Format("%.2f MB", static_cast<double>(kb) / 1024.0); };
  const std::string name = "4 peak memory, " + GroupThousands(B.Names100k.size()) + " entries";
  AddRow(
      name, "peak RSS, " + GroupThousands(small) + " lines", mb(runs[0].PeakKilobytes),
      mb(base.PeakKilobytes),
      Ratio(static_cast<double>(runs[0].PeakKilobytes), static_cast<double>(base.PeakKilobytes)));
  // The reference here is the shorter list's peak, not the no-argument run, so the ratio shows how
  // memory grows when the list becomes ten times longer. A value near 1 means it does not follow
  // the list.
  AddRow("", "peak RSS, " + GroupThousands(large) + " lines", mb(runs[1].PeakKilobytes),
         mb(runs[0].PeakKilobytes),
         Ratio(static_cast<double>(runs[1].PeakKilobytes),
               static_cast<double>(runs[0].PeakKilobytes)));
  AddRow("", "time per line, " + GroupThousands(large) + " lines",
         Micro(runs[1].Seconds / static_cast<double>(large)), "", "");
  // Kept in kilobytes; JudgeGoals compares them in that unit and divides by 1,024 just for
  // printing.
  B.PeakSmall = static_cast<double>(runs[0].PeakKilobytes);
  B.PeakLarge = static_cast<double>(runs[1].PeakKilobytes);
}

// Writes a FILEDIR.SL2 with these names, records one load to build the floor, then times load and
// floor in turn. It leaves its list in place of the home's own, so the caller has to put the
// original back.
void MeasureLoad(const std::string& caseName, const std::vector<std::string>& names,
                 const std::string& filePathPrefix, int reps) {
  B.Phase = "subboard list";
  WriteWholeFile(HomePathOf("DATA/FILEDIR.SL2"),
                 BuildFileDirList(names, "C:\\DATA\\", filePathPrefix));
  SharedFiles shared;
  BbsConfig config;
  InitRecordFiles(shared);
  if (!OpenConfigFiles(config, shared,
                       ConfigFileKinds{ConfigFileKind::Config, ConfigFileKind::Nodes}))
    Die("could not open the home's CONFIG.SL2 and NODES.SL2");
  // The recording covers this first load alone. The loads that are timed run without it, so
  // keeping the trace does not slow them.
  HostTrace trace;
  StartRecording(&trace);
  Subboards subs;
  LoadSubboardList(subs, FileDirFile, ConfigSystemDataPath(config.ConfigRecord), shared);
  StopRecording();
  // A load that stopped early would look fast, so the count is checked before any time is taken.
  if (subs.SubboardCount != names.size())
    Die(caseName + ": " + std::to_string(subs.SubboardCount) + " subboards loaded");
  FloorProgram floor;
  std::string problem;
  if (!BuildFloor(trace, {}, &floor, &problem)) Die(caseName + ": " + problem);
  std::vector<double> programTimes, floorTimes;
  for (int r = 0; r < reps; ++r) {
    const double start = MonotonicSeconds();
    LoadSubboardList(subs, FileDirFile, ConfigSystemDataPath(config.ConfigRecord), shared);
    programTimes.push_back(MonotonicSeconds() - start);
    // No import directory takes part here, hence no handle and an empty fixture.
    floorTimes.push_back(RunFloor(floor, kNoHandle, std::string(), nullptr, false).Seconds);
  }
  FreeSubboardList(subs);
  CloseConfigFiles(config);
  const double program = Median(programTimes), floorTime = Median(floorTimes);
  AddRow(caseName, "time per load", Milli(program), Milli(floorTime), Ratio(program, floorTime));
  // Taken from the recorded load: 5,000 reads for 5,000 subboards give 1.00.
  const double reads =
      static_cast<double>(trace.CallsOf(HostOp::ReadAt)) / static_cast<double>(names.size());
  std::string calls = Format("%.2f", reads);
  AddRow("", "reads per subboard", calls, "", "");
  // Shown only when such queries happened. The third list in CaseSubboards has paths without a
  // drive, and this row tells what they add.
  if (trace.CallsOf(HostOp::CurrentDrive) != 0) {
    AddRow("", "current-drive queries", GroupThousands(trace.CallsOf(HostOp::CurrentDrive)), "0",
           "");
  }
  std::map<std::string, uint64_t> hostCalls;
  for (int op = 0; op < kHostOpCount; ++op) {
    if (trace.Calls[op] != 0) hostCalls[HostCallGroup(static_cast<HostOp>(op))] += trace.Calls[op];
  }
  AddDetails(caseName + ", host table calls per subboard", hostCalls, names.size());
}

void CaseSubboards() {
  Progress("case 5: loading FILEDIR.SL2 of 5,000 subboards");
  // The home's own list, kept in memory while three test lists overwrite it and written back at
  // the end, because later cases use the same home.
  B.FileDirOriginal = ReadWholeFile(HomePathOf("DATA/FILEDIR.SL2"));
  BenchRandom rng(5000);
  std::vector<std::string> names;
  std::set<std::string> seen;
  std::uniform_int_distribution<int> letter(0, 25);
  // Draws six-letter names until 5,000 different ones exist; the set rejects repeats and the
  // vector keeps the random order.
  while (names.size() < 5000) {
    std::string n;
    for (int i = 0; i < 6; ++i) n.push_back(static_cast<char>('A' + letter(rng)));
    if (seen.insert(n).second) names.push_back(n);
  }
  // With the default 7 repetitions this is 21 loads, and never fewer than 3.
  const int reps = std::max(3, B.Opt.Reps * 3);
  MeasureLoad("5 load 5,000 subboards, random", names, "C:\\FILES\\", reps);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  MeasureLoad("5 load 5,000 subboards, name order", sorted, "C:\\FILES\\", reps);
  MeasureLoad("5 same, random, FilePath without drive", names, "FILES\\", reps);
  WriteWholeFile(HomePathOf("DATA/FILEDIR.SL2"), B.FileDirOriginal);
}

void CaseWholeRun() {
  Progress("case 6: start to exit, 10 lines into 1,000 entries");
  B.Phase = "whole run";
  BenchRandom rng(6000);
  std::vector<std::string> names = DistinctNames(rng, 1000, B.NewNames);
  const std::string fixture = BuildDirectoryFile(B.EmptyDirectory, names, rng);
  // Short runs vary a good deal from one to the next, so there are more of them: 21 by default and
  // at least 5.
  const int runs = std::max(5, B.Opt.Reps * 3);
  std::vector<double> program, reference;
  for (int r = 0; r < runs; ++r) {
    InstallFixture(fixture);
    WriteList(B.NewLines, 10);
    ChildResult run = RunChild({B.Bin, "SL200", "BENCH.LST"}, B.Home, "/dev/null");
    if (run.ExitCode != 0)
      Die("case 6: the run ended with exit code " + std::to_string(run.ExitCode));
    program.push_back(run.Seconds);
    // Follows each import directly, so both sides see the same state of the machine. Its exit code
    // is not checked, as the run is given nothing to do.
    reference.push_back(RunChild({B.Bin}, B.Home, "/dev/null").Seconds);
  }
  AddRow("6 start to exit, 10 lines, 1,000 entries", "time (no-argument run)",
         Milli(Median(program)), Milli(Median(reference)),
         Ratio(Median(program), Median(reference)));
  if (!B.Strace.empty()) {
    std::vector<TracedCall> calls, usage;
    int code = -1, usageCode = -1;
    InstallFixture(fixture);
    WriteList(B.NewLines, 10);
    const bool ok = TraceChild(B.Strace, {B.Bin, "SL200", "BENCH.LST"}, B.Home, "/dev/null",
                               B.Work + "/strace.txt", &calls, &code) &&
                    TraceChild(B.Strace, {B.Bin}, B.Home, "/dev/null", B.Work + "/strace.txt",
                               &usage, &usageCode);
    // Only the import's exit code has to be 0. The totals cover the whole process from start to
    // exit, unlike StraceImport, which counts between two markers.
    if (ok && code == 0) {
      AddRow("", "system calls (no-argument run)", GroupThousands(calls.size()),
             GroupThousands(usage.size()),
             Ratio(static_cast<double>(calls.size()), static_cast<double>(usage.size())));
      AddDetails("6 whole run, system calls", CountCalls(calls, 0, calls.size()), 1);
    }
  }
  unlink(HomePathOf("FILES/SL200/BENCH.LST").c_str());
}

// --- cases 7 and 8: the whole process from outside (process_timing.cc) and
// the import on a disk (disk_row.cc). Only the in-process runs are here.

// A recorded in-process import of `lines` on `fixture`, and its floor,
// proved by rebuilding the imported directory byte for byte. False with
// `problem` set when the floor cannot be built from the trace.
// `added`: how many of the lines are new (all of them unless given).
bool RecordFloor(const std::string& caseName, const std::string& fixture,
                 const std::vector<std::string>& lines, FloorProgram* floor, InProcessRun* recorded,
                 uint64_t* commits, std::string* problem, size_t added = SIZE_MAX) {
  // Needs the home in B.Home and writes its replay under B.Work/floor, also when B.Home is on the
  // disk. That replay is proof and not timing, so its place does not matter.
  InstallFixture(fixture);
  HostTrace trace;
  *recorded = ImportInProcess(lines, &trace, nullptr);
  // SIZE_MAX stands for all lines. Case 10 passes the number of new lines, as the rest of its list
  // names entries that are already there.
  const size_t wanted = added == SIZE_MAX ? lines.size() : added;
  if (recorded->Added != static_cast<int32_t>(wanted))
    Die(caseName + ": " + std::to_string(recorded->Added) + " of " + std::to_string(wanted) +
        " lines added");
  // Set before the floor is attempted, and `recorded` is filled by then too, so a caller that gets
  // false still has both.
  if (commits != nullptr) *commits = trace.CallsOf(HostOp::Commit);
  if (!BuildFloor(trace, {{recorded->DirHandle, recorded->DirPath}}, floor, problem)) return false;
  if (RunFloor(*floor, recorded->DirHandle, fixture, nullptr, true).DirBytes !=
      ReadWholeFile(DirectoryFilePath()))
    Die(caseName + ": the floor's replay does not reproduce the imported directory file");
  return true;
}

// The same import is measured twice: within this process, then as a whole process through
// MeasureWholeRuns. The two sets of rows, side by side, show what starting and ending the process
// adds.
void CaseWholeProcess() {
  const size_t entries = B.Opt.Quick ? 2000 : 10000;
  const std::string caseName = "7 whole process, " + GroupThousands(B.NewLines.size() * 2) +
                               " lines, " + GroupThousands(entries) + " entries";
  Progress("case " + caseName.substr(0, 1) + ": " + caseName.substr(2) + ", timed from outside");
  B.Phase = "whole process";
  BenchRandom rng(7000);
  // The list is doubled with as many further names, distinct from the first: 1,000 and 1,000 make
  // the 2,000 lines of the case name.
  std::vector<std::string> extra = DistinctNames(rng, B.NewLines.size(), B.NewNames);
  std::vector<std::string> lines = B.NewLines;
  std::uniform_int_distribution<size_t> size(1024, 8191);
  const std::string filler(8192, 'q');
  for (const std::string& name : extra) {
    WriteWholeFile(HomePathOf("FILES/SL200/" + name), filler.substr(0, size(rng)));
    lines.push_back(ListLineFor(name, RandomDescription(rng, 20, 160)));
  }
  // The directory must contain none of the names in the list, old or extra, or RecordFloor would
  // count too few additions.
  std::vector<std::string> avoid = B.NewNames;
  avoid.insert(avoid.end(), extra.begin(), extra.end());
  const std::string fixture =
      BuildDirectoryFile(B.EmptyDirectory, DistinctNames(rng, entries, avoid), rng);

  FloorProgram floor;
  InProcessRun recorded;
  std::string problem;
  if (!RecordFloor(caseName, fixture, lines, &floor, &recorded, nullptr, &problem))
    Die(caseName + ": " + problem);
  std::vector<double> inProgram, inFloor, inRatios;
  for (int r = 0; r < B.Opt.Reps; ++r) {
    // Holds both halves of a pair on one CPU and lets go afterwards, so the next pair may run
    // elsewhere.
    HoldOnThisCpu();
    InstallFixture(fixture);
    inProgram.push_back(ImportInProcess(lines, nullptr, nullptr).Seconds);
    inFloor.push_back(RunFloor(floor, recorded.DirHandle, fixture, nullptr, false).Seconds);
    ReleaseCpu();
    // A ratio per pair, with the median taken of the ratios. A pair of 100 and 80 ms gives 1.25,
    // and on a CPU 1.45 times slower 145 and 116 ms give 1.25 again, where medians of mixed times
    // could pair a fast run with a slow one.
    inRatios.push_back(inProgram.back() / inFloor.back());
  }

  // Written once the in-process runs are over, as the child processes are the first to read it.
  WriteList(lines, lines.size());
  WholeRunSetup setup;
  setup.Replayer = std::string(QUILLON_BIN_DIR) + "/quillon-bench-replay";
  setup.ProgramArgv = {B.Bin, "SL200", "BENCH.LST"};
  setup.Home = B.Home;
  setup.Work = B.Work;
  setup.DirectoryFile = DirectoryFilePath();
  setup.TextFile = HomePathOf("TEXT/NewFiles.Txt");
  setup.ListFile = HomePathOf("FILES/SL200/BENCH.LST");
  setup.Fixture = fixture;
  // Points to the local floor, which has to live until MeasureWholeRuns returns.
  setup.Floor = &floor;
  setup.DirectoryHandle = recorded.DirHandle;
  setup.Lines = lines.size();
  setup.Runs = std::max(5, B.Opt.Reps * 3);
  setup.Keep = B.Opt.Keep;
  const WholeRunFigures f = MeasureWholeRuns(setup);
  AddRow(caseName, "in process (the same import, one CPU)", Milli(Median(inProgram)),
         Milli(Median(inFloor)), Format("%.2f", Median(inRatios)));
  for (const WholeRunRow& row : WholeRunRows(f, lines.size()))
    AddRow("", row.Measure, row.Program, row.Reference, row.Ratio);
  if (B.Opt.Keep) return;
  // The extra files leave the folder again, because case 12 scans that folder as a whole.
  unlink(setup.ListFile.c_str());
  for (const std::string& name : extra) unlink(HomePathOf("FILES/SL200/" + name).c_str());
}

// Repeats the import on a real file system, where commits cost time. A folder that cannot be used
// gives a row saying so and not an error, and a floor that cannot be built leaves the program's
// own figures standing.
void CaseDisk() {
  B.Phase = "disk";
  DiskFigures f;
  std::string problem;
  if (!MakeDiskPlace(B.Opt.DiskFolder, B.Tool, &f.Place, &problem)) {
    AddRow("8 disk", "(left out: " + problem + ")", "", "", "");
    return;
  }
  f.Entries = B.Opt.Quick ? 2000 : 10000;
  f.Lines = std::min<size_t>(B.NewLines.size(), B.Opt.Quick ? 100 : 300);
  const std::string caseName = "8 disk (" + f.Place.Type + ", " + B.Opt.DiskFolder + "), " +
                               GroupThousands(f.Entries) + " entries";
  Progress("case 8: " + GroupThousands(f.Lines) + " lines into " + GroupThousands(f.Entries) +
           " entries on " + f.Place.Type + " in " + B.Opt.DiskFolder);
  // The bench's home, drive C and console move to the disk for this case.
  const std::string savedHome = B.Home;
  // B.Home, QUILLON_DRIVE_C and the working folder have to move together: the first serves the
  // helpers here, the other two serve the program and its children. The three are set back
  // together once the measuring is done.
  B.Home = f.Place.Home;
  setenv("QUILLON_DRIVE_C", B.Home.c_str(), 1);
  if (chdir(B.Home.c_str()) != 0) Die("cannot enter " + B.Home);
  // Keeps the tmpfs console log within reach while fd 1 points to a log on the disk, so that
  // console output is written to the same file system as the rest.
  const int savedConsole = dup(1);
  const int log = open((f.Place.Work + "/console.log").c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (savedConsole < 0 || log < 0 || dup2(log, 1) < 0)
    Die("cannot open the disk case's console log");
  close(log);

  BenchRandom rng(8000);
  std::uniform_int_distribution<size_t> size(1024, 8191);
  const std::string filler(8192, 'q');
  // NewLines[i] describes the file NewNames[i], so the first f.Lines of both belong together.
  // SetUp made those files in the tmpfs home, and the loop below makes them in the disk's home.
  const std::vector<std::string> lines(B.NewLines.begin(),
                                       B.NewLines.begin() + static_cast<long>(f.Lines));
  for (size_t i = 0; i < f.Lines; ++i)
    WriteWholeFile(HomePathOf("FILES/SL200/" + B.NewNames[i]), filler.substr(0, size(rng)));
  const std::string fixture =
      BuildDirectoryFile(B.EmptyDirectory, DistinctNames(rng, f.Entries, B.NewNames), rng);

  FloorProgram floor;
  InProcessRun recorded;
  // Without a floor the program's own figures still show.
  std::string floorProblem;
  f.HaveFloor =
      RecordFloor(caseName, fixture, lines, &floor, &recorded, &f.HostCommits, &floorProblem);
  f.Added = recorded.Added;
  // The commits the floor could not do without, to set against those the program asked for and
  // those strace sees.
  for (const TraceEntry& s : floor.Steps) f.FloorCommits += s.Op == TraceOp::Commit ? 1 : 0;
  std::vector<double> program, floorTimes;
  const int reps = std::max(1, std::min(B.Opt.Reps, 3));
  for (int r = 0; r < reps; ++r) {
    InstallFixture(fixture);
    // Gets the freshly written fixture out of the way before the clock starts, so the import's
    // commits are not charged with it.
    SettleFile(DirectoryFilePath());
    program.push_back(ImportInProcess(lines, nullptr, &f.Holds).Seconds /
                      static_cast<double>(f.Lines));
    if (f.HaveFloor) {
      floorTimes.push_back(
          ReplayOnDisk(floor, recorded.DirHandle, fixture, f.Place.Work + "/floor", &f.FloorHolds) /
          static_cast<double>(f.Lines));
    }
  }
  f.ProgramPerLine = Median(program);
  f.FloorPerLine = Median(floorTimes);
  if (!B.Strace.empty()) {
    InstallFixture(fixture);
    SettleFile(DirectoryFilePath());
    WriteList(lines, lines.size());
    std::vector<TracedCall> calls;
    int code = -1;
    if (TraceChild(B.Strace, {B.Bin, "SL200", "BENCH.LST"}, B.Home, "/dev/null",
                   f.Place.Work + "/strace.txt", &calls, &code) &&
        code == 0) {
      // The same frame as in StraceImport, between header and trailer. If the trace fails or a
      // marker is missing, the traced figures keep their defaults.
      const size_t from = FindCall(calls, "The following were received");
      const size_t to = FindCall(calls, "\\\\gr-- ", true);
      if (from != std::string::npos && to != std::string::npos && to > from) {
        f.TracedCommits = static_cast<int64_t>(CountCommitCalls(calls, from + 1, to));
        f.TracedAdded = static_cast<int>(lines.size());
      }
    }
  }

  // The way back: home, drive C, working folder, then the console. Later cases assume the tmpfs
  // home, and ImportInProcess truncates whatever fd 1 points to.
  B.Home = savedHome;
  setenv("QUILLON_DRIVE_C", B.Home.c_str(), 1);
  if (chdir(B.Home.c_str()) != 0) Die("cannot enter " + B.Home);
  dup2(savedConsole, 1);
  close(savedConsole);
  // The case name goes on whichever row comes first, the note about the missing floor or the first
  // of the disk rows.
  bool first = true;
  if (!f.HaveFloor) AddRow(caseName, "(no floor: " + floorProblem + ")", "", "", "");
  if (!f.HaveFloor) first = false;
  for (const WholeRunRow& row : DiskRows(f)) {
    AddRow(first ? caseName : "", row.Measure, row.Program, row.Reference, row.Ratio);
    first = false;
  }
  if (!B.Opt.Keep) RemoveTree(f.Place.Work);
}

// --- case 10: a hook's runs timed from outside, on tmpfs and on a disk -----------
//
// Each run against the floor process of its own required calls (a trace of
// the same import in this process), in pairs on one CPU. The floor is
// recorded once, in the tmpfs home; on the disk its measured files' paths
// are moved to the disk's home, and the byte check proves it still fits.

struct HookCase {
  std::string Name;
  // Entries are in the directory beforehand. New and Present are the list's lines, so a list has
  // New + Present of them, and New is the number RecordFloor expects to be added.
  size_t Entries, New, Present;
  double Goal;  // on tmpfs, program / floor at most
};

// Disk decides more than the label: it has the directory settled before each run, lowers the
// number of pairs and sends the ratio to the disk goals.
struct HookPlace {
  std::string Label, Home, Work;
  bool Disk = false;
};

// TmpfsRatios and Goals run in parallel, so an element must be added to both at the same time. The
// start-up times of -1 mean not measured, and JudgeHookGoals then leaves that goal out.
struct HookFigures {
  std::vector<std::pair<std::string, double>> TmpfsRatios;  // name, ratio; with the goal below
  std::vector<double> Goals;
  std::vector<std::pair<std::string, double>> DiskRatios;
  double StartProgram = -1, StartFloor = -1;
};
HookFigures Hook;

// Takes the home as a parameter, since case 10 serves two homes while B.Home stays on tmpfs.
void WriteListIn(const std::string& home, const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  WriteWholeFile(home + "/FILES/SL200/BENCH.LST", bytes);
}

void AddPairedRows(const std::string& caseName, const PairedRuns& f, size_t lines) {
  const double n = static_cast<double>(lines);
  // The replayer's run less its own loading plus an empty process: 12 ms - 3 ms + 0.5 ms = 9.5 ms.
  // This comes from medians while the ratio in the row is the median over the pairs, so dividing
  // the two columns need not give exactly that ratio.
  const double bare = f.Floor.Wall - f.FloorLoad + f.EmptyStart;
  AddRow(caseName, "start to exit, per line", Micro(f.Program.Wall / n), Micro(bare / n),
         Format("%.2f", Median(f.WallRatios)));
  AddRow("", "  per pair, 25th to 75th percentile", "", "",
         Format("%.2f-%.2f", Percentile(f.WallRatios, 0.25), Percentile(f.WallRatios, 0.75)));
  AddRow("", "  the floor with the replayer's loading", "", Milli(f.Floor.Wall),
         Format("%.2f", Median(f.LoadedRatios)));
  AddRow("", "  whole run; its CPU time", Milli(f.Program.Wall) + "; " + Milli(f.Program.Cpu),
         Milli(f.Floor.Wall) + "; " + Milli(f.Floor.Cpu), "");
  // Appears only when the directory files differ, as a warning that the floor did not do the same
  // work.
  if (!f.SameBytes) AddRow("", "floor left the program's file", "NO", "", "");
}

// Prepares one list and one directory, records their floor once on tmpfs and then measures the
// pairs in each place. `rng` is shared by the cases, so changing the draws in one of them changes
// the data of those after it.
void MeasureHookCase(const HookCase& c, const std::vector<HookPlace>& places, BenchRandom& rng) {
  const std::vector<std::string> newNames = DistinctNames(rng, c.New, B.NewNames);
  std::vector<std::string> avoid = B.NewNames;
  avoid.insert(avoid.end(), newNames.begin(), newNames.end());
  const std::vector<std::string> entryNames = DistinctNames(rng, c.Entries, avoid);
  const std::string fixture = BuildDirectoryFile(B.EmptyDirectory, entryNames, rng);
  std::vector<std::string> lines;
  for (const std::string& name : newNames)
    lines.push_back(ListLineFor(name, RandomDescription(rng, 20, 160)));
  // A shuffled copy from which the first c.Present names are taken: distinct entries in random
  // order, and no more than the directory holds.
  std::vector<std::string> present = entryNames;
  std::shuffle(present.begin(), present.end(), rng);
  for (size_t i = 0; i < c.Present && i < present.size(); ++i)
    lines.push_back(ListLineFor(present[i], RandomDescription(rng, 20, 160)));

  std::uniform_int_distribution<size_t> size(1024, 8191);
  const std::string filler(8192, 'q');
  std::vector<size_t> sizes;
  // The sizes are drawn once and used in every place. The floor recorded on tmpfs can fit the
  // disk's run only if the files there have the same lengths.
  for (size_t i = 0; i < newNames.size(); ++i) sizes.push_back(size(rng));
  for (const HookPlace& place : places) {
    for (size_t i = 0; i < newNames.size(); ++i)
      WriteWholeFile(place.Home + "/FILES/SL200/" + newNames[i], filler.substr(0, sizes[i]));
  }

  FloorProgram floor;
  InProcessRun recorded;
  std::string problem;
  if (!RecordFloor(c.Name, fixture, lines, &floor, &recorded, nullptr, &problem, c.New))
    Die(c.Name + ": " + problem);

  for (const HookPlace& place : places) {
    Progress("case 10: " + c.Name + ", " + place.Label);
    // A copy for this place, so the recorded floor keeps its original paths for the next one.
    FloorProgram moved = floor;
    for (std::string& path : moved.HostPaths) {
      // The comparison includes the slash, so a folder whose name merely begins like the home is
      // not taken for it. The slash stays in the remainder: B.Home + "/TEXT/X" becomes place.Home
      // + "/TEXT/X". Paths outside the home stay as they are.
      if (path.compare(0, B.Home.size() + 1, B.Home + "/") == 0)
        path = place.Home + path.substr(B.Home.size());
    }
    WriteListIn(place.Home, lines);
    // The child processes inherit this and so find drive C in the place being measured. It goes
    // back to B.Home as soon as the pairs are done.
    setenv("QUILLON_DRIVE_C", place.Home.c_str(), 1);
    WholeRunSetup setup;
    setup.Replayer = std::string(QUILLON_BIN_DIR) + "/quillon-bench-replay";
    setup.ProgramArgv = {B.Bin, "SL200", "BENCH.LST"};
    setup.Home = place.Home;
    setup.Work = place.Work;
    setup.DirectoryFile = place.Home + "/DATA/SL200.SL2";
    setup.TextFile = place.Home + "/TEXT/NewFiles.Txt";
    setup.ListFile = place.Home + "/FILES/SL200/BENCH.LST";
    setup.Fixture = fixture;
    setup.Floor = &moved;
    setup.DirectoryHandle = recorded.DirHandle;
    setup.Lines = lines.size();
    // Pairs by the run's length: a short run is cheap to repeat and needs
    // it most (a disk's commits and a CPU's speed vary from run to run).
    const bool longRun = lines.size() > 5000;
    const bool shortRun = lines.size() < 500;
    // With the default 7 repetitions: on tmpfs 14 pairs for lists over 5,000 lines, 42 for those
    // under 500 and 21 between; on a disk 3 for the long lists and 9 for the others.
    setup.Runs =
        place.Disk ? (longRun ? std::max(1, std::min(B.Opt.Reps, 3)) : std::max(3, B.Opt.Reps + 2))
                   : std::max(5, B.Opt.Reps * (longRun    ? 2
                                               : shortRun ? 6
                                                          : 3));
    setup.Keep = B.Opt.Keep;
    const PairedRuns f = MeasurePairedRuns(setup, place.Disk);
    setenv("QUILLON_DRIVE_C", B.Home.c_str(), 1);
    AddPairedRows("10 " + place.Label + ", " + c.Name, f, lines.size());
    // On a disk the goal is the commits' bound: the runs that add.
    if (place.Disk && c.New > 0) Hook.DiskRatios.push_back({c.Name, Median(f.WallRatios)});
    // Ratio and goal are added side by side, which keeps the two lists in step.
    if (!place.Disk) {
      Hook.TmpfsRatios.push_back({c.Name, Median(f.WallRatios)});
      Hook.Goals.push_back(c.Goal);
    }
    if (!B.Opt.Keep) {
      unlink(setup.ListFile.c_str());
      for (const std::string& name : newNames)
        unlink((place.Home + "/FILES/SL200/" + name).c_str());
    }
  }
}

// The tmpfs home comes first, and the disk joins if MakeDiskPlace succeeds; otherwise a row gives
// the reason and the tmpfs figures are still taken.
void CaseHookRuns() {
  B.Phase = "hook runs";
  std::vector<HookPlace> places = {{"tmpfs", B.Home, B.Work, false}};
  DiskPlace disk;
  std::string problem;
  if (MakeDiskPlace(B.Opt.DiskFolder, B.Tool, &disk, &problem)) {
    places.push_back({disk.Type, disk.Home, disk.Work, true});
  } else {
    AddRow("10 disk", "(left out: " + problem + ")", "", "", "");
  }
  // --quick divides the sizes by 10. The list of 50 lines keeps its length, and just its directory
  // shrinks.
  const size_t k = B.Opt.Quick ? 10 : 1;
  auto n = [](size_t count) { return GroupThousands(count); };
  // The numbers after the name are, in order, Entries, New, Present and Goal.
  const HookCase cases[] = {
      {n(2000 / k) + " new lines into " + n(10000 / k) + " entries", 10000 / k, 2000 / k, 0, 1.10},
      {n(2000 / k) + " lines already present", 10000 / k, 0, 2000 / k, 1.15},
      {"50 new lines into " + n(100000 / k) + " entries", 100000 / k, 50, 0, 1.20},
      {n(20000 / k) + " new lines into an empty directory", 0, 20000 / k, 0, 1.10},
  };
  BenchRandom rng(9000);
  for (const HookCase& c : cases) MeasureHookCase(c, places, rng);

  // Start-up: an import of an empty list against a static process that
  // exits at once.
  Progress("case 10: start-up, an empty list");
  // With no lines to import, what remains is the cost of starting, opening the files and ending.
  WriteWholeFile(HomePathOf("FILES/SL200/EMPTY.LST"), "");
  InstallFixture(B.EmptyDirectory);
  const PairedRuns f = MeasureStartPairs(
      {B.Bin, "SL200", "EMPTY.LST"}, std::string(QUILLON_BIN_DIR) + "/quillon-bench-replay", B.Home,
      B.Work + "/start.log", std::max(21, B.Opt.Reps * 6));
  unlink(HomePathOf("FILES/SL200/EMPTY.LST").c_str());
  AddRow("10 tmpfs, start-up", "an empty list; a static empty process", Milli(f.Program.Wall),
         Milli(f.Floor.Wall), Format("%.2f", Median(f.WallRatios)));
  AddRow("", "  its CPU time", Milli(f.Program.Cpu), Milli(f.Floor.Cpu), "");
  // Both times are kept rather than their ratio, because the goal is a difference in milliseconds.
  Hook.StartProgram = f.Program.Wall;
  Hook.StartFloor = f.Floor.Wall;
  if (places.size() > 1 && !B.Opt.Keep) RemoveTree(disk.Work);
}

void JudgeHookGoals() {
  // Both words are six characters wide, so the texts after them line up.
  auto verdict = [](bool met) { return met ? "met   " : "MISSED"; };
  for (size_t i = 0; i < Hook.TmpfsRatios.size(); ++i) {
    B.Goals.push_back(Format("%s from outside, tmpfs, %s: at most %.2fx: %.2fx",
                             verdict(Hook.TmpfsRatios[i].second <= Hook.Goals[i]),
                             Hook.TmpfsRatios[i].first.c_str(), Hook.Goals[i],
                             Hook.TmpfsRatios[i].second));
  }
  for (const auto& [name, ratio] : Hook.DiskRatios) {
    B.Goals.push_back(Format("%s from outside, disk, %s: within 1.07x: %.2fx",
                             verdict(ratio <= 1.07), name.c_str(), ratio));
  }
  if (Hook.StartProgram >= 0) {
    // In seconds: 0.95 ms against 0.70 ms leaves a gap of 0.25 ms, which meets the limit of
    // 0.3e-3.
    const double gap = Hook.StartProgram - Hook.StartFloor;
    B.Goals.push_back(
        Format("%s start-up of an empty list within 0.30 ms of a static empty process: %.2f ms",
               verdict(gap <= 0.3e-3), gap * 1e3));
  }
}

// --- goals -------------------------------------------------------------------------

void JudgeGoals() {
  auto verdict = [](bool met) { return met ? "met   " : "MISSED"; };
  // These goals rest on the strace counts of case 1 and are left out, not failed, when there are
  // none.
  if (B.Lines10k > 0) {
    const auto& c = B.Strace10k;
    // A call that did not occur has no entry in the map and counts as 0.
    auto get = [&](const char* n) {
      auto it = c.find(n);
      return it == c.end() ? uint64_t{0} : it->second;
    };
    const uint64_t seeks = get("lseek") + get("_llseek"), reads = get("read"),
                   transfers = get("pread64") + get("pwrite64");
    B.Goals.push_back(
        Format("%s positioned transfers: %s pread/pwrite, %s lseek, %s read over %s lines",
               verdict(seeks == 0 && reads == 0), GroupThousands(transfers).c_str(),
               GroupThousands(seeks).c_str(), GroupThousands(reads).c_str(),
               GroupThousands(B.Lines10k).c_str()));
    const double lines = static_cast<double>(B.Lines10k);
    const double fstats = static_cast<double>(get("fstat")) / lines;
    const double stats = static_cast<double>(get("stat(path)")) / lines;
    const double opens = static_cast<double>(get("openat") + get("open")) / lines;
    const double closes = static_cast<double>(get("close")) / lines;
    // Every 16th addition grows the file: the end-of-file resynchronisation
    // opens a second handle (open, two fstat, close) and the growth counts
    // the records (fstat).
    const double growth = 1.0 / 16;
    // With growth at 1/16 = 0.0625, fstat may reach 1 + 3 * 0.0625 + 0.01 = 1.1975 per line, and
    // open and close 1.0725. The 0.01 leaves room for about 10 stray calls in 1,000 lines.
    B.Goals.push_back(
        Format("%s per added file: %.2f open, %.2f fstat, %.2f close, %.2f stat by path "
               "(wanted 1, 1, 1, 0, and at each 16th the growth's %.2f, %.2f, %.2f)",
               verdict(fstats <= 1 + 3 * growth + 0.01 && stats < 0.01 &&
                       opens <= 1 + growth + 0.01 && closes <= 1 + growth + 0.01),
               opens, fstats, closes, stats, growth, 3 * growth, growth));
  }
  if (B.ConsoleLines > 0) {
    B.Goals.push_back(
        Format("%s console: %s writes for %s lines", verdict(B.ConsoleWrites <= B.ConsoleLines),
               GroupThousands(B.ConsoleWrites).c_str(), GroupThousands(B.ConsoleLines).c_str()));
    // Equality is asked for here, not an upper bound: each added file's paragraph goes out in one
    // write, neither split nor joined with another.
    B.Goals.push_back(Format(
        "%s NewFiles.Txt: %s writes for %s paragraphs", verdict(B.TextWrites == B.TextPieces),
        GroupThousands(B.TextWrites).c_str(), GroupThousands(B.TextPieces).c_str()));
  }
  if (B.Ratio10k > 0) {
    B.Goals.push_back(Format("%s import within 1.25x the floor at 10,000 entries: %.2fx",
                             verdict(B.Ratio10k <= 1.25), B.Ratio10k));
  }
  // The share starts at -1, so that 0 could be a measured value and this test still tells it from
  // no measurement.
  if (B.UserShare10k >= 0) {
    B.Goals.push_back(Format("%s user CPU under 10%% at 10,000 entries: %.1f%%",
                             verdict(B.UserShare10k < 0.10), B.UserShare10k * 100));
  }
  if (B.PeakLarge > 0) {
    // Flat allows 5% and 64 KB over the shorter list's peak: from 4,096 KB the limit is 4,364.8
    // KB. The absolute limit of 8 MB is 8 * 1024 in the same unit.
    const bool flat = B.PeakLarge <= B.PeakSmall * 1.05 + 64;
    B.Goals.push_back(
        Format("%s peak memory under 8 MB and flat: %.2f MB, %.2f MB for 10x the lines",
               verdict(B.PeakLarge < 8 * 1024 && flat), B.PeakSmall / 1024, B.PeakLarge / 1024));
  }
}

// Two passes over the rows: the first finds each column's width, headings included, and the second
// prints. The padding below relies on this, as width[i] - c.size() is unsigned and must not fall
// below zero.
void PrintTable() {
  const char* const heads[5] = {"case", "measure", "program", "floor / reference", "ratio"};
  size_t width[5];
  for (int i = 0; i < 5; ++i) width[i] = std::strlen(heads[i]);
  for (const Row& r : B.Rows) {
    const std::string* cells[5] = {&r.Case, &r.Measure, &r.Program, &r.Reference, &r.Ratio};
    for (int i = 0; i < 5; ++i) width[i] = std::max(width[i], cells[i]->size());
  }
  auto line = [&](const std::string* cells[5]) {
    std::string out;
    for (int i = 0; i < 5; ++i) {
      std::string c = *cells[i];
      // The first two columns are text and aligned left; the three with figures are aligned right.
      // Trailing blanks are cut, so rows with empty last cells do not end in spaces.
      if (i >= 2) {
        c.insert(0, width[i] - c.size(), ' ');
      } else {
        c.append(width[i] - c.size(), ' ');
      }
      out += c;
      if (i < 4) out += "  ";
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    std::fprintf(B.Out, "%s\n", out.c_str());
  };
  // Headings and rule are put into the same form as a row, so that one lambda prints them all.
  std::string h[5];
  for (int i = 0; i < 5; ++i) h[i] = heads[i];
  const std::string* hp[5] = {&h[0], &h[1], &h[2], &h[3], &h[4]};
  line(hp);
  std::string rule[5];
  for (int i = 0; i < 5; ++i) rule[i] = std::string(width[i], '-');
  const std::string* rp[5] = {&rule[0], &rule[1], &rule[2], &rule[3], &rule[4]};
  line(rp);
  for (const Row& r : B.Rows) {
    const std::string* cells[5] = {&r.Case, &r.Measure, &r.Program, &r.Reference, &r.Ratio};
    line(cells);
  }
  if (!B.Goals.empty()) {
    std::fprintf(B.Out, "\ngoals\n");
    for (const std::string& g : B.Goals) std::fprintf(B.Out, "  %s\n", g.c_str());
  }
  if (B.Opt.Details && !B.Details.empty()) {
    std::fprintf(B.Out, "\ndetails\n");
    for (const std::string& d : B.Details) std::fprintf(B.Out, "  %s\n", d.c_str());
  }
  std::fflush(B.Out);
}

// --- case 12: names arriving in name order ---------------------------------------
//
// Whole runs of quillon (start to exit) of the same lines in name order and
// shuffled, into an empty directory and into 100,000 entries, and a scan of
// a folder of 5,000 files whose names come in name order: the tree each
// leaves, by its depth and mean lookup against the least.

struct TreeShape {
  // Mean is the average lookup depth of the tree found, and LeastMean is the lowest possible for
  // that number of entries. Their ratio tells how far the tree is from the best one.
  int32_t Depth = 0;
  double Mean = 0, LeastMean = 0;
  int32_t Entries = 0;
};

// Judges the directory as the last run left it, so it has to be called before the next
// InstallFixture. A directory with problems ends the benchmark, because its depths would mean
// nothing.
TreeShape ShapeOfDirectory() {
  const std::string bytes = ReadWholeFile(DirectoryFilePath());
  ScanReport report;
  ScanDirectory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), report);
  if (ScanExitStatus(report) != 0) Die("case 12: the directory does not check out");
  TreeShape t;
  t.Depth = report.TreeDepth;
  t.Entries = static_cast<int32_t>(report.NameOrder.size());
  t.Mean = MeanLookupDepth(report);
  t.LeastMean = LeastMeanLookupDepth(t.Entries);
  return t;
}

std::string ShapeText(const TreeShape& t) {
  return Format("depth %d, mean lookup %.1f (least %.1f)", t.Depth, t.Mean, t.LeastMean);
}

void CaseNameOrder() {
  B.Phase = "name order";
  const size_t count = B.Opt.Quick ? 2000 : 20000;
  const size_t entries = B.Opt.Quick ? 10000 : 100000;
  BenchRandom rng(12000);
  std::vector<std::string> names = DistinctNames(rng, count, B.NewNames);
  std::vector<std::string> avoid = B.NewNames;
  avoid.insert(avoid.end(), names.begin(), names.end());
  const std::vector<std::string> entryNames = DistinctNames(rng, entries, avoid);
  // Sorted before the lines are made, so `sorted` is in name order. `shuffled` holds the very same
  // lines, descriptions included, and the two runs differ in order alone.
  std::sort(names.begin(), names.end());
  const std::string filler(600, 'n');
  std::vector<std::string> sorted, shuffled;
  for (const std::string& name : names) {
    WriteWholeFile(HomePathOf("FILES/SL200/" + name), filler);
    sorted.push_back(ListLineFor(name, RandomDescription(rng, 20, 160)));
  }
  shuffled = sorted;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);

  // The two arrays belong together by index: a directory and the words that describe it in the
  // table.
  const std::string fixtures[] = {B.EmptyDirectory,
                                  BuildDirectoryFile(B.EmptyDirectory, entryNames, rng)};
  const std::string into[] = {"an empty directory", GroupThousands(entries) + " entries"};
  const int reps = std::max(1, std::min(B.Opt.Reps, 3));
  for (int f = 0; f < 2; ++f) {
    const std::string caseName = "12 " + GroupThousands(count) + " lines into " + into[f];
    Progress("case 12: " + caseName.substr(3) + ", in name order and shuffled");
    std::vector<double> times[2];
    TreeShape shapes[2];
    for (int r = 0; r < reps; ++r) {
      for (int order = 0; order < 2; ++order) {  // interleaved
        InstallFixture(fixtures[f]);
        WriteList(order == 0 ? sorted : shuffled, count);
        const ChildResult run =
            RunChild({B.Bin, "SL200", "BENCH.LST"}, B.Home, B.Work + "/name-order.log");
        if (run.ExitCode != 0)
          Die(caseName + ": the import ended with exit code " + std::to_string(run.ExitCode));
        times[order].push_back(run.Seconds);
        // Overwritten in each repetition, so the last one's shape is shown. Directory and list are
        // the same each time.
        shapes[order] = ShapeOfDirectory();
      }
    }
    const double inOrder = Median(times[0]), random = Median(times[1]);
    AddRow(caseName, "whole run: in name order; shuffled", Milli(inOrder), Milli(random),
           Format("%.2f", inOrder / random));
    AddRow("", "  tree, in name order", ShapeText(shapes[0]), "", "");
    AddRow("", "  tree, shuffled", ShapeText(shapes[1]), "", "");
    // Added directly, so in the printed list these goals stand before those of JudgeGoals and
    // JudgeHookGoals, which run after the cases.
    B.Goals.push_back(Format("%s  %s in name order within 1.5x of shuffled: %.2f",
                             inOrder <= 1.5 * random ? "met   " : "MISSED", caseName.c_str(),
                             inOrder / random));
  }
  if (!B.Opt.Keep) {
    for (const std::string& name : names) unlink(HomePathOf("FILES/SL200/" + name).c_str());
  }

  // The scan: the folder holds the 1,000 new files of the other cases and
  // 4,000 more, taken in name order by the folder's listing.
  Progress("case 12: scan of a folder of 5,000 files");
  const size_t more = B.Opt.Quick ? 1000 : 4000;
  const std::vector<std::string> extra = DistinctNames(rng, more, avoid);
  for (const std::string& name : extra) WriteWholeFile(HomePathOf("FILES/SL200/" + name), filler);
  // With an empty directory the files in the folder are all new to the scan, and the tree it
  // leaves comes from the scan alone.
  InstallFixture(B.EmptyDirectory);
  const ChildResult scan =
      RunChild({B.Tool, "scan", "SL200", "--all"}, B.Home, B.Work + "/scan.log");
  if (scan.ExitCode != 0)
    Die("case 12: the scan ended with exit code " + std::to_string(scan.ExitCode));
  const TreeShape t = ShapeOfDirectory();
  // The count is taken from the directory the scan made and not from the number of files expected,
  // so the title tells what really went in.
  const std::string scanName = "12 scan of " + GroupThousands(t.Entries) + " files";
  // The ratio is not one of times: it is the mean lookup over the least possible mean, the figure
  // the goal below allows to reach 2.
  AddRow(scanName, "whole run; the tree it leaves", Milli(scan.Seconds) + "; " + ShapeText(t), "",
         Format("%.2f", t.Mean / t.LeastMean));
  B.Goals.push_back(Format("%s  %s: mean lookup within twice the least: %.2f",
                           t.Mean <= 2 * t.LeastMean ? "met   " : "MISSED", scanName.c_str(),
                           t.Mean / t.LeastMean));
  for (const std::string& name : extra) unlink(HomePathOf("FILES/SL200/" + name).c_str());
}

// Case 9 (export_bench.cc): its rows into the table.
void CaseExport() {
  Progress("case 9: export against list");
  for (const ExportBenchRow& r : ExportBenchRows(B.Tool, B.Work, B.Opt.Reps, B.Opt.Quick, B.Rng))
    AddRow(r.Case, r.Measure, r.Program, r.Reference, r.Ratio);
}

// Case 11 (removal_bench.cc): removals and a purge against their floor.
void CaseRemovals() {
  Progress("case 11: removals against the floor");
  for (const RemovalBenchRow& r : RemovalBenchRows(B.Home, B.Opt.Reps, B.Opt.Quick, B.Rng))
    AddRow(r.Case, r.Measure, r.Program, r.Reference, r.Ratio);
}

// --- set-up ---------------------------------------------------------------------------

bool ParseOptions(int argc, char** argv, Options* opt) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves `i` past it. When there is none it returns false, the
    // option's condition fails, and the chain ends in the last branch, which rejects the command
    // line.
    auto value = [&](std::string* v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--dir" && value(&v)) {
      opt->Folder = v;
    } else if (a == "--reps" && value(&v)) {
      // atoi gives 0 for text that is no number, so the check below turns that away along with 0
      // and negative values.
      opt->Reps = std::atoi(v.c_str());
      if (opt->Reps < 1) return false;
    } else if (a == "--only" && value(&v)) {
      // The list replaces the default of all cases and does not add to it.
      opt->Cases.clear();
      // Numbers separated by anything else: "1,3" or "10".
      int n = 0;
      // Runs one step beyond the text so that the last number is stored too. For "1,3" the comma
      // stores 1 and the step past the end stores 3.
      for (size_t k = 0; k <= v.size(); ++k) {
        if (k < v.size() && v[k] >= '0' && v[k] <= '9') {
          n = n * 10 + (v[k] - '0');
          // Stops long before the int could overflow, however many digits are given.
          if (n > 99) return false;
        } else {
          // Numbers outside 1 to 12 are dropped without a message, so "3,15" runs case 3 alone.
          // The 0 left by two separators in a row is dropped the same way.
          if (n >= 1 && n <= 12) opt->Cases.insert(n);
          n = 0;
        }
      }
    } else if (a == "--quick") {
      opt->Quick = true;
    } else if (a == "--check") {
      opt->Check = true;
    } else if (a == "--details") {
      opt->Details = true;
    } else if (a == "--disk" && value(&v)) {
      opt->DiskFolder = v;
    } else if (a == "--keep") {
      opt->Keep = true;
    } else {
      return false;
    }
  }
  return true;
}

// Order matters here: the tools are checked before anything is created, the home is made before
// its empty directory is read, and fd 1 moves to the log last, before StartUp and before any
// import in this process.
void SetUp() {
  B.Bin = std::string(QUILLON_BIN_DIR) + "/quillon";
  B.Tool = std::string(QUILLON_BIN_DIR) + "/quillon-tool";
  if (access(B.Bin.c_str(), X_OK) != 0 || access(B.Tool.c_str(), X_OK) != 0)
    Die("quillon and quillon-tool must be built in " + std::string(QUILLON_BIN_DIR));
  B.Strace = FindStrace();
  if (B.Strace.empty())
    std::fprintf(stderr, "quillon-bench: no strace: system calls are counted at the host table\n");

  // mkdtemp replaces the X's in place, so it needs a writable, zero-terminated buffer and not the
  // string itself.
  std::string pattern = B.Opt.Folder + "/quillon-bench.XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr)
    Die("cannot make a work folder in " + B.Opt.Folder + ": " + std::strerror(errno));
  B.Work = buf.data();
  B.Home = B.Work + "/home";
  // RunFloor writes its files into this folder and does not create it.
  MakeFolders(B.Work + "/floor");

  // A BBS of two nodes (locking on) whose folders are written as C:\...,
  // the home standing for drive C, as on the DOS machines.
  ChildResult init =
      RunChild({B.Tool, "init", B.Home, "--dir", "SL200", "--nodes", "2", "--drive", "C"}, "",
               B.Work + "/init.log");
  if (init.ExitCode != 0) Die("quillon-tool init failed (see " + B.Work + "/init.log)");
  // Set in this process, so the imports run here and the child processes both resolve drive C to
  // the new home.
  setenv("QUILLON_DRIVE_C", B.Home.c_str(), 1);
  setenv("DIZER", "C:\\", 1);
  setenv("NO_COLOR", "1", 1);
  if (chdir(B.Home.c_str()) != 0) Die("cannot enter " + B.Home);
  // Has to be read now, while the directory is still as init made it.
  B.EmptyDirectory = ReadWholeFile(DirectoryFilePath());

  // The 1,000 new files: real files of a few KB in the directory's folder.
  B.NewNames = DistinctNames(B.Rng, 1000);
  std::uniform_int_distribution<size_t> size(1024, 8191);
  const std::string filler(8192, 'q');
  // Names and lines are filled in step: NewLines[i] is the list line of NewNames[i], which
  // CaseDisk depends on.
  for (const std::string& name : B.NewNames) {
    WriteWholeFile(HomePathOf("FILES/SL200/" + name), filler.substr(0, size(B.Rng)));
    B.NewLines.push_back(ListLineFor(name, RandomDescription(B.Rng, 20, 160)));
  }

  // The table goes to the real standard output; the program's console (fd 1)
  // to a log on the same file system.
  int table = dup(1);
  // Duplicated before fd 1 is redirected; afterwards the original standard output could no longer
  // be reached.
  if (table < 0 || (B.Out = fdopen(table, "w")) == nullptr) Die("cannot keep standard output");
  B.ConsoleLog = B.Work + "/console.log";
  // O_APPEND goes with the truncation at the start of ImportInProcess: after it, writing resumes
  // at the new end of the file.
  int log = open(B.ConsoleLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0 || dup2(log, 1) < 0) Die("cannot open the console log");
  close(log);
  StartUp();
  Host.Exit = BenchExit;
}

}  // namespace

int main(int argc, char** argv) {
  // The benchmark's homes are whoever runs it: as root, root's, which the
  // programs it starts work on as root only with this leave.
  if (geteuid() == 0) setenv("QUILLON_STAY_ROOT", "1", 1);
  // Checked before SetUp, so a mistyped option leaves no work folder behind.
  if (!ParseOptions(argc, argv, &B.Opt)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  SetUp();
  const double start = MonotonicSeconds();
  // The cases run in this order however --only lists them. Case 1 must come before 3 and 4, which
  // use what it leaves behind.
  if (B.Opt.Cases.count(1) != 0) CaseImport();
  if (B.Opt.Cases.count(2) != 0) CaseDegenerate();
  if (B.Opt.Cases.count(3) != 0) CaseLockHold();
  if (B.Opt.Cases.count(4) != 0) CaseMemory();
  if (B.Opt.Cases.count(5) != 0) CaseSubboards();
  if (B.Opt.Cases.count(6) != 0) CaseWholeRun();
  if (B.Opt.Cases.count(7) != 0) CaseWholeProcess();
  if (B.Opt.Cases.count(8) != 0) CaseDisk();
  if (B.Opt.Cases.count(9) != 0) CaseExport();
  if (B.Opt.Cases.count(10) != 0) CaseHookRuns();
  if (B.Opt.Cases.count(11) != 0) CaseRemovals();
  if (B.Opt.Cases.count(12) != 0) CaseNameOrder();
  // Judged after all cases, since the goals draw on figures gathered along the way; those whose
  // case did not run are left out.
  JudgeGoals();
  JudgeHookGoals();
  std::fprintf(B.Out, "quillon-bench: work folder %s, %d repetitions, %.0f s\n\n",
               B.Opt.Folder.c_str(), B.Opt.Reps, MonotonicSeconds() - start);
  PrintTable();
  // The last step, after the table is out. A run that ended through Die does not get here and
  // keeps its folder.
  if (!B.Opt.Keep) RemoveTree(B.Work);
  return 0;
}
