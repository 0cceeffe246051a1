// quillon-tool: companion program for trials, tests and maintenance of BBS
// file directories, built on the same bbsdata modules as quillon.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/config_files.h"
#include "tools/tool_commands.h"

// Set by the build from the program's VersionText, so both programs show one number.
#ifndef QUILLON_VERSION
#error "QUILLON_VERSION must be defined by the build"
#endif

namespace {

struct Subcommand {
  const char* Name;
  int (*Run)(int argc, char** argv);
  const char* Summary;
};

const Subcommand kSubcommands[] = {
    {"init", ToolInit, "lay out a working BBS home for trials and tests"},
    {"list", ToolList, "show the entries of a file directory"},
    {"check", ToolCheck, "verify every invariant of a file directory"},
    {"rebalance", ToolRebalance, "rebuild a directory's name tree to the least depth"},
    {"repair", ToolRepair, "reclaim the leftovers of interrupted insertions"},
    {"doctor", ToolDoctor, "check everything a run needs, writing nothing"},
    {"scan", ToolScan, "add the files of a directory's folder that it lacks"},
    {"add", ToolAdd, "add one file of a directory's folder"},
    {"import", ToolImport, "run quillon's import of a list, or preview it"},
    {"export", ToolExport, "list the file base as text, FILES.BBS, HTML or JSON"},
    {"dupes", ToolDupes, "find files present in more than one directory"},
    {"remove", ToolRemove, "take entries out of a directory, into a journal"},
    {"purge", ToolPurge, "plan or take entries out by age, missing file or count"},
    {"move", ToolMove, "move files with their entries to another directory"},
    {"edit", ToolEdit, "rewrite the description of entries in place"},
    {"restore", ToolRestore, "put back the entries a journal holds"},
    {"newfiles", ToolNewFiles, "trim NewFiles.Txt of the blocks of old runs"},
};

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: quillon-tool [--stay-root] SUBCOMMAND [ARGS...]\n\nsubcommands:\n");
  for (const auto& s : kSubcommands) std::fprintf(out, "  %-10s %s\n", s.Name, s.Summary);
  std::fprintf(out,
               "\n'quillon-tool SUBCOMMAND --help' describes each;"
               " 'quillon-tool --version' shows the version.\n"
               "Started as root, a command acts as the owner of the BBS's CONFIG.SL2;"
               " --stay-root lets it\nrun as root when that owner is root.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Output into a closed pipe is a failed write, never the end of a command.
  signal(SIGPIPE, SIG_IGN);
  const bool stayRoot = argc >= 2 && std::strcmp(argv[1], "--stay-root") == 0;
  if (stayRoot) {
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
      !std::strcmp(argv[1], "help")) {
    PrintUsage(stdout);
    return 0;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("quillon-tool (Quillon) %s\n", QUILLON_VERSION);
    return 0;
  }
  for (const auto& s : kSubcommands) {
    if (std::strcmp(argv[1], s.Name) != 0) continue;
    // Every command but these two works on an existing BBS: as root, it
    // does so as the BBS's own user, before it opens a BBS file.
    // Help opens no file.
    bool help = false;
    for (int i = 2; i < argc; ++i)
      help = help || !std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h");
    if (!help && std::strcmp(s.Name, "init") != 0 && std::strcmp(s.Name, "doctor") != 0) {
      PrivilegeChoice choice;
      std::string why;
      if (!LeaveRootForBbs(std::vector<std::string>(argv + 2, argv + argc), stayRoot, &choice,
                           &why)) {
        std::fprintf(stderr, "quillon-tool %s: %s\n", s.Name, why.c_str());
        return 2;
      }
    }
    return s.Run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "quillon-tool: unknown subcommand '%s'\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
