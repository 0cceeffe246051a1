// edit against the program: description lines cut as the import cuts
// them, rewritten in place with every other byte kept, one at a time or
// from a list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bbsdata/file_directory.h"
#include "testing/maintenance_home.h"
#include "testing/test_support.h"
#include "tools/demo/archive_writer.h"

namespace {

// The description fields' bytes blanked: what an edit must leave alone.
std::string OutsideDescription(const FileEntry& e) {
  std::string s(reinterpret_cast<const char*>(e.Bytes), kFileEntrySize);
  s.replace(kEntryDescLine1At, kEntrySizeBlocksAt - 1 - kEntryDescLine1At,
            kEntrySizeBlocksAt - 1 - kEntryDescLine1At, '\0');
  return s;
}

TEST(EditCommand, RewritesTheLinesInPlaceCutAsTheImportCutsThem) {
  TempDir t;
  LayOutMaintenanceHome(t.Path);
  const std::string dir = DirectoryFileOf(t.Path, "SL200");
  const FileEntry before = EntryNamed(dir, "MMM.ZIP");
  const std::string text =
      std::string(38, 'a') + "  " + std::string(58, 'b') + "  " + std::string(70, 'c');
  const ChildRun r =
      RunMaintenanceTool(t.Path, {"edit", "SL200", "mmm.zip", "--desc", "  " + text});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const FileEntry after = EntryNamed(dir, "MMM.ZIP");
  // Left-trimmed, 40/60/60 and each line right-trimmed; past 160 dropped.
  EXPECT_EQ(EntryDescLine1(after), std::string(38, 'a'));
  EXPECT_EQ(EntryDescLine2(after), std::string(58, 'b'));
  EXPECT_EQ(EntryDescLine3(after), std::string(60, 'c'));
  EXPECT_EQ(OutsideDescription(after), OutsideDescription(before));
  EXPECT_TRUE(CheckedClean(ReadFileBytes(dir)));

  // The same description again: nothing to change, nothing written.
  const std::string edited = ReadFileBytes(dir);
  EXPECT_EQ(RunMaintenanceTool(t.Path, {"edit", "SL200", "MMM.ZIP", "--desc", text}).ExitCode, 3);
  EXPECT_EQ(ReadFileBytes(dir), edited);
}

TEST(EditCommand, ABatchFromAListAndItsJournal) {
  TempDir t;
  LayOutMaintenanceHome(t.Path);
  const std::string dir = DirectoryFileOf(t.Path, "SL200");
  const std::string original = ReadFileBytes(dir);
  WriteFileBytes(t.Path + "/FILES/SL200/NEW.LST",
                 "BBB.ZIP/first new\r\nnone.zip/not there\r\nddd.zip /second new\r\n");
  const std::string journal = t / "edit.journal";
  const ChildRun dry =
      RunMaintenanceTool(t.Path, {"edit", "SL200", "--from", "NEW.LST", "--dry-run"});
  EXPECT_EQ(dry.ExitCode, 0) << dry.Output;
  EXPECT_NE(dry.Output.find("new: second new"), std::string::npos) << dry.Output;
  EXPECT_EQ(ReadFileBytes(dir), original);

  const ChildRun r =
      RunMaintenanceTool(t.Path, {"edit", "SL200", "--from", "NEW.LST", "--journal", journal});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("NONE.ZIP: no such entry"), std::string::npos) << r.Output;
  EXPECT_EQ(EntryDescLine1(EntryNamed(dir, "BBB.ZIP")), "first new");
  EXPECT_EQ(EntryDescLine1(EntryNamed(dir, "DDD.ZIP")), "second new");
  // The journal holds the entries as they were: removed and restored, they
  // come back with their old descriptions.
  EXPECT_EQ(ReadFileBytes(journal + ".lst"), "BBB.ZIP/a leaf\r\nDDD.ZIP/left child\r\n");
  ASSERT_EQ(RunMaintenanceTool(t.Path, {"remove", "SL200", "BBB.ZIP", "DDD.ZIP"}).ExitCode, 0);
  ASSERT_EQ(RunMaintenanceTool(t.Path, {"restore", journal}).ExitCode, 0);
  EXPECT_EQ(EntriesByName(ReadFileBytes(dir)), EntriesByName(original));
}

// The archive's own description, joined into one line as the import
// joins it and cut the same way.
TEST(EditCommand, FromDizTakesTheArchivesDescription) {
  TempDir t;
  LayOutMaintenanceHome(t.Path);
  const std::string dir = DirectoryFileOf(t.Path, "SL200");
  ASSERT_TRUE(
      WriteArchive(t.Path + "/FILES/SL200/TTT.ZIP",
                   {{"TTT.EXE", "x"}, {"FILE_ID.DIZ", "  Tiny Text Tool  \r\nversion 2\r\n"}}));
  const ChildRun r = RunMaintenanceTool(t.Path, {"edit", "SL200", "TTT.ZIP", "--from-diz"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(EntryDescLine1(EntryNamed(dir, "TTT.ZIP")), "Tiny Text Tool version 2");
}

// The list is opened with the import's own checks: what the import
// refuses, edit refuses in the same words, before anything is written.
TEST(EditCommand, RefusesTheListsTheImportRefuses) {
  TempDir t;
  LayOutMaintenanceHome(t.Path);
  const std::string dir = DirectoryFileOf(t.Path, "SL200");
  const std::string original = ReadFileBytes(dir);
  ASSERT_EQ(mkfifo((t.Path + "/FILES/SL200/PIPE.LST").c_str(), 0644), 0);
  const struct {
    std::string List;
    std::string Said;
  } cases[] = {
      {"PIPE.LST", "could not open FILES\\SL200\\PIPE.LST"},
      {std::string("NEW\x01.LST"), "could not open FILES\\SL200\\NEW"},
      {"NONE.LST", "No FILES\\SL200\\NONE.LST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.List);
    const ChildRun import = RunMaintenanceTool(t.Path, {"import", "SL200", c.List});
    const ChildRun edit = RunMaintenanceTool(t.Path, {"edit", "SL200", "--from", c.List});
    EXPECT_EQ(edit.ExitCode, 1) << edit.Output;
    const size_t said = edit.Output.find(c.Said);
    ASSERT_NE(said, std::string::npos) << edit.Output;
    const std::string line = edit.Output.substr(said, edit.Output.find('\n', said) - said);
    EXPECT_NE(import.Output.find(line), std::string::npos) << import.Output << edit.Output;
  }
  EXPECT_EQ(ReadFileBytes(dir), original);
}

TEST(EditCommand, RefusesAmbiguousRequests) {
  TempDir t;
  LayOutMaintenanceHome(t.Path);
  const std::string dir = DirectoryFileOf(t.Path, "SL200");
  const std::string original = ReadFileBytes(dir);
  struct {
    std::vector<std::string> Args;
    int Exit;
  } cases[] = {
      {{"edit", "SL200", "MMM.ZIP"}, 1},
      {{"edit", "SL200", "MMM.ZIP", "--desc", "x", "--from-diz"}, 1},
      {{"edit", "SL200", "M*.ZIP", "--desc", "x"}, 1},
      {{"edit", "SL200", "MMM.ZIP", "--from", "NEW.LST"}, 1},
      {{"edit", "SL200", "NONE.ZIP", "--desc", "x"}, 3},
      {{"edit", "SL200", "MMM.ZIP", "--from-diz"}, 1},  // 200 bytes of 'x': no archive
  };
  for (const auto& c : cases) {
    const ChildRun r = RunMaintenanceTool(t.Path, c.Args);
    EXPECT_EQ(r.ExitCode, c.Exit) << r.Output;
  }
  EXPECT_EQ(ReadFileBytes(dir), original);
}

}  // namespace
