/*
 * Runs the command-line import of files into a directory, or its preview. ParseFileToolArgs and
 * OpenFileToolFolder return -1 to go on and an exit code from 0 up to stop, and OpenFileToolRun
 * opens the run for importing or for a dry run. ImportFiles then takes each file through name
 * check, lookup, archive description and finally import or preview line. A dry run gathers its
 * counts, added names and JSON in a Preview, which FinishPreview prints before closing the files.
 */
#include "tools/file_tools.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

#include "app/announce.h"
#include "app/archive_description.h"
#include "app/file_import.h"
#include "app/import_run.h"
#include "app/text_helpers.h"
#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/error_report.h"
#include "platform/host.h"
#include "platform/program_exit.h"
#include "tools/file_base.h"
#include "tools/tool_args.h"
#include "tools/tool_json.h"

namespace {

enum ConsoleColor { kGreen = 2, kRed = 4, kLightGrey = 7, kWhite = 15 };

int UsageError(const FileToolSyntax& syntax, const std::string& message) {
  return ToolUsageError(syntax.Subcommand, message, std::string("\nusage: ") + syntax.Usage + "\n");
}

// A name the BBS's DOS side could not use: never looked up or added.
void ShowRefusedName(ImportRun& run, const std::string& name, const std::string& reason) {
  ShowListLineName(UpperAscii(name));
  SetTextColor(kRed);
  ConsoleWriteLine(ErrorLineText(reason));
  ++run.ErrorLineCount;
}

std::string JsonOrNull(const std::string& text) {
  return text.empty() ? std::string("null") : JsonString(text);
}

// Names are compared by their first 12 characters, the length ShowPreviewLine stores, and in the
// same letter case. LONGFILENAME1.ZIP and LONGFILENAME2.ZIP therefore count as one name.
bool NameAddedBefore(const Preview& preview, const std::string& name) {
  const std::string key = name.substr(0, 12);
  for (const std::string& n : preview.AddedNames) {
    if (n == key) return true;
  }
  return false;
}

}  // namespace

// An option is recognised only if `syntax` takes it; otherwise it falls through to the
// unknown-option branch, or becomes a positional argument once two of those are there.
int ParseFileToolArgs(int argc, char** argv, const FileToolSyntax& syntax, FileToolArgs& args) {
  args = FileToolArgs{};
  args.CountsRecent = syntax.TakesAll;
  ToolArgReader r{argc, argv, syntax.Help};
  for (std::string a; NextToolArg(r, &a);) {
    if (a == "--dry-run") {
      args.DryRun = true;
    } else if (a == "--json") {
      args.Json = true;
    } else if (syntax.TakesExclude && a == "--exclude") {
      std::string pattern;
      if (!ToolArgValue(r, &pattern)) return UsageError(syntax, "--exclude needs a PATTERN");
      args.Excludes.push_back(pattern);
    } else if (syntax.TakesExclude && a.rfind("--exclude=", 0) == 0) {
      // 10 is the length of "--exclude=", so the rest is the pattern.
      args.Excludes.push_back(a.substr(10));
    } else if (syntax.TakesAll && a == "--all") {
      args.All = true;
    } else if (syntax.TakesListOptions && a == "--format") {
      std::string format;
      if (!ToolArgValue(r, &format) || (format != "quillon" && format != "files-bbs"))
        return UsageError(syntax, "--format wants quillon or files-bbs");
      args.ListLayout = format == "files-bbs" ? ListFormat::FilesBbs : ListFormat::NameSlash;
    } else if (syntax.TakesListOptions && a == "--charset") {
      std::string charset;
      if (!ToolArgValue(r, &charset) || (charset != "utf-8" && charset != "cp437"))
        return UsageError(syntax, "--charset wants utf-8 or cp437");
      args.ListUtf8 = charset == "utf-8";
      args.ListCharsetGiven = true;
    } else if (syntax.TakesReplaces && a == "--replaces") {
      if (!ToolArgValue(r, &args.Replace.Mask) || args.Replace.Mask.empty())
        return UsageError(syntax, "--replaces needs a MASK");
    } else if (syntax.TakesReplaces && a == "--all-matches") {
      args.Replace.AllMatches = true;
    } else if (syntax.TakesReplaces && a == "--delete-files") {
      args.Replace.DeleteFiles = true;
    } else if (syntax.TakesReplaces && a == "--journal") {
      if (!ToolArgValue(r, &args.Replace.Journal) || args.Replace.Journal.empty())
        return UsageError(syntax, "--journal needs a FILE");
    } else if (syntax.TakesReplaceSame && a == "--replace-same") {
      args.Replace.ReplaceSame = true;
    } else if (a == "--") {
      RestOfToolArgs(r, &args.Positional);
    } else if (IsOptionArg(a) && args.Positional.size() < 2) {
      // A DESCRIPTION may start with "-"; options come before it.
      return UsageError(syntax, "unknown option '" + a + "'");
    } else {
      args.Positional.push_back(a);
    }
  }
  // The reader may have ended the loop early with an exit code of its own; it goes first, because
  // the counts below would then complain about arguments that were not read.
  if (r.Exit >= 0) return r.Exit;
  if (args.Positional.size() < syntax.MinPositional) return UsageError(syntax, "too few arguments");
  if (args.Positional.size() > syntax.MaxPositional)
    return UsageError(syntax, "too many arguments");
  const ReplaceOptions& rep = args.Replace;
  // These three only modify a replacement, so without one they are refused rather than silently
  // ignored.
  if (!rep.Wanted() && (rep.AllMatches || rep.DeleteFiles || !rep.Journal.empty())) {
    return UsageError(syntax, "--all-matches, --delete-files and --journal go with --replaces" +
                                  std::string(syntax.TakesReplaceSame ? " or --replace-same" : ""));
  }
  if (args.Json && !args.DryRun) {
    return UsageError(syntax,
                      "--json goes with --dry-run (a run shows the importer's console lines)");
  }
  return -1;
}

bool OpenFileToolRun(ImportRun& run, const std::string& dirName, const FileToolArgs& args) {
  StartUp();
  // With --json the banner and the dry-run notice are left out, so that they do not mix with the
  // JSON.
  if (!args.Json) {
    ConsoleWriteLine(std::string("Quillon v") + VersionText + " - long description importer");
    ConsoleWriteLine();
  }
  run.DirArgument = UpperAscii(Cut255(dirName));
  if (args.DryRun) {
    if (!OpenPreviewFiles(run)) return false;
    if (!args.Json) ConsoleWriteLine("Dry run: nothing is locked, written or erased.");
    return true;
  }
  return OpenImportFiles(run);
}

// Goes from the arguments to an open run and the host folder of its directory. Positional[0] is
// read without a further test, so syntax.MinPositional must be at least 1. Once the run is open,
// each failure leaves through a function that ends it.
int OpenFileToolFolder(int argc, char** argv, const FileToolSyntax& syntax, FileToolArgs& args,
                       ImportRun& run, std::string* folder) {
  if (const int stop = ParseFileToolArgs(argc, argv, syntax, args); stop >= 0) return stop;
  const char* subcommand = syntax.Subcommand;
  if (!OpenFileToolRun(run, args.Positional[0], args)) return EndFileToolRun(run);
  std::string reason;
  if (!DirectoryHostFolder(run, folder, &reason)) {
    return EndWithToolError(run, subcommand, "the folder of " + run.DirArgument + ": " + reason);
  }
  return -1;
}

int EndFileToolRun(ImportRun& run) { return EndProgram(ExitRunFailure(run)); }

std::string DirectoryDosFolder(const ImportRun& run) {
  return FilePathDosFolder(DirFilePath(run.Dir.DirHeader));
}

// A plain search tree fed with sorted names grows into one long branch. Here the middle name goes
// first, then the middles of both halves, and so on: A to G come out as D, B, F, A, C, E, G, which
// makes a tree three levels deep.
void OrderForBalancedTree(std::vector<FileToImport>& files) {
  std::vector<std::string> keys;
  keys.reserve(files.size());
  // Sorted by upper case and 12 characters, so case and anything past the twelfth character do not
  // affect the order.
  for (const FileToImport& f : files) keys.push_back(UpperAscii(f.Name).substr(0, 12));
  std::vector<size_t> byName(files.size());
  for (size_t i = 0; i < byName.size(); ++i) byName[i] = i;
  // Positions are sorted instead of the files, so that keys[i] keeps belonging to files[i].
  std::stable_sort(byName.begin(), byName.end(),
                   [&](size_t a, size_t b) { return CompareKeyStrings(keys[a], keys[b]) == Less; });
  // Level order of the ranges [low, high) of the sorted names.
  std::vector<FileToImport> ordered;
  ordered.reserve(files.size());
  std::deque<std::pair<size_t, size_t>> ranges;
  if (!files.empty()) ranges.emplace_back(0, files.size());
  while (!ranges.empty()) {
    const auto [low, high] = ranges.front();
    ranges.pop_front();
    // For an even count this is the upper of the two middles: the range from 0 up to 4 gives 2.
    const size_t middle = low + (high - low) / 2;
    ordered.push_back(std::move(files[byName[middle]]));
    // Empty halves are not queued. Each range loses its middle and splits into smaller ones, so
    // every position is taken exactly once and the loop ends.
    if (low < middle) ranges.emplace_back(low, middle);
    if (middle + 1 < high) ranges.emplace_back(middle + 1, high);
  }
  files = std::move(ordered);
}

bool DirectoryHostFolder(const ImportRun& run, std::string* folder, std::string* reason) {
  return FilePathHostFolder(DirFilePath(run.Dir.DirHeader), folder, reason);
}

int EndWithToolError(ImportRun& run, const char* subcommand, const std::string& message) {
  CloseDirectory(run.Dir);
  CloseConfigFiles(run.Config);
  // Console lines still held back are written out first, so that they come before the message on
  // standard error.
  ConsoleFlush();
  // The message names files of the folder and folders of the BBS files.
  std::fprintf(stderr, "quillon-tool %s: %s\n", subcommand, TextForRawOutput(message).c_str());
  return 1;
}

// Returns the exit code of the whole run, and each way out ends the run. A refused name only skips
// its file, while a stopped run gives up the files that are left.
int ImportFiles(ImportRun& run, const std::vector<FileToImport>& files, const FileToolArgs& args) {
  Preview preview;
  preview.Json = args.Json;
  preview.CountsRecent = args.CountsRecent;
  preview.RecentLeftOut = args.RecentLeftOut;
  // A dry run announces nothing, so only a real import begins an announcement.
  if (!args.DryRun && !BeginAnnouncement(run)) return EndFileToolRun(run);
  for (const FileToImport& file : files) {
    if (!file.DosNameOk) {
      if (args.DryRun) {
        ListLineParts parts;
        SplitListLine(FileListLine(file.Name, ""), parts);
        LineDecision refused;
        refused.Outcome = LineOutcome::Error;
        ShowPreviewLine(preview, parts, refused, file.DosNameReason, "");
      } else {
        ShowRefusedName(run, file.Name, file.DosNameReason);
      }
      continue;
    }
    // The archive is opened only for a file about to be added.
    ListLineParts parts;
    // This first lookup is made with an empty description, since only its outcome is needed to
    // decide whether the archive is worth opening.
    SplitListLine(FileListLine(file.Name, ""), parts);
    LineDecision lookup;
    LookUpListLine(run.Dir, parts, lookup);
    if (RunStopped(run)) return EndFileToolRun(run);
    std::string description = file.Description;
    std::string note;
    // A description given by the caller wins over the one in the archive, which is then not read.
    if (lookup.Outcome == LineOutcome::Add && !file.GivenDescription) {
      ReadArchiveDescription(DirFilePath(run.Dir.DirHeader) + file.Name, &description, &note);
    }
    if (args.DryRun) {
      // The line is built again, now with the description found, and PreviewListLine looks it up
      // afresh from run.ListLine.
      run.ListLine = FileListLine(file.Name, description);
      if (!PreviewListLine(run, preview, note)) return EndFileToolRun(run);
      continue;
    }
    const int32_t added = run.AddedCount;
    const int32_t errors = run.ErrorLineCount;
    if (!ImportFileLine(run, file.Name, description)) return EndFileToolRun(run);
    // The counts from before the call show whether the file was added or failed. If neither count
    // moved, the note on its archive is left out.
    if (!note.empty() && (run.AddedCount != added || run.ErrorLineCount != errors)) {
      SetTextColor(kLightGrey);
      ConsoleWriteLine("   (" + note + ")");
    }
  }
  // With --json this line would break the output; FinishPreview writes the number as
  // "recent_skipped" instead.
  if (args.RecentLeftOut > 0 && !args.Json) {
    SetTextColor(kLightGrey);
    ConsoleWriteLine(std::to_string(args.RecentLeftOut) +
                     (args.RecentLeftOut == 1 ? " file" : " files") +
                     " changed in the last minute skipped (maybe still arriving); --all takes "
                     "them");
  }
  if (args.DryRun) return FinishPreview(run, preview);
  if (!FinishImport(run, false)) return EndFileToolRun(run);
  return EndProgram(0);
}

// The words the import prints after " Error:", the same for a preview.
std::string PreviewReason(const LineDecision& decision) {
  // The decision's own reason goes first. NotAdded has fixed words, and any other error without a
  // reason gives an empty text.
  if (!decision.Reason.empty()) return decision.Reason;
  return decision.Why == LineError::NotAdded
             ? "not added: present meanwhile, or the directory's lock refused"
             : std::string();
}

void ShowPreviewLine(Preview& preview, const ListLineParts& parts, const LineDecision& decision,
                     const std::string& reason, const std::string& archiveNote) {
  // A reason passed by the caller goes before the decision's own, and outcomes other than an error
  // have none.
  const std::string why = decision.Outcome != LineOutcome::Error ? std::string()
                          : reason.empty()                       ? PreviewReason(decision)
                                                                 : reason;
  const bool skipped = decision.Outcome == LineOutcome::Skipped;
  const bool added = decision.Outcome == LineOutcome::Add;
  if (skipped) ++preview.Skipped;
  if (added) ++preview.Added;
  if (decision.Outcome == LineOutcome::Error) ++preview.Errors;
  // Stored before the JSON branch returns, because NameAddedBefore needs the names in both kinds
  // of output.
  if (added) preview.AddedNames.push_back(parts.Name.substr(0, 12));

  if (preview.Json) {
    std::string& out = preview.JsonFiles;
    // The separator goes in front of each object, so the first gets only a line break and no comma
    // is left after the last.
    out += out.empty() ? "\n  " : ",\n  ";
    out += "{\"name\": " + JsonString(parts.Name) + ", \"outcome\": \"" +
           (skipped ? "skipped"
            : added ? "added"
                    : "error") +
           "\", \"reason\": " + JsonOrNull(why) + ", \"archive\": " + JsonOrNull(archiveNote) +
           ", \"description\": [" + JsonString(parts.Line1) + ", " + JsonString(parts.Line2) +
           ", " + JsonString(parts.Line3) +
           "], \"size\": " + (added ? std::to_string(decision.Size) : std::string("null")) + "}";
    return;
  }
  ShowListLineName(parts.Name);
  if (skipped) {
    SetTextColor(kWhite);
    ConsoleWriteLine("Skipped");
    return;
  }
  // Only ImportFiles passes a reason, for a name it refused. PreviewListLine passes an empty one,
  // so its errors go on to show their description lines.
  if (decision.Outcome == LineOutcome::Error && parts.Line1.empty() && !reason.empty()) {
    // Refused before deciding: no description lines to show.
    SetTextColor(kRed);
    ConsoleWriteLine(ErrorLineText(why));
    return;
  }
  ShowDescriptionLines(parts.Line1, parts.Line2, parts.Line3);
  SetTextColor(kRed);
  ConsoleWriteLine(added ? std::string(" Added") : ErrorLineText(why));
  if (!archiveNote.empty()) {
    SetTextColor(kLightGrey);
    ConsoleWriteLine("   (" + archiveNote + ")");
  }
}

bool PreviewListLine(ImportRun& run, Preview& preview, const std::string& archiveNote) {
  ListLineParts parts;
  SplitListLine(run.ListLine, parts);
  LineDecision decision;
  LookUpListLine(run.Dir, parts, decision);
  if (RunStopped(run)) return false;
  // A name an earlier line of this run adds is present by then.
  if (decision.Outcome == LineOutcome::Add && NameAddedBefore(preview, parts.Name)) {
    decision.Outcome = LineOutcome::Skipped;
  }
  // Measured only if the file is still to be added, and before ShowPreviewLine, which writes
  // decision.Size for added files.
  if (decision.Outcome == LineOutcome::Add) MeasureListLine(run.Dir, parts, decision);
  ShowPreviewLine(preview, parts, decision, std::string(), archiveNote);
  return true;
}

// The JSON is written here in one piece because the totals stand before the list of files and are
// known only at the end. Refused or failed files do not change the exit code: once the list is
// closed, the program ends with 0.
int FinishPreview(ImportRun& run, Preview& preview) {
  if (preview.Json) {
    std::string out =
        "{\"directory\": " + JsonString(run.DirArgument) +
        ", \"dry_run\": true, \"added\": " + std::to_string(preview.Added) +
        ", \"skipped\": " + std::to_string(preview.Skipped) +
        ", \"errors\": " + std::to_string(preview.Errors) +
        (preview.CountsRecent ? ", \"recent_skipped\": " + std::to_string(preview.RecentLeftOut)
                              : std::string()) +
        ", \"files\": [" + preview.JsonFiles + (preview.JsonFiles.empty() ? "]}\n" : "\n ]}\n");
    Host.WriteOut(out.data(), out.size());
  } else {
    SetTextColor(kLightGrey);
    ConsoleWriteLine();
    ConsoleWriteLine("Dry run: " + std::to_string(preview.Added) + " would be added, " +
                     std::to_string(preview.Skipped) + " skipped, " +
                     std::to_string(preview.Errors) + (preview.Errors == 1 ? " error" : " errors") +
                     "; nothing was written.");
  }
  // When closing the list fails, the run ends through EndFileToolRun, although the summary has
  // been printed by then.
  if (!ClosePreviewList(run)) return EndFileToolRun(run);
  ClosePreviewFiles(run);
  return EndProgram(0);
}

// Plain ASCII text comes back unchanged as well, since its characters have the same bytes in UTF-8
// and CP437.
std::string HostTextAsCp437(const std::string& text) {
  // Not UTF-8: the bytes as typed. The list reader converts with the same
  // table, so a description reads the same from either.
  if (!IsMultiByteUtf8(text)) return text;
  int unmappable = 0;
  return Utf8ToCp437(text, &unmappable);
}
