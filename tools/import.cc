// quillon-tool import DIRNAME LIST [--dry-run] [--json]: the import of
// `quillon DIRNAME LIST` itself (RunImport), or its preview.
#include <cstdio>
#include <string>

#include "app/file_import.h"
#include "app/import_run.h"
#include "app/import_state.h"
#include "app/list_reader.h"
#include "app/program_run.h"
#include "platform/console.h"
#include "platform/program_exit.h"
#include "tools/file_tools.h"
#include "tools/tool_commands.h"

namespace {

// Imports a file list into one BBS directory, or shows what the import would do. The command line
// is parsed against a syntax table first, and a requested replacement of old entries runs next,
// since it can end the command by itself. A real import then hands a rebuilt quillon command line
// to the program's own import. A preview instead opens the directory and the list, decides line by
// line and prints totals. Both paths carry their state in an ImportRun, which must hold the list
// options before the list is opened.
const char kImportHelp[] =
    "usage: quillon-tool import DIRNAME LIST [--dry-run] [--json]\n"
    "                           [--format quillon|files-bbs] [--charset utf-8|cp437]\n"
    "                           [--replaces MASK [--all-matches] | --replace-same]\n"
    "                           [--delete-files] [--journal FILE]\n"
    "\n"
    "Runs the import of 'quillon DIRNAME LIST': the same program run, with\n"
    "the same console text, files written and exit codes (the list is never\n"
    "erased). With --dry-run it shows what each line would become instead:\n"
    "\"Skipped\", the three description lines and \" Added\", or \" Error:\" and\n"
    "why, without taking a lock, writing a byte or erasing anything.\n"
    "LIST is taken as quillon takes it: appended to the directory's FilePath.\n"
    "Run it from the BBS home (or with DIZER naming it), as quillon.\n"
    "\n"
    "With --replaces MASK (a .TIC's Replaces line, for a processor's hook)\n"
    "the listed files replace the entries MASK matches in this directory (*\n"
    "and ?, any letter case): an entry of a listed name is rewritten in place\n"
    "(size, description, today's date; its record and other bytes kept) and\n"
    "announced in NewFiles.Txt as new; one of another name is removed, and\n"
    "the import adds the new file. No match is a plain import; more than one\n"
    "is refused without --all-matches. A mask that is a path, \"*\", \"*.*\"\n"
    "or has fewer than 3 literal characters before its dot is refused.\n"
    "--replace-same does the same for every listed name already present.\n"
    "The entries replaced go to a journal first (see 'quillon-tool remove\n"
    "--help'); an old file is erased only with --delete-files and only when\n"
    "its name differs from the new one's.\n"
    "\n"
    "The list is quillon's NAME/description lines in CP437 unless told\n"
    "otherwise: --format files-bbs reads the common FILES.BBS layout (the\n"
    "name, blanks, the description; a line that starts with blanks and \"|\"\n"
    "or \"+\" goes on the entry above, joined with a blank, up to the\n"
    "description's 160 characters; other lines starting with a blank are\n"
    "passed over), and --charset utf-8 converts a UTF-8 list to CP437 (a\n"
    "character CP437 lacks becomes '?', counted in the run's last lines).\n"
    "For quillon itself, QUILLON_LIST_CHARSET=utf-8 does the same. A\n"
    "preview of a list read as CP437 that is valid UTF-8 with characters\n"
    "beyond ASCII warns of it.\n"
    "\n"
    "options:\n"
    "  --dry-run        the preview\n"
    "  --json           with --dry-run: one JSON object as scan's\n"
    "  --replaces MASK  replace the entries MASK matches\n"
    "  --all-matches    MASK may match more than one entry\n"
    "  --replace-same   replace every listed name already present\n"
    "  --delete-files   erase the old files of other names\n"
    "  --journal FILE   write the journal there (it must not exist)\n"
    "  --format F       quillon (NAME/description, the default) or files-bbs\n"
    "  --charset C      cp437 (the default) or utf-8\n"
    "  --help           this text\n"
    "\n"
    "exit status: as quillon's; 1 also a refused replacement (the mask,\n"
    "several matches, the lock, the journal); 2 bad arguments\n";

// Filled by position, so the order must follow FileToolSyntax. The two 2s demand exactly DIRNAME
// and LIST; the two false values turn down scan's --exclude and --all; the three true values
// accept the --replaces group, --replace-same and the list options.
const FileToolSyntax kImportSyntax = {
    "import",
    "quillon-tool import DIRNAME LIST [--dry-run] [--json] [--replaces MASK [--all-matches] |"
    " --replace-same] [--delete-files] [--journal FILE] [--format quillon|files-bbs] [--charset"
    " utf-8|cp437]",
    kImportHelp,
    2,
    2,
    false,
    false,
    true,
    true,
    true};

// Called right after an ImportRun is made, on both paths, so that a preview reads the list with
// the same layout and charset as the real import.
void TakeListOptions(ImportRun& run, const FileToolArgs& args) {
  run.ListLayout = args.ListLayout;
  run.ListUtf8 = args.ListUtf8;
  run.ListCharsetGiven = args.ListCharsetGiven;
}

}  // namespace

// Answers the process exit code. Every early return after the preview's run has been opened, or
// has failed to open, goes through EndFileToolRun, which reports run.Failure.
int ToolImport(int argc, char** argv) {
  FileToolArgs args;
  const int stop = ParseFileToolArgs(argc, argv, kImportSyntax, args);
  // 0 (help shown) and 2 (usage error) both end here; only -1 goes on.
  if (stop >= 0) return stop;
  if (args.Replace.Wanted()) {
    BindConsole();
    args.Replace.PlanOnStderr = args.Json;
    // Comes before the import so that entries of other names are gone when the new files are
    // added. With --dry-run the flag is passed along, and with --json the plan goes to standard
    // error.
    const int replaced =
        ReplaceForNewCopies(args.Positional[0], args.Positional[1], {}, args.Replace, args.DryRun);
    // A negative answer means go on to the import or preview; zero or more is the exit code, so
    // the list is then not imported.
    if (replaced >= 0) return replaced;
  }

  if (!args.DryRun) {
    std::string program = "quillon";
    std::string dirName = args.Positional[0];
    std::string list = args.Positional[1];
    // Built like a main() argument vector: three writable strings and a closing null, hence the
    // count 3 below. The strings are local copies that must outlive ImportProgram, as the array
    // only points into them.
    char* quillonArgs[] = {program.data(), dirName.data(), list.data(), nullptr};
    StartUp();
    ImportRun run;
    TakeListOptions(run, args);
    return EndProgram(ImportProgram(run, 3, quillonArgs));
  }

  ImportRun run;
  TakeListOptions(run, args);
  if (!OpenFileToolRun(run, args.Positional[0], args)) return EndFileToolRun(run);
  if (!OpenImportList(run, args.Positional[1])) return EndFileToolRun(run);
  Preview preview;
  preview.Json = args.Json;
  int utf8Lines = 0;
  // The first flag is true for the opening call only. Each call leaves its line in run.ListLine,
  // where PreviewListLine picks it up.
  for (bool first = true; NextPreviewLine(run, first); first = false) {
    // Counted before the line is decided, and only for a list read as CP437; a list already being
    // converted needs no warning.
    if (!run.ListUtf8 && IsMultiByteUtf8(run.ListLine)) ++utf8Lines;
    if (!PreviewListLine(run, preview, std::string())) return EndFileToolRun(run);
  }
  // The loop also stops when reading fails, so this check keeps a broken read from being reported
  // as a complete preview.
  if (ListFailed(run)) return EndFileToolRun(run);
  if (utf8Lines > 0) {
    // Stored as read, UTF-8 shows on the BBS as two or three CP437 signs
    // per character.
    const std::string note = "note: " + std::to_string(utf8Lines) +
                             (utf8Lines == 1 ? " line of the list is" : " lines of the list are") +
                             " UTF-8 with characters beyond ASCII, which the BBS "
                             "would show garbled: --charset utf-8 converts them to CP437";
    // Standard output must stay a single JSON object, so the note goes to standard error, after
    // pending console text is flushed.
    if (args.Json) {
      ConsoleFlush();
      std::fprintf(stderr, "quillon-tool import: %s\n", note.c_str());
    } else {
      ConsoleWriteLine(note);
    }
  }
  // Text preview only, for the same reason. A count of 1 prints "1 character", 2 prints "2
  // characters".
  if (run.UnmappableCount > 0 && !args.Json) {
    ConsoleWriteLine(std::to_string(run.UnmappableCount) +
                     (run.UnmappableCount == 1 ? " character" : " characters") +
                     " of the UTF-8 list not in CP437 would become '?'.");
  }
  return FinishPreview(run, preview);
}
