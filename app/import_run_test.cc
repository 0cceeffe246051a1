// The import run's steps in one process, as the program and the tools call
// them: what their exit handlers leave behind when the run is stopped.
#include "app/import_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "app/announce.h"
#include "app/list_import.h"
#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/program_exit.h"
#include "testing/bbs_fixture.h"
#include "testing/fault_host.h"
#include "testing/import_home.h"
#include "testing/test_support.h"

namespace {

using namespace import_home;

void ReportOnExit(void* context) {
  const DirectoryFile& dir = static_cast<ImportRun*>(context)->Dir;
  ConsoleWriteLine(std::string("directory open ") + (dir.Records.IsOpen ? "yes" : "no") +
                   ", lock calls " + std::to_string(CallCount(HostOp::LockRange)));
}

// A run that ends anywhere releases its directory's lock: the handler
// OpenImportFiles adds closes run.Dir, before every handler added earlier.
TEST(ImportRunSteps, TheProgramsEndClosesTheRunsDirectoryAndReleasesItsLock) {
  Home home({"--nodes", "2", "--wait-method", "3"});
  ChildRun r = RunInChild([&] {
    CurrentFolderGuard here(home.Root);
    ImportRun run;
    AddExitHandler(ReportOnExit, &run);
    run.DirArgument = "SL200";
    if (!OpenImportFiles(run)) _exit(99);
    FaultGuard counting;
    if (LockRecordFile(run.Dir.Records) != Outcome::Done) _exit(98);
    if (LockRecordFile(run.Dir.Records) != Outcome::Done) _exit(98);
    Halt(2);
  });
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Output, "directory open no, lock calls 2\n");
}

// A run that ends before the program leaves no handler behind: neither its
// own nor one added for it.
TEST(ImportRunSteps, ARunThatEndsTakesItsExitHandlersWithIt) {
  Home home;
  ChildRun r = RunInChild([&] {
    CurrentFolderGuard here(home.Root);
    {
      ImportRun run;
      AddExitHandler(ReportOnExit, &run);
      run.DirArgument = "SL200";
      if (!OpenImportFiles(run) || !BeginAnnouncement(run)) _exit(99);
      CloseDirectory(run.Dir);
      CloseConfigFiles(run.Config);
      CloseNewFilesText(run);
    }
    ConsoleWriteLine("the run is over");
    Halt(255);
  });
  EXPECT_EQ(r.ExitCode, 255);
  EXPECT_EQ(r.Output, "the run is over\n");
}

// A stop by SIGTERM or SIGINT says so, lands on a line of its own, and the
// run's NewFiles.Txt block gets the trailer of what was added so far.
TEST(ImportRunSteps, StopBySignalSaysSoAndEndsTheBlock) {
  struct Case {
    int Signal;
    bool MidLine;  // the signal comes while "NAME - " stands on the line
    std::string Tail;
  } cases[] = {
      {SIGTERM, false, " Added\nstopped by signal SIGTERM\n"},
      {SIGINT, true, " Added\nB.ZIP        - \nstopped by signal SIGINT\n"},
      {SIGHUP, false, " Added\nstopped by signal SIGHUP\n"},
  };
  for (const Case& c : cases) {
    Home home;
    home.AddFile("A.ZIP", 300);
    home.AddFile("B.ZIP", 5);
    ChildRun r = RunInChild([&] {
      CurrentFolderGuard here(home.Root);
      StartUp();
      ImportRun run;
      run.DirArgument = "SL200";
      OpenImportFiles(run);
      BeginAnnouncement(run);
      run.ListLine = "A.ZIP/first";
      ImportListLine(run);
      raise(c.Signal);
      if (c.MidLine) {
        run.ListLine = "B.ZIP/second";
        ImportListLine(run);  // its lookup is the next host call
      }
      Host.GetDate();
      ConsoleWriteLine("not reached");
    });
    EXPECT_EQ(r.ExitCode, 255);
    EXPECT_EQ(r.Output, "A.ZIP        - first\n   \n" + c.Tail);
    EXPECT_EQ(ReadFileBytes(home.NewFiles()),
              TodayHeader() +
                  "\\gy    File: \\yeA.ZIP\\gy, \\wh300\\gy bytes, File Subboard: \\whSL200\r\n"
                  "\\gy    Desc: \\grfirst\r\n\r\n" +
                  Trailer(1, 300));
    EXPECT_EQ(CheckExit(home.DirFile()), 0);
  }
}

}  // namespace
