// quillon-tool check DIRFILE [--json]: verifies every invariant of a file
// directory and names each problem, one line each, with the records involved.
//
// Invariants: the name tree in strict CompareFileNames order, without cycle,
// shared branch, link outside the file or free record; the date chain doubly
// linked, newest first by DayNumber, holding exactly the tree's records,
// without cycle; the free chain from FreeHead through free records only,
// without cycle, ending in 0; every record in use (in tree and chain) or
// free (on the free chain); Count equal to the tree's entries; the file a
// whole number of records.
//
// Some breaches are not damage: a run can be killed between two writes (a
// kill, unlike SIGINT, cannot wait for the end of an insertion), or the
// power can fail with some of the writes since the last commit on disk and
// others not, and the write orders and commits leave only a few kinds of
// inconsistency then, none of which loses an entry or misleads a node. They
// are "leftovers of an interrupted insertion", reported as their own class.
//
// The writes of one AddFileEntry (each one positioned write):
//   allocation (AllocateRecord, inside TreeInsert, before the entry goes in)
//     chain with a next record (FreeHead f, f's NextFree g != 0):
//       A1 f's stamp, Status 0            A2 FileHeader: FreeHead = g
//     f the last free record (NextFree 0): A1, A2 (FreeHead = 0), then growth:
//       G1 16 free-stamped records k+1..k+16, chained up, the last to 0; commit
//       G2 FileHeader: FreeHead = k+1
//     empty chain (FreeHead 0): G1, G2, then
//       A3 FileHeader: FreeHead = k+2 (k+1 taken, its stamp as growth wrote it)
//   name tree (TreeInsert)
//     T1 the entry into record n, Left and Right 0
//     K1 commit: n and FreeHead past it on disk before anything names n
//     T2 the parent's Left or Right = n (no write when the tree was empty)
//     T3 IndexHeader: Count + 1 (and Root = n for an empty tree)
//   date chain (ChainInsertByDate), between newer p and older c
//     C1 the entry again, ChainPrev p, ChainNext c
//     K2 commit: n's chain links and its tree link on disk before p or c
//        (or ChainHead) names it
//     C2 p's ChainNext = n, or IndexHeader ChainHead = n when p = 0
//     C3 c's ChainPrev = n (no write when c = 0)
//
// What a kill right after each write leaves (kinds as in the output):
//   before A1 / G1       clean
//   A1                   freehead-taken: FreeHead names f, Status 0, linked
//                        nowhere; the next allocation takes f again (free)
//   A2                   unlinked-record f (its stamp only): 256 bytes lost
//   G1 after A1 A2       unlinked-record f + free-orphan k+1..k+16
//   G1 on an empty chain free-orphan k+1..k+16; FreeHead stays 0, so the next
//                        growth appends behind them: 4,096 bytes lost
//   G1 cut short         the same, and when the cut falls inside a record,
//                        torn-growth: the file ends in part of a free record,
//                        which the next growth overwrites (costs nothing)
//   G2 after A1 A2       unlinked-record f
//   G2 on an empty chain clean (a whole run on the chain, nothing taken)
//   A3                   free-orphan k+1 (free-stamped, off the chain)
//   T1                   unlinked-record n (the entry, never linked)
//   T2                   not-in-chain n + count-low (Count one below)
//   T3                   not-in-chain n (found by name, so a later run skips
//                        it; missing from the newest-first order)
//   C1                   not-in-chain n (its own links name p and c, neither
//                        of which names it)
//   C2                   stale-chain-prev at c (ChainPrev still p); clean
//                        when c = 0
//   C3                   clean
// Nothing puts a record back on the free chain, so orphans stay; a later
// insertion directly before c mends a stale ChainPrev, the next allocation
// takes a freehead-taken record; Count is never mended. Kills add up.
//
// What a power cut leaves: everything up to the last commit (G1's, K1, K2,
// the one before the list is erased), and of the writes since then any
// subset, page by page. Between two commits every subset gives the states
// above or one of these:
//   T1 without A2        freehead-taken n (now holding the entry, whose
//                        Left over the stamp ends the free chain at n) and
//                        free-orphan for the rest of the old chain
//   T3 without T2        count-ahead: Count one above the tree, n an
//                        unlinked-record
//   C3 without C2        chain-prev-ahead at c: its ChainPrev names n, in
//                        the tree and off the chain, whose own links name p
//                        (or 0) and c; n not-in-chain
// A kill never leaves these two: they are counted as leftovers only in
// their exact patterns.
//
// The classing follows those patterns exactly; anything else is damage:
//   a record on the free chain in use is a leftover only at FreeHead with
//   Status 0 and linked nowhere; a stale ChainPrev only names a record
//   further up the chain (or none); an entry off the chain is a leftover only
//   if its own chain links name 0 or chain records (else the chain is cut);
//   Count below the tree only by as many as the tree's entries missing from
//   the chain (each T2 cut leaves one), above it only by as many as the
//   records in use linked nowhere (each T3 kept without T2 leaves one); a
//   ChainPrev naming an entry off the chain only when that entry's
//   ChainNext names this record and its ChainPrev a record further up the
//   chain (or none); a record linked nowhere only with Status 0 (in use) or
//   255 (free).
//
// Kinds (the "kind" of the JSON output):
//   damage    header, truncated, tree-link-outside, tree-cycle, tree-shared,
//             tree-order, tree-free-record, chain-link-outside, chain-cycle,
//             chain-stranger, chain-prev, chain-order, chain-cut,
//             free-link-outside, free-cycle, free-linked, free-in-use,
//             stray-record, count-high, count-low
//   leftover  free-orphan, torn-growth, unlinked-record, freehead-taken,
//             count-low, not-in-chain, stale-chain-prev, count-ahead,
//             chain-prev-ahead
//
// The file is read whole under the directory's lock, as a node takes it,
// so another node's insertion is never seen half done.
//
// Exit status: 0 clean, 3 only leftovers, 1 damage (with or without
// leftovers), 2 the file cannot be read (missing, unreadable, or shorter
// than its headers) or bad arguments.
//
// --json prints one object:
//   {"file": path, "status": 0|1|2|3,
//    "verdict": "clean"|"leftovers"|"damaged"|"unreadable",
//    "error": null or why the file cannot be read,
//    "locked": whether the file was read under the directory's lock,
//    "counts": {"records", "name_tree", "date_chain", "free_chain", "count",
//               "damage", "leftovers"},
//    "problems": [{"class": "damage"|"leftover", "kind": "tree-cycle",
//                  "records": [3, 1], "message": "..."}]}
// Texts are UTF-8 (stored names converted from CP437).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/host.h"
#include "tools/directory_scan.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"

namespace {

const char kCheckHelp[] =
    "usage: quillon-tool check DIRFILE [--json]\n"
    "\n"
    "Verifies every invariant of a file directory (NAME.SL2) without writing\n"
    "to it: the name tree (in order, no cycle, no link outside the file, no\n"
    "free record), the date chain (doubly linked, newest first, holding\n"
    "exactly the tree's entries, no cycle), the free chain (free records\n"
    "only, no cycle, ends in 0), every record accounted for, Count equal to\n"
    "the tree's entries, the file a whole number of records. Each problem is\n"
    "one line naming the records involved.\n"
    "\n"
    "A run killed between two writes of an insertion, or a power cut during\n"
    "one, leaves harmless inconsistencies; they are reported as \"leftover\"\n"
    "lines, each saying what it means and what it costs:\n"
    "  free-orphan       free records not on the free chain\n"
    "  unlinked-record   a record in use in neither the tree nor the chain\n"
    "  freehead-taken    FreeHead naming a record already taken\n"
    "  count-low         Count below the entries of the tree\n"
    "  not-in-chain      an entry in the tree but not in the date chain\n"
    "  stale-chain-prev  a ChainPrev still naming the entry's old neighbour\n"
    "  count-ahead       Count above the entries (power cut: a link lost)\n"
    "  chain-prev-ahead  a ChainPrev naming an entry whose newer neighbour's\n"
    "                    link a power cut lost\n"
    "Everything else is reported as \"damage\".\n"
    "\n"
    "DIRFILE is a host path or a DOS path (C:\\BBS\\DATA\\SL200.SL2).\n"
    "\n"
    "options:\n"
    "  --json   one JSON object: file, status, verdict, error, locked, counts\n"
    "           (records, name_tree, date_chain, free_chain, count, damage,\n"
    "           leftovers) and problems [{class, kind, records, message}]\n"
    "  --help   this text\n"
    "\n"
    "exit status: 0 clean, 3 only leftovers of interrupted insertions,\n"
    "1 damage, 2 the file cannot be read (or bad arguments)\n";

const char* VerdictOf(int status) {
  switch (status) {
    case 0:
      return "clean";
    case 3:
      return "leftovers";
    case 1:
      return "damaged";
    default:
      return "unreadable";
  }
}

std::string CheckJson(const std::string& path, const ScanReport& r, int status,
                      const std::string& error, bool locked) {
  std::string out = "{\"file\": " + JsonHostString(path) + ", \"status\": " + std::to_string(status) +
                    ", \"verdict\": \"" + VerdictOf(status) + "\", \"error\": " +
                    (error.empty() ? std::string("null") : JsonString(error)) +
                    ", \"locked\": " + (locked ? "true" : "false") +
                    ", \"counts\": " + ScanCountsJson(r) + ", \"problems\": [";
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
  out += r.Problems.empty() ? "]}\n" : "\n]}\n";
  return out;
}

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void WriteCheckText(const std::string& path, const ScanReport& r, int status) {
  ConsoleWriteLine(path + ": " + Plural(r.Records, "record", "records") + "; name tree " +
                   Plural(static_cast<int64_t>(r.NameOrder.size()), "entry", "entries") +
                   ", date chain " + std::to_string(r.DateOrder.size()) + ", free chain " +
                   std::to_string(r.FreeOnChain) + "; Count " + std::to_string(r.Count));
  for (const ScanProblem& p : r.Problems) {
    ConsoleWriteLine(std::string(p.Class == ProblemClass::Damage ? "damage: " : "leftover: ") +
                     p.Message);
  }
  if (status == 0) {
    ConsoleWriteLine("result: clean, every invariant holds");
  } else if (status == 3) {
    ConsoleWriteLine("result: " +
                     Plural(r.LeftoverCount, "leftover", "leftovers") +
                     " of interrupted insertions and no damage: no entry is lost, no node is"
                     " misled");
  } else {
    std::string line = "result: DAMAGED, " + Plural(r.DamageCount, "problem", "problems");
    if (r.LeftoverCount > 0) line += " (and " + Plural(r.LeftoverCount, "leftover", "leftovers") + ")";
    ConsoleWriteLine(line);
  }
}


}  // namespace

int ToolCheck(int argc, char** argv) {
  std::string path;
  bool json = false;
  const ToolSyntax syntax = {"check", "quillon-tool check DIRFILE [--json]", kCheckHelp};
  const int stop = ParseDirFileArgs(argc, argv, syntax, {{"--json", &json}}, path);
  if (stop >= 0) return stop;

  BindConsole();
  std::vector<uint8_t> bytes;
  bool locked = false;
  ScanReport report;
  std::string error;
  const int code = LoadDirectoryFile(path, bytes, locked);
  if (code != 0) {
    error = "cannot be read (DOS error " + std::to_string(code) + ")";
  } else {
    ScanDirectory(bytes.data(), bytes.size(), report);
    if (!report.Readable) error = report.Error;
  }
  const int status = error.empty() ? ScanExitStatus(report) : 2;

  if (json) {
    const std::string out = CheckJson(path, report, status, error, locked);
    Host.WriteOut(out.data(), out.size());
  } else if (status == 2) {
    std::fprintf(stderr, "quillon-tool check: %s: %s\n", path.c_str(), error.c_str());
  } else {
    WriteCheckText(path, report, status);
    ConsoleFlush();
  }
  if (code == 0 && !locked) {
    std::fprintf(stderr,
                 "quillon-tool check: note: the directory's lock could not be taken; a node"
                 " writing meanwhile can make a sound file look damaged: check again.\n");
  }
  return status;
}
