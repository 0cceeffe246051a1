// The import of single list lines on a home made by quillon-tool init:
// deciding without writing, applying a decision, and a line whose lock is
// held by another process.
#include "app/list_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dos_names.h"
#include "app/import_run.h"
#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/subboard_list.h"
#include "platform/console.h"
#include "testing/bbs_fixture.h"
#include "testing/import_home.h"
#include "testing/lock_holder.h"
#include "testing/process_runner.h"
#include "testing/test_support.h"

namespace {

using namespace import_home;

std::string DeviceReason(const std::string& name) {
  std::string reason;
  CheckDosFileName(name, &reason);
  return reason;
}

// A node (a classic lock, as under a DOS emulator) takes the directory's lock
// after the run opened the directory, so the run meets it at the addition.
TEST(ListImport, LockHeldByAnotherProcessSkipsTheAddition) {
  Home home({"--nodes", "2", "--wait-method", "3"});
  home.AddFile("A.ZIP", 1);
  home.WriteList("A.ZIP/present\r\n");
  ASSERT_EQ(home.Run({"SL200", "FILES.BBS"}).ExitCode, 0);
  home.AddFile("B.ZIP", 2);
  ChildRun r = RunInChild([&] {
    BbsStateGuard state;
    CurrentFolderGuard here(home.Root);
    BindConsole();
    if (!OpenConfigFiles(state.Config, state.Shared,
                         {ConfigFileKind::Config, ConfigFileKind::Nodes}))
      _exit(91);
    Subboards Subs;
    LoadSubboardList(Subs, FileDirFile, ConfigSystemDataPath(state.Config.ConfigRecord),
                     state.Shared);
    ImportRun run;
    if (!OpenDirectory(Subs, "SL200", state.Shared, run.Dir)) _exit(92);
    LockHolder node;
    if (!node.Start(home.DirFile(), LockHolderKind::Classic)) _exit(93);
    run.ListLine = "B.ZIP/y";
    ImportListLine(run);
    // Refused once, the lock is not tried again in this run; a present
    // file is still found.
    run.ListLine = "B.ZIP/again";
    ImportListLine(run);
    run.ListLine = "A.ZIP/present";
    ImportListLine(run);
    ConsoleWriteLine(std::to_string(run.AddedCount) + " " + std::to_string(run.AddedBytes) + " " +
                     std::to_string(run.ErrorLineCount));
  });
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  // The report names the holder: a process of this test binary.
  const std::string head = "B.ZIP        - y\n   \nLOCK Error 33 on file DATA\\SL200.SL2 (" +
                           home.DirFile() + ")\nlock held by PID ";
  EXPECT_EQ(r.Output.rfind(head, 0), 0u) << r.Output;
  EXPECT_TRUE(EndsWith(r.Output,
                       " (app_test)\n Error: directory locked\n"
                       "B.ZIP        - again\n   \n Error: directory locked\n"
                       "A.ZIP        - Skipped\n0 0 2\n"))
      << r.Output;
  DirView dir(home.DirFile());
  EXPECT_EQ(dir.Count(), 1);
}

// A dry run decides every kind of line without writing anything anywhere;
// applying a decision then adds, counts and announces without console text.
TEST(ListImport, DecidingWritesNothingAndApplyingAdds) {
  Home home;
  home.AddFile("NEW.ZIP", 300);
  home.AddFile("OLD.ZIP", 10);
  ChildRun r = RunInChild([&] {
    BbsStateGuard state;
    CurrentFolderGuard here(home.Root);
    BindConsole();
    ImportRun run;
    run.DirArgument = "SL200";
    OpenImportFiles(run);
    BeginAnnouncement(run);
    run.ListLine = "OLD.ZIP/was here";
    ImportListLine(run);
    const std::string before = ReadFileBytes(home.DirFile());
    const std::string announced = ReadFileBytes(home.NewFiles());
    struct Case {
      std::string Line;
      LineOutcome Outcome;
      LineError Why;
    } cases[] = {
        {"OLD.ZIP/again", LineOutcome::Skipped, LineError::None},
        {"no slash at all", LineOutcome::Skipped, LineError::None},
        {"..\\X.ZIP/outside", LineOutcome::Error, LineError::NotPlainName},
        {" new.zip /" + std::string(45, 'd') + " and more", LineOutcome::Add, LineError::None},
    };
    for (const Case& c : cases) {
      ListLineParts parts;
      SplitListLine(c.Line, parts);
      LineDecision d;
      if (!DecideListLine(run.Dir, parts, d)) _exit(94);
      ConsoleWriteLine(parts.Name + ": " + std::to_string(static_cast<int>(d.Outcome)) + " " +
                       std::to_string(static_cast<int>(d.Why)) + " size " + std::to_string(d.Size) +
                       " blocks " + std::to_string(EntrySizeBlocks(d.Entry)) + " [" +
                       EntryDescLine1(d.Entry) + "|" + EntryDescLine2(d.Entry) + "]");
      if (d.Outcome != c.Outcome || d.Why != c.Why) _exit(95);
    }
    if (ReadFileBytes(home.DirFile()) != before || ReadFileBytes(home.NewFiles()) != announced)
      _exit(96);
    if (run.AddedCount != 1 || run.ErrorLineCount != 0) _exit(97);

    ListLineParts parts;
    SplitListLine("NEW.ZIP/the new one", parts);
    LineDecision d;
    DecideListLine(run.Dir, parts, d);
    ApplyListLine(run, parts, d);
    ConsoleWriteLine("applied " + std::to_string(static_cast<int>(d.Outcome)) + " count " +
                     std::to_string(run.AddedCount) + " bytes " + std::to_string(run.AddedBytes));
    // The same decision once more: the name is there now, nothing is added.
    ApplyListLine(run, parts, d);
    ConsoleWriteLine("again " + std::to_string(static_cast<int>(d.Outcome)) + " " +
                     std::to_string(static_cast<int>(d.Why)) + " count " +
                     std::to_string(run.AddedCount));
    FinishImport(run);
  });
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output,
            "OLD.ZIP      - was here\n   \n Added\n"
            "OLD.ZIP: 0 0 size 0 blocks 0 [|]\n"
            ": 0 0 size 0 blocks 0 [|]\n"
            "..\\X.ZIP: 2 1 size 0 blocks 0 [|]\n"
            "NEW.ZIP: 1 0 size 300 blocks 2 [" +
                std::string(40, 'd') +
                "|ddddd and more]\n"
                "applied 1 count 2 bytes 310\n"
                "again 2 5 count 2\n");
  DirView dir(home.DirFile());
  EXPECT_EQ(dir.TreeNames(), (std::vector<std::string>{"NEW.ZIP", "OLD.ZIP"}));
  EXPECT_EQ(CheckExit(home.DirFile()), 0);
}

// A dry run decides on the same API and prints the same reason: the
// decision carries the outcome, the DOS code and the words.
TEST(ListImport, DecisionsCarryTheReasonTheConsoleShows) {
  Home home;
  home.AddFile("A.ZIP", 3);
  mkdir((home.Files() + "DIR.ZIP").c_str(), 0755);
  ChildRun r = RunInChild([&] {
    BbsStateGuard state;
    CurrentFolderGuard here(home.Root);
    ImportRun run;
    run.DirArgument = "SL200";
    OpenImportFiles(run);
    const char* lines[] = {"A.ZIP/ok",           "GONE.ZIP/missing", "DIR.ZIP/a folder",
                           "LONGNAME1.ZIP/long", "A B.ZIP/blank",    "..\\A.ZIP/escape",
                           "PRN.TXT/device"};
    for (const char* line : lines) {
      ListLineParts parts;
      SplitListLine(line, parts);
      LineDecision d;
      DecideListLine(run.Dir, parts, d);
      ConsoleWriteLine(parts.Name + ": " + std::to_string(static_cast<int>(d.Outcome)) + " " +
                       std::to_string(static_cast<int>(d.Why)) + " " + std::to_string(d.DosCode) +
                       " [" + d.Reason + "] keeps " + (KeepsListFile(d) ? "yes" : "no"));
    }
    CloseDirectory(run.Dir);
  });
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output,
            "A.ZIP: 1 0 0 [] keeps no\n"
            "GONE.ZIP: 2 3 2 [file not found] keeps yes\n"
            "DIR.ZIP: 2 3 5 [a folder, not a file] keeps yes\n"
            "LONGNAME1.ZIP: 2 4 0 [name longer than 8 characters] keeps no\n"
            "A B.ZIP: 2 4 0 [character ' ' not allowed in DOS names] keeps no\n"
            "..\\A.ZIP: 2 1 0 [character '\\' not allowed in DOS names] keeps no\n"
            "PRN.TXT: 2 4 0 [" +
                DeviceReason("PRN.TXT") + "] keeps no\n");
}

}  // namespace
