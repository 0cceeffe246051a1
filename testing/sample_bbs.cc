/*
 * Describes a small BBS through the fixture types and returns each of its files as a byte string,
 * leaving the writing to the caller. The functions share no state and can be called in any order.
 */
#include "testing/sample_bbs.h"

#include <cstdint>
#include <vector>

#include "testing/bbs_fixture.h"

std::string SampleConfigBytes() {
  FixtureConfig config;
  config.SystemDataPath = "DATA\\";
  config.NodeCount = 2;
  config.NodeNumber = 1;
  config.FillUnused = true;
  return MakeConfigBytes(config);
}

// Three records of 128 bytes, 384 in all.
std::string SampleNodesBytes() { return std::string(3 * 128, '\x11'); }

std::string SampleFileDirBytes() {
  std::vector<FixtureSubboard> subs(3);
  subs[0].Name = "SL200";
  subs[1].Name = "FILES";
  subs[2].Name = "UPLOADS";
  for (FixtureSubboard& s : subs) {
    s.DataPath = "DATA\\";
    s.Title = s.Name;
    s.FilePath = "FILES\\" + s.Name + "\\";
  }
  FixtureListOptions options;
  options.FillUnused = true;
  return MakeSubboardListBytes(subs, options);
}

std::string SampleDirectoryBytes() {
  FixtureDirectory dir;
  dir.Title = "SL200";
  dir.FilePath = "FILES\\SL200\\";
  dir.FillUnused = true;
  dir.FreeRecords = 2;
  // Order matters: put into a search tree one by one, these names give the three-level shape, with
  // MMM as root. By date the entries run 3, 7, 1, 5 (years 199, 197, 195, 190), then 2, 4, 6 (120,
  // 110, 100).
  const struct {
    const char* Name;
    uint8_t Year, Month, Day;
  } entries[] = {{"MMM.ZIP", 195, 1, 1}, {"DDD.ZIP", 120, 3, 3}, {"TTT.ZIP", 199, 12, 31},
                 {"AAA.ZIP", 110, 6, 6}, {"GGG.ZIP", 190, 7, 7}, {"PPP.ZIP", 100, 1, 1},
                 {"ZZZ.ZIP", 197, 2, 2}};
  for (const auto& e : entries) {
    FixtureEntry fe;
    fe.FileName = e.Name;
    fe.DescLine1 = std::string("about ") + e.Name;
    fe.SizeBlocks = 3;
    fe.Year = e.Year;
    fe.Month = e.Month;
    fe.Day = e.Day;
    dir.Entries.push_back(fe);
  }
  return MakeDirectoryBytes(dir);
}
