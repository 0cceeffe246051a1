// quillon-tool check [DIRFILE|DIRNAME] [--files] [--json]: verifies every invariant of
// a file directory and names each problem, one line each, with the records
// involved. --files also looks for each entry's file in the directory's
// FilePath folder: missing, or of a size other than the entry's blocks.
//
// Invariants: the name tree in strict CompareFileNames order, without cycle,
// shared branch, link outside the file or free record; the date chain doubly
// linked, newest first by DayNumber, holding exactly the tree's records,
// without cycle; the free chain from FreeHead through free records only,
// without cycle, ending in 0; every record in use (in tree and chain) or
// free (on the free chain); Count equal to the tree's entries; the file a
// whole number of records.
//
// The classes, and why each leftover kind is one, are explained beside the
// classifier (bbsdata/directory_verify.h).
//
// Kinds (the "kind" of the JSON output):
//   damage    header, header-path, truncated, tree-link-outside, tree-cycle, tree-shared,
//             tree-order, tree-free-record, chain-link-outside, chain-cycle,
//             chain-stranger, chain-prev, chain-order, chain-cut,
//             free-link-outside, free-cycle, free-linked, free-in-use,
//             stray-record, count-high, count-low
//   leftover  free-orphan, torn-growth, unlinked-record, freehead-taken,
//             count-low, not-in-chain, stale-chain-prev, count-ahead,
//             chain-prev-ahead, removal-shared-branch, removal-copy,
//             removal-successor-out
//
// The file is read whole under the directory's lock, as a node takes it,
// so another node's insertion is never seen half done.
//
// Exit status: 0 clean, 3 only leftovers, 1 damage (with or without
// leftovers), 2 the file cannot be read (missing, unreadable, or shorter
// than its headers) or bad arguments; with --files, 4 when entries' files
// are missing or resized and there is no damage, 5 when the FilePath folder
// is not there (its entries are then not looked at one by one).
//
// --json prints one object:
//   {"file": path, "status": 0|1|2|3,
//    "verdict": "clean"|"leftovers"|"damaged"|"unreadable"|"files" (status 4)
//               |"no-folder" (status 5),
//    "error": null or why the file cannot be read,
//    "locked": whether the file was read under the directory's lock,
//    "counts": {"records", "name_tree", "date_chain", "free_chain", "count",
//               "damage", "leftovers"},
//    "tree_depth": records on the longest path from Root,
//    "least_depth": ceil(log2(n + 1)) for the tree's n entries,
//    "mean_depth": the records a lookup of an entry reads, on average,
//    "least_mean_depth": the least mean_depth for n entries (a complete tree),
//    "suggest_rebalance": mean_depth above twice least_mean_depth (no damage:
//                         a chain-like tree, never one from names in random
//                         order; see SuggestsRebalance),
//    "problems": [{"class": "damage"|"leftover", "kind": "tree-cycle",
//                  "records": [3, 1], "message": "..."}],
//    with --files: "files_checked": entries looked at, "folder_problem",
//    "files": [{"record", "name", "state": "missing"|"size-differs"|"refused",
//               "size": bytes on disk or null, "size_blocks"}]}
// Texts are UTF-8 (stored names converted from CP437).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/file_failure.h"
#include "bbsdata/directory_verify.h"
#include "bbsdata/display_text.h"
#include "bbsdata/tree_rebalance.h"
#include "platform/console.h"
#include "platform/host.h"
#include "tools/file_base.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"
#include "tools/tool_json.h"

namespace {

const char kCheckHelp[] =
    "usage: quillon-tool check [DIRFILE|DIRNAME] [--files] [--json]\n"
    "\n"
    "Verifies every invariant of a file directory (NAME.SL2) without writing\n"
    "to it: the name tree (in order, no cycle, no link outside the file, no\n"
    "free record), the date chain (doubly linked, newest first, holding\n"
    "exactly the tree's entries, no cycle), the free chain (free records\n"
    "only, no cycle, ends in 0), every record accounted for, Count equal to\n"
    "the tree's entries, the file a whole number of records. Each problem is\n"
    "one line naming the records involved.\n"
    "\n"
    "A run killed between two writes of an insertion, a removal or a change,\n"
    "or a power cut during one, leaves harmless inconsistencies; they are\n"
    "reported as \"leftover\"\n"
    "lines, each saying what it means and what it costs:\n"
    "  free-orphan       free records not on the free chain\n"
    "  unlinked-record   a record in use in neither the tree nor the chain\n"
    "  freehead-taken    FreeHead naming a record already taken\n"
    "  count-low         Count below the entries of the tree\n"
    "  not-in-chain      an entry in the tree but not in the date chain\n"
    "  stale-chain-prev  a ChainPrev still naming the entry's old neighbour\n"
    "  torn-growth       the file ending inside a free record a cut growth wrote\n"
    "  count-ahead       Count above the entries (power cut: a link lost)\n"
    "  chain-prev-ahead  a ChainPrev naming an entry whose newer neighbour's\n"
    "                    link a power cut lost\n"
    "  removal-shared-branch, removal-copy, removal-successor-out\n"
    "                    a removal cut while the removed entry's successor\n"
    "                    moved into its place (lookups still find every entry)\n"
    "Everything else is reported as \"damage\". 'quillon-tool repair' reclaims\n"
    "every leftover.\n"
    "\n"
    "It also reports the name tree's depth (the most entries a lookup reads,\n"
    "against the least possible, ceil(log2(n+1)) for n entries) and the mean\n"
    "lookup (the entries a lookup reads on average, against the least\n"
    "possible mean), and suggests 'quillon-tool rebalance' when the mean is\n"
    "more than twice the least: a tree that grew from names in order. A tree\n"
    "grown from names in random order reads about 1.4 times the least.\n"
    "\n" QUILLON_EVERY_DIR_ARGUMENT_HELP
    "\n"
    "options:\n"
    "  --files  also look for each entry's file in the directory's FilePath\n"
    "           folder: missing, or of a size other than the entry's blocks\n"
    "           (size / 128); reported per entry, nothing is changed. A\n"
    "           relative FilePath is taken from the BBS home (the folder of\n"
    "           CONFIG.SL2: the current folder, else DIZER's), as the nodes\n"
    "           see it; a folder that is not there is one finding\n"
    "  --json   one JSON object: file, status, verdict, error, locked, counts\n"
    "           (records, name_tree, date_chain, free_chain, count, damage,\n"
    "           leftovers), tree_depth, least_depth, mean_depth,\n"
    "           least_mean_depth, suggest_rebalance and\n"
    "           problems [{class, kind, records, message}]; with --files also\n"
    "           files_checked, folder_problem and files [{record, name, state,\n"
    "           size, size_blocks}]; for every directory one object: status\n"
    "           (the worst), summary and directories [the objects above]\n"
    "  --help   this text\n"
    "\n"
    "exit status: 0 clean, 3 only leftovers of interrupted insertions,\n"
    "1 damage, 2 the file cannot be read (or bad arguments); with --files,\n"
    "4 entries whose file is missing or resized (and no damage), 5 the\n"
    "FilePath folder not found (and no damage)\n";

std::string Decimals(double value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

const char* VerdictOf(int status) {
  switch (status) {
    case 0:
      return "clean";
    case 3:
      return "leftovers";
    case 1:
      return "damaged";
    case 4:
      return "files";
    case 5:
      return "no-folder";
    default:
      return "unreadable";
  }
}

// --files: the entries of the name tree whose file is not as the entry says.
struct FileFinding {
  EntryFields Entry;
  EntryFile File;
};
struct FileFindings {
  bool Asked = false;
  int64_t Checked = 0;
  std::string FolderProblem;
  std::vector<FileFinding> Found;
};

void CheckFiles(const uint8_t* data, const ScanReport& r, FileFindings& f) {
  EntryFolder folder;
  FindEntryFolder(r.FilePath, folder);
  f.FolderProblem = folder.Problem;
  // One finding for the folder, not one "missing" per entry.
  if (!f.FolderProblem.empty()) return;
  for (int32_t n : r.NameOrder) {
    FileEntry e;
    std::memcpy(e.Bytes, ScanRecordBytes(data, r, n), kFileEntrySize);
    FileFinding found;
    found.Entry = EntryFieldsOf(e, n);
    LookAtEntryFile(folder, found.Entry.Name, found.Entry.SizeBlocks, found.File);
    ++f.Checked;
    if (found.File.State != FileState::Present) f.Found.push_back(found);
  }
}

std::string FilesJson(const FileFindings& f) {
  std::string out = ", \"files_checked\": " + std::to_string(f.Checked) + ", \"folder_problem\": " +
                    (f.FolderProblem.empty() ? std::string("null") : JsonString(f.FolderProblem)) +
                    ", \"files\": [";
  for (size_t i = 0; i < f.Found.size(); ++i) {
    const FileFinding& x = f.Found[i];
    out += i == 0 ? "\n  " : ",\n  ";
    out += "{\"record\": " + std::to_string(x.Entry.Record) +
           ", \"name\": " + JsonString(x.Entry.Name) + ", \"state\": \"" +
           FileStateName(x.File.State) +
           "\", \"size\": " + (x.File.Size < 0 ? "null" : std::to_string(x.File.Size)) +
           ", \"size_blocks\": " + std::to_string(x.Entry.SizeBlocks) + "}";
  }
  return out + (f.Found.empty() ? "]" : "\n]");
}

void WriteFilesText(const std::string& filePath, const FileFindings& f) {
  int64_t missing = 0, resized = 0;
  if (!f.FolderProblem.empty()) {
    ConsoleWriteLine("files: " + f.FolderProblem + "; no entry looked at");
    return;
  }
  for (const FileFinding& x : f.Found) {
    const std::string who =
        "file: " + x.Entry.Name + " (record " + std::to_string(x.Entry.Record) + ") ";
    if (x.File.State == FileState::SizeDiffers) {
      ++resized;
      ConsoleWriteLine(who + "is " + GroupThousands(x.File.Size) +
                       " bytes on disk; the entry says " +
                       Plural(x.Entry.SizeBlocks, "block", "blocks") + " (" +
                       GroupThousands(ListedSize(x.Entry.SizeBlocks)) + " to " +
                       GroupThousands(ListedSize(x.Entry.SizeBlocks) + 127) + " bytes)");
    } else if (x.File.State == FileState::Refused) {
      ++missing;
      ConsoleWriteLine(who + "not looked for: " + x.File.Reason);
    } else {
      ++missing;
      ConsoleWriteLine(who + "is missing from " + filePath);
    }
  }
  ConsoleWriteLine("files: " + Plural(f.Checked, "entry", "entries") + " looked at, " +
                   GroupThousands(missing) + " missing, " + GroupThousands(resized) +
                   " of another size");
}

std::string CheckJson(const std::string& path, const ScanReport& r, int status,
                      const std::string& error, bool locked, const FileFindings& files) {
  std::string out =
      "{\"file\": " + JsonHostString(path) + ", \"status\": " + std::to_string(status) +
      ", \"verdict\": \"" + VerdictOf(status) +
      "\", \"error\": " + (error.empty() ? std::string("null") : JsonString(error)) +
      ", \"locked\": " + JsonBool(locked) + ", \"counts\": " + ScanCountsJson(r) +
      ", \"tree_depth\": " + std::to_string(r.TreeDepth) +
      ", \"least_depth\": " + std::to_string(LeastDepth(static_cast<int64_t>(r.NameOrder.size()))) +
      ", \"mean_depth\": " + Decimals(MeanLookupDepth(r), 2) + ", \"least_mean_depth\": " +
      Decimals(LeastMeanLookupDepth(static_cast<int64_t>(r.NameOrder.size())), 2) +
      ", \"suggest_rebalance\": " + JsonBool(SuggestsRebalance(r)) + ", \"problems\": [";
  for (size_t i = 0; i < r.Problems.size(); ++i) {
    const ScanProblem& p = r.Problems[i];
    out += i == 0 ? "\n  " : ",\n  ";
    out += "{\"class\": \"";
    out += p.Class == ProblemClass::Damage ? "damage" : "leftover";
    out += "\", \"kind\": \"" + p.Kind + "\", \"records\": [";
    for (size_t k = 0; k < p.Records.size(); ++k) {
      if (k > 0) out += ", ";
      out += std::to_string(p.Records[k]);
    }
    out += "], \"message\": " + JsonString(p.Message) + "}";
  }
  out += r.Problems.empty() ? "]" : "\n]";
  if (files.Asked) out += FilesJson(files);
  return out + "}\n";
}

void WriteCheckText(const std::string& path, const ScanReport& r, int status) {
  ConsoleWriteLine(path + ": " + Plural(r.Records, "record", "records", false) + "; name tree " +
                   Plural(static_cast<int64_t>(r.NameOrder.size()), "entry", "entries", false) +
                   ", date chain " + std::to_string(r.DateOrder.size()) + ", free chain " +
                   std::to_string(r.FreeOnChain) + "; Count " + std::to_string(r.Count));
  const int64_t entries = static_cast<int64_t>(r.NameOrder.size());
  std::string depth = "name tree depth " + GroupThousands(r.TreeDepth) + " (the least for " +
                      Plural(entries, "entry", "entries") + " is " +
                      std::to_string(LeastDepth(entries)) + "), a lookup reads " +
                      Decimals(MeanLookupDepth(r), 1) + " on average (the least is " +
                      Decimals(LeastMeanLookupDepth(entries), 1) + ")";
  if (SuggestsRebalance(r)) {
    depth += ": every lookup, by quillon and by each node, reads " +
             Decimals(MeanLookupDepth(r), 1) + " entries on average; 'quillon-tool rebalance " +
             path + "' rebuilds the tree to depth " + std::to_string(LeastDepth(entries)) +
             " (with the BBS quiet)";
  }
  ConsoleWriteLine(depth);
  for (const ScanProblem& p : r.Problems) {
    ConsoleWriteLine(std::string(p.Class == ProblemClass::Damage ? "damage: " : "leftover: ") +
                     p.Message);
  }
  if (status == 0) {
    ConsoleWriteLine("result: clean, every invariant holds");
  } else if (status == 3) {
    ConsoleWriteLine("result: " + Plural(r.LeftoverCount, "leftover", "leftovers", false) +
                     " of interrupted insertions and no damage: no entry is lost, no node is"
                     " misled");
    ConsoleWriteLine("'quillon-tool repair " + path + "' reclaims them.");
  } else {
    std::string line = "result: DAMAGED, " + Plural(r.DamageCount, "problem", "problems", false);
    if (r.LeftoverCount > 0)
      line += " (and " + Plural(r.LeftoverCount, "leftover", "leftovers", false) + ")";
    ConsoleWriteLine(line);
  }
}

// One directory checked and reported, as JSON or text; the JSON object
// goes into *collect when given (a member of the every-directory object),
// else out before the notes on standard error. Answers the exit status.
int CheckOne(const std::string& path, const std::string& shown, bool filesAsked, bool json,
             std::string* collect) {
  FileFindings files;
  files.Asked = filesAsked;
  std::vector<uint8_t> bytes;
  bool locked = false;
  ScanReport report;
  std::string error;
  const int code = LoadProgramDirectoryFile(path, bytes, locked);
  if (code != 0) {
    error = UnreadableText(shown, path, code);
  } else {
    ScanDirectory(bytes.data(), bytes.size(), report);
    if (!report.Readable) error = report.Error;
  }
  int status = error.empty() ? ScanExitStatus(report) : 2;
  if (files.Asked && error.empty()) {
    CheckFiles(bytes.data(), report, files);
    if ((status == 0 || status == 3) && !files.FolderProblem.empty()) status = 5;
    if ((status == 0 || status == 3) && !files.Found.empty()) status = 4;
  }

  if (json) {
    const std::string out = CheckJson(shown, report, status, error, locked, files);
    if (collect != nullptr) {
      *collect = out;
    } else {
      Host.WriteOut(out.data(), out.size());
    }
  } else if (status == 2) {
    std::fprintf(stderr, "quillon-tool check: %s: %s\n", shown.c_str(), error.c_str());
  } else {
    WriteCheckText(shown, report, status >= 4 ? ScanExitStatus(report) : status);
    if (files.Asked) WriteFilesText(report.FilePath, files);
    ConsoleFlush();
  }
  if (code == 0 && !locked) {
    std::fprintf(stderr,
                 "quillon-tool check: note: the directory's lock could not be taken; a node"
                 " writing meanwhile can make a sound file look damaged: check again.\n");
  }
  // The backup a rebalance or repair keeps while its rewrite is unfinished:
  // what check finds may be that run's half-done state.
  if (code == 0 && Host.FindFirst(path + ".BAK", nullptr) == kDosOk) {
    std::fprintf(stderr,
                 "quillon-tool check: note: %s.BAK is present: a rebalance or repair did not"
                 " finish; 'quillon-tool rebalance %s' shows how to restore the directory.\n",
                 shown.c_str(), shown.c_str());
  }
  return status;
}

}  // namespace

int ToolCheck(int argc, char** argv) {
  std::string path, shown;
  bool json = false;
  bool filesAsked = false;
  const ToolSyntax syntax = {"check", "quillon-tool check [DIRFILE|DIRNAME] [--files] [--json]",
                             kCheckHelp};
  const int stop = ParseDirFileArgsOrEvery(
      argc, argv, syntax, {{"--json", &json}, {"--files", &filesAsked}}, path, shown);
  if (stop >= 0) return stop;

  BindConsole();
  if (!path.empty()) return CheckOne(path, shown, filesAsked, json, nullptr);
  EveryDirectoryReport every;
  every.Json = json;
  if (!ReportEveryDirectory(syntax, every, [&](const std::string& dir, std::string* collect) {
        return CheckOne(dir, dir, filesAsked, json, collect);
      }))
    return 2;
  int counts[6] = {};
  for (const int status : every.Statuses) ++counts[status >= 0 && status <= 5 ? status : 2];
  const std::string summary =
      Plural(static_cast<int64_t>(every.Statuses.size()), "directory", "directories", false) +
      ": " + std::to_string(counts[0]) + " clean, " + std::to_string(counts[3]) +
      " with leftovers, " + std::to_string(counts[1]) + " damaged, " + std::to_string(counts[2]) +
      " unreadable" +
      (filesAsked ? ", " + std::to_string(counts[4]) + " with files missing or resized, " +
                        std::to_string(counts[5]) + " without their folder"
                  : std::string());
  return EndEveryDirectoryReport(every, "checked", summary);
}
