/*
 * Prepares a work folder on a real disk, replays the floor there and turns the collected figures
 * into report rows. MakeDiskPlace comes first and reports a refused folder or a failed init
 * through its problem text. ReplayOnDisk then writes a new fixture, settles it and hands open
 * descriptors to ReplayFloor; it and SettleFile end the process when a file cannot be opened or
 * synced.
 */
#include "bench/disk_row.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bench/bench_figures.h"
#include "bench/bench_fixture.h"
#include "testing/process_runner.h"

namespace {

// MakeDiskPlace compares the returned text to refuse memory file systems, so the names tmpfs and
// ramfs must match there.
std::string TypeName(long type) {
  switch (static_cast<unsigned long>(type)) {
    // ext2 and ext3 share this magic number, so they are shown as ext4 too.
    case 0xEF53:
      return "ext4";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x01021994:
      return "tmpfs";
    case 0x858458F6:
      return "ramfs";
    case 0x2FC12FC1:
      return "zfs";
    case 0x794C7630:
      return "overlayfs";
    default:
      return Format("type 0x%lx", static_cast<unsigned long>(type));
  }
}

}  // namespace

bool MakeDiskPlace(const std::string& folder, const std::string& tool, DiskPlace* place,
                   std::string* problem) {
  struct statfs fs;
  if (statfs(folder.c_str(), &fs) != 0) {
    *problem = "cannot query " + folder + ": " + std::strerror(errno);
    return false;
  }
  place->Folder = folder;
  place->Type = TypeName(static_cast<long>(fs.f_type));
  if (place->Type == "tmpfs" || place->Type == "ramfs") {
    *problem = folder + " is on " + place->Type + ", not a disk";
    return false;
  }
  std::string pattern = folder + "/quillon-bench-disk.XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable copy with a terminating
  // zero.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    *problem = "cannot make a work folder in " + folder + ": " + std::strerror(errno);
    return false;
  }
  place->Work = buf.data();
  place->Home = place->Work + "/home";
  MakeFolders(place->Work + "/floor");
  ChildResult init =
      RunChild({tool, "init", place->Home, "--dir", "SL200", "--nodes", "2", "--drive", "C"}, "",
               place->Work + "/init.log");
  // The message names the work folder because init.log in it holds the tool's output.
  if (init.ExitCode != 0) {
    *problem = "quillon-tool init failed in " + place->Work;
    return false;
  }
  return true;
}

void SettleFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // On Linux fsync flushes the file's data whichever descriptor wrote it, so a read-only one
  // opened afterwards is enough.
  if (fd < 0 || fsync(fd) != 0) {
    std::fprintf(stderr, "quillon-bench: cannot fsync %s: %s\n", path.c_str(),
                 std::strerror(errno));
    std::exit(3);
  }
  close(fd);
}

double ReplayOnDisk(const FloorProgram& floor, HostHandle directoryHandle,
                    const std::string& fixture, const std::string& folder,
                    std::vector<double>* holds) {
  const std::string dirFile = folder + "/SL200.SL2";
  // Each replay starts on a newly created file instead of the one the previous replay changed. The
  // result is ignored because the first replay finds nothing to remove.
  unlink(dirFile.c_str());
  WriteWholeFile(dirFile, fixture);
  SettleFile(dirFile);
  FloorFiles files;
  const int dirFd = open(dirFile.c_str(), O_RDWR | O_CLOEXEC);
  const int textFd = open((folder + "/NewFiles.Txt").c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  const int consoleFd = open((folder + "/console.log").c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (dirFd < 0 || textFd < 0 || consoleFd < 0) {
    std::fprintf(stderr, "quillon-bench: cannot open the disk floor's files in %s\n",
                 folder.c_str());
    std::exit(3);
  }
  files.Handles[directoryHandle] = dirFd;
  // The text handles share one descriptor, so their appended output lands in one file in the order
  // of the replay.
  for (HostHandle h : floor.TextHandles) files.Handles[h] = textFd;
  files.Console = consoleFd;
  // The time is the one ReplayFloor returns, so writing, settling and opening the files above are
  // not part of it.
  const double seconds = ReplayFloor(floor, files, holds);
  close(dirFd);
  close(textFd);
  close(consoleFd);
  return seconds;
}

uint64_t CountCommitCalls(const std::vector<TracedCall>& calls, size_t from, size_t to) {
  uint64_t n = 0;
  // The second test cuts a range that reaches past the trace, for instance when FindCall found
  // nothing and gave npos as the end.
  for (size_t i = from; i < to && i < calls.size(); ++i) {
    const std::string& c = calls[i].Name;
    if (c == "fdatasync" || c == "fsync" || c == "sync_file_range" || c == "syncfs" || c == "msync")
      ++n;
  }
  return n;
}

std::vector<WholeRunRow> DiskRows(const DiskFigures& f) {
  std::vector<WholeRunRow> rows;
  // Dividing by 1 when nothing was added keeps the row a finite number.
  const double added = f.Added > 0 ? static_cast<double>(f.Added) : 1;
  // Empties the floor columns when there is no floor. Their figures are still computed first,
  // which works because Median and Percentile give 0 without samples and Ratio then gives a dash.
  auto floorOr = [&](const std::string& text) { return f.HaveFloor ? text : std::string(); };
  rows.push_back({"commits per addition (host table)",
                  Format("%.3f", static_cast<double>(f.HostCommits) / added),
                  floorOr(Format("%.3f", static_cast<double>(f.FloorCommits) / added)), ""});
  // Only a negative count means there was no trace; 0 is a real result and gets its row. The
  // traced run is divided by its own additions, not by those of the in-process run.
  if (f.TracedCommits >= 0) {
    const double tracedAdded = f.TracedAdded > 0 ? static_cast<double>(f.TracedAdded) : 1;
    rows.push_back({"commits per addition (strace)",
                    Format("%.3f", static_cast<double>(f.TracedCommits) / tracedAdded), "", ""});
  }
  rows.push_back({"time per new file", Micro(f.ProgramPerLine), floorOr(Micro(f.FloorPerLine)),
                  floorOr(Ratio(f.ProgramPerLine, f.FloorPerLine))});
  rows.push_back({"lock hold, median", Micro(Median(f.Holds)), floorOr(Micro(Median(f.FloorHolds))),
                  floorOr(Ratio(Median(f.Holds), Median(f.FloorHolds)))});
  // With few samples this is the longest hold: 50 holds give 48.51 + 0.5, index 49, the last one.
  rows.push_back({"lock hold, 99th percentile", Micro(Percentile(f.Holds, 0.99)),
                  floorOr(Micro(Percentile(f.FloorHolds, 0.99))),
                  floorOr(Ratio(Percentile(f.Holds, 0.99), Percentile(f.FloorHolds, 0.99)))});
  return rows;
}
