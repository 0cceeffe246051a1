// quillon-tool export [DIRNAME...] [--format text|files-bbs|html|json]
// [--new-since DATE|Nd] [--by-name] [--cp437] [--output FILE] [--progress]:
// the file base as a listing for callers, a list for the import, a web page
// or JSON for scripts. Reads only; every directory streamed (file_base.h).
//
// Text and HTML begin each directory with its count and total size, so they
// walk every directory twice: once counting, once writing. The counts and
// the entries come from two moments; an insertion in between shows in one
// and not in the other.
//
// Exit status: 0 exported; 1 some directory could not be read whole (the
// rest is exported, standard error says why); 2 bad arguments, no BBS home,
// or the output could not be written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/import_run.h"
#include "app/list_import.h"
#include "bbsdata/config_files.h"
#include "bbsdata/display_text.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/printable_text.h"
#include "platform/program_exit.h"
#include "tools/file_base.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"
#include "tools/tool_json.h"

namespace {

const char kExportUsage[] =
    "quillon-tool export [DIRNAME...] [--format text|files-bbs|html|json] [--new-since DATE]"
    " [--by-name] [--cp437] [--output FILE]";

const char kExportHelp[] =
    "usage: quillon-tool export [DIRNAME...] [--format text|files-bbs|html|json]\n"
    "                           [--new-since DATE|Nd] [--by-name] [--cp437]\n"
    "                           [--output FILE] [--progress]\n"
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
    "  html       one page without scripts or outside files: a table of contents\n"
    "             and per directory a table of name, size, date and description\n"
    "             (its lines joined as the import cut them), the BBS's colour\n"
    "             codes (\\gy ...) dropped\n"
    "  json       every directory with every entry and the state of its file\n"
    "             (present, missing, size-differs, refused)\n"
    "\n"
    "options:\n"
    "  --new-since DATE  only entries added on DATE (YYYY-MM-DD) or later; Nd for\n"
    "                    the last N days (0d: today)\n"
    "  --by-name         entries in name order (default: newest first)\n"
    "  --cp437           text: keep the BBS's bytes (CP437, CR LF) for a listing\n"
    "                    callers download\n"
    "  --output FILE     write FILE (replaced whole at the end) instead of\n"
    "                    standard output\n"
    "  --progress        a line per directory on standard error after a few\n"
    "                    seconds even when it is no terminal\n"
    "  --help            this text\n"
    "\n"
    "exit status: 0 exported, 1 some directory could not be read whole (the\n"
    "rest is exported), 2 bad arguments, no BBS home, a DIRNAME that FILEDIR.SL2\n"
    "lacks, or the output failed\n";

enum class Format : uint8_t { Text, FilesBbs, Html, Json };

struct ExportArgs {
  std::vector<std::string> Names;
  Format Form = Format::Text;
  bool ByName = false;
  bool Cp437 = false;
  bool Progress = false;
  bool Since = false;
  PackedDate SinceDate;
  std::string Output;
};

int UsageError(const std::string& message) {
  return ToolUsageError("export", message,
                        std::string("\nusage: ") + kExportUsage + "   ('--help' for more)\n");
}

// "2024-03-07", or "7d" counted back from today.
bool ParseSince(const std::string& text, PackedDate* out) {
  namespace chr = std::chrono;
  chr::year_month_day day;
  if (text.size() >= 2 && text.back() == 'd') {
    const std::string digits = text.substr(0, text.size() - 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    const HostDate today = Host.GetDate();
    const chr::year_month_day t{chr::year{today.Year},
                                chr::month{static_cast<unsigned>(today.Month)},
                                chr::day{static_cast<unsigned>(today.Day)}};
    day = chr::year_month_day{chr::sys_days{t} - chr::days{std::atoi(digits.c_str())}};
  } else {
    int y = 0;
    unsigned m = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) return false;
    day = chr::year_month_day{chr::year{y}, chr::month{m}, chr::day{d}};
    if (!day.ok()) return false;
  }
  const int year = static_cast<int>(day.year());
  if (year < 1900 || year > 2155) return false;
  out->Year = static_cast<uint8_t>(year - 1900);
  out->Month = static_cast<uint8_t>(static_cast<unsigned>(day.month()));
  out->Day = static_cast<uint8_t>(static_cast<unsigned>(day.day()));
  return true;
}

// -1 to go on, else the exit code.
int ParseExportArgs(int argc, char** argv, ExportArgs& a) {
  ToolArgReader r{argc, argv};
  for (std::string arg; NextToolArg(r, &arg);) {
    std::string value;
    if (IsHelpArg(arg)) return ShowToolHelp(kExportHelp);
    if (arg == "--by-name") {
      a.ByName = true;
    } else if (arg == "--cp437") {
      a.Cp437 = true;
    } else if (arg == "--progress") {
      a.Progress = true;
    } else if (arg == "--format") {
      if (!ToolArgValue(r, &value))
        return UsageError("--format needs text, files-bbs, html or json");
      if (value == "text") {
        a.Form = Format::Text;
      } else if (value == "files-bbs") {
        a.Form = Format::FilesBbs;
      } else if (value == "html") {
        a.Form = Format::Html;
      } else if (value == "json") {
        a.Form = Format::Json;
      } else {
        return UsageError("unknown format '" + value + "' (text, files-bbs, html or json)");
      }
    } else if (arg == "--new-since") {
      if (!ToolArgValue(r, &value) || !ParseSince(value, &a.SinceDate)) {
        return UsageError(
            "--new-since needs a date YYYY-MM-DD (1900 to 2155) or a number of days"
            " such as 7d");
      }
      a.Since = true;
    } else if (arg == "--output") {
      if (!ToolArgValue(r, &a.Output) || a.Output.empty())
        return UsageError("--output needs a FILE");
    } else if (IsOptionArg(arg)) {
      return UsageError("unknown option '" + arg + "'");
    } else {
      a.Names.push_back(arg);
    }
  }
  if (a.Form == Format::FilesBbs && a.Names.size() != 1) {
    return UsageError("files-bbs lists one directory: name it");
  }
  if (a.Cp437 && a.Form != Format::Text) return UsageError("--cp437 goes with the text format");
  return -1;
}

// --- the output -------------------------------------------------------------------

// Standard output, or FILE written as FILE.<pid>.tmp beside it and renamed
// over it at the end, so a web server or a caller never gets half a list.
struct Sink {
  int Fd = -1;  // -1: standard output
  std::string Final, Temp;
  std::string Buffer;
  int Error = 0;  // errno of the first failed write
};

void FlushSink(Sink& s) {
  if (s.Fd < 0) {
    Host.WriteOut(s.Buffer.data(), s.Buffer.size());
  } else {
    size_t at = 0;
    while (at < s.Buffer.size() && s.Error == 0) {
      const ssize_t n = write(s.Fd, s.Buffer.data() + at, s.Buffer.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) s.Error = n < 0 ? errno : EIO;
      if (n > 0) at += static_cast<size_t>(n);
    }
  }
  s.Buffer.clear();
}

void Put(Sink& s, const std::string& text) {
  s.Buffer += text;
  if (s.Buffer.size() >= (1u << 16)) FlushSink(s);
}

// The temporary file while it is written: a stop signal or a fault ends the
// run through the exit handlers, and this one removes it.
void OutputExitHandler(void* context) { unlink(static_cast<Sink*>(context)->Temp.c_str()); }

bool OpenSink(Sink& s, const std::string& path) {
  if (path.empty() || path == "-") return true;
  s.Final = path;
  s.Temp = path + "." + std::to_string(getpid()) + ".tmp";
  s.Fd = open(s.Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (s.Fd < 0) {
    s.Error = errno;
    return false;
  }
  AddExitHandler(OutputExitHandler, &s);
  return true;
}

// False with errno's words when the output did not reach FILE.
bool CloseSink(Sink& s, bool keep) {
  FlushSink(s);
  if (s.Fd < 0) return true;
  if (close(s.Fd) != 0 && s.Error == 0) s.Error = errno;
  s.Fd = -1;
  if (s.Error == 0 && keep && rename(s.Temp.c_str(), s.Final.c_str()) != 0) s.Error = errno;
  if (s.Error != 0 || !keep) unlink(s.Temp.c_str());
  RemoveExitHandlers(&s);
  return s.Error == 0;
}

// --- the run ------------------------------------------------------------------------

struct DirSummary {
  int64_t Count = 0;
  int64_t Blocks = 0;
};

struct ExportRun {
  ExportArgs Args;
  Sink Out;
  bool Utf8 = false;  // text: CP437 shown as UTF-8
  const char* Eol = "\n";
  uint16_t SinceDay = 0;
  FileBase Base;
  int Status = 0;
  Progress Shown;
};

bool Wanted(const ExportRun& run, const EntryFields& e) {
  return !run.Args.Since || DayNumber(e.Date) >= run.SinceDay;
}

// Newest first, the first entry older than the date ends the walk.
bool PastSince(const ExportRun& run, const EntryFields& e) {
  return run.Args.Since && !run.Args.ByName && run.SinceDay > 0 && DayNumber(e.Date) < run.SinceDay;
}

EntryOrder OrderOf(const ExportRun& run) {
  return run.Args.ByName ? EntryOrder::ByName : EntryOrder::NewestFirst;
}

void NoteProblem(ExportRun& run, const std::string& problem) {
  std::fprintf(stderr, "quillon-tool export: %s\n", PrintableText(problem).c_str());
  run.Status = 1;
}

// The next wanted entry of the stream; false at the end.
bool NextWanted(ExportRun& run, EntryStream& s, EntryFields& e) {
  while (NextStreamEntry(s, e)) {
    if (PastSince(run, e)) return false;
    if (Wanted(run, e)) return true;
  }
  return false;
}

// Ends the stream, noting why it ended early.
void EndStream(ExportRun& run, EntryStream& s, const std::string& name, bool noteProblem) {
  if (noteProblem && !s.Problem.empty()) NoteProblem(run, name + ": " + s.Problem);
  if (noteProblem && s.LockRefused) {
    std::fprintf(stderr,
                 "quillon-tool export: note: %s was read without its lock (refused); a node"
                 " writing meanwhile can make the listing look damaged\n",
                 PrintableText(name).c_str());
  }
  CloseEntryStream(s);
}

// The first walk of text and HTML: what each directory's heading says.
std::vector<DirSummary> CountDirectories(ExportRun& run, const std::vector<BaseDirectory>& dirs) {
  std::vector<DirSummary> out(dirs.size());
  for (size_t i = 0; i < dirs.size(); ++i) {
    EntryStream s;
    std::string problem;
    if (!OpenEntryStream(run.Base, s, dirs[i].Name, OrderOf(run), &problem)) continue;
    EntryFields e;
    while (NextWanted(run, s, e)) {
      ++out[i].Count;
      out[i].Blocks += e.SizeBlocks;
    }
    EndStream(run, s, dirs[i].Name, false);
  }
  return out;
}

std::string Shown(const ExportRun& run, const std::string& cp437) {
  const std::string printable = PrintableText(cp437);
  return run.Utf8 ? Cp437ToUtf8(printable) : printable;
}

std::string SizeWords(const DirSummary& d) {
  return Plural(d.Count, "file", "files") + ", ~" + GroupThousands(d.Blocks * 128) + " bytes";
}

// --- text ---------------------------------------------------------------------------------

void TextDirectory(ExportRun& run, const BaseDirectory& dir, const DirSummary& sum, bool first) {
  const std::string eol = run.Eol;
  std::string head = first ? "" : eol;
  head += Shown(run, dir.Name) + (dir.Title.empty() ? "" : "  " + Shown(run, dir.Title)) + eol;
  head += SizeWords(sum) + eol;
  Put(run.Out, head);
  EntryStream s;
  std::string problem;
  if (!OpenEntryStream(run.Base, s, dir.Name, OrderOf(run), &problem))
    return NoteProblem(run, problem);
  EntryFields e;
  bool any = false;
  while (NextWanted(run, s, e)) {
    std::string block = (any ? "" : "\n") + EntryTextBlock(e) + "\n";
    any = true;
    if (run.Utf8) block = Cp437ToUtf8(block);
    if (eol != "\n") {
      std::string crlf;
      for (char c : block) c == '\n' ? crlf += eol : crlf += c;
      block.swap(crlf);
    }
    Put(run.Out, block);
  }
  EndStream(run, s, dir.Name, true);
}

// --- files-bbs ---------------------------------------------------------------------------

void FilesBbsDirectory(ExportRun& run, const BaseDirectory& dir) {
  EntryStream s;
  std::string problem;
  if (!OpenEntryStream(run.Base, s, dir.Name, OrderOf(run), &problem))
    return NoteProblem(run, problem);
  EntryFields e;
  int lossy = 0;
  while (NextWanted(run, s, e)) {
    const std::string line = PrintableText(e.Name) + "/" + JoinedDescription(e);
    ListLineParts back;
    SplitListLine(line, back);
    if (e.Name.empty() || back.Name != e.Name || back.Line1 != e.Desc[0] ||
        back.Line2 != e.Desc[1] || back.Line3 != e.Desc[2]) {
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

// Escaped for HTML text and attribute values, as UTF-8; a byte the CP437
// table lacks becomes the character of the same number.
std::string Html(const std::string& cp437) {
  std::string out;
  for (char c : PrintableText(cp437)) {
    const unsigned char b = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if (b < 128) {
          out += c;
        } else {
          const std::string u = Cp437ToUtf8(std::string(1, c));
          out += u.size() > 1 ? u : "&#" + std::to_string(b) + ";";
        }
    }
  }
  return out;
}

const char kHtmlHead[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>File list</title>\n"
    "<style>\n"
    "body{font-family:sans-serif;line-height:1.4;margin:0 auto;max-width:60em;padding:0 .6em}\n"
    "table{border-collapse:collapse;width:100%}\n"
    "th,td{text-align:left;vertical-align:top;padding:.25em .5em;border-bottom:1px solid #ccc}\n"
    "td.size{text-align:right;white-space:nowrap}\n"
    "td.date,td.name{white-space:nowrap}\n"
    "td.desc{overflow-wrap:anywhere}\n"
    ".scroll{overflow-x:auto}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n";

// The description as it was before the import cut it into lines (a web
// page flows it; the blanks of the padding collapse as any run of blanks).
std::string HtmlDescription(const EntryFields& e) {
  return Html(WithoutColourCodes(JoinedDescription(e)));
}

void HtmlDirectory(ExportRun& run, const BaseDirectory& dir, const DirSummary& sum, size_t index) {
  const std::string title = Html(WithoutColourCodes(dir.Title));
  Put(run.Out, "<section id=\"d" + std::to_string(index + 1) + "\">\n<h2>" + Html(dir.Name) +
                   (title.empty() ? "" : " &ndash; " + title) + "</h2>\n<p>" + SizeWords(sum) +
                   "</p>\n");
  EntryStream s;
  std::string problem;
  if (!OpenEntryStream(run.Base, s, dir.Name, OrderOf(run), &problem)) {
    Put(run.Out, "<p>" + Html(problem) + "</p>\n</section>\n");
    return NoteProblem(run, problem);
  }
  Put(run.Out,
      "<div class=\"scroll\"><table>\n<thead><tr><th>Name</th><th>Size</th><th>Date</th>"
      "<th>Description</th></tr></thead>\n<tbody>\n");
  EntryFields e;
  while (NextWanted(run, s, e)) {
    Put(run.Out, "<tr><td class=\"name\">" + Html(e.Name) + "</td><td class=\"size\">" +
                     GroupThousands(ListedSize(e.SizeBlocks)) + "</td><td class=\"date\">" +
                     EntryDateText(e) + "</td><td class=\"desc\">" + HtmlDescription(e) +
                     "</td></tr>\n");
  }
  Put(run.Out, "</tbody>\n</table></div>\n");
  if (!s.Problem.empty()) Put(run.Out, "<p>Listing incomplete: " + Html(s.Problem) + "</p>\n");
  Put(run.Out, "</section>\n");
  EndStream(run, s, dir.Name, true);
}

void HtmlPage(ExportRun& run, const std::vector<BaseDirectory>& dirs,
              const std::vector<DirSummary>& sums) {
  Put(run.Out, kHtmlHead);
  Put(run.Out, "<h1>File list</h1>\n");
  if (run.Args.Since) {
    Put(run.Out, "<p>Files added since " +
                     FormatPackedDate(run.Args.SinceDate.Year, run.Args.SinceDate.Month,
                                      run.Args.SinceDate.Day) +
                     ".</p>\n");
  }
  Put(run.Out, "<nav>\n<h2>Directories</h2>\n<ul>\n");
  for (size_t i = 0; i < dirs.size(); ++i) {
    const std::string title = Html(WithoutColourCodes(dirs[i].Title));
    Put(run.Out, "<li><a href=\"#d" + std::to_string(i + 1) + "\">" + Html(dirs[i].Name) + "</a>" +
                     (title.empty() ? "" : " &ndash; " + title) + " (" + SizeWords(sums[i]) +
                     ")</li>\n");
  }
  Put(run.Out, "</ul>\n</nav>\n");
  for (size_t i = 0; i < dirs.size(); ++i) {
    ShowProgress(run.Shown, dirs[i].Name, i, dirs.size());
    HtmlDirectory(run, dirs[i], sums[i], i);
  }
  Put(run.Out, "</body>\n</html>\n");
}

// --- JSON ---------------------------------------------------------------------------------

void JsonDirectory(ExportRun& run, const BaseDirectory& dir, bool first) {
  std::string head = first ? "\n  " : ",\n  ";
  head += "{\"name\": " + JsonString(dir.Name) + ", \"title\": " + JsonString(dir.Title);
  EntryStream s;
  std::string problem;
  if (!OpenEntryStream(run.Base, s, dir.Name, OrderOf(run), &problem)) {
    Put(run.Out, head + ", \"problem\": " + JsonString(problem) + ", \"entries\": []}");
    return NoteProblem(run, problem);
  }
  const std::string filePath = DirFilePath(StreamHeader(s));
  EntryFolder folder;
  FindEntryFolder(filePath, folder);
  head += ", \"header_title\": " + JsonString(DirTitle(StreamHeader(s))) +
          ", \"file_path\": " + JsonString(filePath) + ", \"folder_problem\": " +
          (folder.Problem.empty() ? std::string("null") : JsonString(folder.Problem)) +
          ", \"entries\": [";
  Put(run.Out, head);
  EntryFields e;
  DirSummary sum;
  int64_t missing = 0, resized = 0;
  while (NextWanted(run, s, e)) {
    EntryFile f;
    LookAtEntryFile(folder, e.Name, e.SizeBlocks, f);
    missing += f.State == FileState::Missing || f.State == FileState::Refused;
    resized += f.State == FileState::SizeDiffers;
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
  if (stop >= 0) return stop;

  StartUp();
  const ExportArgs& a = run.Args;
  run.Utf8 = a.Form == Format::Text && !a.Cp437 && ConsoleShowsUtf8();
  run.Eol = a.Cp437 ? "\r\n" : "\n";
  run.SinceDay = a.Since ? DayNumber(a.SinceDate) : 0;
  BeginProgress(run.Shown, "export", a.Progress);

  std::string problem;
  if (!LoadFileBase(run.Base, &problem)) {
    std::fprintf(stderr, "quillon-tool export: %s\n", problem.c_str());
    return 2;
  }
  if (!SelectBaseDirectories(run.Base, a.Names, &problem)) {
    std::fprintf(stderr, "quillon-tool export: no file directory %s in FILEDIR.SL2\n",
                 PrintableText(problem).c_str());
    return 2;
  }
  const std::vector<BaseDirectory>& dirs = run.Base.Selected;
  if (!OpenSink(run.Out, a.Output)) {
    std::fprintf(stderr, "quillon-tool export: %s cannot be written: %s\n", a.Output.c_str(),
                 std::strerror(run.Out.Error));
    return 2;
  }

  if (a.Form == Format::Text || a.Form == Format::Html) {
    const std::vector<DirSummary> sums = CountDirectories(run, dirs);
    if (a.Form == Format::Html) {
      HtmlPage(run, dirs, sums);
    } else {
      for (size_t i = 0; i < dirs.size(); ++i) {
        ShowProgress(run.Shown, dirs[i].Name, i, dirs.size());
        TextDirectory(run, dirs[i], sums[i], i == 0);
      }
    }
  } else if (a.Form == Format::FilesBbs) {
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
    Put(run.Out, dirs.empty() ? "]}\n" : "\n]}\n");
  }
  if (!CloseSink(run.Out, true)) {
    std::fprintf(stderr, "quillon-tool export: %s could not be written: %s\n", a.Output.c_str(),
                 std::strerror(run.Out.Error));
    return 2;
  }
  return run.Status;
}
