// quillon-tool export [DIRNAME...] [--format text|files-bbs|html|json|bbs]
// [--new-since DATE|Nd] [--by-name] [--cp437] [--title TEXT]
// [--output FILE | --split FOLDER] [--progress]: the file base as a listing
// for callers, a list for the import, web pages, JSON for scripts, or a
// listing or bulletin in the BBS's mark-up. Reads only; every directory
// streamed (file_base.h).
//
// Text, HTML and the BBS listing begin each directory with its count and
// total size, so they walk every directory twice: once counting, once
// writing. The counts and the entries come from two moments; an insertion
// in between shows in one and not in the other.
//
// A directory that cannot be read is marked unreadable in every format,
// never shown as empty, and the run ends with status 1; --output and
// --split then keep what they held before.
//
// Exit status: 0 exported; 1 some directory could not be read whole (the
// rest is exported, standard error says why); 2 bad arguments, no BBS home,
// or the output could not be written.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/announce.h"
#include "app/import_run.h"
#include "app/list_import.h"
#include "bbsdata/config_files.h"
#include "bbsdata/display_text.h"
#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/printable_text.h"
#include "platform/privilege.h"
#include "platform/program_exit.h"
#include "tools/export_output.h"
#include "tools/export_page.h"
#include "tools/file_base.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"
#include "tools/tool_json.h"

namespace {

// The short form that UsageError puts under a message about wrong arguments. It and the help text
// below are plain strings, so a change to the options in ParseExportArgs has to be carried into
// them by hand.
const char kExportUsage[] =
    "quillon-tool export [DIRNAME...] [--format text|files-bbs|html|json|bbs] [--new-since DATE]"
    " [--by-name] [--cp437] [--title TEXT] [--output FILE | --split FOLDER]";

const char kExportHelp[] =
    "usage: quillon-tool export [DIRNAME...] [--format text|files-bbs|html|json|bbs]\n"
    "                           [--new-since DATE|Nd] [--by-name] [--cp437]\n"
    "                           [--title TEXT] [--output FILE | --split FOLDER]\n"
    "                           [--progress]\n"
    "\n"
    "Lists the file directories of the BBS (every directory of FILEDIR.SL2 in\n"
    "name order, or the DIRNAMEs given, found as quillon finds its DIRNAME),\n"
    "without writing to them. Run it from the BBS home (or with DIZER naming\n"
    "it), as quillon.\n"
    "\n"
    "formats:\n"
    "  text       (default) per directory a heading (name, title, count, total\n"
    "             size), then per entry its name, size, date and description\n"
    "             lines; stored CP437 shown as the console shows it (UTF-8 in a\n"
    "             UTF-8 locale)\n"
    "  files-bbs  one directory as NAME/description lines that quillon imports,\n"
    "             the description lines joined as the import splits them (CP437,\n"
    "             CR LF); an entry an import cannot give back exactly is named on\n"
    "             standard error\n"
    "  html       one page without outside files: the title and the date made, a\n"
    "             table of contents and per directory a table of name, size\n"
    "             (K, M, G; the bytes in its tooltip), date and description\n"
    "             (its lines joined as the import cut them), colour codes\n"
    "             (\\gy ...) and ANSI sequences dropped; on a narrow screen the\n"
    "             description goes on a row of its own; a filter box where\n"
    "             script runs\n"
    "  json       every directory with every entry and the state of its file\n"
    "             (present, missing, size-differs, refused)\n"
    "  bbs        for a bulletin the BBS shows: per directory a heading and each\n"
    "             entry as NewFiles.Txt announces it, in the BBS's colour codes;\n"
    "             with --new-since the new files after a \"received since\" line;\n"
    "             the totals line at the end (CP437, CR LF)\n"
    "\n"
    "options:\n"
    "  --new-since DATE  only entries added on DATE (YYYY-MM-DD) or later; Nd for\n"
    "                    the last N days (0d: today)\n"
    "  --by-name         entries in name order (default: newest first)\n"
    "  --cp437           text: keep the BBS's bytes (CP437, CR LF) for a listing\n"
    "                    callers download\n"
    "  --title TEXT      html: the pages' title (default: the name of the BBS\n"
    "                    home's folder)\n"
    "  --output FILE     write FILE (replaced whole at the end; kept as it was\n"
    "                    when the run fails) instead of standard output\n"
    "  --split FOLDER    html: FOLDER/index.html with the table of contents and\n"
    "                    a page per directory, written beside FOLDER and put in\n"
    "                    its place only when the whole export succeeded\n"
    "  --progress        a line per directory on standard error after a few\n"
    "                    seconds even when it is no terminal\n"
    "  --help            this text\n"
    "\n"
    "A directory that cannot be read is marked unreadable, never shown empty.\n"
    "\n"
    "exit status: 0 exported, 1 some directory could not be read whole (the\n"
    "rest is exported; --output and --split keep what they held), 2 bad\n"
    "arguments, no BBS home, a DIRNAME that FILEDIR.SL2 lacks, or the output\n"
    "failed\n";

// The choice decides how often a directory is read. Text and Html count first and write second,
// Bbs does so only without --new-since, and FilesBbs and Json need a single walk.
enum class Format : uint8_t { Text, FilesBbs, Html, Json, Bbs };

// Filled by ParseExportArgs and only read after that. Names left empty stands for every directory,
// and an empty Output for standard output.
struct ExportArgs {
  std::vector<std::string> Names;
  Format Form = Format::Text;
  bool ByName = false;
  bool Cp437 = false;
  bool Progress = false;
  // Says whether SinceDate holds anything; the date itself has no value that means "not given".
  bool Since = false;
  PackedDate SinceDate;
  std::string Output;
  std::string Split;  // --split FOLDER
  std::string Title;
  // Kept apart from Title so that both the default title and the check against other formats
  // depend on the option having been given, not on its text being non-empty.
  bool TitleGiven = false;
};

// Hands back the exit code, so a caller can report and leave in one return statement.
int UsageError(const std::string& message) {
  return ToolUsageError("export", message,
                        std::string("\nusage: ") + kExportUsage + "   ('--help' for more)\n");
}

// "2024-03-07", or "7d" counted back from today.
bool ParseSince(const std::string& text, PackedDate* out) {
  namespace chr = std::chrono;
  chr::year_month_day day;
  // A bare "d" is too short for this branch and goes on to the date pattern, which refuses it.
  if (text.size() >= 2 && text.back() == 'd') {
    const std::string digits = text.substr(0, text.size() - 1);
    // Five digits at most keep the number well within what atoi can hold. The largest, 99999 days,
    // is some 273 years and is then refused by the year check at the end.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    const HostDate today = Host.GetDate();
    const chr::year_month_day t{chr::year{today.Year},
                                chr::month{static_cast<unsigned>(today.Month)},
                                chr::day{static_cast<unsigned>(today.Day)}};
    // Counting in days since a fixed day lets the calendar handle months and leap years: 7d on
    // 2024-03-05 gives 2024-02-27, and 0d gives today.
    day = chr::year_month_day{chr::sys_days{t} - chr::days{std::atoi(digits.c_str())}};
  } else {
    int y = 0;
    unsigned m = 0, d = 0;
    char tail = 0;
    // The extra %c catches anything after the date: "2024-03-07x" converts four items instead of
    // three and is refused. The widths are upper limits, so "2024-3-7" passes.
    if (std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) return false;
    day = chr::year_month_day{chr::year{y}, chr::month{m}, chr::day{d}};
    // The pattern checks only digits; this refuses days the calendar lacks, such as 2023-02-29.
    if (!day.ok()) return false;
  }
  const int year = static_cast<int>(day.year());
  // The year has to fit one byte counted from 1900: 1900 becomes 0 and 2155 becomes 255. Both ways
  // of giving the date pass through here, as counting back can also leave the range.
  if (year < 1900 || year > 2155) return false;
  out->Year = static_cast<uint8_t>(year - 1900);
  out->Month = static_cast<uint8_t>(static_cast<unsigned>(day.month()));
  out->Day = static_cast<uint8_t>(static_cast<unsigned>(day.day()));
  return true;
}

// -1 to go on, else the exit code.
int ParseExportArgs(int argc, char** argv, ExportArgs& a) {
  // The reader carries the position in argv, the help text and, in Exit, the code to leave with
  // when it ended the loop itself.
  ToolArgReader r{argc, argv, kExportHelp};
  for (std::string arg; NextToolArg(r, &arg);) {
    std::string value;
    if (arg == "--by-name") {
      a.ByName = true;
    } else if (arg == "--cp437") {
      a.Cp437 = true;
    } else if (arg == "--progress") {
      a.Progress = true;
    } else if (arg == "--format") {
      if (!ToolArgValue(r, &value))
        return UsageError("--format needs text, files-bbs, html, json or bbs");
      if (value == "text") {
        a.Form = Format::Text;
      } else if (value == "files-bbs") {
        a.Form = Format::FilesBbs;
      } else if (value == "html") {
        a.Form = Format::Html;
      } else if (value == "json") {
        a.Form = Format::Json;
      } else if (value == "bbs") {
        a.Form = Format::Bbs;
      } else {
        return UsageError("unknown format '" + value + "' (text, files-bbs, html, json or bbs)");
      }
    } else if (arg == "--new-since") {
      // SinceDate is written only when ParseSince succeeds, and a failure leaves the program
      // through the usage message, so a half-read date is never used.
      if (!ToolArgValue(r, &value) || !ParseSince(value, &a.SinceDate)) {
        return UsageError(
            "--new-since needs a date YYYY-MM-DD (1900 to 2155) or a number of days"
            " such as 7d");
      }
      a.Since = true;
    } else if (arg == "--output") {
      if (!ToolArgValue(r, &a.Output) || a.Output.empty())
        return UsageError("--output needs a FILE");
    } else if (arg == "--split") {
      if (!ToolArgValue(r, &a.Split) || a.Split.empty())
        return UsageError("--split needs a FOLDER");
    } else if (arg == "--title") {
      if (!ToolArgValue(r, &a.Title)) return UsageError("--title needs a TEXT");
      a.TitleGiven = true;
    } else if (IsOptionArg(arg)) {
      return UsageError("unknown option '" + arg + "'");
    } else {
      // Whatever is no option is a directory name. Whether it exists is found out later, in
      // SelectBaseDirectories, once the file base is loaded.
      a.Names.push_back(arg);
    }
  }
  // The loop also ends when the reader wants to stop; its exit code then goes before the checks of
  // how the options fit together.
  if (r.Exit >= 0) return r.Exit;
  // These checks wait until all arguments are read, so the options may come in any order. A
  // files-bbs line has no field for the directory, so entries of two directories could not be told
  // apart.
  if (a.Form == Format::FilesBbs && a.Names.size() != 1) {
    return UsageError("files-bbs lists one directory: name it");
  }
  if (a.Cp437 && a.Form != Format::Text) return UsageError("--cp437 goes with the text format");
  if (!a.Split.empty() && a.Form != Format::Html) return UsageError("--split goes with html");
  if (!a.Split.empty() && !a.Output.empty())
    return UsageError("--split writes a folder: give --output or --split, not both");
  if (a.TitleGiven && a.Form != Format::Html) return UsageError("--title goes with html");
  return -1;
}

// --- the run ------------------------------------------------------------------------

struct DirSummary {
  // Filled by CountDirectories for the formats with headings, by JsonDirectory while it writes,
  // and left at zero where no count is shown.
  int64_t Count = 0;
  // In blocks of 128 bytes, as the entries store their size; multiplied out only when shown.
  int64_t Blocks = 0;
  // Set by either walk and not cleared again. OpenForWriting does not try such a directory a
  // second time, so a heading without a count is never followed by entries.
  bool Unreadable = false;
  std::string Problem;  // why it could not be opened
};

// What one run shares between its steps. ToolExport fills the settings before any directory is
// read; after that the writers change mainly Out, Status and Shown.
struct ExportRun {
  ExportArgs Args;
  Sink Out;
  bool Utf8 = false;  // text: CP437 shown as UTF-8
  // Text outside a UTF-8 locale, not --cp437: the C1 bytes (128-159) shown
  // as '?', as the console shows them (0x9B is ESC [ to such a terminal).
  bool MarkC1 = false;
  const char* Eol = "\n";
  // SinceDate as a day number, so that entries compare with one subtraction-free test; 0 when no
  // date was given.
  uint16_t SinceDay = 0;
  FileBase Base;
  // Becomes 1 at the first problem noted and stays there. Besides being the exit code it decides
  // at the end whether the new output replaces the old one.
  int Status = 0;
  Progress Shown;
  // Already turned into HTML, so the page writers insert it as it is; converting it again would
  // show the markup of its special characters.
  std::string TitleHtml;  // html: the pages' title
  std::string Made;       // html: the day the pages were made
};

// The date itself counts as new: with --new-since 2024-03-07 an entry of that day is listed.
bool Wanted(const ExportRun& run, const EntryFields& e) {
  return !run.Args.Since || DayNumber(e.Date) >= run.SinceDay;
}

// Newest first, the first entry older than the date ends the walk.
bool PastSince(const ExportRun& run, const EntryFields& e) {
  // In name order an old entry says nothing about the next one, so there the walk has to go on to
  // the end and Wanted alone sorts out the old ones.
  return run.Args.Since && !run.Args.ByName && run.SinceDay > 0 && DayNumber(e.Date) < run.SinceDay;
}

// Has to agree with PastSince, which stops at the first old entry whenever ByName is off. Any
// other order there would cut off newer entries that come later.
EntryOrder OrderOf(const ExportRun& run) {
  return run.Args.ByName ? EntryOrder::ByName : EntryOrder::NewestFirst;
}

// Reporting and failing go together here: whoever calls this also prevents --output and --split
// from replacing what they held. Remarks that should not fail the run are printed directly
// instead.
void NoteProblem(ExportRun& run, const std::string& problem) {
  std::fprintf(stderr, "quillon-tool export: %s\n", PrintableText(problem).c_str());
  run.Status = 1;
}

// The next wanted entry of the stream; false at the end.
bool NextWanted(ExportRun& run, EntryStream& s, EntryFields& e) {
  // False has three causes: the entries are used up, the date was passed, or reading broke off.
  // Callers tell the last one by the stream's Problem. The stream stays open in each case, so
  // EndStream must follow.
  while (NextStreamEntry(s, e)) {
    if (PastSince(run, e)) return false;
    if (Wanted(run, e)) return true;
  }
  return false;
}

// Ends the stream, noting why it ended early.
void EndStream(ExportRun& run, EntryStream& s, const std::string& name, bool noteProblem) {
  // The counting walk passes false, as the writing walk reads the same directory again and would
  // otherwise report the same trouble twice.
  if (noteProblem && !s.Problem.empty()) NoteProblem(run, name + ": " + s.Problem);
  // Only a remark: the entries were read, so the run's status stays as it is.
  if (noteProblem && s.LockRefused) {
    std::fprintf(stderr,
                 "quillon-tool export: note: %s was read without its lock (refused); a node"
                 " writing meanwhile can make the listing look damaged\n",
                 PrintableText(name).c_str());
  }
  CloseEntryStream(s);
}

// The first walk of the formats with headings: what each directory's
// heading says, or that it could not be opened.
std::vector<DirSummary> CountDirectories(ExportRun& run, const std::vector<BaseDirectory>& dirs) {
  // One summary for each directory at the same index; the writers rely on that pairing.
  std::vector<DirSummary> out(dirs.size());
  for (size_t i = 0; i < dirs.size(); ++i) {
    EntryStream s;
    // The reason goes straight into the summary, where OpenForWriting later finds it, reports it
    // once and puts it in the listing.
    if (!OpenEntryStream(run.Base, s, dirs[i].Name, OrderOf(run), &out[i].Problem)) {
      out[i].Unreadable = true;
      continue;
    }
    EntryFields e;
    // Uses the same selection as the writing walk, so the heading counts only the entries that
    // --new-since lets through.
    while (NextWanted(run, s, e)) {
      ++out[i].Count;
      out[i].Blocks += e.SizeBlocks;
    }
    EndStream(run, s, dirs[i].Name, false);
  }
  return out;
}

// Opens the directory's entries for the writing walk. False when it cannot
// be read (the problem noted, and in `sum` for the heading).
bool OpenForWriting(ExportRun& run, const BaseDirectory& dir, DirSummary& sum, EntryStream& s) {
  // The test of Unreadable comes first, so a directory that failed in the counting walk keeps its
  // first reason. On true the caller has an open stream and must finish it with EndStream; on
  // false there is nothing to end.
  if (!sum.Unreadable && OpenEntryStream(run.Base, s, dir.Name, OrderOf(run), &sum.Problem))
    return true;
  sum.Unreadable = true;
  // Sets the run's status to 1. The caller only has to write the mark its format uses.
  NoteProblem(run, sum.Problem);
  return false;
}

std::string Shown(const ExportRun& run, const std::string& cp437) {
  // PrintableText works on single CP437 bytes, so it has to come before the conversion, which
  // turns one byte above 127 into several.
  const std::string printable = PrintableText(cp437, run.MarkC1);
  return run.Utf8 ? Cp437ToUtf8(printable) : printable;
}

std::string SizeWords(const DirSummary& d) {
  // Sizes are stored in blocks, so the sum is marked as approximate: 30 blocks are shown as about
  // 3840 bytes.
  return Plural(d.Count, "file", "files") + ", ~" + GroupThousands(d.Blocks * 128) + " bytes";
}

// The title of a heading: none when it only repeats the name ("ANSI", "Ansi").
std::string HeadingTitle(const BaseDirectory& dir) {
  // Colour codes and outer blanks are ignored for the comparison only. The title is returned as
  // stored, codes included, and each format treats it with its own filter.
  const std::string t = WithoutColourCodes(dir.Title);
  size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
  // A title that is empty or all blanks has no first character to cut from, so this test must
  // stand before substr.
  if (a == std::string::npos || EqualsIgnoringAsciiCase(t.substr(a, b - a + 1), dir.Name))
    return std::string();
  return dir.Title;
}

// --- text ---------------------------------------------------------------------------------

void TextDirectory(ExportRun& run, const BaseDirectory& dir, DirSummary& sum, bool first) {
  const std::string eol = run.Eol;
  // The blank line goes before each directory but the first, so the listing neither begins nor
  // ends with one.
  std::string head = first ? "" : eol;
  const std::string title = HeadingTitle(dir);
  head += Shown(run, dir.Name) + (title.empty() ? "" : "  " + Shown(run, title)) + eol;
  EntryStream s;
  // The heading is held back until the stream is open, because what follows the name depends on
  // it: the reason on failure, the count and size on success.
  if (!OpenForWriting(run, dir, sum, s)) {
    Put(run.Out, head + "unreadable: " + Shown(run, sum.Problem) + eol);
    return;
  }
  Put(run.Out, head + SizeWords(sum) + eol);
  EntryFields e;
  bool any = false;
  while (NextWanted(run, s, e)) {
    // The first entry brings its own blank line after the heading; a directory without wanted
    // entries gets none.
    std::string block = (any ? "" : "\n") + EntryTextBlock(e) + "\n";
    any = true;
    if (run.Utf8) block = Cp437ToUtf8(block);
    // The block does not pass through Shown, so the C1 bytes are replaced here. MarkC1 and Utf8
    // are never both on, so this cannot damage converted text, whose later bytes can fall in the
    // same range.
    if (run.MarkC1) {
      for (char& c : block) {
        if (IsC1Byte(c)) c = '?';
      }
    }
    // Only --cp437 gets here. Every line feed in the block becomes CR LF: "A\nB\n" turns into
    // "A\r\nB\r\n".
    if (eol != "\n") {
      std::string crlf;
      for (char c : block) c == '\n' ? crlf += eol : crlf += c;
      block.swap(crlf);
    }
    Put(run.Out, block);
  }
  // The reader of the listing sees the break at the place where it happened; EndStream then
  // reports it on standard error and fails the run.
  if (!s.Problem.empty()) Put(run.Out, "listing incomplete: " + Shown(run, s.Problem) + eol);
  EndStream(run, s, dir.Name, true);
}

// --- files-bbs ---------------------------------------------------------------------------

// A list for the import has no place for a mark: an unreadable directory
// gives no list at all (and the run fails, so --output keeps the old one).
void FilesBbsDirectory(ExportRun& run, const BaseDirectory& dir) {
  EntryStream s;
  // Needed only to receive the reason of a failed opening, as this format shows no count.
  DirSummary sum;
  if (!OpenForWriting(run, dir, sum, s)) return;
  EntryFields e;
  int lossy = 0;
  while (NextWanted(run, s, e)) {
    // Each line is tested before it is written: SplitListLine takes it apart again, and the parts
    // are compared with what the entry stores.
    const std::string line = PrintableText(e.Name) + "/" + JoinedDescription(e);
    ListLineParts back;
    SplitListLine(line, back);
    // A name that PrintableText had to change no longer equals the stored one and shows up here,
    // as does a description that splits at another place.
    if (e.Name.empty() || back.Name != e.Name || back.Line1 != e.Desc[0] ||
        back.Line2 != e.Desc[1] || back.Line3 != e.Desc[2]) {
      // Notes stop after 20 entries so that a large directory does not flood standard error, but
      // counting goes on for the total below. Such an entry is still written, and the status does
      // not change.
      if (++lossy <= 20) {
        std::fprintf(stderr,
                     "quillon-tool export: note: %s: an import of this line does not give the"
                     " entry back exactly (blanks at a line's edge, a control byte, or a lower-case"
                     " or odd name)\n",
                     PrintableText(e.Name).c_str());
      }
    }
    Put(run.Out, line + "\r\n");
  }
  if (lossy > 20) {
    std::fprintf(stderr, "quillon-tool export: note: %d entries in all do not come back exactly\n",
                 lossy);
  }
  EndStream(run, s, dir.Name, true);
}

// --- HTML ---------------------------------------------------------------------------------

std::string HtmlHeading(const BaseDirectory& dir) {
  // Name and title are stored text and go through HtmlStored; the dash between them is markup and
  // must not.
  const std::string title = HeadingTitle(dir);
  return HtmlStored(dir.Name) + (title.empty() ? "" : " &ndash; " + HtmlStored(title));
}

std::string HtmlSum(const DirSummary& sum) {
  // The table of contents and the section share this text, so an unreadable directory cannot
  // appear there as one with no files.
  if (sum.Unreadable) return "<span class=\"unreadable\">unreadable</span>";
  return Plural(sum.Count, "file", "files") + ", " + SizeSpan(sum.Blocks * 128);
}

// The page's own heading: its title, the day it was made, the selection.
std::string HtmlTitleBlock(const ExportRun& run) {
  std::string out = "<h1>" + run.TitleHtml + "</h1>\n<p class=\"made\">Made on " + run.Made;
  // Shows the date worked out, also when days were given: 7d appears as the day it stands for.
  if (run.Args.Since) {
    out +=
        ", the files added since " +
        FormatPackedDate(run.Args.SinceDate.Year, run.Args.SinceDate.Month, run.Args.SinceDate.Day);
  }
  return out + ".</p>\n";
}

// One directory's section; `back` the links at its end.
void HtmlDirectory(ExportRun& run, Sink& out, const BaseDirectory& dir, DirSummary& sum,
                   const std::string& id, const std::string& back) {
  // The sink is a parameter because --split gives each directory a page of its own, while the
  // single page passes run.Out. The id has to be the one the table of contents links to.
  Put(out, "<section id=\"" + id + "\">\n<h2>" + HtmlHeading(dir) + "</h2>\n");
  EntryStream s;
  // The failure path also writes the links and closes the section, so the sections after it stay
  // intact.
  if (!OpenForWriting(run, dir, sum, s)) {
    Put(out, "<p class=\"sum unreadable\">Unreadable: " + HtmlStored(sum.Problem) +
                 ". Its entries are not listed.</p>\n" + back + "</section>\n");
    return;
  }
  Put(out, "<p class=\"sum\">" + HtmlSum(sum) + "</p>\n" + TableStart());
  EntryFields e;
  while (NextWanted(run, s, e)) {
    // Rows are built directly in the sink's buffer instead of in a string of their own.
    // FlushIfFull after each row keeps the buffer from growing with the directory.
    AppendTableRow(out.Buffer, e.Name, ListedSize(e.SizeBlocks), EntryDateText(e),
                   JoinedStoredLines(e));
    FlushIfFull(out);
  }
  Put(out, TableEnd());
  // Comes after the end of the table, because a paragraph is not allowed between its rows.
  if (!s.Problem.empty()) {
    Put(out, "<p class=\"unreadable\">Listing incomplete: " + HtmlStored(s.Problem) + "</p>\n");
  }
  Put(out, back + "</section>\n");
  EndStream(run, s, dir.Name, true);
}

// The link target comes from the caller: "#d3" within the single page, a file name in the split
// export.
std::string TocItem(const std::string& href, const BaseDirectory& dir, const DirSummary& sum) {
  return "<li><a href=\"" + href + "\">" + HtmlStored(dir.Name) + "</a>" +
         (HeadingTitle(dir).empty() ? "" : " &ndash; " + HtmlStored(HeadingTitle(dir))) + " (" +
         HtmlSum(sum) + ")</li>\n";
}

const char kBackToTop[] = "<p class=\"top\"><a href=\"#top\">Back to top</a></p>\n";

void HtmlPage(ExportRun& run, const std::vector<BaseDirectory>& dirs,
              std::vector<DirSummary>& sums) {
  Put(run.Out, PageStart(run.TitleHtml) + HtmlTitleBlock(run) + FilterBox());
  Put(run.Out, "<nav>\n<h2>Directories</h2>\n<ul>\n");
  // The number is the index plus one, and the loop below must form the id the same way, or the
  // links lead nowhere.
  for (size_t i = 0; i < dirs.size(); ++i)
    Put(run.Out, TocItem("#d" + std::to_string(i + 1), dirs[i], sums[i]));
  Put(run.Out, "</ul>\n</nav>\n");
  for (size_t i = 0; i < dirs.size(); ++i) {
    ShowProgress(run.Shown, dirs[i].Name, i, dirs.size());
    HtmlDirectory(run, run.Out, dirs[i], sums[i], "d" + std::to_string(i + 1), kBackToTop);
  }
  Put(run.Out, PageEnd());
}

// A directory's page name: its name in lower case, letters, digits, '-'
// and '_' kept, anything else as '_'; a second page of the same name (or
// "index") gets a number.
std::vector<std::string> PageNames(const std::vector<BaseDirectory>& dirs) {
  // Names are given in the order of the directories, so the result pairs with them by index.
  std::vector<std::string> names;
  for (size_t i = 0; i < dirs.size(); ++i) {
    std::string n;
    for (char c : LowerAscii(dirs[i].Name))
      n += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ? c : '_';
    // "index" is taken by the table of contents that HtmlSplit writes; a directory page of that
    // name would collide with it.
    if (n.empty() || n == "index") n = "dir";
    std::string unique = n;
    // Different directories can end up with the same name: "A.B" and "A_B" both give "a_b", so the
    // second becomes a_b-2.html. Each numbered candidate is looked up as well, since a directory
    // may itself be called "a_b-2".
    for (int k = 2; std::find(names.begin(), names.end(), unique + ".html") != names.end(); ++k)
      unique = n + "-" + std::to_string(k);
    names.push_back(unique + ".html");
  }
  return names;
}

// False when a page could not be written (errno in folder.Error).
bool HtmlSplit(ExportRun& run, PageFolder& folder, const std::vector<BaseDirectory>& dirs,
               std::vector<DirSummary>& sums) {
  // Worked out once, before any page is written, because the pages and the links in the index must
  // use the same names.
  const std::vector<std::string> pages = PageNames(dirs);
  const std::string back =
      "<p class=\"top\"><a href=\"#top\">Back to top</a> &middot; "
      "<a href=\"index.html\">All directories</a></p>\n";
  for (size_t i = 0; i < dirs.size(); ++i) {
    ShowProgress(run.Shown, dirs[i].Name, i, dirs.size());
    Sink page;
    if (!OpenPage(folder, page, pages[i])) {
      // The sink ends with this function, so its error is moved to the folder, where ToolExport
      // reads it for the message.
      folder.Error = page.Error;
      return false;
    }
    Put(page, PageStart(HtmlStored(dirs[i].Name) + " &ndash; " + run.TitleHtml) +
                  "<p class=\"made\"><a href=\"index.html\">" + run.TitleHtml + "</a>, made on " +
                  run.Made + ".</p>\n" + FilterBox());
    // There is one section on each page, so the same id can serve them all. An unreadable
    // directory still gets its page and does not end the loop; it only sets the run's status.
    HtmlDirectory(run, page, dirs[i], sums[i], "d1", back);
    Put(page, PageEnd());
    // Closing is checked like opening, as an error in writing may come to light only here.
    if (!CloseSink(page, true)) {
      folder.Error = page.Error;
      return false;
    }
  }
  // The index is written last, when the sums also hold what the writing walk found: a directory
  // that could be counted but not opened again is listed as unreadable.
  Sink index;
  if (!OpenPage(folder, index, "index.html")) {
    folder.Error = index.Error;
    return false;
  }
  Put(index, PageStart(run.TitleHtml) + HtmlTitleBlock(run) + FilterBox());
  Put(index, "<nav>\n<h2>Directories</h2>\n<ul>\n");
  for (size_t i = 0; i < dirs.size(); ++i) Put(index, TocItem(pages[i], dirs[i], sums[i]));
  Put(index, "</ul>\n</nav>\n" + PageEnd());
  if (!CloseSink(index, true)) {
    folder.Error = index.Error;
    return false;
  }
  return true;
}

// The name of the home's folder ("BBS" for /srv/BBS/CONFIG.SL2).
std::string HomeFolderName() {
  std::string path = ParentFolder(HomeConfigHostPath());
  // Neither "." nor "/" contains a folder name, so the working directory is asked for its full
  // path.
  if (path == "." || path == "/") {
    char here[4096];
    // getcwd gives null when it fails or the path does not fit the buffer; the empty path then
    // leads to the default name below.
    path = getcwd(here, sizeof here) != nullptr ? here : "";
  }
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // For a home in the root folder nothing follows the last slash, and the page needs some title.
  return name.empty() ? "File list" : name;
}

// --- the BBS's mark-up --------------------------------------------------------------------

// Stored text for the bulletin: the BBS's colour codes stay (the BBS shows
// them, as in NewFiles.Txt); ANSI sequences and control bytes do not.
std::string BbsText(const std::string& cp437) { return PrintableText(WithoutAnsiSequences(cp437)); }

// "\gyThe following were received since \whMonday June 10\gy,\wh 2024\gy."
std::string BulletinHeader(const PackedDate& since) {
  namespace chr = std::chrono;
  const chr::year_month_day day{chr::year{1900 + since.Year}, chr::month{since.Month},
                                chr::day{since.Day}};
  // c_encoding counts from Sunday as 0, so Monday June 10 2024 gives 1. The date has to be a real
  // one for this; ParseSince lets no other through.
  const int16_t weekday = static_cast<int16_t>(chr::weekday{chr::sys_days{day}}.c_encoding());
  return "\\gyThe following were received since " +
         MarkedUpDate(weekday, since.Month, since.Day, static_cast<int16_t>(1900 + since.Year)) +
         "\\gy.\r\n\r\n";
}

// One directory: with headings (the listing) its name, title and count,
// then every wanted entry as NewFiles.Txt announces it.
void BbsDirectory(ExportRun& run, const BaseDirectory& dir, DirSummary& sum, bool heading,
                  int64_t& count, int64_t& bytes) {
  // In capitals for the heading, for the line under each entry and for both messages about
  // trouble, so a directory looks the same throughout.
  const std::string name = UpperAscii(BbsText(dir.Name));
  const std::string title = HeadingTitle(dir);
  std::string head;
  // Without a heading the head stays empty, and the summary then holds no count that could be
  // shown.
  if (heading) {
    head = "\\wh" + name + (title.empty() ? "" : "\\gy - " + BbsText(title)) + "\\no\r\n";
  }
  EntryStream s;
  if (!OpenForWriting(run, dir, sum, s)) {
    // Written with or without a heading, so a bulletin of new files also tells its reader that a
    // directory is absent from it.
    Put(run.Out, head + "\\gy    File Subboard: \\wh" + name +
                     "\\gy could not be read; its files are not listed.\\no\r\n\r\n");
    return;
  }
  if (heading) Put(run.Out, head + "\\gy" + SizeWords(sum) + "\\no\r\n\r\n");
  EntryFields e;
  while (NextWanted(run, s, e)) {
    const int64_t size = ListedSize(e.SizeBlocks);
    Put(run.Out, NewFileParagraph(BbsText(e.Name), BbsText(JoinedStoredLines(e)),
                                  GroupThousands(size), name));
    // Counted while writing and carried on from directory to directory, so the totals line matches
    // the paragraphs actually printed and not the earlier counting walk.
    ++count;
    bytes += size;
  }
  if (!s.Problem.empty()) {
    Put(run.Out, "\\gy    File Subboard: \\wh" + name +
                     "\\gy could be read only in part; the listing ends here.\\no\r\n\r\n");
  }
  EndStream(run, s, dir.Name, true);
}

void BbsListing(ExportRun& run, const std::vector<BaseDirectory>& dirs) {
  int64_t count = 0, bytes = 0;
  std::vector<DirSummary> sums;
  // A bulletin of new files has no headings, so the counting walk is saved. The summaries are
  // still needed, one for each directory, to take the reason of a failed opening.
  if (run.Args.Since) {
    Put(run.Out, BulletinHeader(run.Args.SinceDate));
    sums.resize(dirs.size());
  } else {
    sums = CountDirectories(run, dirs);
  }
  for (size_t i = 0; i < dirs.size(); ++i) {
    ShowProgress(run.Shown, dirs[i].Name, i, dirs.size());
    BbsDirectory(run, dirs[i], sums[i], !run.Args.Since, count, bytes);
  }
  Put(run.Out, RunTrailerText(count, bytes));
}

// --- JSON ---------------------------------------------------------------------------------

void JsonDirectory(ExportRun& run, const BaseDirectory& dir, bool first) {
  // The comma goes before each directory but the first, since JSON allows none after the last.
  std::string head = first ? "\n  " : ",\n  ";
  head += "{\"name\": " + JsonString(dir.Name) + ", \"title\": " + JsonString(dir.Title);
  EntryStream s;
  // Starts at zero and is counted during the walk. The totals stand after the entries in the
  // output, which is why this format needs no first walk.
  DirSummary sum;
  if (!OpenForWriting(run, dir, sum, s)) {
    // A count of null keeps an unreadable directory apart from an empty one, whose count is 0;
    // both have an empty list of entries.
    Put(run.Out, head + ", \"unreadable\": true, \"problem\": " + JsonString(sum.Problem) +
                     ", \"count\": null, \"entries\": []}");
    return;
  }
  // The path comes from the header of the open stream, so it can be read only after the opening
  // succeeded.
  const std::string filePath = DirFilePath(StreamHeader(s));
  EntryFolder folder;
  // The folder is looked up once for the directory and then used for each entry. If that fails,
  // the reason is written as folder_problem and the entries are listed all the same.
  FindEntryFolder(filePath, folder);
  head += ", \"unreadable\": false, \"header_title\": " + JsonString(DirTitle(StreamHeader(s))) +
          ", \"file_path\": " + JsonString(filePath) + ", \"folder_problem\": " +
          (folder.Problem.empty() ? std::string("null") : JsonString(folder.Problem)) +
          ", \"entries\": [";
  Put(run.Out, head);
  EntryFields e;
  int64_t missing = 0, resized = 0;
  while (NextWanted(run, s, e)) {
    EntryFile f;
    LookAtEntryFile(folder, e.Name, e.SizeBlocks, f);
    // The comparison adds 0 or 1. A refused file is counted with the missing ones, although the
    // entry itself names its own state.
    missing += f.State == FileState::Missing || f.State == FileState::Refused;
    resized += f.State == FileState::SizeDiffers;
    // A count still at 0 marks the first entry, so it must be raised only after the entry is
    // written. A file size below 0 stands for unknown and becomes null.
    Put(run.Out, std::string(sum.Count == 0 ? "\n    " : ",\n    ") + "{\"record\": " +
                     std::to_string(e.Record) + ", \"name\": " + JsonString(e.Name) +
                     ", \"size_blocks\": " + std::to_string(e.SizeBlocks) +
                     ", \"approx_size\": " + std::to_string(ListedSize(e.SizeBlocks)) +
                     ", \"date\": \"" + EntryDateText(e) + "\", \"description\": [" +
                     JsonString(e.Desc[0]) + ", " + JsonString(e.Desc[1]) + ", " +
                     JsonString(e.Desc[2]) + "], \"file\": \"" + FileStateName(f.State) +
                     "\", \"file_size\": " + (f.Size < 0 ? "null" : std::to_string(f.Size)) + "}");
    ++sum.Count;
    sum.Blocks += e.SizeBlocks;
  }
  // An empty directory closes its list on the same line, giving "[]". The problem field tells a
  // list that broke off from a complete one.
  Put(run.Out, std::string(sum.Count == 0 ? "]" : "\n  ]") +
                   ", \"count\": " + std::to_string(sum.Count) +
                   ", \"approx_size\": " + std::to_string(sum.Blocks * 128) +
                   ", \"files_missing\": " + std::to_string(missing) +
                   ", \"files_size_differs\": " + std::to_string(resized) + ", \"problem\": " +
                   (s.Problem.empty() ? std::string("null") : JsonString(s.Problem)) + "}");
  EndStream(run, s, dir.Name, true);
}

}  // namespace

int ToolExport(int argc, char** argv) {
  ExportRun run;
  const int stop = ParseExportArgs(argc, argv, run.Args);
  // Wrong arguments and --help end here, before StartUp and before the BBS's files are looked for.
  if (stop >= 0) return stop;

  StartUp();
  const ExportArgs& a = run.Args;
  // Text has three ways to show stored bytes: UTF-8, unchanged with --cp437, or with the C1 bytes
  // replaced. These two lines turn on at most one of the first and last; other formats convert in
  // their own writers.
  run.Utf8 = a.Form == Format::Text && !a.Cp437 && ConsoleShowsUtf8();
  run.MarkC1 = a.Form == Format::Text && !a.Cp437 && !run.Utf8;
  run.Eol = a.Cp437 ? "\r\n" : "\n";
  run.SinceDay = a.Since ? DayNumber(a.SinceDate) : 0;
  BeginProgress(run.Shown, "export", a.Progress);

  std::string problem;
  if (!LoadFileBase(run.Base, &problem)) {
    std::fprintf(stderr, "quillon-tool export: %s\n", problem.c_str());
    return 2;
  }
  // Fills run.Base.Selected, with every directory when no name was given. A name it cannot find
  // ends the run here, before any output is opened.
  if (!SelectBaseDirectories(run.Base, a.Names, &problem)) {
    std::fprintf(stderr, "quillon-tool export: %s\n", PrintableText(problem).c_str());
    return 2;
  }
  // A reference into run.Base: the selection must not change while the writers run, as the
  // summaries are paired with it by index.
  const std::vector<BaseDirectory>& dirs = run.Base.Selected;
  if (a.Form == Format::Html) {
    run.TitleHtml = HtmlUtf8(a.TitleGiven ? a.Title : HomeFolderName());
    const HostDate today = Host.GetDate();
    run.Made = FormatPackedDate(static_cast<uint8_t>(today.Year - 1900),
                                static_cast<uint8_t>(today.Month), static_cast<uint8_t>(today.Day));
  }

  if (!a.Split.empty()) {
    PageFolder folder;
    if (!OpenPageFolder(folder, a.Split)) {
      std::fprintf(stderr, "quillon-tool export: %s cannot be written: %s\n", a.Split.c_str(),
                   folder.Problem.c_str());
      // Closed with false even though opening failed, so that nothing is put in the place of the
      // folder.
      ClosePageFolder(folder, false);
      return 2;
    }
    std::vector<DirSummary> sums = CountDirectories(run, dirs);
    const bool written = HtmlSplit(run, folder, dirs, sums);
    // Two different failures: written is false when a page could not be stored, while the status
    // is 1 when a directory could not be read. Either one leaves the old folder in place.
    const bool keep = written && run.Status == 0;
    const bool placed = ClosePageFolder(folder, keep);
    // When nothing was to be kept, a false from ClosePageFolder is no error; it matters only if
    // the new folder should have been put in place.
    if (!written || (keep && !placed)) {
      std::fprintf(stderr, "quillon-tool export: %s could not be written: %s\n", a.Split.c_str(),
                   SystemErrorWords(folder.Error, ParentFolder(a.Split)).c_str());
      return 2;
    }
    if (run.Status != 0) {
      std::fprintf(stderr, "quillon-tool export: %s left as it was\n", a.Split.c_str());
    }
    return run.Status;
  }

  if (!OpenSink(run.Out, a.Output)) {
    std::fprintf(stderr, "quillon-tool export: %s cannot be written: %s\n", a.Output.c_str(),
                 SystemErrorWords(run.Out.Error, ParentFolder(a.Output)).c_str());
    return 2;
  }
  if (a.Form == Format::Text || a.Form == Format::Html) {
    // The counting walk runs over all directories before the first line is written, since the
    // single page begins with a table of contents that shows each count.
    std::vector<DirSummary> sums = CountDirectories(run, dirs);
    if (a.Form == Format::Html) {
      HtmlPage(run, dirs, sums);
    } else {
      for (size_t i = 0; i < dirs.size(); ++i) {
        ShowProgress(run.Shown, dirs[i].Name, i, dirs.size());
        TextDirectory(run, dirs[i], sums[i], i == 0);
      }
    }
  } else if (a.Form == Format::Bbs) {
    BbsListing(run, dirs);
  } else if (a.Form == Format::FilesBbs) {
    // ParseExportArgs insists on exactly one name for this format, and the selection has
    // succeeded, so there is a first element.
    FilesBbsDirectory(run, dirs[0]);
  } else {
    Put(run.Out,
        std::string("{\"order\": \"") + (a.ByName ? "name" : "date") + "\", \"new_since\": " +
            (a.Since
                 ? "\"" + FormatPackedDate(a.SinceDate.Year, a.SinceDate.Month, a.SinceDate.Day) +
                       "\""
                 : std::string("null")) +
            ", \"directories\": [");
    for (size_t i = 0; i < dirs.size(); ++i) {
      ShowProgress(run.Shown, dirs[i].Name, i, dirs.size());
      JsonDirectory(run, dirs[i], i == 0);
    }
    // With no directories the list closes directly after its bracket; otherwise the closing
    // bracket gets a line of its own.
    Put(run.Out, dirs.empty() ? "]}\n" : "\n]}\n");
  }
  // A failed run leaves FILE as it was: a published page never loses an
  // area to a lock held for a moment.
  if (!CloseSink(run.Out, run.Status == 0)) {
    std::fprintf(stderr, "quillon-tool export: %s could not be written: %s\n", a.Output.c_str(),
                 SystemErrorWords(run.Out.Error, ParentFolder(a.Output)).c_str());
    return 2;
  }
  // Only a real file can be left as it was. Standard output, chosen by no --output or by "-", has
  // already received the listing.
  if (run.Status != 0 && !a.Output.empty() && a.Output != "-") {
    std::fprintf(stderr, "quillon-tool export: %s left as it was\n", a.Output.c_str());
  }
  return run.Status;
}
