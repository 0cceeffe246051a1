// The file-base export in the bench (case 9): quillon-tool export of a
// 100,000-entry directory as text and as HTML, against reading the same
// directory with quillon-tool list, and the export's peak memory.
#pragma once

#include <string>
#include <vector>

#include "bench/bench_fixture.h"

struct ExportBenchRow {
  std::string Case, Measure, Program, Reference, Ratio;
};

// Lays out its own home under `work` (quillon-tool `tool` init), times
// `reps` alternating runs of each export and of list (median), both with
// their output on a file in `work`.
std::vector<ExportBenchRow> ExportBenchRows(const std::string& tool, const std::string& work,
                                            int reps, bool quick, BenchRandom& rng);
