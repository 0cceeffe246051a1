// quillon-tool list: name order and newest-first order on a large directory,
// the entry format, JSON, and damaged files listed without a hang.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "bbsdata/date_chain.h"
#include "bbsdata/directory_verify.h"
#include "platform/console.h"
#include "testing/bbs_fixture.h"
#include "testing/directory_bytes.h"
#include "testing/test_support.h"
#include "tools/tool_commands.h"

namespace {

using namespace directory_bytes;

// Calls ToolList directly in a child process instead of the built binary. The exact name lists and
// the count of ten expected below hold only if Output leaves out what goes to standard error.
ChildRun RunList(const std::vector<std::string>& args) {
  return RunToolInChild(ToolList, "list", args);
}

// A final newline adds no empty last line, while an empty line in the middle is kept: "a\n\nb\n"
// gives "a", "", "b". Empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The names of the entry lines (those not indented), after the header line.
std::vector<std::string> ListedNames(const std::string& output) {
  std::vector<std::string> names;
  std::vector<std::string> lines = Lines(output);
  for (size_t i = 1; i < lines.size(); ++i) {
    // Second and third description lines are indented to the description column, so a leading
    // blank marks them as part of the entry above.
    if (lines[i].empty() || lines[i][0] == ' ') continue;
    names.push_back(lines[i].substr(0, lines[i].find(' ')));
  }
  return names;
}

// A few hundred entries, inserted in a scrambled name order, with dates over
// five years and many shared days.
FixtureDirectory BigDirectory() {
  FixtureDirectory d;
  d.Title = "Big one";
  d.FilePath = "C:\\BBS\\FILES\\BIG\\";
  d.FillUnused = true;
  // Free records count in the header's record total but not as entries: 300 + 9 gives the 309
  // expected below.
  d.FreeRecords = 9;
  // A fixed seed and unsigned arithmetic, which wraps at 32 bits by definition, give the same
  // directory on every run.
  uint32_t seed = 99;
  for (int i = 0; i < 300; ++i) {
    seed = seed * 1103515245u + 12345u;
    FixtureEntry e;
    char name[16];
    // 137 and 300 share no factor, so each number from 0 to 299 comes up exactly once: i = 0, 1,
    // 2, 3 give N000, N137, N274, N111. Unique names leave the name order without ties.
    std::snprintf(name, sizeof name, "N%03d.ZIP", (i * 137) % 300);
    e.FileName = name;
    e.DescLine1 = "entry " + std::to_string(i);
    e.SizeBlocks = static_cast<int32_t>((seed >> 8) % 100000);
    // Years count from 1900, so 120 to 124 means 2020 to 2024.
    e.Year = static_cast<uint8_t>(120 + (seed >> 3) % 5);
    e.Month = static_cast<uint8_t>(1 + (seed >> 7) % 12);
    // Four days in twelve months of five years make 240 possible dates, so 300 entries must share
    // some and the order within one day is tested.
    e.Day = static_cast<uint8_t>(1 + (seed >> 11) % 4);
    d.Entries.push_back(e);
  }
  return d;
}

TEST(ListCommand, BothOrdersOfAFewHundredEntries) {
  TempDir t;
  const FixtureDirectory d = BigDirectory();
  const std::string path = t / "BIG.SL2";
  WriteFileBytes(path, MakeDirectoryBytes(d));

  std::vector<std::string> byName;
  for (const FixtureEntry& e : d.Entries) byName.push_back(e.FileName);
  // Plain byte order is the expected order because the numbers are zero-padded to three digits.
  std::sort(byName.begin(), byName.end());
  // Newest first; of one day, the entry inserted last comes first.
  std::vector<int> idx(d.Entries.size());
  // Positions are sorted rather than names, since a tie on the date is settled by insertion order,
  // which the scrambled names don't show.
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int>(i);
  auto day = [&](int i) {
    const FixtureEntry& e = d.Entries[static_cast<size_t>(i)];
    return DayNumber(PackedDate{e.Year, e.Month, e.Day});
  };
  std::sort(idx.begin(), idx.end(),
            [&](int a, int b) { return std::make_tuple(day(a), a) > std::make_tuple(day(b), b); });
  std::vector<std::string> byDate;
  for (int i : idx) byDate.push_back(d.Entries[static_cast<size_t>(i)].FileName);

  ChildRun names = RunList({path});
  EXPECT_EQ(names.ExitCode, 0) << names.Output.substr(0, 400);
  EXPECT_EQ(ListedNames(names.Output), byName);
  EXPECT_EQ(Lines(names.Output)[0],
            "Directory \"Big one\"  FilePath C:\\BBS\\FILES\\BIG\\  300 entries (Count 300), 309 "
            "records, 9 free");

  ChildRun dates = RunList({path, "--by-date"});
  EXPECT_EQ(dates.ExitCode, 0);
  EXPECT_EQ(ListedNames(dates.Output), byDate);
}

TEST(ListCommand, EntryLinesAndCp437) {
  TempDir t;
  FixtureDirectory d;
  d.Title = "T\x84tel";  // CP437 a-umlaut
  d.FilePath = "C:\\F\\";
  FixtureEntry a;
  a.FileName = "HELLO.ZIP";
  a.DescLine1 = "First line";
  // The literal is split before "e" because e is a hex digit and would otherwise be read as part
  // of the \xe1 escape.
  a.DescLine2 =
      "Gr\x81\xe1"
      "e";  // CP437 u-umlaut, sharp s
  a.SizeBlocks = 100;
  a.Year = 124;
  a.Month = 5;
  a.Day = 3;
  FixtureEntry b;
  b.FileName = "BELL.TXT";
  b.DescLine1 = "ring\x07\x1b[2J";
  // DescLine2 stays empty here, and the expected text shows no blank line for it.
  b.DescLine3 = "third only";
  b.SizeBlocks = 0;
  b.Year = 99;
  b.Month = 12;
  b.Day = 31;
  d.Entries = {a, b};
  d.FillUnused = true;
  const std::string path = t / "FMT.SL2";
  WriteFileBytes(path, MakeDirectoryBytes(d));

  // In the C locale stored bytes go out unchanged, controls and C1 (128-159)
  // excepted.
  ChildRun run = RunToolInChild(ToolList, "list", {path}, [] { setenv("LC_ALL", "C", 1); });
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output,
            "Directory \"T?tel\"  FilePath C:\\F\\  2 entries (Count 2), 2 records, 0 free\n"
            "BELL.TXT                  ~0  1999-12-31  ring??[2J\n"
            "                                          third only\n"
            "HELLO.ZIP            ~12,800  2024-05-03  First line\n"
            "                                          Gr?\xe1"
            "e\n");

  ChildRun json = RunList({path, "--json", "--by-date"});
  EXPECT_EQ(json.ExitCode, 0);
  const std::string& j = json.Output;
  EXPECT_NE(j.find("\"order\": \"date\", \"status\": 0, \"locked\": true"), std::string::npos) << j;
  const std::string hello =
      "{\"record\": 1, \"name\": \"HELLO.ZIP\", \"approx_size\": 12800, \"size_blocks\": 100, "
      "\"date\": \"2024-05-03\", \"description\": [\"First line\", \"Gr";
  EXPECT_TRUE(j.find(hello + "\xc3\xbc\xc3\x9f"
                             "e\", \"\"]}") != std::string::npos ||
              j.find(hello + "\\u0081\\u00e1e\", \"\"]}") != std::string::npos)
      << j;
  // JSON keeps control bytes as escapes, where the text listing replaces them with '?'.
  EXPECT_NE(j.find("\"ring\\u0007\\u001b[2J\""), std::string::npos) << j;
  EXPECT_LT(j.find("HELLO.ZIP"), j.find("BELL.TXT"));  // 2024 before 1999
}

TEST(ListCommand, DamagedFileIsListedAsFarAsItGoes) {
  TempDir t;
  FixtureDirectory d = BigDirectory();
  d.Entries.resize(50);
  std::string f = MakeDirectoryBytes(d);
  // A cycle in both orderings: an inner record's Left back to the root
  // (cutting off its left branch), and the chain's tenth record back to the
  // head.
  ScanReport clean;
  // The undamaged bytes are scanned first to learn the root and both orders, which tell where to
  // plant the bad links.
  ScanDirectory(reinterpret_cast<const uint8_t*>(f.data()), f.size(), clean);
  ASSERT_EQ(clean.NameOrder.size(), 50u);
  ASSERT_GE(clean.DateOrder.size(), 10u);
  int32_t inner = 0;
  for (int32_t n : clean.NameOrder) {
    // Testing one byte of Left is enough: with 50 entries and 9 free records, record numbers fit
    // in the low byte. The last match in name order wins, and the root is left out so that the
    // cycle spans more than one record.
    if (n != clean.Root && f[static_cast<size_t>(At(n, 1))] != 0) inner = n;
  }
  ASSERT_NE(inner, 0);
  // Whatever hung on this Left, at least one record, can no longer be reached, so fewer than 50
  // names are listed. The walk must also stop on meeting the root again.
  Put32(f, At(inner, 1), clean.Root);
  // The walk passes positions 0 to 9 and then meets the head again, which is why exactly ten
  // entries are expected by date.
  Put32(f, At(clean.DateOrder[9], 13), clean.DateOrder[0]);
  const std::string path = t / "BAD.SL2";
  WriteFileBytes(path, f);

  // The built binary is run here because its Output also carries the warning from standard error.
  ChildRun names = RunProgram({ToolBinary(), "list", path});
  EXPECT_EQ(names.ExitCode, 1);
  EXPECT_NE(names.Output.find("warning: " + path + " is damaged"), std::string::npos)
      << names.Output;
  std::vector<std::string> listed = ListedNames(names.Output);
  ASSERT_FALSE(listed.empty());
  // The warning starts without a blank, so ListedNames takes "quillon-tool" for a name. It comes
  // last because ListOne flushes the listing before writing notes. The assertion above keeps
  // pop_back off an empty vector.
  listed.pop_back();  // the warning line
  std::vector<std::string> sorted = listed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(listed, sorted);
  // In a sorted list equal names are neighbours, so this shows that no record was listed twice
  // despite the cycle.
  EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
  EXPECT_LT(listed.size(), 50u);  // the root's left branch is cut off

  ChildRun dates = RunList({path, "--by-date"});
  EXPECT_EQ(dates.ExitCode, 1);
  EXPECT_EQ(ListedNames(dates.Output).size(), 10u);

  ChildRun json = RunList({path, "--json"});
  EXPECT_EQ(json.ExitCode, 1);
  // A list without damage closes its bracket at once, so the line break and quote prove at least
  // one message.
  EXPECT_NE(json.Output.find("\"warnings\": [\n  \""), std::string::npos) << json.Output;
}

TEST(ListCommand, UnreadableFilesAndArguments) {
  TempDir t;
  EXPECT_EQ(RunList({t / "NONE.SL2"}).ExitCode, 2);
  // The file exists but is no readable directory, which must give 2 like a missing file, not the 1
  // of a damaged one.
  WriteFileBytes(t / "SHORT.SL2", std::string(200, '\x01'));
  EXPECT_EQ(RunList({t / "SHORT.SL2"}).ExitCode, 2);
  EXPECT_EQ(RunList({}).ExitCode, 2);
  EXPECT_EQ(RunList({t / "A", t / "B"}).ExitCode, 2);
  ChildRun help = RunProgram({ToolBinary(), "list", "--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Output.find("usage: quillon-tool list [DIRFILE|DIRNAME] [--by-date] [--json]"),
            std::string::npos);
}

}  // namespace
