// remove and restore against the program: what is taken, what is refused,
// the journal, and the directory given back as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bbsdata/directory_verify.h"
#include "testing/directory_bytes.h"
#include "testing/lock_holder.h"
#include "testing/maintenance_home.h"
#include "testing/record_test_files.h"
#include "testing/test_support.h"
#include "tools/tool_commands.h"

namespace {

using Home = MaintenanceHome;

bool Has(const ChildRun& r, const std::string& text) {
  return r.Output.find(text) != std::string::npos;
}

// Leaves come back into their own records under their own parents, and
// each day's place in the chain is its own: the file is byte for byte
// what it was, every byte the BBS keeps and this program does not read
// included.
TEST(RemoveCommand, RestoreOfItsJournalGivesTheDirectoryBackByteForByte) {
  Home h;
  const std::string journal = h.T / "leaves.journal";
  const ChildRun removed = h.Run({"remove", "SL200", "BBB.ZIP", "ppp.zip", "--journal", journal});
  ASSERT_EQ(removed.ExitCode, 0) << removed.Output;
  EXPECT_EQ(EntriesByName(ReadFileBytes(h.Sl200)).count("BBB.ZIP"), 0u);
  EXPECT_TRUE(CheckedClean(ReadFileBytes(h.Sl200)));
  EXPECT_TRUE(PathExists(h.Path + "/FILES/SL200/BBB.ZIP"))
      << "the file stays without --delete-files";
  // The list beside the journal, in the import's format.
  EXPECT_EQ(ReadFileBytes(journal + ".lst"), "BBB.ZIP/a leaf\r\nPPP.ZIP/a leaf under TTT\r\n");

  // Run from elsewhere than the home: the journal names the file's host path.
  const ChildRun restored =
      RunProgram({ToolBinary(), "restore", journal}, "/", {{"-DIZER", ""}}, 60);
  ASSERT_EQ(restored.ExitCode, 0) << restored.Output;
  EXPECT_TRUE(ReadFileBytes(h.Sl200) == h.Original) << "the directory file differs";
}

// Entries with two children and the root: the tree takes another shape
// (a successor moves up) and the free chain another order, but every entry
// comes back whole and the date chain as it was.
TEST(RemoveCommand, RestoreAfterRemovingInnerEntriesGivesEveryEntryBackWhole) {
  Home h;
  const std::string journal = h.T / "inner.journal";
  ASSERT_EQ(
      h.Run({"remove", "SL200", "MMM.ZIP", "DDD.ZIP", "TTT.ZIP", "--journal", journal}).ExitCode,
      0);
  const std::string between = ReadFileBytes(h.Sl200);
  EXPECT_TRUE(CheckedClean(between));
  EXPECT_EQ(EntriesByName(between).size(), 5u);
  const ChildRun restored = h.Run({"restore", journal});
  ASSERT_EQ(restored.ExitCode, 0) << restored.Output;
  const std::string after = ReadFileBytes(h.Sl200);
  EXPECT_TRUE(CheckedClean(after));
  EXPECT_EQ(EntriesByName(after), EntriesByName(h.Original));
  EXPECT_EQ(DateOrder(after), DateOrder(h.Original));

  // A second restore finds every name present again and adds nothing.
  const ChildRun again = h.Run({"restore", journal});
  EXPECT_EQ(again.ExitCode, 3) << again.Output;
  EXPECT_TRUE(Has(again, "MMM.ZIP is in SL200 again; skipped")) << again.Output;
  EXPECT_EQ(ReadFileBytes(h.Sl200), after);
}

TEST(RemoveCommand, RefusalsAndNothingMatchedLeaveTheDirectoryAlone) {
  Home h;
  WriteFileBytes(h.T / "taken.journal", "mine");
  struct {
    const char* What;
    std::vector<std::string> Args;
    int Exit;
    const char* Says;
  } cases[] = {
      {"a wildcard matching several",
       {"remove", "SL200", "?MM.ZIP", "*.ZIP"},
       1,
       "matches 6 entries; give --all"},
      {"nothing matched", {"remove", "SL200", "NONE.ZIP", "X*.*"}, 3, "NONE.ZIP: no entry matches"},
      {"no SPEC", {"remove", "SL200"}, 1, "a DIRNAME and a SPEC"},
      {"an unknown option",
       {"remove", "SL200", "BBB.ZIP", "--force"},
       1,
       "unknown option '--force'"},
      {"an unknown directory", {"remove", "NOSUCH", "BBB.ZIP"}, 1, "no file directory NOSUCH"},
      {"a journal that exists",
       {"remove", "SL200", "BBB.ZIP", "--journal", h.T / "taken.journal"},
       1,
       "exists already"},
      {"a dry run",
       {"remove", "SL200", "*.ZIP", "--all", "--dry-run"},
       0,
       "would remove 6 entries"},
  };
  for (const auto& c : cases) {
    const ChildRun r = h.Run(c.Args);
    EXPECT_EQ(r.ExitCode, c.Exit) << c.What << "\n" << r.Output;
    EXPECT_TRUE(Has(r, c.Says)) << c.What << "\n" << r.Output;
    EXPECT_EQ(ReadFileBytes(h.Sl200), h.Original) << c.What;
  }
  EXPECT_EQ(ReadFileBytes(h.T / "taken.journal"), "mine");
}

TEST(RemoveCommand, AllTakesEveryMatchAndDeleteFilesErasesTheirFiles) {
  Home h;
  const ChildRun r =
      h.Run({"remove", "SL200", "?DD.ZIP", "[BP]*.ZIP", "*P.ZIP", "--all", "--delete-files"});
  // "[BP]*.ZIP" is no set: the bracket stands for itself and matches nothing.
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_TRUE(Has(r, "removed 2 entries")) << r.Output;
  EXPECT_TRUE(Has(r, "DDD.ZIP       removed; file erased")) << r.Output;
  const auto left = EntriesByName(ReadFileBytes(h.Sl200));
  EXPECT_EQ(left.count("DDD.ZIP") + left.count("PPP.ZIP"), 0u);
  EXPECT_FALSE(PathExists(h.Path + "/FILES/SL200/DDD.ZIP"));
  EXPECT_FALSE(PathExists(h.Path + "/FILES/SL200/PPP.ZIP"));
  EXPECT_TRUE(PathExists(h.Path + "/FILES/SL200/BBB.ZIP"));
  // The default journal lies beside the directory file and restores.
  const size_t at = r.Output.find("journal: ");
  ASSERT_NE(at, std::string::npos);
  const std::string journal = r.Output.substr(at + 9, r.Output.find('\n', at) - at - 9);
  EXPECT_NE(journal.find("/DATA/SL200.SL2.remove-"), std::string::npos) << journal;
  EXPECT_EQ(h.Run({"restore", journal}).ExitCode, 0);
  EXPECT_EQ(EntriesByName(ReadFileBytes(h.Sl200)), EntriesByName(h.Original));
}

// A node holding the directory's lock: every command that would write is
// refused, exit 1, nothing written. Run in a child of this test with waits
// that return at once (a run waits out a held lock otherwise).
TEST(RemoveCommand, ALockANodeHoldsRefusesTheRun) {
  Home h;
  const std::string journal = h.T / "j.journal";
  ASSERT_EQ(h.Run({"remove", "SL200", "BBB.ZIP", "--journal", journal}).ExitCode, 0);
  const std::string removed = ReadFileBytes(h.Sl200);
  LockHolder node;
  ASSERT_TRUE(node.Start(h.Sl200, LockHolderKind::Classic, 0, 12));
  const struct {
    int (*Tool)(int, char**);
    std::vector<std::string> Args;
  } runs[] = {
      {ToolRemove, {"remove", "SL200", "DDD.ZIP"}},
      {ToolPurge, {"purge", "SL200", "--older-than", "1", "--apply"}},
      {ToolEdit, {"edit", "SL200", "DDD.ZIP", "--desc", "x"}},
      {ToolMove, {"move", "DDD.ZIP", "--from", "SL200", "--to", "UTILS"}},
      {ToolRestore, {"restore", journal}},
  };
  for (const auto& run : runs) {
    const std::vector<std::string> rest(run.Args.begin() + 1, run.Args.end());
    const ChildRun r = RunToolInChild(run.Tool, run.Args[0], rest, [&] {
      NoLockWaitsInThisChild();
      dup2(STDOUT_FILENO, STDERR_FILENO);  // the refusal's line too
      if (chdir(h.Path.c_str()) != 0) _exit(99);
    });
    EXPECT_EQ(r.ExitCode, 1) << run.Args[0] << "\n" << r.Output;
    EXPECT_NE(r.Output.find("lock was not taken (a node holds it)"), std::string::npos) << r.Output;
  }
  EXPECT_EQ(ReadFileBytes(h.Sl200), removed);
  node.Stop();
  EXPECT_EQ(h.Run({"restore", journal}).ExitCode, 0);
}

TEST(RemoveCommand, JsonSaysWhatBecameOfEachEntry) {
  Home h;
  const ChildRun r = h.Run({"remove", "SL200", "BBB.ZIP", "--json", "--journal", h.T / "j"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("{\"directory\": \"SL200\", \"dry_run\": false, \"action\": "
                          "\"removed\", \"done\": 1, \"skipped\": 0, \"journal\": \""),
            std::string::npos)
      << r.Output;
  EXPECT_NE(r.Output.find("\"name\": \"BBB.ZIP\", \"size_blocks\": 4, \"date\": \"2024-01-01\", "
                          "\"description\": [\"a leaf\", \"\", \"\"], \"done\": true, "
                          "\"outcome\": \"removed; file kept\"}"),
            std::string::npos)
      << r.Output;
}

// A damaged directory is check's and repair's: nothing is taken from it.
TEST(RemoveCommand, ADamagedDirectoryIsLeftAlone) {
  Home h;
  std::string damaged = h.Original;
  damaged[12] = '\x7f';  // Root far past the last record
  WriteFileBytes(h.Sl200, damaged);
  const ChildRun r = h.Run({"remove", "SL200", "BBB.ZIP"});
  EXPECT_EQ(r.ExitCode, 2) << r.Output;
  EXPECT_NE(r.Output.find("SL200: damaged"), std::string::npos) << r.Output;
  EXPECT_EQ(ReadFileBytes(h.Sl200), damaged);
}

// A removal of MMM.ZIP cut after its successor's bytes were copied into
// its record: PPP.ZIP is in the tree twice. Acting on either place would
// take the wrong record, so every command waits for repair.
TEST(RemoveCommand, ACutRemovalIsLeftToRepairFirst) {
  using namespace directory_bytes;
  Home h;
  std::string f = h.Original;
  ScanReport before;
  ScanDirectory(reinterpret_cast<const uint8_t*>(f.data()), f.size(), before);
  int32_t mmm = 0, ppp = 0;
  for (int32_t n : before.NameOrder) {
    if (NameOf(f, n) == "MMM.ZIP") mmm = n;
    if (NameOf(f, n) == "PPP.ZIP") ppp = n;
  }
  ASSERT_TRUE(mmm > 0 && ppp > 0);
  // The chain step first, as the removal does it: PPP -> FFF around MMM.
  const int32_t older = Get32(f, At(mmm, 13));
  Put32(f, At(ppp, 13), older);
  Put32(f, At(older, 9), ppp);
  f.replace(
      static_cast<size_t>(At(mmm, kEntryFileNameAt)), kFileEntrySize - kEntryFileNameAt,
      f.substr(static_cast<size_t>(At(ppp, kEntryFileNameAt)), kFileEntrySize - kEntryFileNameAt));
  ScanReport cut;
  ScanDirectory(reinterpret_cast<const uint8_t*>(f.data()), f.size(), cut);
  ASSERT_EQ(ScanExitStatus(cut), 3);
  WriteFileBytes(h.Sl200, f);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"remove", "SL200", "PPP.ZIP"},
        std::vector<std::string>{"edit", "SL200", "PPP.ZIP", "--desc", "new words"}}) {
    const ChildRun r = h.Run(args);
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_TRUE(Has(r, "of an interrupted removal; nothing written")) << r.Output;
    EXPECT_TRUE(Has(r, "'quillon-tool repair SL200'")) << r.Output;
    EXPECT_EQ(ReadFileBytes(h.Sl200), f);
  }
  ASSERT_EQ(h.Run({"repair", "SL200"}).ExitCode, 0);
  EXPECT_EQ(h.Run({"remove", "SL200", "PPP.ZIP"}).ExitCode, 0);
  EXPECT_TRUE(CheckedClean(ReadFileBytes(h.Sl200)));
}

TEST(RestoreCommand, RefusesWhatIsNoJournal) {
  Home h;
  WriteFileBytes(h.T / "not.journal", "{\"entries\": []}\n");
  const ChildRun r = h.Run({"restore", h.T / "not.journal"});
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_TRUE(Has(r, "not a journal")) << r.Output;
  EXPECT_EQ(h.Run({"restore", h.T / "none.journal"}).ExitCode, 1);
  EXPECT_EQ(ReadFileBytes(h.Sl200), h.Original);
}

}  // namespace
