/*
 * Builds temporary folders on the real file system and checks what ListScanCandidates makes of
 * them: which entries stay, in what order and with which DOS name verdict. The pattern tests also
 * hold MatchesAnyPattern and the host's folder search against the scan. The last test covers paths
 * that cannot be listed as a folder.
 */
#include "app/folder_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos_path.h"
#include "testing/test_support.h"

namespace {

// Keeps the returned order, so one vector comparison checks the selection and the sorting
// together.
std::vector<std::string> Names(const std::vector<ScanCandidate>& candidates) {
  std::vector<std::string> out;
  for (const ScanCandidate& c : candidates) out.push_back(c.Name);
  return out;
}

// Of eleven plain files, three fall to the list file patterns in whatever case they are written;
// files.bbs.old stays, as its name does not end in .BBS. With LINK.ZIP that leaves nine names.
// A.ZIP comes before a1.zip because '.' (0x2E) sorts below '1' (0x31).
TEST(FolderScan, RegularFilesInUpperCasedNameOrder) {
  TempDir dir;
  for (const char* name :
       {"b.zip", "A.ZIP", "C.ZIP", "_UNDER.ZIP", "a1.zip", "~TILDE.ZIP", "FILES.BBS",
        "files.bbs.old", "Old.Dsc", "Descript.Ion", "long file name.zip"})
    WriteFileBytes(dir / name, "x");
  ASSERT_EQ(mkdir((dir / "SUBDIR").c_str(), 0755), 0);
  // DIR.ZIP and FIFO.ZIP are named like uploads, so only the kind of entry can keep them out.
  ASSERT_EQ(mkdir((dir / "DIR.ZIP").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir / "FIFO.ZIP").c_str(), 0600), 0);
  // The target is relative to the link's own folder, so LINK.ZIP leads to the A.ZIP written above
  // and is listed under its own name.
  ASSERT_EQ(symlink("A.ZIP", (dir / "LINK.ZIP").c_str()), 0);
  ASSERT_EQ(symlink("GONE.ZIP", (dir / "DANGLE.ZIP").c_str()), 0);

  std::vector<ScanCandidate> candidates;
  std::string reason = "stale";
  ASSERT_TRUE(ListScanCandidates(dir.Path, {}, &candidates, &reason));
  EXPECT_EQ(reason, "");
  // '_' (0x5F) sorts after the letters once they are upper-cased, '~' last.
  EXPECT_EQ(Names(candidates), (std::vector<std::string>{
                                   "A.ZIP", "a1.zip", "b.zip", "C.ZIP", "files.bbs.old", "LINK.ZIP",
                                   "long file name.zip", "_UNDER.ZIP", "~TILDE.ZIP"}));
  // A name DOS could not hold still comes back as a candidate; the verdict is only recorded beside
  // it.
  for (const ScanCandidate& c : candidates) {
    if (c.Name == "long file name.zip") {
      EXPECT_FALSE(c.DosNameOk);
      EXPECT_EQ(c.DosNameReason, "character ' ' not allowed in DOS names");
    } else if (c.Name == "files.bbs.old") {
      EXPECT_FALSE(c.DosNameOk);
      EXPECT_EQ(c.DosNameReason, "more than one dot");
    } else {
      EXPECT_TRUE(c.DosNameOk) << c.Name;
      EXPECT_EQ(c.DosNameReason, "") << c.Name;
    }
  }
}

// All three names upper-case to GAME.ZIP, so the stored bytes decide: 'A' (0x41) sorts below 'a'
// (0x61), and 'G' below 'g'. The folder must be on a file system that tells case apart, or the
// three writes would make one file.
TEST(FolderScan, NamesDifferingOnlyInCaseKeepAStableOrder) {
  TempDir dir;
  for (const char* name : {"game.zip", "GAME.ZIP", "Game.zip"}) WriteFileBytes(dir / name, "x");
  std::vector<ScanCandidate> candidates;
  std::string reason;
  ASSERT_TRUE(ListScanCandidates(dir.Path, {}, &candidates, &reason));
  EXPECT_EQ(Names(candidates), (std::vector<std::string>{"GAME.ZIP", "Game.zip", "game.zip"}));
}

TEST(FolderScan, ExcludePatterns) {
  struct Case {
    std::vector<std::string> Patterns;
    std::vector<std::string> Left;
  };
  // FILES.BBS is in the folder but in no expected list, since a scan drops it even without
  // patterns. "?.zip" takes B.ZIP alone: BB.ZIP has one character too many.
  const std::vector<Case> cases = {
      {{}, {"A.TXT", "B.ZIP", "BB.ZIP", "C[1].ZIP", "README"}},
      {{"*.txt"}, {"B.ZIP", "BB.ZIP", "C[1].ZIP", "README"}},
      {{"?.zip"}, {"A.TXT", "BB.ZIP", "C[1].ZIP", "README"}},
      {{"b*", "readme"}, {"A.TXT", "C[1].ZIP"}},
      {{"*.*"}, {}},  // as the folder search: a name without a dot too
      {{"*"}, {}},
      {{"c[1].zip"}, {"A.TXT", "B.ZIP", "BB.ZIP", "README"}},  // "[" is itself
      {{"[ab]*"}, {"A.TXT", "B.ZIP", "BB.ZIP", "C[1].ZIP", "README"}},
      {{"NOMATCH"}, {"A.TXT", "B.ZIP", "BB.ZIP", "C[1].ZIP", "README"}},
  };
  TempDir dir;
  for (const char* name : {"A.TXT", "B.ZIP", "BB.ZIP", "C[1].ZIP", "README", "FILES.BBS"})
    WriteFileBytes(dir / name, "x");
  for (const Case& c : cases) {
    std::vector<ScanCandidate> candidates;
    std::string reason;
    ASSERT_TRUE(ListScanCandidates(dir.Path, c.Patterns, &candidates, &reason));
    // The first row has no pattern to print, hence the test for empty before taking element 0.
    EXPECT_EQ(Names(candidates), c.Left) << (c.Patterns.empty() ? "" : c.Patterns[0]);
  }
}

// scan --exclude and the folder search (FindFirst) select by the same rule:
// one name in a folder, one pattern, the same answer from both.
TEST(FolderScan, ExcludeAgreesWithFolderSearch) {
  struct Case {
    const char* Pattern;
    const char* Name;
    bool Match;
  };
  // The rows show where a wildcard stretches: '?' may stand for nothing at the end of the base
  // (FILE?.ZIP finds FILE.ZIP) but not for a dot (A?C misses A.C), and '*' can run across a dot
  // (x*y finds xa.by).
  const Case cases[] = {
      {"*.*", "README", true},
      {"FILE?.ZIP", "FILE.ZIP", true},
      {"A?C", "A.C", false},
      {"*.*", "a.b.c", true},
      {"*", "x.y", true},
      {"*.TXT", "notes.txt", true},
      {"*.TXT", "notes.txtx", false},
      {"*.TXT", "txt", false},
      {"?.TXT", "ab.txt", false},
      {"FILE?.ZIP", "FILE12.ZIP", false},
      {"FILE.???", "FILE", true},
      {"FILE.???", "FILE.Z", true},
      {"x*y", "xa.by", true},
      {"c[1].zip", "C[1].ZIP", true},
      {"[ab]*", "A.TXT", false},
      {"readme", "README", true},
      {"GAME.ZIP", "GAME.ZIP.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Pattern) + " vs " + c.Name);
    // A new folder for each row holds just the one file, so the search and the scan each give a
    // plain yes or no for it.
    TempDir dir;
    WriteFileBytes(dir / c.Name, "x");
    HostFoundEntry found;
    const int search = FindFirstFrom(dir.Path, "C:" + dir.Path + "/" + c.Pattern, &found);
    EXPECT_EQ(search == kDosOk, c.Match) << "DOS error " << search;
    std::vector<ScanCandidate> candidates;
    std::string reason;
    ASSERT_TRUE(ListScanCandidates(dir.Path, {c.Pattern}, &candidates, &reason));
    // Excluding is the reverse of finding: a match leaves no candidate. None of these names is a
    // list file, so only the pattern can empty the result.
    EXPECT_EQ(candidates.empty(), c.Match);
    EXPECT_EQ(MatchesAnyPattern(c.Name, {c.Pattern}), c.Match);
  }
}

TEST(FolderScan, UnreadableFolder) {
  TempDir dir;
  // Starts with one entry, so finding it empty afterwards proves that a failed scan clears old
  // results.
  std::vector<ScanCandidate> candidates = {ScanCandidate{}};
  std::string reason;
  EXPECT_FALSE(ListScanCandidates(dir / "missing", {}, &candidates, &reason));
  EXPECT_TRUE(candidates.empty());
  // Listed through the host: the folder in DOS and Linux form, the DOS error in words.
  EXPECT_EQ(reason, "cannot read folder " + (dir / "missing") + " (" + (dir / "missing") +
                        "): path not found");

  WriteFileBytes(dir / "plain", "x");
  // A plain file given as the folder is refused with the same words as a missing one.
  EXPECT_FALSE(ListScanCandidates(dir / "plain", {}, &candidates, &reason));
  EXPECT_EQ(reason,
            "cannot read folder " + (dir / "plain") + " (" + (dir / "plain") + "): path not found");
}

}  // namespace
