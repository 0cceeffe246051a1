// Runs of the directory-rewriting tools for the tests that cut them short.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "testing/test_support.h"

// `tool` run as `name dirFile` in a child with every host call counted (and
// waits that return at once): its end and the positioned writes it made,
// for tests that cut a rewrite after each of them.
struct CountedToolRun {
  ChildRun Run;
  int Writes = -1;
};
CountedToolRun RunToolCountingWrites(int (*tool)(int, char**), const std::string& name,
                                     const std::string& dirFile);
// The line of a refused rewrite's restore advice that holds the commands.
std::string RestoreCommand(const std::string& output);

// A run of a rewriting tool (rebalance, repair) in a child, with waits that
// return at once, after `before` when given.
using RewriteToolRun = std::function<ChildRun(const std::vector<std::string>& args,
                                              const std::function<void()>& before)>;

// The backup protocol seen from outside, after a run of `run` on `path`
// (which held `original`) was cut by a stop after its `cut`-th positioned
// write: "" when all holds, else what does not.
// Cut in the copy (the first write): the directory untouched, a .BAK.TMP and
// no .BAK; the next run removes the .BAK.TMP and ends sound.
std::string CheckCutInTheCopy(const RewriteToolRun& run, const std::string& path,
                              const std::string& original);
// Cut later: the .BAK holds `original` and no .BAK.TMP is left; the next run
// refuses (exit 1, the file untouched) naming the backup, the nodes to stop
// and that restoring loses nothing; its restore command gives back
// `original` without a .BAK; the run after that ends sound.
std::string CheckCutAfterTheCopy(const RewriteToolRun& run, const std::string& path,
                                 const std::string& original);
