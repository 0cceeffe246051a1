// quillon-tool import DIRNAME LIST [--dry-run] [--json]: the import of
// `quillon DIRNAME LIST` itself (RunImport), or its preview.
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

const char kImportHelp[] =
    "usage: quillon-tool import DIRNAME LIST [--dry-run] [--json]\n"
    "\n"
    "Runs the import of 'quillon DIRNAME LIST': the same program run, with\n"
    "the same console text, files written and exit codes (the list is never\n"
    "erased). With --dry-run it shows what each line would become instead:\n"
    "\"Skipped\", the three description lines and \" Added\", or \" Error:\" and\n"
    "why, without taking a lock, writing a byte or erasing anything.\n"
    "LIST is taken as quillon takes it: appended to the directory's FilePath.\n"
    "Run it from the BBS home (or with DIZER naming it), as quillon.\n"
    "\n"
    "options:\n"
    "  --dry-run  the preview\n"
    "  --json     with --dry-run: one JSON object as scan's\n"
    "  --help     this text\n"
    "\n"
    "exit status: as quillon's; 2 bad arguments\n";

const FileToolSyntax kImportSyntax = {
    "import", "quillon-tool import DIRNAME LIST [--dry-run] [--json]", kImportHelp, 2, 2, false,
    false};

}  // namespace

int ToolImport(int argc, char** argv) {
  FileToolArgs args;
  const int stop = ParseFileToolArgs(argc, argv, kImportSyntax, args);
  if (stop >= 0) return stop;

  if (!args.DryRun) {
    std::string program = "quillon";
    std::string dirName = args.Positional[0];
    std::string list = args.Positional[1];
    char* quillonArgs[] = {program.data(), dirName.data(), list.data(), nullptr};
    StartUp();
    ImportRun run;
    return EndProgram(ImportProgram(run, 3, quillonArgs));
  }

  ImportRun run;
  if (!OpenFileToolRun(run, args.Positional[0], args)) return EndFileToolRun(run);
  if (!OpenImportList(run, args.Positional[1])) return EndFileToolRun(run);
  Preview preview;
  preview.Json = args.Json;
  for (bool first = true; NextPreviewLine(run, first); first = false) {
    if (!PreviewListLine(run, preview, std::string())) return EndFileToolRun(run);
  }
  if (ListFailed(run)) return EndFileToolRun(run);
  return FinishPreview(run, preview);
}
