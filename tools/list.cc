// quillon-tool list [DIRFILE|DIRNAME] [--by-date] [--json]: the entries of a file
// directory in name order (the name tree in order) or newest first (the date
// chain), after one header line with the title, FilePath and counts.
//
// The listing comes from the same in-memory scan as `check`, so a damaged
// file is listed as far as its links can be walked (every record at most
// once), with a warning on standard error and exit status 1. Exit status 0
// otherwise (leftovers of interrupted insertions are noted, not failed), 2
// when the file cannot be read or the arguments are wrong.
//
// Text: stored CP437 as the console shows it, control bytes as '?'. Sizes
// are SizeBlocks x 128, marked "~" (the stored size drops the last partial
// block). --json prints one object:
//   {"file", "title", "file_path", "order": "name"|"date", "status", "locked",
//    "counts": {"records", "name_tree", "date_chain", "free_chain", "count",
//               "damage", "leftovers"},
//    "entries": [{"record", "name", "approx_size", "size_blocks",
//                 "date": "YYYY-MM-DD", "description": [line1, line2, line3]}],
//    "warnings": [damage messages]}
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/file_failure.h"
#include "bbsdata/byte_fields.h"
#include "bbsdata/directory_verify.h"
#include "bbsdata/display_text.h"
#include "bbsdata/file_directory.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/printable_text.h"
#include "tools/file_base.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"
#include "tools/tool_json.h"

namespace {

const char kListHelp[] =
    "usage: quillon-tool list [DIRFILE|DIRNAME] [--by-date] [--json]\n"
    "\n"
    "Shows the entries of a file directory (NAME.SL2) without writing to it:\n"
    "a header line with the directory's title, FilePath and counts, then per\n"
    "entry its name, approximate size (blocks of 128 bytes), date added and\n"
    "description lines. A damaged file is listed as far as it can be walked,\n"
    "with a warning ('quillon-tool check' names the damage).\n"
    "\n" QUILLON_EVERY_DIR_ARGUMENT_HELP
    "\n"
    "options:\n"
    "  --by-date  newest first (the date chain) instead of name order\n"
    "  --json     one JSON object: file, title, file_path, order, status, locked,\n"
    "             counts, entries [{record, name, approx_size, size_blocks,\n"
    "             date, description}], warnings; for every directory one\n"
    "             object: status (the worst), summary and directories [the\n"
    "             objects above]\n"
    "  --help     this text\n"
    "\n"
    "exit status: 0 listed, 1 the file is damaged (listed as far as possible),\n"
    "2 the file cannot be read (or bad arguments)\n";

EntryFields EntryAt(const uint8_t* data, const ScanReport& r, int32_t n) {
  FileEntry e;
  std::memcpy(e.Bytes, ScanRecordBytes(data, r, n), kFileEntrySize);
  return EntryFieldsOf(e, n);
}

std::string HeaderLine(const ScanReport& r, size_t listed) {
  return "Directory \"" + PrintableText(r.Title) + "\"  FilePath " + PrintableText(r.FilePath) +
         "  " + std::to_string(listed) + (listed == 1 ? " entry" : " entries") + " (Count " +
         std::to_string(r.Count) + "), " + std::to_string(r.Records) +
         (r.Records == 1 ? " record, " : " records, ") + std::to_string(r.FreeOnChain) + " free";
}

void WriteListText(const ScanReport& r, const std::vector<EntryFields>& entries) {
  ConsoleWriteLine(HeaderLine(r, entries.size()));
  for (const EntryFields& e : entries) ConsoleWriteLines(EntryTextBlock(e));
}

std::string ListJson(const std::string& path, const ScanReport& r, bool byDate, int status,
                     bool locked, const std::vector<EntryFields>& entries) {
  std::string out = "{\"file\": " + JsonHostString(path) + ", \"title\": " + JsonString(r.Title) +
                    ", \"file_path\": " + JsonString(r.FilePath) + ", \"order\": \"" +
                    (byDate ? "date" : "name") + "\", \"status\": " + std::to_string(status) +
                    ", \"locked\": " + JsonBool(locked) + ", \"counts\": " + ScanCountsJson(r) +
                    ",\n \"entries\": [";
  for (size_t i = 0; i < entries.size(); ++i) {
    const EntryFields& e = entries[i];
    out += i == 0 ? "\n  " : ",\n  ";
    out += "{\"record\": " + std::to_string(e.Record) + ", \"name\": " + JsonString(e.Name) +
           ", \"approx_size\": " + std::to_string(ListedSize(e.SizeBlocks)) +
           ", \"size_blocks\": " + std::to_string(e.SizeBlocks) + ", \"date\": \"" +
           EntryDateText(e) + "\", \"description\": [" + JsonString(e.Desc[0]) + ", " +
           JsonString(e.Desc[1]) + ", " + JsonString(e.Desc[2]) + "]}";
  }
  out += entries.empty() ? "],\n \"warnings\": [" : "\n ],\n \"warnings\": [";
  bool first = true;
  for (const ScanProblem& p : r.Problems) {
    if (p.Class != ProblemClass::Damage) continue;
    out += first ? "\n  " : ",\n  ";
    out += JsonString(p.Message);
    first = false;
  }
  out += first ? "]}\n" : "\n ]}\n";
  return out;
}

// One directory listed, as JSON or text; the JSON object goes into
// *collect when given (a member of the every-directory object), else out
// before the notes on standard error. *count gets the entries listed.
// Answers the exit status.
int ListOne(const std::string& path, const std::string& shown, bool byDate, bool json,
            std::string* collect, size_t* count) {
  *count = 0;
  std::vector<uint8_t> bytes;
  bool locked = false;
  const int code = LoadProgramDirectoryFile(path, bytes, locked);
  if (code != 0) {
    std::fprintf(stderr, "quillon-tool list: %s: %s\n", shown.c_str(),
                 UnreadableText(shown, path, code).c_str());
    return 2;
  }
  ScanReport report;
  ScanDirectory(bytes.data(), bytes.size(), report);
  if (!report.Readable) {
    std::fprintf(stderr, "quillon-tool list: %s: %s\n", shown.c_str(), report.Error.c_str());
    return 2;
  }

  std::vector<EntryFields> entries;
  for (int32_t n : byDate ? report.DateOrder : report.NameOrder) {
    entries.push_back(EntryAt(bytes.data(), report, n));
  }
  const int status = report.DamageCount > 0 ? 1 : 0;
  *count = entries.size();
  if (json) {
    const std::string out = ListJson(shown, report, byDate, status, locked, entries);
    if (collect != nullptr) {
      *collect = out;
    } else {
      Host.WriteOut(out.data(), out.size());
    }
  } else {
    WriteListText(report, entries);
    ConsoleFlush();
  }
  if (!locked) {
    std::fprintf(stderr,
                 "quillon-tool list: note: the directory's lock could not be taken; a node"
                 " writing meanwhile can make the listing look damaged.\n");
  }
  if (report.DamageCount > 0) {
    std::fprintf(stderr,
                 "quillon-tool list: warning: %s is damaged (%d %s); listed as far as its links"
                 " could be walked. 'quillon-tool check %s' names the damage.\n",
                 shown.c_str(), report.DamageCount,
                 report.DamageCount == 1 ? "problem" : "problems", shown.c_str());
  } else if (report.LeftoverCount > 0) {
    std::fprintf(stderr,
                 "quillon-tool list: note: %s holds %d %s of interrupted insertions (harmless;"
                 " 'quillon-tool check' explains them).\n",
                 shown.c_str(), report.LeftoverCount,
                 report.LeftoverCount == 1 ? "leftover" : "leftovers");
  }
  return status;
}

}  // namespace

int ToolList(int argc, char** argv) {
  std::string path, shown;
  bool json = false;
  bool byDate = false;
  const ToolSyntax syntax = {"list", "quillon-tool list [DIRFILE|DIRNAME] [--by-date] [--json]",
                             kListHelp};
  const int stop = ParseDirFileArgsOrEvery(
      argc, argv, syntax, {{"--json", &json}, {"--by-date", &byDate}}, path, shown);
  if (stop >= 0) return stop;

  BindConsole();
  size_t count = 0;
  if (!path.empty()) return ListOne(path, shown, byDate, json, nullptr, &count);
  EveryDirectoryReport every;
  every.Json = json;
  size_t entries = 0;
  if (!ReportEveryDirectory(syntax, every, [&](const std::string& dir, std::string* collect) {
        const int status = ListOne(dir, dir, byDate, json, collect, &count);
        entries += count;
        return status;
      }))
    return 2;
  int damaged = 0, unreadable = 0;
  for (const int status : every.Statuses) {
    damaged += status == 1 ? 1 : 0;
    unreadable += status == 2 ? 1 : 0;
  }
  const std::string summary =
      Plural(static_cast<int64_t>(every.Statuses.size()), "directory", "directories", false) +
      ", " + Plural(static_cast<int64_t>(entries), "entry", "entries") + "; " +
      std::to_string(damaged) + " damaged, " + std::to_string(unreadable) + " unreadable";
  return EndEveryDirectoryReport(every, "listed", summary);
}
