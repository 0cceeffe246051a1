// quillon-node-sim: a BBS node stand-in for the live-use tests: the
// program's own start-up and opening steps, then the bbsdata modules alone,
// so it follows exactly the protocol a node follows.
//
//   quillon-node-sim insert HOME DIRNAME [--pause-us N] [--write-pause-us W] NAME...
//     adds an entry per name through AddFileEntry (the directory's lock
//     around the tree and chain insertion), pausing N microseconds between
//     two and W after every write; prints "added NAME RECORD" or "not added NAME", then how many
//     lock attempts were refused; exit 0 when all were added, 4 otherwise.
//   quillon-node-sim lookup HOME DIRNAME STOPFILE [--always FILE] [--ready FILE] NAME...
//     looks every name up without a lock, pass after pass, and walks the
//     date chain from its head, until STOPFILE exists; then one last pass in
//     which every name must be found. Every record reached through a link
//     must be a written entry (Status 0, a name): anything else is a link
//     to a record not yet written (or one freed), printed and counted. With
//     --always, the names in FILE (one a line) must be found by every
//     lookup and in every walk of the chain, and a walk that does not end
//     within the file's records counts too; with --ready, FILE is created
//     once the directory is open. With --stall-us S, a lookup or walk in
//     which two record reads lay S microseconds or more apart may have
//     stalled across a whole removal (its unlink and its free are writes
//     apart): a free record it met, or a name it missed, is counted as
//     stalled, not as a fault, and so is a walk of the chain the file's
//     bound ends (the record, taken again, leads to its new date's place);
//     a lookup that does not end, or any other record, still is. Exit 0
//     when all is well, 4 after such a link or miss, 5 when the last pass
//     missed names.
//   quillon-node-sim churn HOME DIRNAME SEED STEPS [--pause-us N]
//                    [--write-pause-us W] NAME...
//     STEPS times a name drawn at random: removed (RemoveFileEntryNamed)
//     when present, else added with a day of this month, pausing N
//     microseconds between two (so other nodes get the lock) and W after
//     every write (a slow disk: readers meet every state between two
//     writes); prints
//     "removed R added A"; exit 0, 4 when one was refused or failed.
//
// A NAME of the form @FILE stands for the names in FILE, one a line. Reads
// that fail for good end the process the program's way: the READ line on
// standard output and exit code 2.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/import_run.h"
#include "bbsdata/config_files.h"
#include "bbsdata/entry_removal.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_list.h"
#include "platform/console.h"
#include "platform/error_report.h"
#include "platform/host.h"
#include "platform/multitasker.h"
#include "platform/program_exit.h"

namespace {

int Violations = 0;
const std::string* LookedUp = nullptr;

// Lock attempts and refusals, to show how much the processes met.
int (*HostLockRange)(HostHandle, HostLockMode, int64_t, int64_t) = nullptr;
long LockAttempts = 0;
long LockRefusals = 0;

// The slow disk of churn --write-pause-us.
int (*HostWriteAt)(HostHandle, const void*, int64_t, uint32_t, uint32_t*) = nullptr;
long WritePauseMicros = 0;

int SlowWriteAt(HostHandle h, const void* buffer, int64_t position, uint32_t count,
                uint32_t* done) {
  const int rc = HostWriteAt(h, buffer, position, count, done);
  usleep(static_cast<useconds_t>(WritePauseMicros));
  return rc;
}

int CountedLockRange(HostHandle h, HostLockMode mode, int64_t pos, int64_t len) {
  const int rc = HostLockRange(h, mode, pos, len);
  if (mode == HostLockMode::Lock) {
    ++LockAttempts;
    if (rc != kDosOk) ++LockRefusals;
  }
  return rc;
}

// A removal's documented limit: a reader that read a link to x before x
// was unlinked and reads x only after it was freed meets a free record and
// misses. Only a search that stalled that long may do so (--stall-us).
long StallMicros = 0;
// When the search's last reads started (microseconds; the search's own
// start before it has made them): the link to a record comes from the read
// before the record's own, and one more is allowed for in between.
int64_t ReadStarts[2] = {0, 0};
int64_t LongestGap = 0;  // the longest span over three reads of the search
int64_t LastSpan = 0;    // the span over its last three
bool MetFree = false;
long StalledLookups = 0;
long StalledWalks = 0;

int64_t NowMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void BeginSearch() {
  ReadStarts[0] = ReadStarts[1] = NowMicros();
  LongestGap = 0;
  MetFree = false;
}

int (*HostReadAt)(HostHandle, void*, int64_t, uint32_t, uint32_t*) = nullptr;

int TimedReadAt(HostHandle h, void* buffer, int64_t position, uint32_t count, uint32_t* done) {
  const int64_t start = NowMicros();
  const int rc = HostReadAt(h, buffer, position, count, done);
  const int64_t end = NowMicros();
  LastSpan = end - ReadStarts[0];
  if (LastSpan > LongestGap) LongestGap = LastSpan;
  ReadStarts[0] = ReadStarts[1];
  ReadStarts[1] = start;
  return rc;
}

bool SearchStalled() { return StallMicros > 0 && LongestGap >= StallMicros; }

// A record as a removal leaves it freed: Status 255, no name.
bool IsFreeRecord(const uint8_t* record) {
  return record[kStatusAt] == 255 && record[kEntryFileNameAt] == 0;
}

void Usage() {
  std::fputs(
      "usage: quillon-node-sim insert HOME DIRNAME [--pause-us N] [--write-pause-us W] NAME...\n"
      "       quillon-node-sim lookup HOME DIRNAME STOPFILE [--always FILE] [--ready FILE] "
      "[--stall-us S] NAME...\n"
      "       quillon-node-sim churn HOME DIRNAME SEED STEPS [--pause-us N] [--write-pause-us W]"
      " NAME...\n",
      stderr);
  std::exit(64);
}

std::vector<std::string> Names(int argc, char** argv, int from) {
  std::vector<std::string> out;
  for (int i = from; i < argc; ++i) {
    if (argv[i][0] != '@') {
      out.push_back(argv[i]);
      continue;
    }
    std::ifstream in(argv[i] + 1);
    if (!in) {
      std::fprintf(stderr, "quillon-node-sim: cannot read %s\n", argv[i] + 1);
      std::exit(64);
    }
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) out.push_back(line);
    }
  }
  return out;
}

// The program's start-up and the opening of the directory, as a node does
// it: configuration (locking on with several nodes, the configured wait
// method), the file directory list, the directory file.
void OpenBbs(ImportRun& run, const std::string& home, const std::string& dirName) {
  if (chdir(home.c_str()) != 0) {
    std::perror(home.c_str());
    std::exit(64);
  }
  HostLockRange = Host.LockRange;
  Host.LockRange = CountedLockRange;
  // The program's start-up, without its stop-signal handlers: a node is
  // stopped by the tests at any point, as a crashed node would be.
  StartUp(/*withSignalHandlers=*/false);
  run.DirArgument = dirName;
  OpenImportFiles(run);
}

PackedDate Today() {
  const HostDate d = Host.GetDate();
  return PackedDate{static_cast<uint8_t>(d.Year - 1900), static_cast<uint8_t>(d.Month),
                    static_cast<uint8_t>(d.Day)};
}

int Insert(DirectoryFile& dir, const std::vector<std::string>& names, long pauseMicros) {
  int missed = 0;
  for (const std::string& name : names) {
    FileEntry entry;
    SetEntryFileName(entry, name);
    SetEntryDescLine1(entry, "entered at a node");
    SetEntryAddedDate(entry, Today());
    int32_t n = 0;
    if (AddFileEntry(dir, entry, n) == Outcome::Added) {
      ConsoleWriteLine("added " + name + " " + std::to_string(n));
    } else {
      ConsoleWriteLine("not added " + name);
      ++missed;
    }
    if (pauseMicros > 0) usleep(static_cast<useconds_t>(pauseMicros));
  }
  ConsoleWriteLine("lock attempts " + std::to_string(LockAttempts) + " refused " +
                   std::to_string(LockRefusals));
  return missed == 0 ? 0 : 4;
}

// A record reached through a link holds a written entry: in use, named.
bool IsWrittenEntry(const uint8_t* record) {
  const uint8_t length = record[kEntryFileNameAt];
  return record[kStatusAt] == 0 && length >= 1 && length <= kEntryFileNameMax;
}

void ReportUnwritten(const char* where, const uint8_t* record) {
  ++Violations;
  ConsoleWriteLine(std::string("unwritten record met ") + where + ": Status " +
                   std::to_string(record[kStatusAt]) + ", name length " +
                   std::to_string(record[kEntryFileNameAt]));
}

// A lookup that met a free record without stalling: a link to it was
// readable while the record was free.
void ReportFreeMet(const std::string& name) {
  ++Violations;
  ConsoleWriteLine("unwritten record met looking up " + name + ": Status 255, name length 0");
}

// The directory's name order, checking every record the search reads.
CompareResult CheckedCompare(const uint8_t* key, const uint8_t* stored) {
  if (!IsWrittenEntry(stored) && StallMicros > 0 && IsFreeRecord(stored)) {
    MetFree = true;  // judged once the lookup is over
  } else if (!IsWrittenEntry(stored)) {
    ReportUnwritten(("looking up " + (LookedUp ? *LookedUp : std::string())).c_str(), stored);
  }
  return CompareFileNames(key, stored);
}

bool Found(DirectoryFile& dir, const std::string& name) {
  FileEntry key;
  SetEntryFileName(key, name);
  LookedUp = &name;
  BeginSearch();
  int32_t last = 0;
  int32_t parent = 0;
  CompareResult result = Less;
  TreeFind(dir.Records, key.Bytes, CheckedCompare, last, parent, result);
  return result == Equal;
}

// The names every lookup and every chain walk must find (--always).
std::vector<std::string> Always;
long Misses = 0;

void ReportMiss(const std::string& what) {
  ++Violations;
  if (++Misses <= 20) ConsoleWriteLine(what);
}

// The date chain from its head, as a node lists the newest files.
long WalkChain(DirectoryFile& dir) {
  RecordFile& rf = dir.Records;
  IndexHeader header;
  BeginSearch();
  ReadIndexHeader(rf, header);
  RecordWalk walk;
  BeginRecordWalk(rf, walk);
  FileEntry entry;
  long steps = 0;
  std::set<std::string> seen;
  bool whole = true;
  for (int32_t n = header.ChainHead; n != 0; n = EntryChainNext(entry)) {
    if (!StepRecordWalk(rf, walk, n)) {
      // A record freed and taken again by an insertion sits at its new
      // date's place: a walk stalled across both goes on from there, over
      // entries it has passed already, until the bound ends it.
      if (SearchStalled()) {
        ++StalledWalks;
        ClearFileFailure(rf.File);
        return steps;
      }
      ReportMiss("the date chain did not end within the file's records");
      ClearFileFailure(rf.File);
      return steps;
    }
    ReadRecord(rf, n, entry.Bytes);
    ++steps;
    // Stalled between the read of the link and that of the record itself.
    if (!IsWrittenEntry(entry.Bytes) && StallMicros > 0 && LastSpan >= StallMicros &&
        IsFreeRecord(entry.Bytes)) {
      ++StalledWalks;
      return steps;
    }
    if (!IsWrittenEntry(entry.Bytes)) {
      ReportUnwritten(("walking the date chain at record " + std::to_string(n)).c_str(),
                      entry.Bytes);
      whole = false;
      break;
    }
    if (!Always.empty()) seen.insert(EntryFileName(entry));
  }
  if (whole) {
    bool excused = false;
    for (const std::string& name : Always) {
      if (seen.count(name) != 0) continue;
      // A record reused by an insertion after its removal leads a stalled
      // walk elsewhere.
      if (SearchStalled()) {
        excused = true;
        break;
      }
      ReportMiss("missing from a walk of the chain " + name);
    }
    if (excused) ++StalledWalks;
  }
  return steps;
}

int Churn(DirectoryFile& dir, unsigned seed, long steps, long pauseMicros,
          const std::vector<std::string>& names) {
  std::mt19937 rng(seed);
  long removed = 0, added = 0, failed = 0;
  const HostDate today = Host.GetDate();
  for (long i = 0; i < steps && !names.empty(); ++i) {
    const std::string& name = names[rng() % names.size()];
    FileEntry entry;
    int32_t n = 0;
    RemoveResult result = RemoveResult::Absent;
    const Outcome outcome = RemoveFileEntryNamed(dir, name, entry, n, result);
    if (outcome != Outcome::Done) {
      ++failed;
      ClearFileFailure(dir.Records.File);
    } else if (result == RemoveResult::Removed) {
      ++removed;
    } else {
      FileEntry fresh;
      SetEntryFileName(fresh, name);
      SetEntryDescLine1(fresh, "churned at a node");
      const int day = 1 + static_cast<int>(rng() % 28);
      SetEntryAddedDate(fresh,
                        PackedDate{static_cast<uint8_t>(today.Year - 1900),
                                   static_cast<uint8_t>(today.Month), static_cast<uint8_t>(day)});
      int32_t placed = 0;
      if (AddFileEntry(dir, fresh, placed) != Outcome::Added) {
        ++failed;
      } else {
        ++added;
      }
    }
    if (pauseMicros > 0) usleep(static_cast<useconds_t>(pauseMicros));
  }
  ConsoleWriteLine("removed " + std::to_string(removed) + " added " + std::to_string(added) +
                   " failed " + std::to_string(failed));
  return failed == 0 ? 0 : 4;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

int Lookup(DirectoryFile& dir, const std::string& stopFile, const std::vector<std::string>& names) {
  long passes = 0;
  long lookups = 0;
  long chainSteps = 0;
  bool last = false;
  size_t found = 0;
  std::vector<std::string> missing;
  while (!last) {
    // The stop is seen before the pass, so the last pass starts after it.
    last = Exists(stopFile);
    found = 0;
    missing.clear();
    for (const std::string& name : Always) {
      ++lookups;
      const bool found = Found(dir, name);
      if ((!found || MetFree) && SearchStalled()) {
        ++StalledLookups;
      } else {
        if (MetFree) ReportFreeMet(name);
        if (!found) ReportMiss("a lookup missed " + name);
      }
      if (FileStopped(dir.Records.File)) {
        ReportMiss("a lookup of " + name + " did not end within the file's records");
        ClearFileFailure(dir.Records.File);
      }
    }
    for (const std::string& name : names) {
      ++lookups;
      const bool hit = Found(dir, name);
      if (MetFree && SearchStalled()) {
        ++StalledLookups;
      } else if (MetFree) {
        ReportFreeMet(name);
      }
      if (hit) {
        ++found;
      } else if (last) {
        missing.push_back(name);
      }
    }
    chainSteps += WalkChain(dir);
    ++passes;
  }
  ConsoleWriteLine("passes " + std::to_string(passes) + " lookups " + std::to_string(lookups) +
                   " chain steps " + std::to_string(chainSteps) + " found at the end " +
                   std::to_string(found) + " of " + std::to_string(names.size()) +
                   " unwritten records " + std::to_string(Violations));
  if (StallMicros > 0) {
    ConsoleWriteLine("stalled lookups " + std::to_string(StalledLookups) + " walks " +
                     std::to_string(StalledWalks));
  }
  for (const std::string& name : missing) ConsoleWriteLine("missing at the end " + name);
  if (Violations > 0) return 4;
  return missing.empty() ? 0 : 5;
}

// The value of option `name` when it stands at argv[from]; `from` then
// moves past it. Options come in the order the usage gives.
const char* TakeOption(int argc, char** argv, int& from, const char* name) {
  if (argc <= from + 1 || std::strcmp(argv[from], name) != 0) return nullptr;
  from += 2;
  return argv[from - 1];
}

// insert's and churn's [--pause-us N] [--write-pause-us N]: the pause
// between steps, returned; a pause after every write, set in place.
long TakePauses(int argc, char** argv, int& from) {
  long pause = 0;
  if (const char* v = TakeOption(argc, argv, from, "--pause-us"))
    pause = std::strtol(v, nullptr, 10);
  if (const char* v = TakeOption(argc, argv, from, "--write-pause-us"))
    WritePauseMicros = std::strtol(v, nullptr, 10);
  return pause;
}

void SlowWritesIfAsked() {
  if (WritePauseMicros <= 0) return;
  HostWriteAt = Host.WriteAt;
  Host.WriteAt = SlowWriteAt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) Usage();
  const std::string mode = argv[1];
  const std::string home = argv[2];
  const std::string dirName = argv[3];
  int code = 0;
  ImportRun run;
  if (mode == "insert") {
    int from = 4;
    const long pause = TakePauses(argc, argv, from);
    const std::vector<std::string> names = Names(argc, argv, from);
    OpenBbs(run, home, dirName);
    SlowWritesIfAsked();
    code = Insert(run.Dir, names, pause);
  } else if (mode == "lookup") {
    if (argc < 5) Usage();
    const std::string stopFile = argv[4];
    int from = 5;
    if (const char* v = TakeOption(argc, argv, from, "--always")) {
      std::string at = std::string("@") + v;
      std::vector<char*> one = {argv[0], at.data()};
      Always = Names(2, one.data(), 1);
    }
    std::string ready;
    if (const char* v = TakeOption(argc, argv, from, "--ready")) ready = v;
    if (const char* v = TakeOption(argc, argv, from, "--stall-us"))
      StallMicros = std::strtol(v, nullptr, 10);
    const std::vector<std::string> names = Names(argc, argv, from);
    OpenBbs(run, home, dirName);
    if (StallMicros > 0) {
      HostReadAt = Host.ReadAt;
      Host.ReadAt = TimedReadAt;
    }
    if (!ready.empty()) std::ofstream(ready.c_str()) << "open\n";
    code = Lookup(run.Dir, stopFile, names);
  } else if (mode == "churn") {
    if (argc < 6) Usage();
    const unsigned seed = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
    const long steps = std::strtol(argv[5], nullptr, 10);
    int from = 6;
    const long pause = TakePauses(argc, argv, from);
    const std::vector<std::string> names = Names(argc, argv, from);
    OpenBbs(run, home, dirName);
    SlowWritesIfAsked();
    code = Churn(run.Dir, seed, steps, pause, names);
  } else {
    Usage();
  }
  CloseDirectory(run.Dir);
  CloseConfigFiles(run.Config);
  // Straight out: the reporter's line in words is for the program's codes.
  Host.Exit(code);
}
