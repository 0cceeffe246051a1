// A new copy replacing entries, through add --replaces and import
// --replaces / --replace-same: in place for the same name, removal for
// another, refusals that write nothing, and the announcement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsdata/file_directory.h"
#include "testing/maintenance_home.h"
#include "testing/test_support.h"

namespace {

using Home = MaintenanceHome;

// A missing file reads as empty text, so a search for an announcement fails as an ordinary
// expectation.
std::string NewFiles(const Home& h) {
  return PathExists(h.Path + "/NewFiles.Txt") ? ReadFileBytes(h.Path + "/NewFiles.Txt") : "";
}

TEST(ReplacingCopy, RefusedMasksWriteNothing) {
  Home h;
  WriteFileBytes(h.Path + "/FILES/SL200/MMM2.ZIP", std::string(300, 'n'));
  // A null Says marks a mask that is accepted: exit 0 is then expected and no message is looked
  // for.
  struct {
    const char* Mask;
    std::vector<std::string> More;
    const char* Says;
  } cases[] = {
      {"*.*", {}, "matches every file"},
      {"*", {}, "matches every file"},
      {"M*.ZIP", {}, "fewer than 3 literal characters"},
      {"..\\MMM.ZIP", {}, "a path"},
      {"?MM*.ZIP", {}, "fewer than 3 literal"},
      {"MMM*.*", {"--dry-run"}, nullptr},  // one match: accepted, but a dry run
  };
  // All the cases share one home, so a case that wrote to the directory would also upset the
  // comparisons after it. The literal count leaves out the extension: M*.ZIP has one, ?MM*.ZIP
  // two, and MMM*.* just reaches three.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"add", "SL200", "MMM2.ZIP", "new copy", "--replaces", c.Mask};
    args.insert(args.end(), c.More.begin(), c.More.end());
    const ChildRun r = h.Run(args);
    EXPECT_EQ(r.ExitCode, c.Says == nullptr ? 0 : 1) << c.Mask << "\n" << r.Output;
    if (c.Says != nullptr) {
      EXPECT_NE(r.Output.find(c.Says), std::string::npos) << r.Output;
    }
    EXPECT_EQ(ReadFileBytes(h.Sl200), h.Original) << c.Mask;
  }
}

TEST(ReplacingCopy, SeveralMatchesNeedAllMatches) {
  Home h;
  WriteFileBytes(h.Path + "/FILES/SL200/MMM1.ZIP", "1");
  WriteFileBytes(h.Path + "/FILES/SL200/MMM2.ZIP", "2");
  ASSERT_EQ(h.Run({"add", "SL200", "MMM1.ZIP", "first"}).ExitCode, 0);
  // The first add has changed the directory, so the refusal is compared with this snapshot and not
  // with h.Original.
  const std::string withTwo = ReadFileBytes(h.Sl200);
  // MMM*.ZIP now finds both MMM.ZIP from the prepared home and the MMM1.ZIP just added, one more
  // than is allowed without the option.
  const ChildRun refused = h.Run({"add", "SL200", "MMM2.ZIP", "x", "--replaces", "MMM*.ZIP"});
  EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
  EXPECT_NE(refused.Output.find("matches 2 entries; give --all-matches"), std::string::npos)
      << refused.Output;
  EXPECT_EQ(ReadFileBytes(h.Sl200), withTwo);
  const ChildRun all =
      h.Run({"add", "SL200", "MMM2.ZIP", "x", "--replaces", "MMM*.ZIP", "--all-matches"});
  ASSERT_EQ(all.ExitCode, 0) << all.Output;
  const auto now = EntriesByName(ReadFileBytes(h.Sl200));
  // Both old entries must be gone; the sum is 0 only when neither name is left.
  EXPECT_EQ(now.count("MMM.ZIP") + now.count("MMM1.ZIP"), 0u);
  EXPECT_EQ(now.count("MMM2.ZIP"), 1u);
  EXPECT_TRUE(PathExists(h.Path + "/FILES/SL200/MMM1.ZIP")) << "kept without --delete-files";
}

TEST(ReplacingCopy, AnotherNameRemovesTheOldEntryAndAddsTheNew) {
  Home h;
  WriteFileBytes(h.Path + "/FILES/SL200/MMM2.ZIP", std::string(300, 'n'));
  // The mask is typed in lower case while the entry is MMM.ZIP, so this also checks that matching
  // ignores case.
  const ChildRun r = h.Run({"add", "SL200", "MMM2.ZIP", "version two", "--replaces", "mmm*.zip",
                            "--delete-files", "--journal", h.T / "r.journal"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const auto now = EntriesByName(ReadFileBytes(h.Sl200));
  EXPECT_EQ(now.count("MMM.ZIP"), 0u);
  ASSERT_EQ(now.count("MMM2.ZIP"), 1u);
  EXPECT_EQ(EntryDescLine1(EntryNamed(h.Sl200, "MMM2.ZIP")), "version two");
  EXPECT_FALSE(PathExists(h.Path + "/FILES/SL200/MMM.ZIP")) << "asked to delete the old file";
  EXPECT_NE(NewFiles(h).find("MMM2.ZIP"), std::string::npos);
  // The journal has a readable list beside it, in the form of an import list. The first
  // description line is padded to 40 columns, 8 for "the root" and 32 spaces, before the second
  // follows.
  EXPECT_EQ(ReadFileBytes(h.T / "r.journal.lst"),
            "MMM.ZIP/the root" + std::string(32, ' ') + "a second line\r\n");
  EXPECT_TRUE(CheckedClean(ReadFileBytes(h.Sl200)));
}

TEST(ReplacingCopy, TheSameNameIsRewrittenInPlaceAndAnnouncedAsNew) {
  Home h;
  // Taken before the run, as the later checks compare the rewritten entry with it byte by byte.
  const FileEntry before = EntryNamed(h.Sl200, "DDD.ZIP");
  WriteFileBytes(h.Path + "/FILES/SL200/DDD.ZIP", std::string(1280, 'n'));
  WriteFileBytes(h.Path + "/FILES/SL200/NEW.LST", "DDD.ZIP/the re-sent copy\r\n");
  const ChildRun r = h.Run({"import", "SL200", "NEW.LST", "--replace-same", "--delete-files"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  // The import that follows finds the rewritten entry present and skips it. The name is padded to
  // 12, so five spaces of padding and one of the separator come before the dash.
  EXPECT_NE(r.Output.find("DDD.ZIP      - Skipped"), std::string::npos) << r.Output;
  const FileEntry after = EntryNamed(h.Sl200, "DDD.ZIP");
  // The new file's 1280 bytes make 10 blocks of 128.
  EXPECT_EQ(EntrySizeBlocks(after), 10);
  EXPECT_EQ(EntryDescLine1(after), "the re-sent copy");
  // Only the years are compared, so the prepared entry must carry a year other than the current
  // one.
  EXPECT_NE(EntryAddedDate(after).Year, EntryAddedDate(before).Year) << "today's date";
  // Every byte the import does not set is the old entry's.
  for (int k :
       {193, kEntryAuxValueAt, kEntryAuxWordAt, kEntryAuxLongAt, kEntryAuxDateAt, 215, 255}) {
    EXPECT_EQ(after.Bytes[k], before.Bytes[k]) << "byte " << k;
  }
  EXPECT_TRUE(PathExists(h.Path + "/FILES/SL200/DDD.ZIP")) << "the same name: never deleted";
  EXPECT_NE(NewFiles(h).find("\\yeDDD.ZIP\\gy, \\wh1,280\\gy bytes"), std::string::npos)
      << NewFiles(h);
  // The new date must also move the entry to the front of the date order; a date changed in the
  // record alone would leave it in its old place.
  EXPECT_EQ(DateOrder(ReadFileBytes(h.Sl200)).front(), "DDD.ZIP");
  EXPECT_TRUE(CheckedClean(ReadFileBytes(h.Sl200)));
}

// A preview writes nothing and keeps standard output for the JSON: the
// replacement's plan goes to standard error.
TEST(ReplacingCopy, APreviewWritesNothingAndKeepsItsJsonWhole) {
  Home h;
  WriteFileBytes(h.File("SL200", "MMM2.ZIP"), "2");
  WriteFileBytes(h.File("SL200", "NEW.LST"), "MMM2.ZIP/version two\r\n");
  const ChildRun text =
      h.Run({"import", "SL200", "NEW.LST", "--replaces", "MMM*.ZIP", "--dry-run"});
  EXPECT_EQ(text.ExitCode, 0) << text.Output;
  EXPECT_NE(text.Output.find("would replace 1 entry:\n  removed   MMM.ZIP"), std::string::npos)
      << text.Output;
  // Standard output alone.
  const ChildRun json =
      RunProgram({"/bin/sh", "-c",
                  "'" + ToolBinary() +
                      "' import SL200 NEW.LST --replaces 'MMM*.ZIP' --dry-run --json 2>/dev/null"},
                 h.Path, {{"-DIZER", ""}}, 60);
  EXPECT_EQ(json.ExitCode, 0) << json.Output;
  ASSERT_FALSE(json.Output.empty());
  EXPECT_EQ(json.Output.front(), '{') << json.Output;
  EXPECT_EQ(json.Output.find("would replace"), std::string::npos) << json.Output;
  EXPECT_EQ(ReadFileBytes(h.Sl200), h.Original);
  // The announcement belongs to the writing path, so a preview must not even create the file.
  EXPECT_FALSE(PathExists(h.Path + "/NewFiles.Txt"));
}

}  // namespace
