/*
 * Times whole runs of the tool exporting a generated directory and sets each export beside a plain
 * list of the same directory. The tool first creates an empty home, whose directory file is then
 * replaced by one with generated entries. List, text and HTML runs alternate; JSON runs follow
 * once the entries' files exist on disk, and peak memory comes last. Medians of the collected
 * seconds become the table rows. A failed setup or timed run ends the process with status 1.
 */
#include "bench/export_bench.h"

#include <unistd.h>

#include "bbsdata/display_text.h"
#include "bench/bench_figures.h"
#include "platform/ascii_case.h"
#include "testing/process_runner.h"

namespace {

[[noreturn]] void Stop(const std::string& what) {
  std::fprintf(stderr, "quillon-bench: case 9: %s\n", what.c_str());
  std::exit(1);
}

struct Timed {
  std::vector<std::string> Argv;
  std::vector<double> Seconds;
};

}  // namespace

std::vector<ExportBenchRow> ExportBenchRows(const std::string& tool, const std::string& work,
                                            int reps, bool quick, BenchRandom& rng) {
  const size_t entries = quick ? 10000 : 100000;
  const std::string home = work + "/export-home";
  const ChildResult init =
      RunChild({tool, "init", home, "--dir", "BIG"}, "", work + "/export-init.log");
  if (init.ExitCode != 0) Stop("quillon-tool init failed (see " + work + "/export-init.log)");
  const std::string dirFile = home + "/DATA/BIG.SL2";
  const std::vector<std::string> names = DistinctNames(rng, entries);
  // The argument is evaluated before the write begins, so the file that init made is read in full
  // before it is replaced.
  WriteWholeFile(dirFile, BuildDirectoryFile(ReadWholeFile(dirFile), names, rng));

  const std::string out = work + "/export.out";
  Timed list{{tool, "list", dirFile, "--by-date"}, {}};
  Timed text{{tool, "export", "BIG"}, {}};
  Timed html{{tool, "export", "BIG", "--format", "html"}, {}};
  // One run of each per round, so a slow drift of the machine's load spreads over all three
  // medians.
  Timed* runs[] = {&list, &text, &html};
  for (int rep = 0; rep < reps; ++rep) {
    for (Timed* t : runs) {
      // No run has the previous output to truncate or overwrite.
      unlink(out.c_str());
      const ChildResult r = RunChild(t->Argv, home, out);
      if (r.ExitCode != 0)
        Stop(t->Argv[1] + " failed with exit code " + std::to_string(r.ExitCode));
      t->Seconds.push_back(r.Seconds);
    }
  }
  // JSON looks at each entry's file: here every one on disk in lower case,
  // as uploads on Linux often are, so none is spelt as stored.
  for (const std::string& name : names) WriteWholeFile(home + "/FILES/BIG/" + LowerAscii(name), "");
  Timed json{{tool, "export", "BIG", "--format", "json"}, {}};
  for (int rep = 0; rep < reps; ++rep) {
    unlink(out.c_str());
    const ChildResult r = RunChild(json.Argv, home, out);
    if (r.ExitCode != 0)
      Stop("export --format json failed with exit code " + std::to_string(r.ExitCode));
    json.Seconds.push_back(r.Seconds);
  }
  // The output of the last run is still in place here. One such mark means the lookup failed, and
  // the times would then describe different work.
  if (ReadWholeFile(out).find("\"file\": \"missing\"") != std::string::npos)
    Stop("export --format json did not find the lower-case files");
  unlink(out.c_str());
  const ChildResult listPeak = MeasurePeak(list.Argv, home, "/dev/null");
  const ChildResult textPeak = MeasurePeak(text.Argv, home, "/dev/null");

  const std::string what =
      "9 export, " + GroupThousands(static_cast<int64_t>(entries)) + " entries";
  const double l = Median(list.Seconds);
  std::vector<ExportBenchRow> rows;
  rows.push_back({what, "text, whole process (vs list)", Milli(Median(text.Seconds)), Milli(l),
                  Ratio(Median(text.Seconds), l)});
  rows.push_back({"", "HTML, whole process (vs list)", Milli(Median(html.Seconds)), Milli(l),
                  Ratio(Median(html.Seconds), l)});
  rows.push_back({"", "JSON, every file looked at (vs list)", Milli(Median(json.Seconds)), Milli(l),
                  Ratio(Median(json.Seconds), l)});
  // Kilobytes over 1024 give the printed figure: 5120 becomes 5.00 MB. The ratio takes the raw
  // kilobytes.
  rows.push_back({"", "peak RSS, text (vs list)",
                  Format("%.2f MB", textPeak.PeakKilobytes / 1024.0),
                  Format("%.2f MB", listPeak.PeakKilobytes / 1024.0),
                  Ratio(textPeak.PeakKilobytes, listPeak.PeakKilobytes)});
  return rows;
}
