// The shared pieces of the live-use tests (concurrency, kills, I/O errors):
// a BBS home laid out for them and an import run in a child. The processes,
// the directory snapshot, NewFiles.Txt and the call log have modules of
// their own, included here.
#pragma once

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "testing/bbs_fixture.h"
#include "testing/call_log.h"
#include "testing/dir_snapshot.h"
#include "testing/new_files_text.h"
#include "testing/process_runner.h"
#include "testing/test_support.h"

namespace live {

// A home of 2 nodes (locking on) whose waits return at once, with one file
// directory SL200 holding `oldEntries` entries OLDnnnn.ZIP inserted in a
// scrambled order (a bushy tree), dated in the past except every
// `futureEvery`-th one, dated in 2050, so new entries go into the middle of
// the date chain; `freeRecords` free records follow them. Then a list
// FILES.BBS of `newLines` lines NEWnnnn.ZIP (the files on disk, sizes and
// descriptions of at most 100 characters at random), plus the first
// `presentLines` old names again, which a run skips.
struct LiveHome {
  std::string Root;
  std::string DirFile;
  std::string NewFiles;
  std::vector<std::string> OldNames;
  std::vector<std::string> NewNames;              // in list order
  std::map<std::string, std::string> Paragraphs;  // NewFiles.Txt paragraph of each new name
};

// New list line i: NEWiiii.ZIP, a description of 10 to 100 characters and
// a file size below 3,000 bytes, drawn from `rng`.
struct FreshListLine {
  std::string Name, Description;
  size_t Size = 0;
  std::string Line() const { return Name + "/" + Description + "\r\n"; }
};
FreshListLine MakeFreshListLine(int i, std::mt19937& rng);

// Directory SL200's fixture of `oldEntries` entries OLDnnnn.ZIP, inserted
// in a scrambled order (a bushy tree), dated in the past except every
// `futureEvery`-th one (0: none), dated in 2050, then `freeRecords` free
// records. The names go to `names` in insertion order.
FixtureDirectory OldEntriesDirectory(int oldEntries, int futureEvery, int freeRecords,
                                     std::mt19937& rng, std::vector<std::string>* names);

LiveHome LayOutLiveHome(const std::string& root, int oldEntries, int futureEvery, int freeRecords,
                        int newLines, int presentLines, unsigned seed);

// Runs build/quillon's whole run (ProgramRun) in a forked child from `root`
// as the current folder, after `setup` (fault plans, the call log) has been
// applied in the child. The run ends the child itself.
ChildRun RunImportInChild(const std::string& root, const std::vector<std::string>& args,
                          const std::function<void()>& setup = {});

}  // namespace live
