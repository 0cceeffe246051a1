// Removals in the bench (case 11): 1,000 random removals from a directory of
// 100,000 entries and a purge of the 10,000 oldest, each through
// bbsdata/entry_removal.h in this process, against the floor of the calls
// they make (host_trace.h: every positioned read and write, commit, lock
// and unlock of the directory, replayed bare on a copy of the same file).
#pragma once

#include <string>
#include <vector>

#include "bench/bench_fixture.h"

struct RemovalBenchRow {
  std::string Case, Measure, Program, Reference, Ratio;
};

// Works in `home` (the bench's BBS, the current folder): a directory file
// DATA\RM.SL2 of its own. `reps` alternating pairs of program and floor;
// the ratio is the median of the pairs' ratios.
std::vector<RemovalBenchRow> RemovalBenchRows(const std::string& home, int reps, bool quick,
                                              BenchRandom& rng);
