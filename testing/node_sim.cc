// quillon-node-sim: a BBS node stand-in for the live-use tests: the
// program's own start-up and opening steps, then the bbsdata modules alone,
// so it follows exactly the protocol a node follows.
//
//   quillon-node-sim insert HOME DIRNAME [--pause-us N] NAME...
//     adds an entry per name through AddFileEntry (the directory's lock
//     around the tree and chain insertion), pausing N microseconds between
//     two; prints "added NAME RECORD" or "not added NAME", then how many
//     lock attempts were refused; exit 0 when all were added, 4 otherwise.
//   quillon-node-sim lookup HOME DIRNAME STOPFILE NAME...
//     looks every name up without a lock, pass after pass, and walks the
//     date chain from its head, until STOPFILE exists; then one last pass in
//     which every name must be found. Every record reached through a link
//     must be a written entry (Status 0, a name): anything else is a link
//     to a record not yet written, printed and counted. Exit 0 when all is
//     well, 4 after such a link, 5 when the last pass missed names.
//
// A NAME of the form @FILE stands for the names in FILE, one a line. Reads
// that fail for good end the process the program's way: the READ line on
// standard output and exit code 2.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/import_run.h"
#include "bbsdata/config_files.h"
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

int CountedLockRange(HostHandle h, HostLockMode mode, int64_t pos, int64_t len) {
  const int rc = HostLockRange(h, mode, pos, len);
  if (mode == HostLockMode::Lock) {
    ++LockAttempts;
    if (rc != kDosOk) ++LockRefusals;
  }
  return rc;
}

void Usage() {
  std::fputs(
      "usage: quillon-node-sim insert HOME DIRNAME [--pause-us N] NAME...\n"
      "       quillon-node-sim lookup HOME DIRNAME STOPFILE NAME...\n",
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

// The directory's name order, checking every record the search reads.
CompareResult CheckedCompare(const uint8_t* key, const uint8_t* stored) {
  if (!IsWrittenEntry(stored)) {
    ReportUnwritten(("looking up " + (LookedUp ? *LookedUp : std::string())).c_str(), stored);
  }
  return CompareFileNames(key, stored);
}

bool Found(DirectoryFile& dir, const std::string& name) {
  FileEntry key;
  SetEntryFileName(key, name);
  LookedUp = &name;
  int32_t last = 0;
  int32_t parent = 0;
  CompareResult result = Less;
  TreeFind(dir.Records, key.Bytes, CheckedCompare, last, parent, result);
  return result == Equal;
}

// The date chain from its head, as a node lists the newest files.
long WalkChain(DirectoryFile& dir) {
  RecordFile& rf = dir.Records;
  IndexHeader header;
  ReadIndexHeader(rf, header);
  RecordWalk walk;
  BeginRecordWalk(rf, walk);
  FileEntry entry;
  long steps = 0;
  for (int32_t n = header.ChainHead; n != 0; n = EntryChainNext(entry)) {
    StepRecordWalk(rf, walk, n);
    ReadRecord(rf, n, entry.Bytes);
    ++steps;
    if (!IsWrittenEntry(entry.Bytes)) {
      ReportUnwritten(("walking the date chain at record " + std::to_string(n)).c_str(),
                      entry.Bytes);
      break;
    }
  }
  return steps;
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
    for (const std::string& name : names) {
      ++lookups;
      if (Found(dir, name)) {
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
  for (const std::string& name : missing) ConsoleWriteLine("missing at the end " + name);
  if (Violations > 0) return 4;
  return missing.empty() ? 0 : 5;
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
    long pause = 0;
    if (argc > from + 1 && std::strcmp(argv[from], "--pause-us") == 0) {
      pause = std::strtol(argv[from + 1], nullptr, 10);
      from += 2;
    }
    const std::vector<std::string> names = Names(argc, argv, from);
    OpenBbs(run, home, dirName);
    code = Insert(run.Dir, names, pause);
  } else if (mode == "lookup") {
    if (argc < 5) Usage();
    const std::string stopFile = argv[4];
    const std::vector<std::string> names = Names(argc, argv, 5);
    OpenBbs(run, home, dirName);
    code = Lookup(run.Dir, stopFile, names);
  } else {
    Usage();
  }
  CloseDirectory(run.Dir);
  CloseConfigFiles(run.Config);
  // Straight out: the reporter's line in words is for the program's codes.
  Host.Exit(code);
}
