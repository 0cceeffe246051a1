// quillon-tool add DIRNAME FILE [DESCRIPTION] [--dry-run] [--json]: one file
// of the directory's folder imported as quillon imports a list line.

#include <string>
#include <vector>

#include "app/archive_description.h"
#include "app/dos_names.h"
#include "app/import_state.h"
#include "bbsdata/file_directory.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/program_exit.h"
#include "tools/file_tools.h"
#include "tools/tool_commands.h"

namespace {

const char kAddHelp[] =
    "usage: quillon-tool add DIRNAME FILE [DESCRIPTION] [--dry-run] [--json]\n"
    "                        [--replaces MASK [--all-matches]] [--delete-files]\n"
    "                        [--journal FILE]\n"
    "\n"
    "Adds one file of the directory's file folder (its FilePath), exactly as\n"
    "'quillon DIRNAME LIST' adds the list line FILE/DESCRIPTION: the same\n"
    "lookup, entry, lock, NewFiles.Txt header, paragraph and trailer,\n"
    "console lines and exit codes. FILE is the file's name in that folder,\n"
    "or a path to it. DESCRIPTION (UTF-8 text, converted to CP437; line\n"
    "breaks become blanks) may hold \"/\". Without it the description is the\n"
    "archive's own FILE_ID.DIZ (else DESC.SDI); where none is found it is\n"
    "empty and the reason follows the status line, e.g. \"   (encrypted)\".\n"
    "A name that is no DOS 8.3 name is shown with the reason and not added.\n"
    "Run it from the BBS home (or with DIZER naming it), as quillon.\n"
    "\n"
    "With --replaces MASK (a .TIC's Replaces line) FILE replaces the entries\n"
    "MASK matches, as 'quillon-tool import --replaces' does (see its help):\n"
    "in place when the name is FILE's, else removed before FILE is added.\n"
    "\n"
    "options:\n"
    "  --dry-run        show what the file would become; no lock, no write\n"
    "  --json           with --dry-run: one JSON object as scan's\n"
    "  --replaces MASK  replace the entries MASK matches\n"
    "  --all-matches    MASK may match more than one entry\n"
    "  --delete-files   erase the old files of other names\n"
    "  --journal FILE   write the journal there (it must not exist)\n"
    "  --help           this text\n"
    "\n"
    "exit status: as quillon's; 1 also when FILE is not a file of the\n"
    "directory's folder, or a refused replacement; 2 bad arguments\n";

const FileToolSyntax kAddSyntax = {
    "add",
    "quillon-tool add DIRNAME FILE [DESCRIPTION] [--dry-run] [--json]"
    " [--replaces MASK [--all-matches]] [--delete-files]"
    " [--journal FILE]",
    kAddHelp,
    2,
    3,
    false,
    false,
    true};

// `given` is a Linux path the sysop typed: asked of the host as spelt.
bool SameFile(const std::string& given, const HostFoundEntry& inFolder) {
  // Compares device and inode instead of names, so another spelling of the path, or a link that
  // leads to the same file, still counts as the same. A path the host cannot stat is not the same
  // file.
  HostFoundEntry e;
  return Host.StatPath(given, &e, nullptr) == kDosOk && e.Device == inFolder.Device &&
         e.Inode == inFolder.Inode;
}

}  // namespace

// Opens the directory, finds FILE in its folder, refuses what cannot be added, carries out a
// wanted replacement and then hands a list of one file to ImportFiles, whose answer is the exit
// status. From the opening on, `run` holds the directory and the configuration, so a way out that
// skips the import has to see to them as well.
int ToolAdd(int argc, char** argv) {
  FileToolArgs args;
  ImportRun run;
  std::string folder;
  // Zero or more is a final exit status; a negative answer means the arguments are good and the
  // work goes on.
  if (const int end = OpenFileToolFolder(argc, argv, kAddSyntax, args, run, &folder); end >= 0)
    return end;
  // The name as the import would find it: in any letter case, as stored.
  const std::string& given = args.Positional[1];
  const size_t slash = given.rfind('/');
  // "/in/pkg.zip" gives "pkg.zip", a bare name stays as it is, and "in/" gives an empty name,
  // which the next test turns down.
  const std::string typed = slash == std::string::npos ? given : given.substr(slash + 1);
  HostFoundEntry inFolder;
  // The tests before FindFirst keep `typed` a single plain name: an empty one would ask for the
  // folder path itself, a backslash could lead into another folder, and a wildcard could match a
  // file the sysop did not name. `inFolder` is used only once this holds.
  const bool found = !typed.empty() && typed.find('\\') == std::string::npos &&
                     !HasDosWildcard(typed) &&
                     Host.FindFirst(DirFilePath(run.Dir.DirHeader) + typed, &inFolder) == kDosOk;
  // Say which of the ways it fails: not there, a folder, or another file
  // of that name elsewhere than the directory's folder.
  std::string refusal;
  const std::string notHere = "not in " + run.DirArgument + "'s folder " + folder +
                              " (a file is added where the nodes find it: copy it there first)";
  if (!found) {
    // A path that exists but whose name is not in the folder gets the advice to copy it there; a
    // bare name or a path to nothing is simply reported as not found.
    refusal = slash != std::string::npos && Host.StatPath(given, nullptr, nullptr) == kDosOk
                  ? notHere
                  : "no such file in " + run.DirArgument + "'s folder " + folder;
  } else if (inFolder.IsFolder || inFolder.IsSpecial) {
    refusal = inFolder.IsFolder ? "a folder, not a file" : "not a regular file";
  } else if (slash != std::string::npos && !SameFile(given, inFolder)) {
    // The folder has a file of this name, but the path typed leads to a different one. Going on
    // would add the folder's file instead of the one asked for.
    refusal = notHere;
  }
  if (!refusal.empty()) {
    return EndWithToolError(run, "add", given + ": " + refusal);
  }
  FileToImport file;
  // The name as the folder stores it, not as typed, so the letter case comes from the disk.
  file.Name = inFolder.Name;
  // A name that fails is not refused here: the result and its reason go with the file into the
  // import.
  file.DosNameOk = CheckDosFileName(file.Name, &file.DosNameReason);
  if (args.Positional.size() >= 3) {
    // Set even for an empty third argument, so "" means an empty description and does not fall
    // back to the archive's own.
    file.GivenDescription = true;
    file.Description = JoinDescriptionText(HostTextAsCp437(args.Positional[2]));
  }
  if (args.Replace.Wanted()) {
    // The new copy as the import will see it: the description given, else
    // the archive's own.
    std::string description = file.Description, why;
    // The text read here serves only the replacement plan; `file` stays without a description.
    if (!file.GivenDescription) {
      ReadArchiveDescription(DirFilePath(run.Dir.DirHeader) + file.Name, &description, &why);
    }
    NewCopy copy;
    // Put together as a list line, such as "PKG.ZIP/New tools", so that the copy is split just as
    // a line of an import list is.
    SplitListLine(file.Name + "/" + description, copy);
    // With --json the plan goes to standard error, leaving standard output to the JSON object.
    args.Replace.PlanOnStderr = args.Json;
    args.Replace.Subcommand = "add";
    const int replaced =
        ReplaceForNewCopies(args.Positional[0], std::string(), {copy}, args.Replace, args.DryRun);
    // Zero or more ends the run with that status, and since ImportFiles is then not reached, the
    // directory and configuration files are closed here. A negative answer goes on to the import.
    if (replaced >= 0) {
      CloseDirectory(run.Dir);
      CloseConfigFiles(run.Config);
      return replaced;
    }
  }
  return ImportFiles(run, {file}, args);
}
