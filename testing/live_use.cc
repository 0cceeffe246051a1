/*
 * Builds a BBS home on disk for the live-use tests and starts the import on it in a forked child.
 * LayOutLiveHome seeds one generator and hands it first to OldEntriesDirectory, then to the
 * shuffle of the new lines and to MakeFreshListLine for each of them, so the order of these draws
 * is part of what a seed reproduces. The LiveHome it returns holds the names and expected
 * paragraphs that match the files written.
 */
#include "testing/live_use.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "app/program_run.h"
#include "testing/bbs_fixture.h"

namespace live {

FreshListLine MakeFreshListLine(int i, std::mt19937& rng) {
  FreshListLine f;
  char name[16];
  std::snprintf(name, sizeof name, "NEW%04d.ZIP", i);
  f.Name = name;
  f.Description = "new file " + std::to_string(i);
  // The remainder is 0 to 90, hence 10 to 100 characters. The cut can end on a space: for i = 7
  // and length 11, "new file 7 " loses its last character and ends up 10 long.
  const size_t length = 10 + rng() % 91;
  while (f.Description.size() < length) f.Description += " and more words";
  f.Description.resize(length);
  while (f.Description.back() == ' ') f.Description.pop_back();
  f.Size = rng() % 3000;
  return f;
}

FixtureDirectory OldEntriesDirectory(int oldEntries, int futureEvery, int freeRecords,
                                     std::mt19937& rng, std::vector<std::string>* names) {
  FixtureDirectory dir;
  dir.Title = "SL200";
  dir.FilePath = "FILES\\SL200\\";
  dir.FreeRecords = freeRecords;
  std::vector<int> order(static_cast<size_t>(oldEntries));
  for (int i = 0; i < oldEntries; ++i) order[static_cast<size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (int i : order) {
    char name[16];
    std::snprintf(name, sizeof name, "OLD%04d.ZIP", i);
    FixtureEntry e;
    e.FileName = name;
    e.DescLine1 = "an old file";
    e.SizeBlocks = i;
    // Testing futureEvery first keeps a 0 away from the remainder. Otherwise entry 0 is a future
    // one as well: with 5, entries 0, 5, 10 and so on.
    const bool future = futureEvery > 0 && i % futureEvery == 0;
    // Years count from 1900: 150 is 2050, and the others fall in 1990 to 2024. Days stop at 28, so
    // each date exists in whatever month is drawn.
    e.Year = static_cast<uint8_t>(future ? 150 : 90 + rng() % 35);
    e.Month = static_cast<uint8_t>(1 + rng() % 12);
    e.Day = static_cast<uint8_t>(1 + rng() % 28);
    dir.Entries.push_back(e);
    names->push_back(name);
  }
  return dir;
}

LiveHome LayOutLiveHome(const std::string& root, int oldEntries, int futureEvery, int freeRecords,
                        int newLines, int presentLines, unsigned seed) {
  std::mt19937 rng(seed);
  LiveHome h;
  h.Root = root;
  FixtureHome fx;
  fx.Config.NodeCount = 2;
  fx.Config.WaitMethod = 3;
  fx.Config.TextPath = "TEXT\\";
  FixtureHomeDirectory d;
  d.Name = "SL200";
  d.FilePath = "FILES\\SL200\\";
  fx.Directories.push_back(d);
  LayOutBbsHome(root, fx);
  std::filesystem::create_directories(root + "/TEXT");

  const FixtureDirectory dir =
      OldEntriesDirectory(oldEntries, futureEvery, freeRecords, rng, &h.OldNames);
  h.DirFile = HostFolder(root, "DATA\\") + "SL200.SL2";
  WriteFileBytes(h.DirFile, MakeDirectoryBytes(dir));
  h.NewFiles = root + "/TEXT/NewFiles.Txt";

  const std::string files = HostFolder(root, d.FilePath);
  std::vector<int> fresh(static_cast<size_t>(newLines));
  for (int i = 0; i < newLines; ++i) fresh[static_cast<size_t>(i)] = i;
  std::shuffle(fresh.begin(), fresh.end(), rng);
  std::string list;
  // OldNames is in insertion order, so these are the first names inserted, not the lowest numbers.
  for (int i = 0; i < presentLines && i < oldEntries; ++i)
    list += h.OldNames[static_cast<size_t>(i)] + "/present already\r\n";
  for (int i : fresh) {
    const FreshListLine f = MakeFreshListLine(i, rng);
    // The file, its expected paragraph and its list line must all come from the same f, or size
    // and description would disagree.
    WriteFileBytes(files + f.Name, std::string(f.Size, 'n'));
    h.Paragraphs[f.Name] = Paragraph(f.Name, static_cast<long>(f.Size), f.Description, "SL200");
    list += f.Line();
    h.NewNames.push_back(f.Name);
  }
  WriteFileBytes(files + "FILES.BBS", list);
  return h;
}

ChildRun RunImportInChild(const std::string& root, const std::vector<std::string>& args,
                          const std::function<void()>& setup) {
  return RunInChild([&] {
    if (chdir(root.c_str()) != 0) _exit(126);
    // A DIZER inherited from the caller's environment must not steer the run. Since setup comes
    // later, it can still set one.
    unsetenv("DIZER");
    if (setup) setup();
    std::vector<std::string> argv = {"quillon"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Pointers are taken once argv is complete, because a growing vector would move its strings.
    // The closing null is not counted in the argument count.
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    ProgramRun(static_cast<int>(argv.size()), pointers.data());
  });
}

}  // namespace live
