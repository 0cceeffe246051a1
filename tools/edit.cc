// quillon-tool edit DIRNAME NAME (--desc TEXT | --desc-file F | --from-diz),
// edit DIRNAME --from LIST: description lines rewritten in place, cut as
// the import cuts a list line's, the old entries into the journal first.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/archive_description.h"
#include "app/list_import.h"
#include "bbsdata/entry_removal.h"
#include "platform/ascii_case.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/printable_text.h"
#include "tools/entry_maintenance.h"
#include "tools/file_tools.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"

namespace {

const char kEditUsage[] =
    "quillon-tool edit DIRNAME NAME (--desc TEXT | --desc-file F | --from-diz) | DIRNAME --from"
    " LIST";

const char kEditHelp[] =
    "usage: quillon-tool edit DIRNAME NAME (--desc TEXT | --desc-file F | --from-diz)\n"
    "                         [--journal FILE] [--dry-run] [--json]\n"
    "       quillon-tool edit DIRNAME --from LIST [--journal FILE] [--dry-run]\n"
    "                         [--json]\n"
    "\n"
    "Rewrites the description of an entry in place, while the BBS nodes run:\n"
    "the entry keeps its record, name, size, date and every other byte. The\n"
    "new description is cut into the entry's three lines exactly as the\n"
    "import cuts a list line's (40, 60 and 60 characters). It comes from\n"
    "TEXT (UTF-8, converted to CP437; line breaks become blanks), from the\n"
    "file F (likewise), or from the archive's own FILE_ID.DIZ (else\n"
    "DESC.SDI). With --from, every line NAME/description of LIST (the\n"
    "import's format, taken as quillon takes its list) rewrites the entry\n"
    "NAME; a name the directory lacks is reported and left out. The entries\n"
    "as they were go to a journal first (see 'quillon-tool remove --help').\n"
    "\n" QUILLON_DIR_ARGUMENT_HELP
    "\n"
    "options:\n"
    "  --desc TEXT     the new description\n"
    "  --desc-file F   the new description from the file F\n"
    "  --from-diz      the new description from the file's archive\n"
    "  --from LIST     a batch of new descriptions\n"
    "  --journal FILE  write the journal there (it must not exist)\n"
    "  --dry-run       show the old and new lines; nothing written\n"
    "  --json          one JSON object instead of text\n"
    "  --help          this text\n"
    "\n"
    "exit status: 0 done, 1 refused (bad arguments, the lock, the journal),\n"
    "2 a failure of the files, 3 nothing matched (or nothing to change)\n";

// One result code runs through the whole function: each step runs only if the one before it left
// kDosOk, so the handle is closed at a single place whatever went wrong. On false, problem names
// the file as it was typed and text may hold a partial read that must not be used.
bool ReadHostText(const std::string& typed, std::string* text, std::string* problem) {
  std::string path = HostPathAsDosPath(typed);
  // A path that has no DOS form comes back empty; the typed text is then tried as it stands.
  if (path.empty()) path = typed;
  // The value -1 marks a handle that was not opened, which is what the test before Close relies
  // on.
  HostHandle h = -1;
  int rc = Host.Open(path, HostOpenMode::ReadOnly, &h);
  int64_t size = 0;
  if (rc == kDosOk) rc = Host.Size(h, &size);
  // A description is one line of at most 255 characters: a few kilobytes
  // of text are plenty.
  if (rc == kDosOk && size > 65536) rc = kDosInvalidData;
  uint32_t done = 0;
  text->assign(rc == kDosOk ? static_cast<size_t>(size) : 0, '\0');
  // An empty file skips the read and still succeeds, so it yields an empty description and not an
  // error.
  if (rc == kDosOk && size > 0)
    rc = Host.ReadAt(h, text->data(), 0, static_cast<uint32_t>(size), &done);
  if (h >= 0) Host.Close(h);
  // Cut to the bytes really read, so that a short read leaves none of the NUL filling behind in
  // the description.
  text->resize(done);
  if (rc != kDosOk) {
    *problem = typed + ": cannot be read (DOS error " + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

struct NewLines {
  std::string Line1, Line2, Line3;
};

// Puts the name and a slash in front so the import's own splitter sees a complete list line; the
// name it splits off again is thrown away. For 38 a's, two blanks, 58 b's, two blanks and 70 c's,
// the first line takes 40 characters and is trimmed to 38, the second takes 60 and is trimmed to
// 58, the third takes 60 c's, and the last 10 are dropped.
NewLines CutAsImport(const std::string& name, const std::string& description) {
  ListLineParts parts;
  SplitListLine(name + "/" + description, parts);
  return {parts.Line1, parts.Line2, parts.Line3};
}

// Compares after the cut, not the text as given, so a description that differs only in trimmed
// blanks or in its dropped tail counts as unchanged.
bool Same(const FileEntry& e, const NewLines& l) {
  return EntryDescLine1(e) == l.Line1 && EntryDescLine2(e) == l.Line2 &&
         EntryDescLine3(e) == l.Line3;
}

}  // namespace

// Works in stages: check the arguments, open the directory, gather the wanted lines, look up each
// entry to form the plan, then either show the plan or run it. Nothing is journaled or rewritten
// before the plan is complete, so a bad list or a failed lookup leaves the directory as it was.
// From the moment the directory is open, every way out has to close it, through refuse,
// ShowPlanAndClose or CloseMaintainedDirectory.
int ToolEdit(int argc, char** argv) {
  MaintainOptions o;
  std::string desc, descFile, list;
  bool haveDesc = false, haveDescFile = false, fromDiz = false, haveList = false;
  std::vector<std::string> words;
  ToolArgReader r{argc, argv, kEditHelp};
  // NextMaintainArg deals with the options the maintenance commands share and stores them in o;
  // only what it leaves over reaches the loop body.
  for (std::string a; NextMaintainArg(r, o, false, "edit", kEditUsage, &a);) {
    if (a == "--desc") {
      // An empty TEXT is accepted here, unlike an empty file or list name below: it clears the
      // description. That is why haveDesc is kept apart from the string.
      if (!ToolArgValue(r, &desc))
        return MaintainUsageError("edit", kEditUsage, "--desc needs TEXT");
      haveDesc = true;
    } else if (a == "--desc-file") {
      if (!ToolArgValue(r, &descFile) || descFile.empty())
        return MaintainUsageError("edit", kEditUsage, "--desc-file needs a file");
      haveDescFile = true;
    } else if (a == "--from-diz") {
      fromDiz = true;
    } else if (a == "--from") {
      if (!ToolArgValue(r, &list) || list.empty())
        return MaintainUsageError("edit", kEditUsage, "--from needs a LIST");
      haveList = true;
    } else if (IsOptionArg(a)) {
      return MaintainUsageError("edit", kEditUsage, "unknown option '" + a + "'");
    } else {
      words.push_back(a);
    }
  }
  // An Exit of zero or more means the reader has already settled the outcome, so it is returned
  // before the incomplete arguments are judged.
  if (r.Exit >= 0) return r.Exit;
  // Each flag adds 0 or 1, so only a sum of 1 is a clear request: --desc with --from-diz gives 2
  // and no source at all gives 0, and both are refused.
  const int sources = haveDesc + haveDescFile + fromDiz + haveList;
  if (sources != 1) {
    return MaintainUsageError("edit", kEditUsage,
                              "one of --desc, --desc-file, --from-diz and --from, please");
  }
  if (words.size() != (haveList ? 1u : 2u)) {
    return MaintainUsageError("edit", kEditUsage,
                              haveList ? "a DIRNAME with --from, no NAME" : "a DIRNAME and a NAME");
  }
  // NAME must stand for one entry and is also appended to the file path for --from-diz, so
  // separators, drive colons and wildcards such as M*.ZIP are turned away.
  if (!haveList &&
      (words[1].find_first_of("/\\:") != std::string::npos || HasDosWildcard(words[1]))) {
    return MaintainUsageError("edit", kEditUsage, "NAME is one entry's file name");
  }

  StartMaintainRun();
  MaintainedDirectory d;
  // A result of zero or more is the exit status to return; a negative one means d is open and must
  // be closed from here on.
  const int stop = OpenMaintainedDirectory(d, words[0], "edit");
  if (stop >= 0) return stop;
  const auto refuse = [&](int code, const std::string& why) {
    CloseMaintainedDirectory(d);
    return MaintainError("edit", code, why);
  };

  // (name as the import cleans it, new lines), in the order given.
  std::vector<std::pair<std::string, NewLines>> wanted;
  std::string problem;
  if (haveList) {
    std::vector<ListLineParts> parts;
    if (!ReadListParts(d, list, &parts, &problem)) return refuse(kMaintainRefused, problem);
    for (const ListLineParts& p : parts) wanted.push_back({p.Name, {p.Line1, p.Line2, p.Line3}});
  } else {
    // The upper-case name is used for the lookup and as the key of the new lines, so mmm.zip finds
    // MMM.ZIP.
    const std::string name = UpperAscii(words[1]);
    std::string text;
    if (haveDesc) {
      // Conversion comes before the cut: in CP437 a character is one byte, so the 40, 60 and 60
      // count characters and cannot split a UTF-8 sequence.
      text = JoinDescriptionText(HostTextAsCp437(desc));
    } else if (haveDescFile) {
      if (!ReadHostText(descFile, &text, &problem)) return refuse(kMaintainRefused, problem);
      text = JoinDescriptionText(HostTextAsCp437(text));
    } else {
      std::string why;
      // The archive's text is not passed through HostTextAsCp437, unlike the two typed sources
      // above.
      if (!ReadArchiveDescription(MaintainedFilePath(d) + words[1], &text, &why))
        return refuse(kMaintainRefused,
                      words[1] + ": no description from its archive (" + why + ")");
    }
    wanted.push_back({name, CutAsImport(name, text)});
  }

  std::vector<JournalEntry> plan;
  // The plan keeps the entries as they are now, for the journal; the new lines are held here by
  // name and joined to them again when shown or written.
  std::map<std::string, NewLines> lines;
  int unchanged = 0;
  for (const auto& [name, newLines] : wanted) {
    JournalEntry e;
    // False is a failure to read the directory and ends the run. A missing name is a success with
    // record 0, and only that name is skipped.
    if (!FindFileEntry(d.Dir, name, e.Entry, e.Record))
      return refuse(kMaintainFailed, words[0] + ": " + DirectoryProblem(d));
    if (e.Record == 0) {
      std::fprintf(stderr, "quillon-tool edit: %s: no such entry in %s\n",
                   PrintableText(name).c_str(), PrintableText(words[0]).c_str());
      continue;
    }
    // A name listed twice: the later line wins, as a second edit would.
    std::erase_if(plan, [&](const JournalEntry& p) { return p.Record == e.Record; });
    lines[name] = newLines;
    // Tested after the earlier plan item has been erased, so the last line decides alone: if the
    // entry reads A and the list gives B and then A, it leaves the plan and is not rewritten.
    if (Same(e.Entry, newLines)) {
      ++unchanged;
      continue;
    }
    plan.push_back(e);
  }
  if (o.DryRun || plan.empty()) {
    if (!o.Json && !plan.empty()) {
      ConsoleWriteLine(PrintableText(d.Typed) + ": dry run: would rewrite " +
                       std::to_string(plan.size()) + " description(s):");
      for (const JournalEntry& e : plan) {
        // The key has to be spelled as EntryFileName spells it; with [] an unknown name would give
        // three empty lines and no error.
        const NewLines& l = lines[EntryFileName(e.Entry)];
        ConsoleWriteLine("  " + PrintableText(EntryFileName(e.Entry)));
        ConsoleWriteLine("    was: " + PrintableText(EntryDescLine1(e.Entry)));
        if (!EntryDescLine2(e.Entry).empty())
          ConsoleWriteLine("         " + PrintableText(EntryDescLine2(e.Entry)));
        if (!EntryDescLine3(e.Entry).empty())
          ConsoleWriteLine("         " + PrintableText(EntryDescLine3(e.Entry)));
        ConsoleWriteLine("    new: " + PrintableText(l.Line1));
        if (!l.Line2.empty()) ConsoleWriteLine("         " + PrintableText(l.Line2));
        if (!l.Line3.empty()) ConsoleWriteLine("         " + PrintableText(l.Line3));
      }
      ConsoleWriteLine("nothing written.");
      ConsoleFlush();
      CloseMaintainedDirectory(d);
      return kMaintainDone;
    }
    // Only plain text gets this message. With --json, or when no name was found, ShowPlanAndClose
    // below reports the empty plan.
    if (!o.Json && plan.empty() && unchanged > 0) {
      ConsoleWriteLine(PrintableText(d.Typed) +
                       ": the description is as given already; nothing written.");
      ConsoleFlush();
      CloseMaintainedDirectory(d);
      return kMaintainNoMatch;
    }
    return ShowPlanAndClose(d, "rewrite", plan, o.Json);
  }

  MaintainRun run;
  run.Subcommand = "edit";
  // The run keeps a pointer to d, so d has to stay open and in scope until EndMaintainRun has
  // returned.
  run.Target = &d;
  run.JournalPath = o.Journal;
  // The callback is handed just the entry, so the new lines are found again through its name.
  RunInBatches(run, plan, [&](const JournalEntry& now) {
    const NewLines& l = lines[EntryFileName(now.Entry)];
    EntryChange change;
    // Only the description is marked for change, which leaves name, size, date and the other bytes
    // of the record alone.
    change.SetDescription = true;
    change.DescLine1 = l.Line1;
    change.DescLine2 = l.Line2;
    change.DescLine3 = l.Line3;
    return ChangeEntryNow(d, now, change, "description rewritten");
  });
  const int rc = EndMaintainRun(run, "rewrote", o.Json);
  CloseMaintainedDirectory(d);
  return rc;
}
