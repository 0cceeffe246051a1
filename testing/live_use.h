// Shared pieces of the live-use tests (concurrency, kills, I/O errors):
// processes started in the background, the verdict on a directory file read
// from disk, the pieces of NewFiles.Txt, and a log of the host calls of an
// in-process run. Header-only: the tests link the tools layer (the scan) and
// the app layer (the whole run), the helper library does not.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/program_run.h"
#include "bbsdata/byte_fields.h"
#include "bbsdata/file_directory.h"
#include "platform/host.h"
#include "testing/bbs_fixture.h"
#include "testing/fault_host.h"
#include "testing/test_support.h"
#include "bbsdata/directory_verify.h"

namespace live {

// --- processes ------------------------------------------------------------------

// build/quillon-node-sim of the build that holds the tests.
inline std::string NodeSimBinary() { return std::string(QUILLON_BIN_DIR) + "/quillon-node-sim"; }

// Starts argv[0] in `cwd` with standard output and error going to `outFile`
// (or to a pipe whose reading end lands in *pipeOut when outFile is empty),
// without colour and without DIZER. Answers the process id.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::string& outFile, int* pipeOut = nullptr) {
  int fds[2] = {-1, -1};
  if (outFile.empty() && pipe(fds) != 0) std::abort();
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    int out = -1;
    if (outFile.empty()) {
      close(fds[0]);
      out = fds[1];
    } else {
      out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) _exit(126);
    }
    dup2(out, 1);
    dup2(out, 2);
    close(out);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    setenv("NO_COLOR", "1", 1);
    unsetenv("DIZER");
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (outFile.empty()) {
    close(fds[1]);
    *pipeOut = fds[0];
  }
  return pid;
}

struct Ended {
  int ExitCode = -1;  // -1 when ended by a signal
  int Signal = 0;
};

inline Ended Decode(int status) {
  Ended e;
  if (WIFEXITED(status)) e.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.Signal = WTERMSIG(status);
  return e;
}

// Waits for every process; one still running at the deadline is killed and
// reported as ended by SIGKILL, so a hang fails the test instead of CI.
inline std::vector<Ended> WaitAll(const std::vector<pid_t>& pids, int seconds) {
  std::vector<Ended> out(pids.size());
  std::vector<bool> done(pids.size(), false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  size_t left = pids.size();
  while (left > 0) {
    for (size_t i = 0; i < pids.size(); ++i) {
      if (done[i]) continue;
      int status = 0;
      if (waitpid(pids[i], &status, WNOHANG) == pids[i]) {
        out[i] = Decode(status);
        done[i] = true;
        --left;
      }
    }
    if (left == 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      for (size_t i = 0; i < pids.size(); ++i) {
        if (done[i]) continue;
        kill(pids[i], SIGKILL);
        int status = 0;
        waitpid(pids[i], &status, 0);
        out[i] = Decode(status);
        done[i] = true;
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return out;
}

inline int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++n;
  return n;
}

inline bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// --- a directory file as it lies on disk ------------------------------------------

struct DirSnapshot {
  std::string Bytes;
  ScanReport Report;
  std::vector<std::string> TreeNames;   // in name order
  std::vector<std::string> ChainNames;  // newest first

  int Status() const { return ScanExitStatus(Report); }
  std::set<std::string> TreeSet() const { return {TreeNames.begin(), TreeNames.end()}; }
  std::set<std::string> ChainSet() const { return {ChainNames.begin(), ChainNames.end()}; }

  // "kind r1,r2,..." of every leftover, the identity used to tell new ones.
  std::set<std::string> Leftovers() const {
    std::set<std::string> out;
    for (const ScanProblem& p : Report.Problems) {
      if (p.Class != ProblemClass::Leftover) continue;
      std::string id = p.Kind;
      for (int32_t r : p.Records) id += " " + std::to_string(r);
      out.insert(id);
    }
    return out;
  }
  std::string Problems() const {
    std::string out;
    for (const ScanProblem& p : Report.Problems)
      out += (p.Class == ProblemClass::Damage ? "damage: " : "leftover: ") + p.Message + "\n";
    return out;
  }
};

inline DirSnapshot Snapshot(const std::string& path) {
  DirSnapshot s;
  s.Bytes = ReadFileBytes(path);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(s.Bytes.data());
  ScanDirectory(data, s.Bytes.size(), s.Report);
  auto name = [&](int32_t n) {
    return GetPString(ScanRecordBytes(data, s.Report, n), kEntryFileNameAt, kEntryFileNameMax);
  };
  for (int32_t n : s.Report.NameOrder) s.TreeNames.push_back(name(n));
  for (int32_t n : s.Report.DateOrder) s.ChainNames.push_back(name(n));
  return s;
}

// A kill inside growth's one write of 16 free records can cut it at a page
// boundary: the file then ends in part of a free-stamped record that no link
// reaches and the next growth writes over. check calls that "truncated"
// damage; this tells it from real truncation.
inline bool HasTornGrowth(const DirSnapshot& s) {
  for (const ScanProblem& p : s.Report.Problems)
    if (p.Class == ProblemClass::Leftover && p.Kind == "torn-growth") return true;
  return false;
}

// The kinds of leftovers one cut insertion leaves (see tools/check.cc): a
// set of new leftovers is one insertion's when it is one of these.
inline bool IsOneInsertionsLeftovers(const std::set<std::string>& fresh) {
  std::multiset<std::string> kinds;
  for (const std::string& id : fresh) kinds.insert(id.substr(0, id.find(' ')));
  // A growth cut inside a record adds its torn tail to the growth's set.
  kinds.erase("torn-growth");
  if (kinds.size() <= 1) return true;
  if (kinds.size() > 2) return false;
  const std::multiset<std::string> pairs[] = {{"not-in-chain", "count-low"},
                                              {"unlinked-record", "free-orphan"}};
  for (const auto& p : pairs)
    if (kinds == p) return true;
  return false;
}

inline std::set<std::string> Minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  for (const std::string& x : a)
    if (!b.count(x)) out.insert(x);
  return out;
}

// --- NewFiles.Txt ---------------------------------------------------------------

inline std::string Thousands(long value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The paragraph of one added file: broken once, at the last blank within
// the first 50 characters (or after the 50th when there is none).
inline std::string Paragraph(const std::string& name, long size, const std::string& description,
                             const std::string& dirName) {
  std::string first = description, rest;
  if (description.size() > 50) {
    const size_t blank = description.rfind(' ', 49);
    if (blank != std::string::npos) {
      first = description.substr(0, blank);
      rest = description.substr(blank + 1);
    } else {
      first = description.substr(0, 50);
      rest = description.substr(50);
    }
  }
  auto trim = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
  };
  first = trim(first);
  rest = trim(rest);
  std::string p = "\\gy    File: \\ye" + name + "\\gy, \\wh" + Thousands(size) +
                  "\\gy bytes, File Subboard: \\wh" + dirName + "\r\n\\gy    Desc: \\gr" + first +
                  "\r\n";
  if (!rest.empty()) p += "          " + rest + "\r\n";
  return p + "\r\n";
}

struct NewFilesPiece {
  enum Kind { Header, File, Trailer } What = Header;
  std::string Name;  // File
  long Count = 0;    // Trailer
  long Bytes = 0;    // Trailer
};

// Splits `text` into whole pieces: run headers, the expected paragraph of a
// named file (`paragraphs` by name) and run trailers. False, with the byte
// position in *error, at the first stretch that is none of them.
inline bool SplitNewFiles(const std::string& text, const std::map<std::string, std::string>& paragraphs,
                          std::vector<NewFilesPiece>& pieces, std::string* error) {
  static const std::string kHeader = "\\gyThe following were received on \\wh";
  static const std::string kHeaderEnd = "\\gy.\r\n\r\n";
  static const std::string kTrailer = "\\gr-- \\wh";
  static const std::string kTrailerMid = "\\gy files totalling \\wh";
  static const std::string kTrailerEnd = " \\gybytes\\bk -- Quillon v2.03 by Orwyn\\no\r\n\r\n";
  static const std::string kFile = "\\gy    File: \\ye";
  pieces.clear();
  size_t at = 0;
  auto fail = [&](const std::string& why) {
    *error = why + " at byte " + std::to_string(at) + ": " + text.substr(at, 80);
    return false;
  };
  while (at < text.size()) {
    NewFilesPiece piece;
    if (text.compare(at, kHeader.size(), kHeader) == 0) {
      const size_t end = text.find(kHeaderEnd, at);
      if (end == std::string::npos || text.find("\r\n", at) < end) return fail("a cut header");
      at = end + kHeaderEnd.size();
    } else if (text.compare(at, kTrailer.size(), kTrailer) == 0) {
      const size_t mid = text.find(kTrailerMid, at);
      const size_t end = text.find(kTrailerEnd, at);
      if (mid == std::string::npos || end == std::string::npos || mid > end ||
          text.find("\r\n", at) < end)
        return fail("a cut trailer");
      piece.What = NewFilesPiece::Trailer;
      piece.Count = std::strtol(text.c_str() + at + kTrailer.size(), nullptr, 10);
      piece.Bytes = std::strtol(text.c_str() + mid + kTrailerMid.size(), nullptr, 10);
      at = end + kTrailerEnd.size();
    } else if (text.compare(at, kFile.size(), kFile) == 0) {
      const size_t nameEnd = text.find("\\gy, ", at + kFile.size());
      if (nameEnd == std::string::npos) return fail("a cut paragraph");
      piece.What = NewFilesPiece::File;
      piece.Name = text.substr(at + kFile.size(), nameEnd - at - kFile.size());
      auto it = paragraphs.find(piece.Name);
      if (it == paragraphs.end()) return fail("a paragraph of an unknown file");
      if (text.compare(at, it->second.size(), it->second) != 0) return fail("a paragraph not whole");
      at += it->second.size();
    } else {
      return fail("no piece starts");
    }
    pieces.push_back(piece);
  }
  return true;
}

// The names whose status line ended in " Added", from a run's console.
inline std::set<std::string> AddedNames(const std::string& console) {
  std::set<std::string> out;
  std::string current;
  size_t at = 0;
  while (at < console.size()) {
    size_t end = console.find('\n', at);
    if (end == std::string::npos) end = console.size();
    const std::string line = console.substr(at, end - at);
    at = end + 1;
    const size_t dash = line.find(" - ");
    if (dash != std::string::npos && !line.empty() && line[0] != ' ')
      current = line.substr(0, line.find(' '));
    if (EndsWith(line, " Added")) out.insert(current);
  }
  return out;
}

// --- a BBS home for the kill and fault tests ---------------------------------------

// A home of 2 nodes (locking on) whose waits return at once, with one file
// directory SL200 holding `oldEntries` entries OLDnnnn.ZIP inserted in a
// scrambled order (a bushy tree), dated in the past except every
// `futureEvery`-th one, dated in 2050, so new entries go into the middle of
// the date chain; `freeRecords` free records follow them. Then a list
// FILES.BBS of `newLines` lines NEWnnnn.ZIP (the files on disk, sizes and
// descriptions of at most 100 characters at random), plus the first
// `presentLines` old names again, which a run skips.
struct LiveHome {
  std::string Root;
  std::string DirFile;
  std::string NewFiles;
  std::vector<std::string> OldNames;
  std::vector<std::string> NewNames;  // in list order
  std::map<std::string, std::string> Paragraphs;  // NewFiles.Txt paragraph of each new name
};

inline LiveHome LayOutLiveHome(const std::string& root, int oldEntries, int futureEvery,
                               int freeRecords, int newLines, int presentLines, unsigned seed) {
  std::mt19937 rng(seed);
  LiveHome h;
  h.Root = root;
  FixtureHome fx;
  fx.Config.NodeCount = 2;
  fx.Config.WaitMethod = 3;
  fx.Config.TextPath = "TEXT\\";
  FixtureHomeDirectory d;
  d.Name = "SL200";
  d.FilePath = "FILES\\SL200\\";
  fx.Directories.push_back(d);
  LayOutBbsHome(root, fx);
  std::filesystem::create_directories(root + "/TEXT");

  FixtureDirectory dir;
  dir.Title = "SL200";
  dir.FilePath = d.FilePath;
  dir.FreeRecords = freeRecords;
  std::vector<int> order(static_cast<size_t>(oldEntries));
  for (int i = 0; i < oldEntries; ++i) order[static_cast<size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (int i : order) {
    char name[16];
    std::snprintf(name, sizeof name, "OLD%04d.ZIP", i);
    FixtureEntry e;
    e.FileName = name;
    e.DescLine1 = "an old file";
    e.SizeBlocks = i;
    const bool future = futureEvery > 0 && i % futureEvery == 0;
    e.Year = static_cast<uint8_t>(future ? 150 : 90 + rng() % 35);
    e.Month = static_cast<uint8_t>(1 + rng() % 12);
    e.Day = static_cast<uint8_t>(1 + rng() % 28);
    dir.Entries.push_back(e);
    h.OldNames.push_back(name);
  }
  h.DirFile = HostFolder(root, "DATA\\") + "SL200.SL2";
  WriteFileBytes(h.DirFile, MakeDirectoryBytes(dir));
  h.NewFiles = root + "/TEXT/NewFiles.Txt";

  const std::string files = HostFolder(root, d.FilePath);
  std::vector<int> fresh(static_cast<size_t>(newLines));
  for (int i = 0; i < newLines; ++i) fresh[static_cast<size_t>(i)] = i;
  std::shuffle(fresh.begin(), fresh.end(), rng);
  std::string list;
  for (int i = 0; i < presentLines && i < oldEntries; ++i)
    list += h.OldNames[static_cast<size_t>(i)] + "/present already\r\n";
  for (int i : fresh) {
    char name[16];
    std::snprintf(name, sizeof name, "NEW%04d.ZIP", i);
    std::string description = "new file " + std::to_string(i);
    const size_t length = 10 + rng() % 91;
    while (description.size() < length) description += " and more words";
    description.resize(length);
    while (description.back() == ' ') description.pop_back();
    const size_t size = rng() % 3000;
    WriteFileBytes(files + name, std::string(size, 'n'));
    h.Paragraphs[name] = Paragraph(name, static_cast<long>(size), description, "SL200");
    list += std::string(name) + "/" + description + "\r\n";
    h.NewNames.push_back(name);
  }
  WriteFileBytes(files + "FILES.BBS", list);
  return h;
}

// The names of `names` missing from the tree or the chain of `s`, for a
// failure message; empty when every one is in both.
inline std::string MissingFrom(const DirSnapshot& s, const std::vector<std::string>& names) {
  const std::set<std::string> tree = s.TreeSet(), chain = s.ChainSet();
  std::string out;
  for (const std::string& n : names) {
    if (!tree.count(n)) out += n + " not in the name tree\n";
    if (!chain.count(n)) out += n + " not in the date chain\n";
  }
  return out;
}

// --- an import run inside a child of the test --------------------------------------

// Runs build/quillon's whole run (ProgramRun) in a forked child from `root`
// as the current folder, after `setup` (fault plans, the call log) has been
// applied in the child. The run ends the child itself.
inline ChildRun RunImportInChild(const std::string& root, const std::vector<std::string>& args,
                                 const std::function<void()>& setup = {}) {
  return RunInChild([&] {
    if (chdir(root.c_str()) != 0) _exit(126);
    unsetenv("DIZER");
    if (setup) setup();
    std::vector<std::string> argv = {"quillon"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    ProgramRun(static_cast<int>(argv.size()), pointers.data());
  });
}

// --- host calls of an in-process run ------------------------------------------------

// One line per call of the logged operations, in call order, with the DOS
// path of the handle (as the program opened it), the position and size of
// transfers and, for locks, the mode.
struct LoggedCall {
  HostOp Op = HostOp::Open;
  bool Unlock = false;
  int64_t Position = -1;  // positioned transfers
  uint32_t Count = 0;     // transfers: bytes asked for
  std::string Path;
};

namespace calllog {
inline HostServices Below;
inline std::map<HostHandle, std::string> Paths;
inline std::string Text;
inline std::string LogFile;

inline void Note(HostOp op, HostHandle h, bool unlock = false, int64_t pos = -1, uint32_t count = 0) {
  auto it = Paths.find(h);
  Text += std::to_string(static_cast<int>(op)) + (unlock ? " u " : " l ") + std::to_string(pos) + " " +
          std::to_string(count) + " " + (it == Paths.end() ? std::string("?") : it->second) + "\n";
}
inline int Open(const std::string& dosPath, HostOpenMode mode, HostHandle* out) {
  const int rc = Below.Open(dosPath, mode, out);
  if (rc == kDosOk) Paths[*out] = dosPath;
  return rc;
}
inline int ReadAt(HostHandle h, void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  Note(HostOp::ReadAt, h, false, pos, count);
  return Below.ReadAt(h, buf, pos, count, done);
}
inline int WriteAt(HostHandle h, const void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  Note(HostOp::WriteAt, h, false, pos, count);
  return Below.WriteAt(h, buf, pos, count, done);
}
inline int Write(HostHandle h, const void* buf, uint32_t count, uint32_t* done) {
  Note(HostOp::Write, h, false, -1, count);
  return Below.Write(h, buf, count, done);
}
inline int Size(HostHandle h, int64_t* size) {
  Note(HostOp::Size, h);
  return Below.Size(h, size);
}
inline int LockRange(HostHandle h, HostLockMode mode, int64_t pos, int64_t len) {
  Note(HostOp::LockRange, h, mode == HostLockMode::Unlock);
  return Below.LockRange(h, mode, pos, len);
}
[[noreturn]] inline void Exit(int code) {
  WriteFileBytes(LogFile, Text);
  Below.Exit(code);
}
}  // namespace calllog

// Puts the logger on top of the host table as it stands (fault injection
// included, so refused calls are logged too); the log is written to
// `logFile` when the program ends through Host.Exit.
inline void InstallCallLog(const std::string& logFile) {
  calllog::Below = Host;
  calllog::Paths.clear();
  calllog::Text.clear();
  calllog::LogFile = logFile;
  Host.Open = calllog::Open;
  Host.ReadAt = calllog::ReadAt;
  Host.WriteAt = calllog::WriteAt;
  Host.Write = calllog::Write;
  Host.Size = calllog::Size;
  Host.LockRange = calllog::LockRange;
  Host.Exit = calllog::Exit;
}

inline std::vector<LoggedCall> ReadCallLog(const std::string& logFile) {
  std::vector<LoggedCall> out;
  const std::string text = ReadFileBytes(logFile);
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // "op l|u position count path"
    const size_t a = line.find(' ');
    const size_t b = a == std::string::npos ? a : line.find(' ', a + 3);
    const size_t c = b == std::string::npos ? b : line.find(' ', b + 1);
    if (c == std::string::npos) continue;
    LoggedCall call;
    call.Op = static_cast<HostOp>(std::atoi(line.substr(0, a).c_str()));
    call.Unlock = line[a + 1] == 'u';
    call.Position = std::atoll(line.substr(a + 3, b - a - 3).c_str());
    call.Count = static_cast<uint32_t>(std::strtoul(line.substr(b + 1, c - b - 1).c_str(), nullptr, 10));
    call.Path = line.substr(c + 1);
    out.push_back(call);
  }
  return out;
}

// The calls of one operation, in order.
inline std::vector<LoggedCall> CallsOf(const std::vector<LoggedCall>& log, HostOp op) {
  std::vector<LoggedCall> out;
  for (const LoggedCall& c : log)
    if (c.Op == op) out.push_back(c);
  return out;
}

}  // namespace live
