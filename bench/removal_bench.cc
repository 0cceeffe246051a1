/*
 * Times removals from a directory file against a bare replay of the file calls they make.
 * RemovalBenchRows builds the cases, and for each one RunJob first runs with a trace, which
 * BuildFloor turns into the floor program. The file left by that run must scan as sound and be
 * matched byte for byte by the replay before any timing starts. RunJob and ReplayOn then alternate
 * on the same path, each rewriting it from the fixture first, so they cannot overlap. Times and
 * call counts are divided by the removals done in the recorded run.
 */
#include "bench/removal_bench.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "bbsdata/byte_fields.h"
#include "bbsdata/directory_verify.h"
#include "bbsdata/entry_removal.h"
#include "bbsdata/file_directory.h"
#include "bench/bench_figures.h"
#include "bench/host_trace.h"

namespace {

[[noreturn]] void Stop(const std::string& what) {
  std::fprintf(stderr, "quillon-bench: case 11: %s\n", what.c_str());
  std::exit(1);
}

// Must lead to the same file as `file` in RemovalBenchRows, which is why `home` has to be the
// current folder: RunJob writes the copy through one path and opens it through the other.
const char kDosPath[] = "DATA\\RM.SL2";

// One removal job: what it removes, by name or by record and name.
struct Job {
  // Read when the job is not a purge; Batch and CutDay are read when it is. Batch has to be at
  // least 1, since the purge loop advances by it.
  std::vector<std::string> Names;  // removals by name
  size_t Batch = 1;                // removals under one lock
  uint16_t CutDay = 0;             // a purge: entries dated before this day
};

// Handle and Path are copied out before the directory closes, because BuildFloor needs them to tie
// the calls in the trace to this file.
struct Run {
  double Seconds = 0;
  HostHandle Handle = kNoHandle;
  std::string Path;
  size_t Removed = 0;
};

// The job on a fresh copy of `fixture`; the open and the close are outside
// the timing, the listing of a purge inside it.
Run RunJob(const std::string& file, const std::string& fixture, Job& job, HostTrace* trace,
           bool purge) {
  WriteWholeFile(file, fixture);
  SharedFiles shared;
  InitRecordFiles(shared);
  shared.MultiNode = true;  // a BBS of several nodes: every step takes the lock
  DirectoryFile dir;
  dir.Records.File.Policy = FailurePolicy::Report;
  if (!OpenDirectoryFile(dir, kDosPath, "RM", shared)) Stop("cannot open " + file);
  Run run;
  run.Handle = dir.Records.File.Handle;
  run.Path = dir.Records.File.Path;
  // Recording starts after the open and stops before the close, so the trace covers the same span
  // as the clock. ReplayOn therefore opens the file itself and maps the recorded handle to it.
  if (trace != nullptr) {
    trace->Clear();
    StartRecording(trace);
  }
  const double start = MonotonicSeconds();
  FileEntry was;
  RemoveResult result = RemoveResult::Absent;
  if (!purge) {
    for (const std::string& name : job.Names) {
      int32_t n = 0;
      if (RemoveFileEntryNamed(dir, name, was, n, result) != Outcome::Done)
        Stop("a removal failed");
      // An absent name does not stop the run here, it just goes uncounted; the caller notices when
      // the total falls short of the names asked for.
      if (result == RemoveResult::Removed) ++run.Removed;
    }
  } else {
    // A purge by age: the chain from the newest, the entries older than
    // the cut taken, in batches under one lock each.
    struct Older {
      uint16_t Cut;
      std::vector<NumberedEntry> Taken;
    } older{job.CutDay, {}};
    // The walk just collects; removing starts once it has ended, so the chain is not changed under
    // it. Returning true for every entry keeps it going past the matches.
    if (!WalkEntriesByDate(
            dir,
            [](void* context, const NumberedEntry& e) {
              Older& o = *static_cast<Older*>(context);
              if (DayNumber(EntryAddedDate(e.Entry)) < o.Cut) o.Taken.push_back(e);
              return true;
            },
            &older)) {
      Stop("the walk of the chain failed");
    }
    const std::vector<NumberedEntry>& oldest = older.Taken;
    for (size_t i = 0; i < oldest.size(); i += job.Batch) {
      if (LockRecordFile(dir.Records) != Outcome::Done) Stop("the lock was refused");
      // The last batch may be short: 10000 entries in batches of 256 make 39 full ones and a last
      // one of 16.
      for (size_t k = i; k < std::min(i + job.Batch, oldest.size()); ++k) {
        if (RemoveFileEntry(dir, oldest[k].Record, EntryFileName(oldest[k].Entry), was, result) !=
            Outcome::Done)
          Stop("a removal failed");
        if (result == RemoveResult::Removed) ++run.Removed;
      }
      UnlockRecordFile(dir.Records);
    }
  }
  run.Seconds = MonotonicSeconds() - start;
  if (trace != nullptr) StopRecording();
  CloseDirectory(dir);
  return run;
}

// Takes the time ReplayFloor reports, so the copy and the opens stay out of it. Console output
// goes to /dev/null. A non-null `bytes` receives the file as the replay left it.
double ReplayOn(const std::string& file, const std::string& fixture, const FloorProgram& floor,
                HostHandle handle, std::string* bytes) {
  WriteWholeFile(file, fixture);
  const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  const int console = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0 || console < 0) Stop("cannot open the floor's file");
  FloorFiles files;
  files.Handles[handle] = fd;
  files.Console = console;
  const double seconds = ReplayFloor(floor, files, nullptr);
  close(fd);
  close(console);
  if (bytes != nullptr) *bytes = ReadWholeFile(file);
  return seconds;
}

// Records a lookup of each name reads: its depth in the tree (Root 1).
double MeanDepthOf(const std::string& bytes, const std::vector<std::string>& names) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  ScanReport r;
  ScanDirectory(data, bytes.size(), r);
  double sum = 0;
  for (const std::string& name : names) {
    FileEntry key;
    SetEntryFileName(key, name);
    int depth = 0;
    // Goes left when the key sorts before the record and right otherwise, until a match or link 0.
    // A name in the root counts 1, in a child of the root 2; an absent name counts the records
    // passed. The links must form a tree without loops for this to end.
    for (int32_t n = r.Root; n != 0;) {
      ++depth;
      const uint8_t* rec = ScanRecordBytes(data, r, n);
      const CompareResult c = CompareFileNames(key.Bytes, rec);
      if (c == Equal) break;
      n = GetI32(rec, c == Less ? kLeftAt : kRightAt);
    }
    sum += depth;
  }
  return names.empty() ? 0 : sum / static_cast<double>(names.size());
}

uint64_t Count(const HostTrace& t, TraceOp op) {
  uint64_t n = 0;
  for (const TraceEntry& e : t.Entries) n += e.Op == op ? 1 : 0;
  return n;
}

}  // namespace

std::vector<RemovalBenchRow> RemovalBenchRows(const std::string& home, int reps, bool quick,
                                              BenchRandom& rng) {
  std::vector<RemovalBenchRow> rows;
  const size_t entries = quick ? 10000 : 100000;
  const size_t removals = quick ? 100 : 1000;
  const size_t purged = quick ? 1000 : 10000;
  const std::string file = home + "/DATA/RM.SL2";
  const std::string empty = ReadWholeFile(home + "/DATA/SL200.SL2").substr(0, 268);

  struct Case {
    std::string Title;
    bool Purge = false;
    Job Work;
    std::string Fixture;
  };
  std::vector<Case> cases;
  // Random removals from a directory a tenth as large and from the whole
  // one: the reads grow with the depth of the tree, nothing else does.
  for (const size_t size : {entries / 10, entries}) {
    const std::vector<std::string> names = DistinctNames(rng, size);
    Case c;
    c.Fixture = BuildDirectoryFile(empty, names, rng);
    c.Title = Format("11 %zu random removals, %zu entries", removals, size);
    c.Work.Names = names;
    std::shuffle(c.Work.Names.begin(), c.Work.Names.end(), rng);
    // `removals` must not exceed the smaller directory's size, or resize would pad the list with
    // empty names. Quick runs take 100 of 1000, full ones 1000 of 10000.
    c.Work.Names.resize(removals);
    cases.push_back(c);
  }
  {
    // Starts from the last case pushed, the full-size directory, so the purge shares its fixture.
    Case c = cases.back();
    c.Purge = true;
    c.Work.Names.clear();
    c.Work.Batch = 256;
    // The day before which the directory holds about `purged` entries.
    ScanReport r;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(c.Fixture.data());
    ScanDirectory(data, c.Fixture.size(), r);
    std::vector<uint16_t> days;
    for (int32_t n : r.DateOrder)
      days.push_back(DayNumber(GetPackedDate(ScanRecordBytes(data, r, n), kEntryAddedDateAt)));
    std::sort(days.begin(), days.end());
    // The purge takes days strictly below the cut, so at most `purged` entries go. Entries sharing
    // the cut day stay: for sorted days 5, 6, 7, 7, 8 and `purged` 3, the cut is 7 and two are
    // removed.
    c.Work.CutDay = days[purged];
    cases.push_back(c);
  }

  for (Case& c : cases) {
    HostTrace trace;
    const std::string& fixture = c.Fixture;
    const Run recorded = RunJob(file, fixture, c.Work, &trace, c.Purge);
    const size_t done = recorded.Removed;
    // Named removals must all succeed. A purge may take fewer than planned because of shared days,
    // but not none, as `done` is a divisor below.
    if (done == 0 || (!c.Purge && done != removals))
      Stop(c.Title + ": " + std::to_string(done) + " removed");
    if (c.Purge) c.Title = Format("11 purge by age: %zu of %zu entries", done, entries);
    // Read now, because ReplayOn overwrites the file.
    const std::string result = ReadWholeFile(file);
    ScanReport check;
    ScanDirectory(reinterpret_cast<const uint8_t*>(result.data()), result.size(), check);
    if (ScanExitStatus(check) != 0) Stop(c.Title + ": the directory is not sound afterwards");
    FloorProgram floor;
    std::string problem;
    if (!BuildFloor(trace, {{recorded.Handle, recorded.Path}}, &floor, &problem))
      Stop(c.Title + ": " + problem);
    std::string replayed;
    ReplayOn(file, fixture, floor, recorded.Handle, &replayed);
    if (replayed != result) Stop(c.Title + ": the floor does not reproduce the directory file");

    std::vector<double> program, base, pairs;
    for (int rep = 0; rep < reps; ++rep) {
      double p = 0, f = 0;
      // Even rounds run the program first and odd rounds the floor, so that neither side gains
      // from its place in the pair.
      if (rep % 2 == 0) {
        p = RunJob(file, fixture, c.Work, nullptr, c.Purge).Seconds;
        f = ReplayOn(file, fixture, floor, recorded.Handle, nullptr);
      } else {
        f = ReplayOn(file, fixture, floor, recorded.Handle, nullptr);
        p = RunJob(file, fixture, c.Work, nullptr, c.Purge).Seconds;
      }
      program.push_back(p / static_cast<double>(done));
      base.push_back(f / static_cast<double>(done));
      pairs.push_back(p / f);
    }
    // The ratio is not the quotient of the two times beside it. Pairs of 3 and 1, 4 and 2, 10 and
    // 4 have medians 4 and 2, yet their ratios 3, 2 and 2.5 have the median 2.5.
    rows.push_back({c.Title, "time per removal", Micro(Median(program)), Micro(Median(base)),
                    Format("%.2f", Median(pairs))});
    const double perRemoval = static_cast<double>(done);
    // Counted in the recorded run. For a purge this includes the reads of the chain walk, spread
    // over the removals.
    rows.push_back({"", "reads per removal",
                    Format("%.2f", static_cast<double>(Count(trace, TraceOp::ReadAt)) / perRemoval),
                    "", ""});
    rows.push_back(
        {"", "writes, commits per removal",
         Format("%.2f, %.2f", static_cast<double>(Count(trace, TraceOp::WriteAt)) / perRemoval,
                static_cast<double>(Count(trace, TraceOp::Commit)) / perRemoval),
         "", ""});
    // A purge has no names to look up. The depth is taken in the untouched fixture, not in the
    // tree as it shrinks.
    if (!c.Purge) {
      rows.push_back({"", "lookup depth of the removed (mean)",
                      Format("%.2f", MeanDepthOf(fixture, c.Work.Names)), "", ""});
    }
  }
  unlink(file.c_str());
  return rows;
}
