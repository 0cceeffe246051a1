// An I/O error at every step of a 20-line import: for every host call N of
// a run, a run in which call N and every later call of its kind fail the way
// that fault behaves, and the run's end checked against what the program
// promises for the file the call was on. Afterwards the directory holds no
// damage beyond the leftovers of the one insertion cut, and has lost nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/announce.h"
#include "bbsdata/file_directory.h"
#include "platform/error_report.h"
#include "testing/fault_host.h"
#include "testing/live_use.h"
#include "testing/test_support.h"

namespace {

const std::string kDirPath = "DATA\\SL200.SL2";
const std::string kTextPath = "TEXT\\NewFiles.Txt";
const std::string kOldBlock = "\\gyan earlier block\r\n\r\n";
constexpr int kNewLines = 17;  // and 3 lines of files already present

struct FaultKind {
  const char* What;
  HostOp Op;
  int Code;
};

const FaultKind kKinds[] = {
    {"read fails with EIO", HostOp::ReadAt, kDosReadFault},
    {"positioned write fails with EIO", HostOp::WriteAt, kDosWriteFault},
    {"positioned write finds the disk full", HostOp::WriteAt, kIoDiskFull},
    {"text write fails with EIO", HostOp::Write, kDosWriteFault},
    {"text write finds the disk full", HostOp::Write, kIoDiskFull},
    {"lock refused", HostOp::LockRange, kDosLockViolation},
    // Files are measured, and record files counted, by their size.
    {"size query fails", HostOp::Size, kDosGeneralFailure},
};

// A transfer on a shared record file ends the run with the READ or WRITE
// line; one on any other file (configuration, list, NewFiles.Txt), and every
// failed size query, with the run-time fault line.
bool IsSharedRecordFile(const std::string& dosPath) { return dosPath.rfind("DATA\\", 0) == 0; }

// A report's path: the DOS form, then the Linux path under the home.
std::string Reported(const std::string& root, const std::string& dosPath) {
  std::string linux = dosPath;
  for (char& c : linux)
    if (c == '\\') c = '/';
  return dosPath + " (" + root + "/" + linux + ")";
}

std::string FaultLineTail(int code) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", code);
  return ErrorText(code) + "\nRuntime error " + digits + " at ";
}

// The fault line ends the output: "Runtime error NNN at SSSS:OOOO.\n".
bool EndsWithFaultLine(const std::string& out, int code) {
  const std::string tail = FaultLineTail(code);
  const size_t at = out.rfind(tail);
  return at != std::string::npos && out.size() == at + tail.size() + 11 && out.back() == '\n' &&
         out[at + tail.size() + 4] == ':' && out[out.size() - 2] == '.';
}

TEST(IoFaults, AnErrorAtEveryStepOfAnImport) {
  TempDir t;
  const live::LiveHome home = live::LayOutLiveHome(t / "bbs", 40, 5, 0, kNewLines, 3, 3030);
  WriteFileBytes(home.NewFiles, kOldBlock + "\x1a");  // the end mark a run cuts off
  const std::string dirBefore = ReadFileBytes(home.DirFile);
  const std::string textBefore = ReadFileBytes(home.NewFiles);
  const std::vector<std::string> args = {"SL200", "FILES.BBS"};

  ChildRun clean = live::RunImportInChild(home.Root, args, [&] {
    InstallFaults(FaultPlan{});
    live::InstallCallLog(t / "clean.log");
  });
  ASSERT_EQ(clean.ExitCode, 0) << clean.Output;
  ASSERT_EQ(live::AddedNames(clean.Output).size(), static_cast<size_t>(kNewLines));
  const std::vector<live::LoggedCall> cleanLog = live::ReadCallLog(t / "clean.log");

  // Lock calls: the list's and the directory's at opening, then a lock and
  // an unlock per addition.
  const std::vector<live::LoggedCall> locks = live::CallsOf(cleanLog, HostOp::LockRange);
  size_t dirOpenLock = locks.size();
  std::vector<size_t> additionLocks;
  for (size_t i = 0; i < locks.size(); ++i) {
    if (locks[i].Path != kDirPath || locks[i].Unlock) continue;
    if (dirOpenLock == locks.size()) {
      dirOpenLock = i;
    } else {
      additionLocks.push_back(i);
    }
  }
  ASSERT_EQ(additionLocks.size(), static_cast<size_t>(kNewLines));

  std::map<std::string, int> injected;
  int total = 0, repaired = 0;
  for (const FaultKind& kind : kKinds) {
    const std::vector<live::LoggedCall> calls = live::CallsOf(cleanLog, kind.Op);
    ASSERT_FALSE(calls.empty()) << kind.What;
    for (size_t n = 1; n <= calls.size(); ++n) {
      const live::LoggedCall& hit = calls[n - 1];
      const std::string where = std::string(kind.What) + " from call " + std::to_string(n) +
                                " on (" + hit.Path + (hit.Unlock ? ", an unlock" : "") + ")";
      WriteFileBytes(home.DirFile, dirBefore);
      WriteFileBytes(home.NewFiles, textBefore);
      unlink((t / "fault.log").c_str());
      ChildRun r = live::RunImportInChild(home.Root, args, [&] {
        InstallFaults(FaultPlan{{FailCalls(kind.Op, kind.Code, static_cast<int>(n), kForever)}});
        live::InstallCallLog(t / "fault.log");
      });
      ++total;
      ++injected[kind.What];
      const std::vector<live::LoggedCall> made =
          live::CallsOf(live::ReadCallLog(t / "fault.log"), kind.Op);
      const live::DirSnapshot dir = live::Snapshot(home.DirFile);
      const std::set<std::string> added = live::AddedNames(r.Output);
      bool mayBeCut = false;

      if (kind.Op != HostOp::LockRange) {
        // No retry: the failing call is the last of its kind, but for the
        // size of a listed file, whose line fails while the run goes on.
        const bool listedSize = kind.Op == HostOp::Size && hit.Path.rfind("FILES\\SL200\\", 0) == 0;
        if (!listedSize) {
          EXPECT_EQ(made.size(), n) << where;
        }
        mayBeCut = hit.Path == kDirPath;
        const bool transfer = kind.Op == HostOp::ReadAt || kind.Op == HostOp::WriteAt;
        // A failed size query of a listed file fails that line alone; the
        // run goes on, and ends with the first such failure's code and line,
        // unless a later failing call ends it on another file.
        bool onlyListedFiles = kind.Op == HostOp::Size;
        for (size_t k = n - 1; k < made.size() && onlyListedFiles; ++k)
          onlyListedFiles = made[k].Path.rfind("FILES\\SL200\\", 0) == 0;
        if (transfer && IsSharedRecordFile(hit.Path)) {
          EXPECT_EQ(r.ExitCode, 2) << where << "\n" << r.Output;
          // The line in words names the report's error, not exit code 2.
          EXPECT_TRUE(EndsWith(r.Output, std::string(kind.Op == HostOp::ReadAt ? "READ" : "WRITE") +
                                             " Error " + std::to_string(kind.Code) + " on file " +
                                             Reported(home.Root, hit.Path) + "\n" +
                                             ErrorText(kind.Code) + "\n"))
              << where << "\n"
              << r.Output;
        } else if (onlyListedFiles) {
          EXPECT_EQ(r.ExitCode, kind.Code) << where << "\n" << r.Output;
          EXPECT_TRUE(EndsWith(r.Output, " Error: general failure\n" + ErrorText(kind.Code) + "\n"))
              << where << "\n"
              << r.Output;
          EXPECT_EQ(r.Output.find("Runtime error"), std::string::npos) << where << "\n" << r.Output;
        } else {
          EXPECT_EQ(r.ExitCode, kind.Code) << where << "\n" << r.Output;
          EXPECT_TRUE(EndsWithFaultLine(r.Output, kind.Code)) << where << "\n" << r.Output;
          // The stop names its file, with the Linux path, before the table's
          // line: the first failing call that ends the run (a listed file's
          // size fails only its line).
          std::string stoppedOn;
          for (size_t k = n - 1; k < made.size() && stoppedOn.empty(); ++k) {
            if (kind.Op == HostOp::Size && made[k].Path.rfind("FILES\\SL200\\", 0) == 0) continue;
            stoppedOn = made[k].Path;
          }
          const size_t named = r.Output.find(Reported(home.Root, stoppedOn) + " could not be ");
          EXPECT_NE(named, std::string::npos) << where << ": " << stoppedOn << "\n" << r.Output;
          EXPECT_LT(named, r.Output.rfind(FaultLineTail(kind.Code))) << where << "\n" << r.Output;
        }
      } else {
        // Every refused lock or unlock is attempted 46 times, but for a
        // byte of NewFiles.Txt's writers' range: each free one tried once.
        size_t retried = 0;
        for (size_t k = n - 1; k < made.size(); ++k) {
          if (made[k].Path != kTextPath || made[k].Position < kNewFilesWritersFrom ||
              made[k].Position >= kNewFilesEndLock)
            ++retried;
        }
        EXPECT_EQ(retried % 46, 0u) << where << ": " << made.size() << " calls";
        EXPECT_GE(made.size(), n - 1 + 46) << where;
        if (hit.Unlock) {
          EXPECT_NE(
              r.Output.find("UNLOCK Error 33 on file " + Reported(home.Root, hit.Path) + "\n"),
              std::string::npos)
              << where << "\n"
              << r.Output;
        }
        if (n - 1 <= dirOpenLock) {
          size_t refused = n - 1;
          while (locks[refused].Unlock) ++refused;
          EXPECT_EQ(r.ExitCode, 1) << where << "\n" << r.Output;
          EXPECT_NE(r.Output.find("LOCK Error 33 on file " +
                                  Reported(home.Root, locks[refused].Path) + "\n"),
                    std::string::npos)
              << where << "\n"
              << r.Output;
          // The directory's own lock refused: what was left undone follows.
          EXPECT_TRUE(EndsWith(r.Output, locks[refused].Path == kDirPath
                                             ? "could not open SL200\nnothing was imported and the "
                                               "list was kept: run again once the lock is let go\n"
                                             : "could not open SL200\n"))
              << where << "\n"
              << r.Output;
        } else {
          std::set<std::string> expected;
          for (int i = 0; i < kNewLines; ++i)
            if (additionLocks[static_cast<size_t>(i)] < n - 1)
              expected.insert(home.NewNames[static_cast<size_t>(i)]);
          const int refused = kNewLines - static_cast<int>(expected.size());
          EXPECT_EQ(r.ExitCode, 0) << where << "\n" << r.Output;
          EXPECT_EQ(added, expected) << where << "\n" << r.Output;
          // The directory's lock is given up at its first refusal: one report,
          // then every later addition ends at once.
          EXPECT_EQ(CountOf(r.Output, "\nLOCK Error 33 on file " + Reported(home.Root, kDirPath) +
                                          "\n Error: directory locked\n"),
                    refused > 0 ? 1 : 0)
              << where << "\n"
              << r.Output;
          EXPECT_EQ(CountOf(r.Output, " Error: directory locked\n"), refused) << where << "\n"
                                                                              << r.Output;
          std::set<std::string> tree = dir.TreeSet();
          for (const std::string& name : home.NewNames)
            EXPECT_EQ(tree.count(name), expected.count(name)) << where << ": " << name;
        }
      }

      // The directory: no damage, only the leftovers of the one insertion
      // the fault cut; every old entry and every added one still in place.
      if (mayBeCut) {
        EXPECT_TRUE(dir.Status() == 0 || dir.Status() == 3) << where << "\n" << dir.Problems();
        EXPECT_TRUE(live::IsOneInsertionsLeftovers(dir.Leftovers())) << where << "\n"
                                                                     << dir.Problems();
        // Repair reclaims what the fault left, on a copy: clean, nothing lost.
        if (dir.Status() == 3) {
          const std::string copy = t / "REPAIRED.SL2";
          WriteFileBytes(copy, ReadFileBytes(home.DirFile));
          ChildRun repair = RunProgram({ToolBinary(), "repair", copy});
          EXPECT_EQ(repair.ExitCode, 0) << where << "\n" << repair.Output;
          const live::DirSnapshot mended = live::Snapshot(copy);
          EXPECT_EQ(mended.Status(), 0) << where << "\n" << mended.Problems();
          const std::set<std::string> tree = dir.TreeSet();
          EXPECT_EQ(live::MissingFrom(mended, std::vector<std::string>(tree.begin(), tree.end())),
                    "")
              << where;
          ++repaired;
        }
      } else {
        EXPECT_EQ(dir.Status(), 0) << where << "\n" << dir.Problems();
      }
      EXPECT_EQ(live::MissingFrom(dir, home.OldNames), "") << where;
      EXPECT_EQ(live::MissingFrom(dir, std::vector<std::string>(added.begin(), added.end())), "")
          << where;

      // NewFiles.Txt: the earlier block, then whole pieces, a paragraph for
      // a file only once it is in the directory.
      const std::string text = ReadFileBytes(home.NewFiles);
      std::vector<live::NewFilesPiece> pieces;
      std::string error;
      if (text != textBefore) {
        ASSERT_EQ(text.compare(0, kOldBlock.size(), kOldBlock), 0) << where;
        std::string rest = text.substr(kOldBlock.size());
        // With every lock refused the end-mark cut is skipped (another run
        // could be in the middle of its own): the mark stays before the block.
        if (kind.Op == HostOp::LockRange && !rest.empty() && rest[0] == '\x1a') rest.erase(0, 1);
        EXPECT_TRUE(live::SplitNewFiles(rest, home.Paragraphs, pieces, &error))
            << where << ": " << error;
      }
      const std::set<std::string> tree = dir.TreeSet();
      for (const live::NewFilesPiece& p : pieces) {
        if (p.What == live::NewFilesPiece::File) {
          EXPECT_TRUE(tree.count(p.Name)) << where << ": " << p.Name;
        }
      }
      if (testing::Test::HasFailure()) return;
    }
  }
  std::string figures;
  for (const FaultKind& kind : kKinds)
    figures += std::string(" ") + kind.What + " " + std::to_string(injected[kind.What]) + ";";
  std::printf("[ figures  ] %d fault points:%s %d leftover states repaired to clean\n", total,
              figures.c_str(), repaired);
  EXPECT_GT(repaired, 0);
}

}  // namespace
