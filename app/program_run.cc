#include "app/program_run.h"

#include <cstring>
#include <string>

#include "app/announce.h"
#include "app/import_run.h"
#include "app/list_reader.h"
#include "app/text_helpers.h"
#include "bbsdata/config_files.h"
#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/error_report.h"
#include "platform/host.h"
#include "platform/program_exit.h"

namespace {

// `why` stands on the usage text's second line: there was nothing to do,
// or an option that is none; --help shows the text without it.
void PrintUsage(const std::string& why = "no command line parameters present") {
  ConsoleWriteLine();
  if (!why.empty()) {
    ConsoleWriteLine(why);
    ConsoleWriteLine();
  }
  static const char* const kUsage[] = {
      "Quillon [dirname] [files.bbs]",
      "quillon SL200 D:\\FILES\\SL200\\FILES.DSC",
      "",
      "ListFmt var in tic.cfg _must_ be listfmt %3:-13/%1:-160",
      "you should probably delete the 'files.bbs' file after this is run",
      "",
  };
  for (const char* line : kUsage) ConsoleWriteLine(line);
}

// --help: the usage text, then what it leaves out.
void PrintHelp() {
  PrintUsage(std::string());
  static const char* const kHelp[] = {
      "Arguments:",
      "  dirname    the file directory, as FILEDIR.SL2 names it",
      "  files.bbs  the list, one name/description line per file; a bare name",
      "             lies in the directory's FilePath",
      "  erase      any third argument (not starting with -): the list is erased",
      "             after a complete run, and kept when a line was not added",
      "",
      "Environment:",
      "  DIZER            the BBS home as the BBS names it (e.g. C:\\BBS), where",
      "                   CONFIG.SL2 is not in the current folder; folders that",
      "                   CONFIG.SL2 gives without a drive letter still count",
      "                   from the current folder, so a hook changes into the home",
      "  QUILLON_DRIVE_X  the Linux folder the nodes see as drive X: (C: is / by",
      "                   default)",
      "  NO_COLOR         no colours on a terminal",
      "",
      "Maintenance (check, list, export, repair, doctor...): quillon-tool --help;",
      "the manual: man quillon.",
  };
  for (const char* line : kHelp) ConsoleWriteLine(line);
}

}  // namespace

void RunImport(ImportRun& run, int argc, char** argv) { Halt(ImportProgram(run, argc, argv)); }

int ImportProgram(ImportRun& run, int argc, char** argv) {
  run.AddedCount = 0;
  run.AddedBytes = 0;
  // Root's leave to stay root over a BBS of root's comes first, before the
  // arguments the run reads by position.
  const bool stayRoot = argc >= 2 && std::strcmp(argv[1], "--stay-root") == 0;
  if (stayRoot) {
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  // No directory name starts with "-": a script asking for the version gets
  // that line alone.
  const std::string option = argc >= 2 && argv[1][0] == '-' ? argv[1] : "";
  if (option == "--version") {
    ConsoleWriteLine(std::string("quillon (Quillon) ") + VersionText);
    return 0;
  }
  ConsoleWriteLine(std::string("Quillon v") + VersionText + " - long description importer");
  ConsoleWriteLine();

  if (argc < 2) {
    PrintUsage();
    return 1;
  }
  if (!option.empty()) {
    const bool help = option == "--help" || option == "-h";
    if (help) {
      PrintHelp();
      return 0;
    }
    PrintUsage("unknown option '" + option + "'");
    return 1;
  }

  // "--dry-run" and the like are no request to erase the list: the only
  // copy of the descriptions must not go on a mistyped option.
  if (argc >= 4 && argv[3][0] == '-') {
    PrintUsage();
    return 1;
  }

  run.DirArgument = UpperAscii(Cut255(argv[1]));
  // A hook whose processor writes UTF-8 lists says so once, in the
  // environment; the command line of quillon-tool import decides for itself.
  std::string charset;
  if (!run.ListCharsetGiven && Host.GetEnv("QUILLON_LIST_CHARSET", &charset)) {
    const std::string named = UpperAscii(charset);
    if (named == "UTF-8" || named == "UTF8") {
      run.ListUtf8 = true;
    } else if (named != "CP437" && !named.empty()) {
      return ExitFailure(
          MessageFailure("QUILLON_LIST_CHARSET is '" + charset + "': it names utf-8 or cp437"));
    }
  }

  // As root, the BBS's own user from here on: before any BBS file is opened.
  PrivilegeChoice choice;
  std::string why;
  if (!LeaveRootForBbs({}, stayRoot, &choice, &why)) {
    return ExitFailure(MessageFailure("could not open config or nodes file..\n" + why));
  }

  if (!OpenImportFiles(run)) return ExitRunFailure(run);

  // Opened before the announcement: a list this user may not read stops the
  // run before NewFiles.Txt is touched.
  if (!OpenImportList(run, argc >= 3 ? argv[2] : "")) return ExitRunFailure(run);

  if (!BeginAnnouncement(run) || !ImportListFile(run)) return ExitRunFailure(run);
  // Erasing the list must never reach the disk before what it gave: the
  // directory and NewFiles.Txt are committed first, and a commit that failed
  // ends the run with the list kept.
  const bool erasing = argc >= 4 && run.ErrorLineCount == 0;
  if (!FinishImport(run, erasing)) return ExitRunFailure(run);
  if (run.UnmappableCount > 0) {
    ConsoleWriteLine(std::to_string(run.UnmappableCount) +
                     (run.UnmappableCount == 1 ? " character" : " characters") +
                     " of the UTF-8 list not in CP437 became '?'.");
  }

  if (argc >= 4) {
    // Erasing a list whose files were not all added would lose the only copy
    // of their descriptions; a later run retries them.
    if (run.ErrorLineCount > 0) {
      ConsoleWriteLine(ListName(run) + " not erased: " + std::to_string(run.ErrorLineCount) +
                       " not added.");
    } else {
      int rc = Host.Erase(run.ListPath);
      if (rc != kDosOk) return ExitFailure(FileFaultFailure("", run.ListPath, "erased", rc));
      if (run.DroppedLineCount == 0) {
        ConsoleWriteLine(ListName(run) + " erased.");
      } else {
        ConsoleWriteLine(ListName(run) + " erased; " + std::to_string(run.DroppedLineCount) +
                         " dropped (no DOS name).");
      }
    }
  }

  // Everything else done: the exit code tells a hook that some listed files
  // could not be measured, with the line for the first one's DOS error, and
  // no fault line, since nothing crashed.
  if (run.FirstMeasureError != 0) {
    ReportStopAs(run.FirstMeasureError);
    return run.FirstMeasureError;
  }
  return 0;
}

void ProgramRun(int argc, char** argv) {
  StartUp();
  ImportRun run;
  RunImport(run, argc, argv);
}
