// quillon-tool check: the subcommand's output and exit status (the verdict
// itself is tested beside the verifier, bbsdata/directory_verify_test.cc).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/directory_verify.h"
#include "bbsdata/display_text.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/tree_rebalance.h"
#include "platform/console.h"
#include "platform/host.h"
#include "testing/bbs_fixture.h"
#include "testing/directory_bytes.h"
#include "testing/fault_host.h"
#include "testing/file_base_fixture.h"
#include "testing/process_runner.h"
#include "testing/record_test_files.h"
#include "testing/scan_fixture.h"
#include "testing/test_support.h"
#include "tools/tool_commands.h"

namespace {

using namespace directory_bytes;

// --- the subcommand ---------------------------------------------------------------------

ChildRun RunCheck(const std::vector<std::string>& args) {
  // The command runs in a child process, so its exit status comes back as ExitCode and its text as
  // Output, and nothing it does to process-wide state reaches the next call.
  return RunToolInChild(ToolCheck, "check", args);
}

// One buffer is worsened step by step to walk the exit statuses: 0 for a clean directory, 3 once a
// leftover is there, 1 once damage joins it, and 2 for input that cannot be read or a command line
// that cannot be used.
TEST(CheckCommand, ExitStatusAndLines) {
  TempDir t;
  const std::string clean = t / "CLEAN.SL2";
  WriteFileBytes(clean, SmallDirectory());
  ChildRun ok = RunCheck({clean});
  EXPECT_EQ(ok.ExitCode, 0) << ok.Output;
  EXPECT_NE(ok.Output.find("result: clean"), std::string::npos) << ok.Output;

  std::string f = SmallDirectory();
  // Clearing the first byte of record 7 leaves every link as it was, so the scan finds a leftover,
  // not damage. At() answers a signed offset, hence the cast for indexing.
  f[static_cast<size_t>(At(7, 0))] = 0;
  const std::string left = t / "LEFT.SL2";
  WriteFileBytes(left, f);
  ChildRun three = RunCheck({left});
  EXPECT_EQ(three.ExitCode, 3) << three.Output;
  EXPECT_NE(three.Output.find("leftover: FreeHead names record 7"), std::string::npos)
      << three.Output;
  // The leading newline pins the advice to a line of its own, and the path in it must be the
  // argument as given, so that the command can be copied.
  EXPECT_NE(three.Output.find("\n'quillon-tool repair " + left + "' reclaims them.\n"),
            std::string::npos)
      << three.Output;

  // The buffer still holds the leftover made above. With record 6's Left pointing back to record 1
  // it now has one problem of each class, and the status must be 1, not 3: damage outranks
  // leftovers.
  Put32(f, At(6, 1), 1);
  const std::string bad = t / "BAD.SL2";
  WriteFileBytes(bad, f);
  ChildRun one = RunCheck({bad});
  EXPECT_EQ(one.ExitCode, 1) << one.Output;
  EXPECT_NE(one.Output.find("damage: record 6's Left leads back to record 1"), std::string::npos)
      << one.Output;
  EXPECT_NE(one.Output.find("result: DAMAGED, 1 problem (and 1 leftover)"), std::string::npos)
      << one.Output;

  EXPECT_EQ(RunCheck({t / "MISSING.SL2"}).ExitCode, 2);
  const std::string tiny = t / "TINY.SL2";
  // 100 bytes cannot hold the two headers (268 bytes together), so there is nothing to judge and
  // the answer is 2, unreadable, instead of 1, damaged.
  WriteFileBytes(tiny, std::string(100, '\0'));
  EXPECT_EQ(RunCheck({tiny}).ExitCode, 2);
  EXPECT_EQ(RunCheck({}).ExitCode, 2);
  // A valid file does not rescue an unknown option: the status is that of a usage error, not the 0
  // the same file gets alone.
  EXPECT_EQ(RunCheck({clean, "--bogus"}).ExitCode, 2);
  ChildRun help = RunCheck({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Output.find("usage: quillon-tool check [DIRFILE"), std::string::npos);
}

TEST(CheckCommand, JsonShape) {
  TempDir t;
  std::string f = SmallDirectory();
  // This takes a record off the free chain and fills it without linking it into the tree or the
  // date chain, as an interrupted insertion would. Of the 10 records 6 stay entries and 3 stay
  // free; the one left over is record 7, reported below as unlinked. The hex escape ends at the
  // dot, which is no hex digit.
  TakeFreeAndWrite(f, "N\x81.ZIP", 3, 30);  // CP437 u-umlaut
  Put32(f, At(6, 1), 1);
  const std::string bad = t / "BAD.SL2";
  WriteFileBytes(bad, f);
  ChildRun run = RunCheck({bad, "--json"});
  EXPECT_EQ(run.ExitCode, 1);
  const std::string& j = run.Output;
  // rfind from position 0 answers 0 only when the output starts with the text, so key order and
  // spacing are pinned too. The walk counts each record once, so name_tree stays 6 in spite of the
  // cycle. Six entries fill the levels 1, 2 and 3: (1 + 2 x 2 + 3 x 3) / 6 = 14 / 6, printed as
  // 2.33.
  EXPECT_EQ(
      j.rfind("{\"file\": \"" + bad +
                  "\", \"status\": 1, \"verdict\": \"damaged\", \"error\": null, \"locked\": true, "
                  "\"counts\": {\"records\": 10, \"name_tree\": 6, \"date_chain\": 6, "
                  "\"free_chain\": 3, "
                  "\"count\": 6, \"damage\": 1, \"leftovers\": 1}, \"tree_depth\": 3, "
                  "\"least_depth\": 3, \"mean_depth\": 2.33, \"least_mean_depth\": 2.33, "
                  "\"suggest_rebalance\": false, \"problems\": [",
              0),
      0u)
      << j;
  // The record holding the bad link comes first and the one it leads to second, so the pair is [6,
  // 1] and not in ascending order.
  EXPECT_NE(j.find("{\"class\": \"damage\", \"kind\": \"tree-cycle\", \"records\": [6, 1], "
                   "\"message\": \"record 6's Left"),
            std::string::npos)
      << j;
  const std::string unlinked =
      "{\"class\": \"leftover\", \"kind\": \"unlinked-record\", \"records\": [7], \"message\": "
      "\"record 7 (N";
  // Two spellings of the stored byte 0x81 pass: the UTF-8 of its CP437 letter (U+00FC, bytes C3
  // BC) or an escape of the byte's own value. The raw byte would match neither and would not be
  // valid UTF-8 in the output.
  EXPECT_TRUE(j.find(unlinked + "\xc3\xbc.ZIP)") != std::string::npos ||
              j.find(unlinked + "\\u0081.ZIP)") != std::string::npos)
      << j;
  // The problems array is the last key of the object, and a newline ends the output.
  EXPECT_EQ(j.substr(j.size() - 4), "\n]}\n");

  // An unreadable file still yields JSON on the output, with the reason in "error" where a
  // readable one has null.
  ChildRun missing = RunCheck({t / "NONE.SL2", "--json"});
  EXPECT_EQ(missing.ExitCode, 2);
  EXPECT_NE(missing.Output.find("\"status\": 2, \"verdict\": \"unreadable\", \"error\": \"cannot "
                                "be read: file not found (DOS error 2)"),
            std::string::npos)
      << missing.Output;
}

TEST(CheckCommand, ReadsUnderTheLockWithoutWriting) {
  TempDir t;
  const std::string path = t / "LOCK.SL2";
  const std::string bytes = SmallDirectory();
  WriteFileBytes(path, bytes);
  // The calls are counted inside a child, where a failed EXPECT would not reach this process, so
  // the outcome travels as the exit status. _exit leaves at once, without running the test
  // program's exit handlers a second time.
  ChildRun counted = RunInChild([&] {
    FaultGuard counting;
    std::vector<uint8_t> read;
    bool locked = false;
    const int rc = LoadDirectoryFile(path, read, locked, TestSharing());
    const bool same = std::string(read.begin(), read.end()) == bytes;
    // Two LockRange calls are one to take the lock and one to release it. Either write count above
    // zero would mean that a mere check had touched the file.
    _exit(rc == 0 && locked && same && CallCount(HostOp::LockRange) == 2 &&
                  CallCount(HostOp::WriteAt) == 0 && CallCount(HostOp::Write) == 0
              ? 0
              : 1);
  });
  EXPECT_EQ(counted.ExitCode, 0);
  // Another handle holds the lock for good: the retries run out (instantly
  // with the test's WaitMethod 3) and the file is checked all the same.
  ChildRun held = RunInChild([&] {
    // The exit codes tell the steps apart: 60 when the open fails, 61 when the lock is not
    // granted, 62 when the load behaves differently than expected.
    HostHandle h = kNoHandle;
    if (Host.Open(path, HostOpenMode::ReadWrite, &h) != 0) _exit(60);
    // Bytes 0 to 11 are the range the loader asks for, so holding them makes each of its attempts
    // fail. The lock is taken before counting starts and does not add to the number checked below.
    if (Host.LockRange(h, HostLockMode::Lock, 0, 12) != 0) _exit(61);
    FaultGuard counting;
    std::vector<uint8_t> read;
    // Starting from true shows that the loader itself sets the flag to false; the run above starts
    // from false for the opposite reason.
    bool locked = true;
    const int rc = LoadDirectoryFile(path, read, locked, TestSharing());
    // All 46 calls are refused attempts. A release after the last one would make 47, so the count
    // also shows that a lock never obtained is not released.
    if (rc != 0 || locked || read.size() != bytes.size() || CallCount(HostOp::LockRange) != 46)
      _exit(62);
    _exit(0);
  });
  EXPECT_EQ(held.ExitCode, 0);
  EXPECT_EQ(ReadFileBytes(path), bytes);
}

TEST(CheckCommand, BinaryChecksADosPathAndExplainsItself) {
  TempDir t;
  WriteFileBytes(t / "SL200.SL2", SmallDirectory());
  // Unlike RunCheck, this starts the built program itself, so its own handling of arguments and
  // paths takes part. The name is relative to the working directory given as the second argument.
  ChildRun ok = RunProgram({ToolBinary(), "check", "SL200.SL2"}, t.Path);
  EXPECT_EQ(ok.ExitCode, 0) << ok.Output;
  std::string f = SmallDirectory();
  // Records 7 to 10 form the free chain here; pointing record 10 back at 7 closes it into a ring
  // that a walk without a visited set would follow forever.
  Put32(f, At(10, 2), 7);
  WriteFileBytes(t / "SL201.SL2", f);
  // The file was written as SL201.SL2 and is asked for in lower case: it must be found whatever
  // the case of its letters, as under DOS.
  ChildRun bad = RunProgram({ToolBinary(), "check", t.Path + "/sl201.sl2"});
  EXPECT_EQ(bad.ExitCode, 1) << bad.Output;
  EXPECT_NE(bad.Output.find("damage: record 10's NextFree leads back to record 7"),
            std::string::npos)
      << bad.Output;
  ChildRun help = RunProgram({ToolBinary(), "check", "--help"});
  EXPECT_EQ(help.ExitCode, 0);
  // The help text also explains the kinds of problem by their short names; this one stands for the
  // list.
  EXPECT_NE(help.Output.find("stale-chain-prev"), std::string::npos);
}

// The suggestion follows the mean lookup: a tree from names in order (a
// chain) gets it, in text and JSON, from 12 entries up; one from the same
// names shuffled never does, however deep its deepest entry.
TEST(CheckCommand, TheRebalanceSuggestionFollowsTheMeanLookup) {
  struct Case {
    int Entries;
    unsigned Seed;  // 0: names in order, else shuffled by this seed
    bool Suggest;
  };
  // The pair 11 and 12 brackets the threshold. In order, 11 entries have a mean of 6.0 against a
  // least of 3.0, exactly twice; 12 have 6.5 against 37 / 12 = 3.08, just over twice. A change to
  // the rule shows here first.
  const Case cases[] = {{0, 0, false},   {3, 0, false},    {11, 0, false},  {12, 0, true},
                        {200, 0, true},  {200, 1, false},  {200, 2, false}, {200, 3, false},
                        {5000, 0, true}, {5000, 1, false}, {5000, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Entries) + " entries, seed " + std::to_string(c.Seed));
    FixtureDirectory d;
    d.Title = "Depth";
    for (int i = 0; i < c.Entries; ++i) {
      FixtureEntry e;
      char name[16];
      // The zero padding makes the text order of the names equal to their numeric order up to
      // 99999; without it F10 would sort before F2 and the unshuffled entries would not form a
      // chain. The dates are all the same, so just the names vary.
      std::snprintf(name, sizeof name, "F%05d.ZIP", i);
      e.FileName = name;
      e.Year = 120;
      e.Month = 1;
      e.Day = 1;
      d.Entries.push_back(e);
    }
    // A fixed seed repeats the same order on every run with one standard library, but another
    // library's std::shuffle may give a different one, so the checks on shuffled trees are bounds,
    // not exact figures.
    if (c.Seed != 0) std::shuffle(d.Entries.begin(), d.Entries.end(), std::mt19937(c.Seed));
    const std::string bytes = MakeDirectoryBytes(d);
    ScanReport r;
    // The scan made here supplies the figures that the command's text and JSON are compared with
    // further down, so the output is tested against the scanner and not against copied numbers.
    ScanDirectory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), r);
    const double mean = MeanLookupDepth(r);
    const double least = LeastMeanLookupDepth(c.Entries);
    if (c.Seed == 0) {
      EXPECT_EQ(r.TreeDepth, c.Entries);
      // In a chain the k-th entry is reached at depth k, so the mean is (1 + ... + n) / n = (n +
      // 1) / 2, which is 100.5 for 200. The empty directory is set apart because the formula would
      // give 0.5 there.
      EXPECT_DOUBLE_EQ(mean, c.Entries == 0 ? 0.0 : (c.Entries + 1) / 2.0);
    } else {
      // A random tree: its deepest entry far past the least, its mean not.
      EXPECT_GT(r.TreeDepth, LeastDepth(c.Entries) + 4);
      // For 200 entries the least mean is 1353 / 200 = 6.77, so a shuffled tree may go up to about
      // 10.8, while the chain of the same names has 100.5.
      EXPECT_LT(mean, 1.6 * least);
    }
    EXPECT_EQ(SuggestsRebalance(r), c.Suggest) << mean << " against " << least;

    TempDir t;
    const std::string path = t / "DEPTH.SL2";
    WriteFileBytes(path, bytes);
    ChildRun text = RunCheck({path});
    // The suggestion is advice, not a finding: even the chain of 5000 entries exits with 0.
    EXPECT_EQ(text.ExitCode, 0) << text.Output;
    char figures[64];
    std::snprintf(figures, sizeof figures, "a lookup reads %.1f on average (the least is %.1f)",
                  mean, least);
    EXPECT_NE(text.Output.find("name tree depth " + GroupThousands(r.TreeDepth) +
                               " (the least for " + Plural(c.Entries, "entry", "entries") + " is " +
                               std::to_string(LeastDepth(c.Entries)) + "), " + figures),
              std::string::npos)
        << text.Output;
    // The result is kept as a flag because both outcomes are checked: the advice must be there
    // when it is due and absent when it is not.
    const bool suggested =
        text.Output.find("'quillon-tool rebalance " + path + "' rebuilds the tree to depth " +
                         std::to_string(LeastDepth(c.Entries))) != std::string::npos;
    EXPECT_EQ(suggested, c.Suggest) << text.Output;
    ChildRun json = RunCheck({path, "--json"});
    // JSON gives the means to two decimals and the text to one: 12 entries in order read 6.50 and
    // 3.08 here, 6.5 and 3.1 there.
    std::snprintf(figures, sizeof figures, "\"mean_depth\": %.2f, \"least_mean_depth\": %.2f", mean,
                  least);
    EXPECT_NE(
        json.Output.find("\"tree_depth\": " + std::to_string(r.TreeDepth) +
                         ", \"least_depth\": " + std::to_string(LeastDepth(c.Entries)) + ", " +
                         figures + ", \"suggest_rebalance\": " + (c.Suggest ? "true" : "false")),
        std::string::npos)
        << json.Output;
  }
  // Level by level: 1 + 2 x 2 + 4 x 3 for 7; 33 for 11 (three left for level 4).
  EXPECT_DOUBLE_EQ(LeastMeanLookupDepth(1), 1.0);
  EXPECT_DOUBLE_EQ(LeastMeanLookupDepth(7), 17.0 / 7);
  EXPECT_DOUBLE_EQ(LeastMeanLookupDepth(11), 3.0);
}

// A host path given while the drive mappings point elsewhere is named as
// given, not as the DOS form it is reached by.
TEST(CheckCommand, NamesTheFileAsTyped) {
  TempDir t;
  ASSERT_EQ(mkdir((t / "elsewhere").c_str(), 0755), 0);
  std::string f = SmallDirectory();
  // The leftover is there for the list command at the end, which prints its note with the file's
  // name when it finds one; it also makes check exit with 3.
  f[static_cast<size_t>(At(7, 0))] = 0;
  const std::string path = t / "SL200.SL2";
  WriteFileBytes(path, f);
  // Drive C is mapped to an empty folder beside the file, which is also the working directory, so
  // the file lies outside both and can be named correctly just by keeping what was typed.
  const std::map<std::string, std::string> env = {{"QUILLON_DRIVE_C", t / "elsewhere"}};
  ChildRun text = RunProgram({ToolBinary(), "check", path}, t / "elsewhere", env);
  EXPECT_EQ(text.ExitCode, 3) << text.Output;
  EXPECT_EQ(text.Output.rfind(path + ": 10 records", 0), 0u) << text.Output;
  ChildRun json = RunProgram({ToolBinary(), "check", path, "--json"}, t / "elsewhere", env);
  EXPECT_EQ(json.Output.rfind("{\"file\": \"" + path + "\"", 0), 0u) << json.Output;
  ChildRun list = RunProgram({ToolBinary(), "list", path, "--json"}, t / "elsewhere", env);
  EXPECT_EQ(list.Output.rfind("{\"file\": \"" + path + "\"", 0), 0u) << list.Output;
  ChildRun listText = RunProgram({ToolBinary(), "list", path}, t / "elsewhere", env);
  EXPECT_NE(listText.Output.find("note: " + path + " holds 1 leftover"), std::string::npos)
      << listText.Output;
}

// --files: each entry's file in the FilePath folder, found in any letter
// case; missing and resized ones named per entry, the directory untouched.
TEST(CheckCommand, FilesMissingOrResized) {
  TempDir t;
  LayOutReportHome(t.Path);
  // The entries keep their upper case names while the files on disk change case. COPY.ZIP must
  // then not turn up as missing, and RESIZED.ZIP must still be found to have its size compared.
  std::rename((t / "FILES/UTILS/COPY.ZIP").c_str(), (t / "FILES/UTILS/copy.zip").c_str());
  std::rename((t / "FILES/UTILS/RESIZED.ZIP").c_str(), (t / "FILES/UTILS/Resized.Zip").c_str());
  const std::string before = ReadFileBytes(t / "DATA/UTILS.SL2");
  const ChildRun text = RunProgram({ToolBinary(), "check", "DATA/UTILS.SL2", "--files"}, t.Path);
  // Status 4 means that the directory itself is clean but its files are not. An entry stores its
  // size in whole blocks of 128 bytes: 5 blocks cover 5 x 128 = 640 to 6 x 128 - 1 = 767 bytes,
  // while 1,000 bytes make 7 blocks, so the file is reported.
  EXPECT_EQ(text.ExitCode, 4) << text.Output;
  EXPECT_NE(text.Output.find("result: clean, every invariant holds\n"
                             "file: MISSING.ZIP (record 2) is missing from FILES\\UTILS\\\n"
                             "file: RESIZED.ZIP (record 3) is 1,000 bytes on disk; the entry says"
                             " 5 blocks (640 to 767 bytes)\n"
                             "files: 5 entries looked at, 1 missing, 1 of another size\n"),
            std::string::npos)
      << text.Output;
  const ChildRun json =
      RunProgram({ToolBinary(), "check", "DATA/UTILS.SL2", "--files", "--json"}, t.Path);
  EXPECT_EQ(json.ExitCode, 4);
  EXPECT_NE(json.Output.find("\"verdict\": \"files\""), std::string::npos);
  // A missing file has null for its size, not 0, which would be the size of an empty file;
  // size_blocks still gives what the entry says.
  EXPECT_NE(json.Output.find("\"files_checked\": 5, \"folder_problem\": null, \"files\": [\n"
                             "  {\"record\": 2, \"name\": \"MISSING.ZIP\", \"state\": \"missing\","
                             " \"size\": null, \"size_blocks\": 5},\n"
                             "  {\"record\": 3, \"name\": \"RESIZED.ZIP\", \"state\":"
                             " \"size-differs\", \"size\": 1000, \"size_blocks\": 5}\n]}"),
            std::string::npos)
      << json.Output;
  EXPECT_EQ(ReadFileBytes(t / "DATA/UTILS.SL2"), before);
  // Every file there: the status check alone gives.
  EXPECT_EQ(RunProgram({ToolBinary(), "check", "DATA/SL200.SL2", "--files"}, t.Path).ExitCode, 0);
  // The same directory passes without --files: the state of the files counts only when it is asked
  // for.
  EXPECT_EQ(RunProgram({ToolBinary(), "check", "DATA/UTILS.SL2"}, t.Path).ExitCode, 0);
}

// Run from another folder with DIZER naming the home, a relative FilePath
// is the home's folder, as the nodes see it; a folder that is not there is
// one finding with an exit status of its own, not every entry missing.
TEST(CheckCommand, FilesFolderFromTheHomeWhereverItRuns) {
  TempDir t;
  const std::string home = t / "BBS";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((t / "elsewhere").c_str(), 0755), 0);
  LayOutReportHome(home);
  // DIZER is a DOS path and is resolved through the drive mapping: with C: at the temporary
  // folder, C:\BBS is the home laid out above. The working directory has no FILES folder, so
  // resolving FilePath from there would find nothing.
  const std::map<std::string, std::string> env = {{"QUILLON_DRIVE_C", t.Path},
                                                  {"DIZER", "C:\\BBS"}};
  const std::string dirFile = home + "/DATA/UTILS.SL2";
  ChildRun r = RunProgram({ToolBinary(), "check", dirFile, "--files"}, t / "elsewhere", env);
  EXPECT_EQ(r.ExitCode, 4) << r.Output;
  EXPECT_NE(r.Output.find("file: MISSING.ZIP (record 2) is missing from FILES\\UTILS\\\n"
                          "file: RESIZED.ZIP (record 3) is 1,000 bytes on disk; the entry says"
                          " 5 blocks (640 to 767 bytes)\n"
                          "files: 5 entries looked at, 1 missing, 1 of another size\n"),
            std::string::npos)
      << r.Output;

  // With the folder gone, status 5 replaces 4 and no entry is looked at, so a wrong path does not
  // read as a long list of lost files.
  std::filesystem::remove_all(home + "/FILES/UTILS");
  r = RunProgram({ToolBinary(), "check", dirFile, "--files"}, t / "elsewhere", env);
  EXPECT_EQ(r.ExitCode, 5) << r.Output;
  EXPECT_TRUE(EndsWith(r.Output,
                       "result: clean, every invariant holds\n"
                       "files: folder FILES\\UTILS\\ (folder " +
                           home +
                           "/FILES/UTILS does not exist) not found (DOS error 2); no "
                           "entry looked at\n"))
      << r.Output;
  // The summary line starts with "files: ", which does not contain "file: ", so this search
  // matches only lines about single entries.
  EXPECT_EQ(r.Output.find("file: "), std::string::npos) << r.Output;
  r = RunProgram({ToolBinary(), "check", dirFile, "--files", "--json"}, t / "elsewhere", env);
  EXPECT_EQ(r.ExitCode, 5) << r.Output;
  EXPECT_NE(r.Output.find("\"verdict\": \"no-folder\""), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("\"files_checked\": 0, \"folder_problem\": \"folder FILES"),
            std::string::npos)
      << r.Output;
}

// Without a DIRFILE or DIRNAME, check, list, rebalance and repair cover
// every directory of FILEDIR.SL2 in its order, each as on its own, and end
// with a summary; the exit status is the worst of theirs.
TEST(DirectoryTools, EveryDirectoryWithoutAName) {
  TempDir t;
  LayOutReportHome(t.Path);
  // UTILS grows a chain from a sorted list; REBUILT cannot be read.
  std::string list;
  // Counting from 10 to 24 keeps two digits throughout, so the 15 names are in ascending order and
  // each new entry goes to the right of the one before, which makes the chain rebalance needs
  // below.
  for (int i = 10; i < 25; ++i) {
    const std::string name = "SORTED" + std::to_string(i) + ".ZIP";
    WriteFileBytes(t / ("FILES/UTILS/" + name), "x");
    list += name + "/in order\r\n";
  }
  WriteFileBytes(t / "FILES/UTILS/SORTED.BBS", list);
  ASSERT_EQ(RunProgram({QuillonBinary(), "UTILS", "SORTED.BBS"}, t.Path, {{"-DIZER", ""}}).ExitCode,
            0);
  // These 15 bytes are shorter than the headers, so REBUILT is unreadable in each run below and
  // shows that one failure does not stop the others.
  WriteFileBytes(t / "DATA/REBUILT.SL2", "not a directory");
  const std::map<std::string, std::string> env = {{"-DIZER", ""}};

  ChildRun r = RunProgram({ToolBinary(), "check"}, t.Path, env);
  // Three directories are clean and would give 0; the unreadable one raises the status of the
  // whole run to 2.
  EXPECT_EQ(r.ExitCode, 2) << r.Output;
  const size_t mirror = r.Output.find("DATA\\MIRROR.SL2: ");
  const size_t utils = r.Output.find("DATA\\UTILS.SL2: ");
  EXPECT_NE(mirror, std::string::npos) << r.Output;
  EXPECT_LT(mirror, utils) << r.Output;
  EXPECT_NE(r.Output.find("quillon-tool check: DATA\\REBUILT.SL2: "), std::string::npos);
  EXPECT_NE(r.Output.find("\nchecked 4 directories: 3 clean, 0 with leftovers, 0 damaged, 1 "
                          "unreadable\n"),
            std::string::npos)
      << r.Output;
  r = RunProgram({ToolBinary(), "check", "--json"}, t.Path, env);
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Output.find("{\"status\": 2, \"summary\": \"4 directories: 3 clean"),
            std::string::npos)
      << r.Output;
  // The unreadable directory has its object too, so a reader of the JSON gets one for each
  // directory named.
  EXPECT_EQ(CountOf(r.Output, "{\"file\": "), 4) << r.Output;

  r = RunProgram({ToolBinary(), "list"}, t.Path, env);
  EXPECT_EQ(r.ExitCode, 2) << r.Output;
  EXPECT_NE(r.Output.find("SORTED24.ZIP"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("\nlisted 4 directories, "), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find(" entries; 0 damaged, 1 unreadable\n"), std::string::npos) << r.Output;

  // The trees above the least depth are rewritten (UTILS's chain, SL200),
  // MIRROR needs nothing, REBUILT fails.
  r = RunProgram({ToolBinary(), "rebalance", "--dry-run"}, t.Path, env);
  EXPECT_NE(r.Output.find("rebalance: 4 directories: planned, nothing written; 0 refused, 1 "
                          "failed\n"),
            std::string::npos)
      << r.Output;
  const std::string before = ReadFileBytes(t / "DATA/UTILS.SL2");
  r = RunProgram({ToolBinary(), "rebalance"}, t.Path, env);
  EXPECT_EQ(r.ExitCode, 2) << r.Output;
  // Two trees are still there to rewrite, which also shows that the dry run changed neither: had
  // it written them, they would now count as needing nothing.
  EXPECT_NE(r.Output.find("rebalance: 4 directories: 2 rewritten, 1 needing nothing, 0 refused, "
                          "1 failed\n"),
            std::string::npos)
      << r.Output;
  EXPECT_NE(ReadFileBytes(t / "DATA/UTILS.SL2"), before);
  // Run after the rebalance, repair finds nothing to do in the rewritten directories, so the new
  // trees left no leftovers behind.
  r = RunProgram({ToolBinary(), "repair"}, t.Path, env);
  EXPECT_NE(r.Output.find("repair: 4 directories: 0 rewritten, 3 needing nothing, 0 refused, 1 "
                          "failed\n"),
            std::string::npos)
      << r.Output;
  EXPECT_EQ(RunProgram({ToolBinary(), "check", "DATA/UTILS.SL2"}, t.Path, env).ExitCode, 0);
}

// A sparse file of gigabytes (a directory planted or grown by a fault) is
// refused by every tool that takes a directory whole, before it is read,
// and left as it was; one just at the bound is read.
TEST(DirectoryTools, RefuseAFileTooLargeToHoldAndLeaveIt) {
  TempDir t;
  const std::string path = t / "HUGE.SL2";
  const std::string refusal = path + ": " + kDirectoryTooLargeText;
  // The sizes are one byte over the bound, 1 GiB and 16 GiB. The shifted 1 must be 64 bits wide,
  // since a shift by 34 does not fit an int.
  for (const int64_t size : {kMaxDirectoryFileBytes + 1, int64_t{1} << 30, int64_t{1} << 34}) {
    for (const char* tool : {"check", "list", "rebalance", "repair"}) {
      SCOPED_TRACE(std::string(tool) + " on " + std::to_string(size) + " bytes");
      // The small directory is written anew for each tool, so every round starts from the same
      // valid content and the size alone can be the reason for the refusal.
      WriteFileBytes(path, SmallDirectory());
      // truncate extends the file with a hole: the size grows but no disk blocks are used, so 16
      // GiB need no such space on the test machine.
      ASSERT_EQ(truncate(path.c_str(), size), 0);
      ChildRun r = RunProgram({ToolBinary(), tool, path}, "", {}, 60);
      EXPECT_FALSE(r.TimedOut);
      EXPECT_EQ(r.ExitCode, 2) << r.Output;
      EXPECT_NE(r.Output.find("quillon-tool " + std::string(tool) + ": " + refusal + "\n"),
                std::string::npos)
          << r.Output;
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, size);
      // st_blocks counts units of 512 bytes, so the limit is 32 KiB. Copying or rewriting the file
      // in full would fill the hole and go far past it, even with the size unchanged.
      EXPECT_LT(st.st_blocks, 64) << "the holes were written";
      // Neither a finished backup nor a half-written one may exist: the refusal has to come before
      // the backup step, which would otherwise copy gigabytes.
      EXPECT_NE(access((path + ".BAK").c_str(), F_OK), 0);
      EXPECT_NE(access((path + ".BAK.TMP").c_str(), F_OK), 0);
    }
  }
  // At the bound the file is a directory like any other.
  ASSERT_EQ(truncate(path.c_str(), kMaxDirectoryFileBytes), 0);
  ChildRun r = RunProgram({ToolBinary(), "list", path}, "", {}, 60);
  EXPECT_EQ(r.ExitCode, 0) << r.Output.substr(0, 400);
  // The zero-filled tail counts as records, so the file holds exactly the largest number allowed.
  // Only the first 400 characters are shown on failure, as the output can be very long.
  EXPECT_NE(r.Output.find(", " + std::to_string(kMaxDirectoryRecords) + " records,"),
            std::string::npos)
      << r.Output.substr(0, 400);
}

}  // namespace
