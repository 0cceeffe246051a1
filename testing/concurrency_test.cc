// Importers, nodes and a reader on one directory at the same time: 4 runs of
// build/quillon with 200 names each, 2 node stand-ins adding 100 entries each
// through the same lock, 1 reader looking every name up without a lock,
// against a BBS of 2 nodes (locking on) that waits by the clock (WaitMethod
// 0: real half-second waits after a refused lock).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/directory_verify.h"
#include "bbsdata/file_directory.h"
#include "testing/live_use.h"
#include "testing/test_support.h"

namespace {

// Together 4 * 200 + 2 * 100 = 1000 different names end up in the directory.
constexpr int kImporters = 4;
constexpr int kPerImporter = 200;
constexpr int kNodes = 2;
constexpr int kPerNode = 100;

const char* const kWords[] = {"archive", "utility", "for",  "the",    "sysop", "with",
                              "long",    "names",   "demo", "update", "v2",    "patch",
                              "game",    "text",    "docs", "fixed",  "nodes", "BBS"};

// A description of 5 to 100 characters, words and single blanks.
std::string Description(std::mt19937& rng) {
  // rng() % 96 gives 0 to 95, so the target length is 5 to 100.
  const size_t length = 5 + rng() % 96;
  std::string d;
  while (d.size() < length) {
    if (!d.empty()) d += ' ';
    d += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
  }
  // The loop may overshoot the target, so the last word can be cut. Blanks the cut leaves at the
  // end are dropped; the loop stops at the latest at the first word, which holds none.
  d.resize(length);
  while (d.back() == ' ') d.pop_back();
  return d;
}

// What one run was given to import and what it printed. Bytes sums the sizes of its files and is
// later matched with the total in the run's trailer.
struct Importer {
  std::vector<std::string> Names;  // in list order
  long Bytes = 0;
  std::string Output;
};

// Works in three stages: build the home, the files and the name lists; start all processes and
// wait for them; then check the result from the processes' outputs, the directory file and
// NewFiles.Txt. Expected values are collected while the input is made, so nothing is checked
// against a fixed copy.
TEST(Concurrency, ImportersNodesAndAReaderShareOneDirectory) {
  TempDir t;
  const std::string root = t.Path + "/bbs";
  ChildRun init = RunProgram(
      {ToolBinary(), "init", root, "--dir", "SL200", "--nodes", "2", "--wait-method", "0"});
  ASSERT_EQ(init.ExitCode, 0) << init.Output;
  const std::string files = root + "/FILES/SL200/";
  const std::string dirFile = root + "/DATA/SL200.SL2";
  const std::string newFiles = root + "/TEXT/NewFiles.Txt";
  const std::string before = "an earlier block the BBS shows\r\n\r\n";
  WriteFileBytes(newFiles, before);

  // A fixed seed keeps sizes, descriptions and list orders the same from run to run; only the
  // timing of the processes varies.
  std::mt19937 rng(7031);
  std::map<std::string, std::string> paragraphs;
  std::vector<Importer> importers(kImporters);
  std::vector<std::string> all;
  for (int i = 0; i < kImporters; ++i) {
    Importer& im = importers[i];
    std::vector<int> order(kPerImporter);
    for (int j = 0; j < kPerImporter; ++j) order[j] = j;
    std::shuffle(order.begin(), order.end(), rng);  // a bushy tree, runs spread over it
    std::string list;
    for (int j : order) {
      char name[16];
      // The first two characters name the writer ("I1" to "I4", "N1" and "N2" for the nodes), and
      // the counts of turns below compare just these. The scheme holds for at most nine importers,
      // as "I10" would look like "I1".
      std::snprintf(name, sizeof name, "I%dF%03d.ZIP", i + 1, j);
      const std::string description = Description(rng);
      const long size = static_cast<long>(rng() % 5000);
      WriteFileBytes(files + name, std::string(static_cast<size_t>(size), 'q'));
      list += std::string(name) + "/" + description + "\r\n";
      im.Names.push_back(name);
      im.Bytes += size;
      // The expected text by file name, needed later to cut NewFiles.Txt into pieces.
      paragraphs[name] = live::Paragraph(name, size, description, "SL200");
      all.push_back(name);
    }
    WriteFileBytes(files + "LIST" + std::to_string(i + 1) + ".BBS", list);
  }
  std::vector<std::vector<std::string>> nodeNames(kNodes);
  for (int k = 0; k < kNodes; ++k) {
    std::string names;
    for (int j = 0; j < kPerNode; ++j) {
      char name[16];
      // 37 and 100 share no factor, so j * 37 % 100 takes each value from 0 to 99 once, in the
      // order 0, 37, 74, 11 and so on. The nodes thus insert out of name order without repeating a
      // name. Another kPerNode must also share no factor with 37.
      std::snprintf(name, sizeof name, "N%dE%03d.DAT", k + 1, (j * 37) % kPerNode);
      nodeNames[k].push_back(name);
      names += std::string(name) + "\n";
      all.push_back(name);
    }
    WriteFileBytes(t / ("node" + std::to_string(k + 1) + ".txt"), names);
  }
  std::string allNames;
  for (const std::string& n : all) allNames += n + "\n";
  WriteFileBytes(t / "all.txt", allNames);
  // Only the path is handed to the reader now; the file itself is created once all writers have
  // ended.
  const std::string stop = t / "stop";

  // The reader first, so it walks the directory from its first insertion on.
  std::vector<pid_t> pids;
  // The slash of TempDir binds tighter than the plus, so the argument is "@" followed by the full
  // path of the name list.
  const pid_t reader = Spawn({NodeSimBinary(), "lookup", root, "SL200", stop, "@" + t / "all.txt"},
                             root, t / "reader.out");
  // Nodes go into pids before the importers; the checks rely on this when they read ended[k] for a
  // node and ended[kNodes + i] for an importer.
  for (int k = 0; k < kNodes; ++k) {
    pids.push_back(Spawn({NodeSimBinary(), "insert", root, "SL200", "--pause-us", "10000",
                          "@" + t / ("node" + std::to_string(k + 1) + ".txt")},
                         root, t / ("node" + std::to_string(k + 1) + ".out")));
  }
  for (int i = 0; i < kImporters; ++i) {
    pids.push_back(Spawn({QuillonBinary(), "SL200", "LIST" + std::to_string(i + 1) + ".BBS"}, root,
                         t / ("importer" + std::to_string(i + 1) + ".out")));
  }
  // The reader is left out of this wait, since its stop file is written only afterwards.
  const std::vector<Ended> ended = WaitAll(pids, 100);
  WriteFileBytes(stop, "");
  const Ended readerEnd = WaitAll({reader}, 20)[0];

  for (int k = 0; k < kNodes; ++k) {
    const std::string out = ReadFileBytes(t / ("node" + std::to_string(k + 1) + ".out"));
    EXPECT_EQ(ended[k].ExitCode, 0) << out;
    EXPECT_EQ(CountOf(out, "added "), kPerNode) << out;
    const size_t locks = out.find("lock attempts");
    std::printf("[ figures  ] node %d: %s", k + 1,
                locks == std::string::npos ? "\n" : out.substr(locks).c_str());
  }
  for (int i = 0; i < kImporters; ++i) {
    Importer& im = importers[i];
    im.Output = ReadFileBytes(t / ("importer" + std::to_string(i + 1) + ".out"));
    EXPECT_EQ(ended[kNodes + i].ExitCode, 0) << im.Output;
    EXPECT_EQ(CountOf(im.Output, " Added\n"), kPerImporter) << im.Output;
    EXPECT_EQ(CountOf(im.Output, "Error"), 0) << im.Output;
  }
  const std::string readerOut = ReadFileBytes(t / "reader.out");
  EXPECT_EQ(readerEnd.ExitCode, 0) << readerOut;
  // The reader's last pass has to find all 1000 names, and it must not have met a record that was
  // linked but not yet written.
  EXPECT_NE(readerOut.find("found at the end " + std::to_string(all.size()) + " of " +
                           std::to_string(all.size()) + " unwritten records 0\n"),
            std::string::npos)
      << readerOut;
  std::printf("[ figures  ] %d importers x %d names, %d nodes x %d entries, 1 reader: %s",
              kImporters, kPerImporter, kNodes, kPerNode, readerOut.c_str());

  // Every name once in the tree and once in the chain, Count the total.
  ChildRun check = RunProgram({ToolBinary(), "check", dirFile});
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
  const live::DirSnapshot dir = live::Snapshot(dirFile);
  const std::set<std::string> expected(all.begin(), all.end());
  // Makes sure the generated names are all different; otherwise the set would hide a repeated one
  // and the comparisons below would expect too little.
  ASSERT_EQ(expected.size(), all.size());
  // Comparing lists, not sets, also catches a name that is in the tree twice or out of order.
  EXPECT_EQ(dir.TreeNames, std::vector<std::string>(expected.begin(), expected.end()));
  std::multiset<std::string> chain(dir.ChainNames.begin(), dir.ChainNames.end());
  // The order of the date chain depends on which writer got the lock first, so only its contents
  // are compared. A multiset still shows a name linked twice.
  EXPECT_EQ(chain, std::multiset<std::string>(expected.begin(), expected.end()));
  EXPECT_EQ(dir.Report.Count, static_cast<int32_t>(all.size()));
  // How often the writers took turns (a figure, not a promise: a refused
  // lock costs half a second, far longer than a whole run's other work).
  int turns = 0;
  for (size_t i = 1; i < dir.ChainNames.size(); ++i)
    if (dir.ChainNames[i].substr(0, 2) != dir.ChainNames[i - 1].substr(0, 2)) ++turns;

  // NewFiles.Txt: the earlier block, then whole pieces only; every run's
  // header and trailer, every imported file's paragraph once, each run's
  // paragraphs in its list's order.
  const std::string text = ReadFileBytes(newFiles);
  // Fatal on failure, because the split below starts right behind this block.
  ASSERT_EQ(text.compare(0, before.size(), before), 0);
  std::vector<live::NewFilesPiece> pieces;
  std::string error;
  ASSERT_TRUE(live::SplitNewFiles(text.substr(before.size()), paragraphs, pieces, &error)) << error;
  std::map<std::string, int> seen;
  std::map<std::string, size_t> position;
  std::multiset<long> trailerBytes;
  int headers = 0;
  for (size_t p = 0; p < pieces.size(); ++p) {
    const live::NewFilesPiece& piece = pieces[p];
    if (piece.What == live::NewFilesPiece::Header) ++headers;
    if (piece.What == live::NewFilesPiece::File) {
      ++seen[piece.Name];
      // The piece's index in the file, used below to compare the order of paragraphs.
      position[piece.Name] = p;
    }
    if (piece.What == live::NewFilesPiece::Trailer) {
      EXPECT_EQ(piece.Count, kPerImporter);
      // Trailers come in the order the runs finish, which is not known, so their totals are
      // gathered here and compared as a group with the importers' sums.
      trailerBytes.insert(piece.Bytes);
    }
  }
  EXPECT_EQ(headers, kImporters);
  // 800 different names, each seen once as checked next, means no paragraph is missing or doubled.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kImporters * kPerImporter));
  for (const auto& [name, times] : seen) EXPECT_EQ(times, 1) << name;
  std::multiset<long> sums;
  for (const Importer& im : importers) {
    sums.insert(im.Bytes);
    // Only neighbours in one run's list are compared; pieces of other runs may lie between them.
    for (size_t j = 1; j < im.Names.size(); ++j)
      EXPECT_LT(position[im.Names[j - 1]], position[im.Names[j]]) << im.Names[j];
  }
  // Equal multisets also prove that there are exactly four trailers, one for each importer.
  EXPECT_EQ(trailerBytes, sums);
  int mixed = 0;
  std::string previous;
  for (const live::NewFilesPiece& piece : pieces) {
    if (piece.What != live::NewFilesPiece::File) continue;
    // Counts changes between paragraphs only; headers and trailers are skipped above.
    if (!previous.empty() && piece.Name.substr(0, 2) != previous.substr(0, 2)) ++mixed;
    previous = piece.Name;
  }
  std::printf(
      "[ figures  ] %d changes of writer along the date chain, %d between two runs' "
      "paragraphs in NewFiles.Txt\n",
      turns, mixed);
}

// A node looking names up and walking the date chain without a lock while
// another takes entries out and puts them back, 1,000 times at random: the
// reader's lookups always end, it never meets an unwritten record through
// a link, and, unless it stalled across a whole removal, never a free one,
// and finds every entry that is not being churned in every lookup and
// every walk of the chain.
TEST(Concurrency, AReaderBesideRandomRemovalsAndAdditions) {
  TempDir t;
  const std::string root = t.Path + "/bbs";
  ChildRun init = RunProgram(
      {ToolBinary(), "init", root, "--dir", "SL200", "--nodes", "2", "--wait-method", "0"});
  ASSERT_EQ(init.ExitCode, 0) << init.Output;
  std::mt19937 rng(3117);
  std::vector<std::string> stable, churned, all;
  for (int i = 0; i < 200; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%03d.ZIP", i);
    stable.push_back(name);
  }
  for (int i = 0; i < 100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "C%03d.ZIP", i);
    churned.push_back(name);
  }
  all = stable;
  all.insert(all.end(), churned.begin(), churned.end());
  std::shuffle(all.begin(), all.end(), rng);  // a bushy tree: most removals splice a successor
  std::string list, stableText, churnText;
  for (const std::string& name : all) {
    WriteFileBytes(root + "/FILES/SL200/" + name, std::string(300, 'c'));
    list += name + "/" + Description(rng) + "\r\n";
  }
  for (const std::string& name : stable) stableText += name + "\n";
  for (const std::string& name : churned) churnText += name + "\n";
  WriteFileBytes(root + "/FILES/SL200/FILES.BBS", list);
  WriteFileBytes(t / "stable.txt", stableText);
  WriteFileBytes(t / "churn.txt", churnText);
  ChildRun import = RunProgram({QuillonBinary(), "SL200", "FILES.BBS"}, root);
  ASSERT_EQ(import.ExitCode, 0) << import.Output;

  const std::string stop = t / "stop";
  // A reader stalled across a whole removal may meet the freed record and
  // miss (the removal's known limit), or, once an addition has taken the
  // record again, walk on from its new place until the file's bound stops
  // it; between the write that unlinks a record and the one that frees it
  // lie two write pauses (300 us each), so only a search with 600 us
  // between reading a link and reading its record is excused.
  const pid_t reader =
      Spawn({NodeSimBinary(), "lookup", root, "SL200", stop, "--always", t / "stable.txt",
             "--ready", t / "ready", "--stall-us", "600", "@" + t / "stable.txt"},
            root, t / "reader.out");
  // The churn starts once the reader has the directory open: its opening
  // takes the lock, which the churn leaves free only for moments.
  for (int i = 0; i < 2000 && !PathExists(t / "ready"); ++i) usleep(10000);
  ASSERT_TRUE(PathExists(t / "ready")) << ReadFileBytes(t / "reader.out");
  const pid_t churner = Spawn({NodeSimBinary(), "churn", root, "SL200", "5", "1000", "--pause-us",
                               "1000", "--write-pause-us", "300", "@" + t / "churn.txt"},
                              root, t / "churn.out");
  const Ended churnEnd = WaitAll({churner}, 300)[0];
  WriteFileBytes(stop, "");
  const Ended readerEnd = WaitAll({reader}, 20)[0];

  const std::string churnOut = ReadFileBytes(t / "churn.out");
  EXPECT_EQ(churnEnd.ExitCode, 0) << churnOut;
  EXPECT_NE(churnOut.find("failed 0"), std::string::npos) << churnOut;
  const std::string readerOut = ReadFileBytes(t / "reader.out");
  EXPECT_EQ(readerEnd.ExitCode, 0) << readerOut;
  EXPECT_NE(readerOut.find("found at the end 200 of 200 unwritten records 0\n"), std::string::npos)
      << readerOut;
  std::printf("[ figures  ] churn: %s[ figures  ] reader: %s", churnOut.c_str(), readerOut.c_str());
  // The reader's passes ran beside the churn, not after it.
  const size_t passes = readerOut.find("passes ");
  ASSERT_NE(passes, std::string::npos) << readerOut;
  EXPECT_GE(std::stol(readerOut.substr(passes + 7)), 3) << readerOut;

  const std::string bytes = ReadFileBytes(root + "/DATA/SL200.SL2");
  ScanReport report;
  ScanDirectory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), report);
  EXPECT_EQ(ScanExitStatus(report), 0);
}

// A node adding names in name order, past the depth where an insertion
// splices in above the records it sorts past (bbsdata/tree_index.h), while
// another looks names up and walks the date chain without a lock: the
// reader never loops, never meets an unwritten record, and finds every
// earlier entry in every lookup, also those the splices move below a new
// record. The tree the run leaves is no chain.
TEST(Concurrency, AReaderBesideSplicingInsertionsInNameOrder) {
  TempDir t;
  const std::string root = t.Path + "/bbs";
  ChildRun init = RunProgram(
      {ToolBinary(), "init", root, "--dir", "SL200", "--nodes", "2", "--wait-method", "0"});
  ASSERT_EQ(init.ExitCode, 0) << init.Output;
  std::mt19937 rng(3407);
  // The stable entries: a bushy tree whose right edge the run grows on.
  std::vector<std::string> stable;
  for (int i = 0; i < 150; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%03d.ZIP", i);
    stable.push_back(name);
  }
  std::shuffle(stable.begin(), stable.end(), rng);
  std::string list, stableText, runText;
  for (const std::string& name : stable) {
    WriteFileBytes(root + "/FILES/SL200/" + name, std::string(300, 's'));
    list += name + "/" + Description(rng) + "\r\n";
    stableText += name + "\n";
  }
  WriteFileBytes(root + "/FILES/SL200/FILES.BBS", list);
  ChildRun import = RunProgram({QuillonBinary(), "SL200", "FILES.BBS"}, root);
  ASSERT_EQ(import.ExitCode, 0) << import.Output;
  for (int i = 0; i < 500; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "T%04d.ZIP", i);
    runText += std::string(name) + "\n";
  }
  WriteFileBytes(t / "stable.txt", stableText);
  WriteFileBytes(t / "run.txt", runText);
  WriteFileBytes(t / "all.txt", stableText + runText);

  const std::string stop = t / "stop";
  const pid_t reader = Spawn({NodeSimBinary(), "lookup", root, "SL200", stop, "--always",
                              t / "stable.txt", "--ready", t / "ready", "@" + t / "all.txt"},
                             root, t / "reader.out");
  for (int i = 0; i < 2000 && !PathExists(t / "ready"); ++i) usleep(10000);
  ASSERT_TRUE(PathExists(t / "ready")) << ReadFileBytes(t / "reader.out");
  const pid_t node = Spawn({NodeSimBinary(), "insert", root, "SL200", "--pause-us", "300",
                            "--write-pause-us", "200", "@" + t / "run.txt"},
                           root, t / "node.out");
  const Ended nodeEnd = WaitAll({node}, 300)[0];
  WriteFileBytes(stop, "");
  const Ended readerEnd = WaitAll({reader}, 20)[0];

  EXPECT_EQ(nodeEnd.ExitCode, 0) << ReadFileBytes(t / "node.out");
  const std::string readerOut = ReadFileBytes(t / "reader.out");
  EXPECT_EQ(readerEnd.ExitCode, 0) << readerOut;
  EXPECT_NE(readerOut.find("found at the end 650 of 650 unwritten records 0\n"), std::string::npos)
      << readerOut;
  const size_t passes = readerOut.find("passes ");
  ASSERT_NE(passes, std::string::npos) << readerOut;
  EXPECT_GE(std::stol(readerOut.substr(passes + 7)), 3) << readerOut;
  std::printf("[ figures  ] reader: %s", readerOut.c_str());

  const std::string bytes = ReadFileBytes(root + "/DATA/SL200.SL2");
  ScanReport report;
  ScanDirectory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), report);
  EXPECT_EQ(ScanExitStatus(report), 0);
  ASSERT_EQ(report.NameOrder.size(), 650u);
  // A chain would be 500 deep; splices keep it near 16 + log2 500.
  EXPECT_LE(report.TreeDepth, 16 + 9 + 4);
  std::printf("[ figures  ] depth %d, mean lookup %.1f\n", report.TreeDepth,
              MeanLookupDepth(report));
}

}  // namespace
