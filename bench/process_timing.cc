/*
 * Times the real program against a replayer of its floor, each as a child process, and turns the
 * samples into medians, per-pair ratios and report rows. MeasureWholeRuns and MeasurePairedRuns
 * first write the floor to a file for the replayer, then run both once untimed and compare the
 * directories they leave, and only then take timed pairs. Each timed pair runs between
 * HoldOnThisCpu and ReleaseCpu, which share the saved affinity mask below; the child inherits the
 * narrowed mask. Setup failures and unexpected exit codes go to Die and end the whole benchmark,
 * so the figures returned come from completed runs.
 */
#include "bench/process_timing.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_figures.h"
#include "bench/bench_fixture.h"
#include "bench/replay/floor_file.h"

extern "C" char** environ;

namespace {

// WriteFloorFile copies the step array byte for byte, so TraceEntry and FloorFileStep must change
// together. This compares sizes only; a reordering of fields of equal size would still compile.
static_assert(sizeof(TraceEntry) == sizeof(FloorFileStep), "a floor step is written as it is kept");

// Leaves through exit, so the callers' cleanup at their ends is skipped and the scratch files and
// log stay in place.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "quillon-bench: whole run: %s\n", what.c_str());
  std::exit(3);
}

// Seconds as a double: 2 s and 500000 us give 2.5.
double TimeOf(const struct timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// The counters are doubles too, so that Medians can pass every column to the same Median.
struct Sample {
  double Wall, User, System, MinorFaults, MajorFaults, ContextSwitches;
  // -1 when a signal ended the child, so a test for non-zero catches crashes as well as error
  // exits.
  int ExitCode;
};

// Started as a hook starts a program: standard input from /dev/null, output
// to a log, in `cwd`; reaped with wait4.
Sample Run(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log) {
  // The pointers lead into argv's own strings, so argv must stay unchanged until posix_spawn
  // returns. The null pointer pushed last ends the array.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_TRUNC makes the log hold the latest run only, which is the one a message from Die refers to.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added, so descriptor 1 is already the log here.
  // Sharing one open file gives both streams one offset, and neither overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Added after the log's open, so a relative log path is still resolved in the benchmark's own
  // folder and not in cwd.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  Sample s{};
  // The clock starts before the spawn, so Wall includes creating and loading the process as well
  // as running it.
  const double start = MonotonicSeconds();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, so the message is made from rc and not from errno.
  if (rc != 0) Die("cannot start " + argv[0] + ": " + std::strerror(rc));
  int status = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  // A signal to the benchmark can interrupt the wait; EINTR means the child is still to be reaped,
  // so the call is repeated.
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) Die("wait4 failed");
  }
  s.Wall = MonotonicSeconds() - start;
  s.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  s.User = TimeOf(usage.ru_utime);
  s.System = TimeOf(usage.ru_stime);
  s.MinorFaults = static_cast<double>(usage.ru_minflt);
  s.MajorFaults = static_cast<double>(usage.ru_majflt);
  // Voluntary switches (the child waited) and involuntary ones (it was preempted) are added
  // together.
  s.ContextSwitches = static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
  return s;
}

// Puts a fresh fixture at path, either from bytes in memory or by a kernel-side copy of master.
// Both give the same contents when master holds those bytes, but the file may be laid out or
// cached differently, which is why both ways are timed separately.
void Install(FileInstall how, const std::string& master, const std::string& bytes,
             const std::string& path) {
  // Each run gets a new file instead of an overwritten one, and O_EXCL below needs the name to be
  // free. The result is ignored because the file need not exist yet.
  unlink(path.c_str());
  if (how == FileInstall::OneWrite) {
    WriteWholeFile(path, bytes);
    return;
  }
  const int in = open(master.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) Die("cannot copy " + master + " to " + path);
  for (;;) {
    // The null offsets make both descriptors advance by what was copied. A call may copy less than
    // the 1 GiB asked for, so the loop goes on until 0 reports the end of master.
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n < 0) Die("copy_file_range to " + path + ": " + std::strerror(errno));
    if (n == 0) break;
  }
  close(in);
  // Only the written file's close is checked, since a delayed write error can surface there.
  if (close(out) != 0) Die("cannot close " + path);
}

// Lays the floor out as one block: header, text handles, steps, paths, file data, console data.
// The parts carry no markers between them, so the counts in the header and this order are all a
// reader has to find them by.
void WriteFloorFile(const std::string& path, const FloorProgram& floor, HostHandle directory) {
  std::string paths;
  for (const std::string& p : floor.HostPaths) {
    paths += p;
    // The terminator separates the paths and is counted in PathBytes: "a" and "bc" take 5 bytes.
    paths += '\0';
  }
  FloorFileHeader h;
  // Clears padding as well as fields, so no stray memory reaches the file.
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.Magic, "QLFLOOR1", 8);
  h.StepCount = static_cast<uint32_t>(floor.Steps.size());
  h.TextHandleCount = static_cast<uint32_t>(floor.TextHandles.size());
  h.PathBytes = paths.size();
  h.FileDataBytes = floor.FileData.size();
  h.ConsoleBytes = floor.ConsoleData.size();
  h.DirectoryHandle = directory;
  std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
  for (HostHandle t : floor.TextHandles) {
    // Handles are stored as 32 bits whatever the width of HostHandle.
    const int32_t v = t;
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  bytes.append(reinterpret_cast<const char*>(floor.Steps.data()),
               floor.Steps.size() * sizeof(TraceEntry));
  bytes += paths;
  bytes += floor.FileData;
  bytes += floor.ConsoleData;
  WriteWholeFile(path, bytes);
}

// Takes the median of each column by itself, so the results need not belong to one run or add up.
// User and system times (1,5), (2,1), (3,3) give medians 2 and 3, while the median of their sums
// 6, 3, 6 is 6. Cpu is therefore summed per sample first.
WholeRunTimes Medians(const std::vector<Sample>& samples) {
  std::vector<double> wall, cpu, user, sys, minor, major, switches;
  for (const Sample& s : samples) {
    wall.push_back(s.Wall);
    cpu.push_back(s.User + s.System);
    user.push_back(s.User);
    sys.push_back(s.System);
    minor.push_back(s.MinorFaults);
    major.push_back(s.MajorFaults);
    switches.push_back(s.ContextSwitches);
  }
  WholeRunTimes t;
  t.Wall = Median(wall);
  t.Cpu = Median(cpu);
  t.User = Median(user);
  t.System = Median(sys);
  t.MinorFaults = Median(minor);
  t.MajorFaults = Median(major);
  t.ContextSwitches = Median(switches);
  return t;
}

}  // namespace

namespace {
// The affinity mask to go back to; meaningful only while Held is true.
cpu_set_t HeldFrom;
bool Held = false;
}  // namespace

// Narrows the calling thread to the CPU it is on now. If any step fails, Held stays false and the
// runs simply go on unpinned.
void HoldOnThisCpu() {
  // Without this, a second call would save the one-CPU mask as the one to restore, and the
  // original would be lost.
  if (Held) ReleaseCpu();
  CPU_ZERO(&HeldFrom);
  const int cpu = sched_getcpu();
  if (cpu < 0 || sched_getaffinity(0, sizeof HeldFrom, &HeldFrom) != 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  Held = sched_setaffinity(0, sizeof one, &one) == 0;
}

// Does nothing when no hold is in force, so it can follow a HoldOnThisCpu that failed.
void ReleaseCpu() {
  if (Held) sched_setaffinity(0, sizeof HeldFrom, &HeldFrom);
  Held = false;
}

// Measures both ways of installing the directory, then the costs that are not import work: each
// process started without arguments, and the replayer only loading its input. setup.Floor must
// point to a built floor.
WholeRunFigures MeasureWholeRuns(const WholeRunSetup& setup) {
  WholeRunFigures f;
  const std::string floorDir = setup.Work + "/whole-floor";
  MakeFolders(floorDir);
  const std::string floorFile = setup.Work + "/whole-floor.bin";
  const std::string master = setup.Work + "/whole-fixture.SL2";
  const std::string floorDirectory = floorDir + "/SL200.SL2";
  const std::string floorText = floorDir + "/NewFiles.Txt";
  const std::string log = setup.Work + "/whole-run.log";
  WriteFloorFile(floorFile, *setup.Floor, setup.DirectoryHandle);
  WriteWholeFile(master, setup.Fixture);
  const std::vector<std::string> floorArgv = {setup.Replayer, floorFile, floorDirectory, floorText,
                                              setup.ListFile};

  // Restores the starting state before every run: a fresh directory and no text file. Otherwise a
  // run would find the entries added by the one before it. The installation lies outside the timed
  // part.
  auto program = [&](FileInstall how) {
    Install(how, master, setup.Fixture, setup.DirectoryFile);
    unlink(setup.TextFile.c_str());
    Sample s = Run(setup.ProgramArgv, setup.Home, log);
    if (s.ExitCode != 0)
      Die("the program ended with exit code " + std::to_string(s.ExitCode) + " (see " + log + ")");
    return s;
  };
  auto floor = [&](FileInstall how) {
    Install(how, master, setup.Fixture, floorDirectory);
    unlink(floorText.c_str());
    Sample s = Run(floorArgv, setup.Home, log);
    if (s.ExitCode != 0)
      Die("the floor replayer ended with exit code " + std::to_string(s.ExitCode));
    return s;
  };

  // The floor process must leave the directory the program leaves.
  program(FileInstall::OneWrite);
  const std::string programBytes = ReadWholeFile(setup.DirectoryFile);
  floor(FileInstall::OneWrite);
  // A difference is recorded and shown as a row by WholeRunRows; it does not stop the measurement.
  f.SameBytes = ReadWholeFile(floorDirectory) == programBytes;

  // A new process lands on whichever CPU is idle, and this VM's CPUs run
  // at two speeds (HoldOnThisCpu): each program run and its floor run are
  // held on one CPU, and the ratio is taken per pair.
  auto pin = HoldOnThisCpu;
  auto unpin = ReleaseCpu;
  // p holds program samples and q floor samples, indexed by installation way; the other three are
  // taken once per round.
  std::vector<Sample> p[2], q[2], pStart, qStart, qLoad;
  std::vector<std::string> loadArgv = floorArgv;
  loadArgv.push_back("--load-only");
  // The order matters: WholeRunRows labels index 0 as one write and index 1 as copy.
  const FileInstall ways[2] = {FileInstall::OneWrite, FileInstall::Copy};
  for (int r = 0; r < setup.Runs; ++r) {
    for (int w = 0; w < 2; ++w) {
      // Which goes first alternates, so a drift of the machine's load
      // falls on both alike.
      pin();
      if (r % 2 == 0) {
        p[w].push_back(program(ways[w]));
        q[w].push_back(floor(ways[w]));
      } else {
        q[w].push_back(floor(ways[w]));
        p[w].push_back(program(ways[w]));
      }
      unpin();
      f.WallRatios[w].push_back(p[w].back().Wall / q[w].back().Wall);
      f.CpuRatios[w].push_back((p[w].back().User + p[w].back().System) /
                               (q[w].back().User + q[w].back().System));
    }
    pin();
    // Only argv[0] is passed. The exit code is not examined here, unlike in the runs above.
    pStart.push_back(Run({setup.ProgramArgv[0]}, setup.Home, log));
    qStart.push_back(Run({setup.Replayer}, setup.Home, log));
    qLoad.push_back(Run(loadArgv, setup.Home, log));
    unpin();
  }
  for (int w = 0; w < 2; ++w) {
    f.Program[w] = Medians(p[w]);
    f.Floor[w] = Medians(q[w]);
  }
  f.ProgramStart = Medians(pStart);
  f.FloorStart = Medians(qStart);
  f.FloorLoad = Medians(qLoad);
  // The log is left in the work folder either way.
  if (!setup.Keep) {
    unlink(floorFile.c_str());
    unlink(master.c_str());
    RemoveTree(floorDir);
  }
  return f;
}

// Formats the figures as rows of label, program, floor and ratio; lines is the divisor of the
// per-line rows, so 0.5 s over 10,000 lines shows as 50.00 us.
std::vector<WholeRunRow> WholeRunRows(const WholeRunFigures& f, size_t lines) {
  std::vector<WholeRunRow> rows;
  auto ms = [](double s) { return Format("%.2f ms", s * 1e3); };
  const char* const way[2] = {"file by one write", "file by copy"};
  for (int w = 0; w < 2; ++w) {
    const WholeRunTimes& p = f.Program[w];
    const WholeRunTimes& q = f.Floor[w];
    // The ratio is the median of the per-pair ratios, so it can differ from the quotient of the
    // two medians printed beside it.
    rows.push_back({std::string("start to exit, ") + way[w], ms(p.Wall), ms(q.Wall),
                    Format("%.2f", Median(f.WallRatios[w]))});
    rows.push_back({"  per pair, 25th to 75th percentile", "", "",
                    Format("%.2f-%.2f", Percentile(f.WallRatios[w], 0.25),
                           Percentile(f.WallRatios[w], 0.75))});
    rows.push_back({std::string("CPU time (wait4), ") + way[w], ms(p.Cpu), ms(q.Cpu),
                    Format("%.2f", Median(f.CpuRatios[w]))});
    // The test avoids dividing by a CPU time of zero. The plain 0 becomes a double in the
    // conditional, as %.0f requires.
    rows.push_back({"  of it system", Format("%.0f%%", p.Cpu > 0 ? 100 * p.System / p.Cpu : 0),
                    Format("%.0f%%", q.Cpu > 0 ? 100 * q.System / q.Cpu : 0), ""});
    rows.push_back({"  per line", Format("%.2f us", p.Wall / static_cast<double>(lines) * 1e6),
                    Format("%.2f us", q.Wall / static_cast<double>(lines) * 1e6), ""});
  }
  // The fault and switch rows come from the one-write runs only.
  const WholeRunTimes& p = f.Program[0];
  const WholeRunTimes& q = f.Floor[0];
  rows.push_back({"minor page faults", Format("%.0f", p.MinorFaults), Format("%.0f", q.MinorFaults),
                  Ratio(p.MinorFaults, q.MinorFaults)});
  rows.push_back({"context switches", Format("%.0f", p.ContextSwitches),
                  Format("%.0f", q.ContextSwitches), ""});
  rows.push_back({"process alone (no arguments)", ms(f.ProgramStart.Wall), ms(f.FloorStart.Wall),
                  Ratio(f.ProgramStart.Wall, f.FloorStart.Wall)});
  rows.push_back({"  its minor page faults", Format("%.0f", f.ProgramStart.MinorFaults),
                  Format("%.0f", f.FloorStart.MinorFaults), ""});
  rows.push_back({"floor replayer: its input only", "", ms(f.FloorLoad.Wall), ""});
  rows.push_back({"floor left the program's file", f.SameBytes ? "yes" : "NO", "", ""});
  return rows;
}

namespace {

// Forces the fresh directory out before the clock starts, so that the first commit inside a timed
// run does not pay for writing the fixture.
void SettleOnDisk(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) Die("cannot fsync " + path);
  close(fd);
}

}  // namespace

// Uses one installation way, and measures loading and empty start in every round so that the
// replayer's loading can be taken out of the floor. With settle, each directory is also synced
// before its run.
PairedRuns MeasurePairedRuns(const WholeRunSetup& setup, bool settle) {
  PairedRuns f;
  const std::string floorDir = setup.Work + "/paired-floor";
  MakeFolders(floorDir);
  const std::string floorFile = setup.Work + "/paired-floor.bin";
  const std::string floorDirectory = floorDir + "/SL200.SL2";
  const std::string floorText = floorDir + "/NewFiles.Txt";
  const std::string log = setup.Work + "/paired-run.log";
  WriteFloorFile(floorFile, *setup.Floor, setup.DirectoryHandle);
  const std::vector<std::string> floorArgv = {setup.Replayer, floorFile, floorDirectory, floorText,
                                              setup.ListFile};
  // The steps shared by program, floor and loading runs. Settling has to come after the write and
  // before Run.
  auto run = [&](const std::vector<std::string>& argv, const std::string& directory,
                 const std::string& text, const char* what) {
    unlink(directory.c_str());
    WriteWholeFile(directory, setup.Fixture);
    if (settle) SettleOnDisk(directory);
    unlink(text.c_str());
    Sample s = Run(argv, setup.Home, log);
    if (s.ExitCode != 0)
      Die(std::string(what) + " ended with exit code " + std::to_string(s.ExitCode) + " (see " +
          log + ")");
    return s;
  };
  auto program = [&] {
    return run(setup.ProgramArgv, setup.DirectoryFile, setup.TextFile, "the program");
  };
  auto floor = [&] { return run(floorArgv, floorDirectory, floorText, "the floor replayer"); };

  program();
  const std::string programBytes = ReadWholeFile(setup.DirectoryFile);
  floor();
  f.SameBytes = ReadWholeFile(floorDirectory) == programBytes;

  std::vector<std::string> loadArgv = floorArgv;
  loadArgv.push_back("--load-only");
  auto load = [&] { return run(loadArgv, floorDirectory, floorText, "the floor's loading"); };
  // Touches no directory, so it needs no installation and skips the exit code test.
  auto empty = [&] { return Run({setup.Replayer}, setup.Home, log); };
  std::vector<Sample> p, q;
  std::vector<double> loads, empties;
  for (int r = 0; r < setup.Runs; ++r) {
    HoldOnThisCpu();
    Sample l, e;
    // Odd rounds run the exact reverse of even ones, so a steady drift in machine speed does not
    // favour one side.
    if (r % 2 == 0) {
      p.push_back(program());
      q.push_back(floor());
      l = load();
      e = empty();
    } else {
      e = empty();
      l = load();
      q.push_back(floor());
      p.push_back(program());
    }
    ReleaseCpu();
    loads.push_back(l.Wall);
    empties.push_back(e.Wall);
    // This ratio keeps the replayer's loading in the floor; WallRatios below takes it out.
    f.LoadedRatios.push_back(p.back().Wall / q.back().Wall);
  }
  f.Program = Medians(p);
  f.Floor = Medians(q);
  // The loading and the empty start by their medians: a difference of two
  // samples per pair would add their noise to every ratio.
  f.FloorLoad = Median(loads);
  f.EmptyStart = Median(empties);
  // A loading run includes a process start, so subtracting it removes one start too many and
  // EmptyStart puts it back. With program 30 ms, floor 25, loading 8 and empty start 1, the ratio
  // is 30 / (25 - 8 + 1) = 1.67, against 1.20 with loading left in.
  for (size_t i = 0; i < p.size(); ++i)
    f.WallRatios.push_back(p[i].Wall / (q[i].Wall - f.FloorLoad + f.EmptyStart));
  if (!setup.Keep) {
    unlink(floorFile.c_str());
    RemoveTree(floorDir);
  }
  return f;
}

// Pairs a start-up run of the program with the replayer started without arguments. No fixture is
// installed between runs, so programArgv should be a command that can be repeated and ends with
// code 0.
PairedRuns MeasureStartPairs(const std::vector<std::string>& programArgv,
                             const std::string& replayer, const std::string& home,
                             const std::string& log, int runs) {
  PairedRuns f;
  std::vector<Sample> p, q;
  for (int r = 0; r < runs; ++r) {
    HoldOnThisCpu();
    if (r % 2 == 0) {
      p.push_back(Run(programArgv, home, log));
      q.push_back(Run({replayer}, home, log));
    } else {
      q.push_back(Run({replayer}, home, log));
      p.push_back(Run(programArgv, home, log));
    }
    ReleaseCpu();
    if (p.back().ExitCode != 0)
      Die("the start-up run ended with exit code " + std::to_string(p.back().ExitCode));
    f.WallRatios.push_back(p.back().Wall / q.back().Wall);
  }
  f.Program = Medians(p);
  f.Floor = Medians(q);
  // No directories are compared here; the field is set so that the result does not read as a
  // mismatch.
  f.SameBytes = true;
  return f;
}
