/*
 * Turns a filled-in Doctor into one JSON object for programs or a report for a terminal, without
 * changing it. The two differ in what they leave out: the JSON keeps its sections and writes null
 * or an empty list, while the text drops a section with nothing to show. The samba, nfs and dosbox
 * parts arrive already formatted and are fitted in here. Strings from outside pass through
 * JsonHostString on the one side and Printable on the other, so a new field needs the matching
 * one.
 */
#include "tools/doctor/doctor_render.h"

#include "platform/console.h"
#include "tools/doctor/doctor_samba.h"
#include "tools/tool_json.h"

namespace doctor {
namespace {

// Unknown values become null and not a number that could be taken for real: a negative End, a Pid
// of 0 and an empty Program. "holder" carries the wording of LockHolderText, so a program can show
// it without composing its own.
std::string LockJson(const FileLockInfo& l) {
  return "{\"kind\": " + JsonHostString(l.KindName) + ", \"type\": \"" +
         (l.Write ? "write" : "read") + "\", \"start\": " + std::to_string(l.Start) +
         ", \"end\": " + (l.End < 0 ? std::string("null") : std::to_string(l.End)) +
         ", \"waiting\": " + JsonBool(l.Waiting) +
         ", \"pid\": " + (l.Pid ? std::to_string(l.Pid) : std::string("null")) +
         ", \"program\": " + (l.Program.empty() ? std::string("null") : JsonHostString(l.Program)) +
         ", \"holder\": " + JsonHostString(LockHolderText(l)) + "}";
}

// The items of one of the report's lists, each on a line of its own.
template <typename List, typename Item>
std::string JsonLines(const List& list, Item item) {
  std::string o;
  // The string is empty only before the first item, so that one gets no comma. Items a and b give
  // a line break, a, a comma with a line break, then b; an empty list gives nothing, and the
  // caller's brackets close as [].
  for (const auto& x : list) o += (o.empty() ? "\n  " : ",\n  ") + item(x);
  return o;
}

}  // namespace

// Each list is opened by one append and closed by the start of the next, so a section cannot be
// moved or removed without taking care of the brackets on both sides.
std::string DoctorJson(const Doctor& d) {
  std::string o = "{\"ok\": " + JsonBool(!d.Stops()) + ",\n \"user\": " + JsonHostString(d.User) +
                  ", \"run_user\": " + JsonHostString(d.RunUser) +
                  ", \"cwd\": " + JsonHostString(d.Cwd) +
                  ",\n \"home\": {\"found\": " + JsonBool(d.ConfigFound) +
                  ", \"source\": " + JsonHostString(d.HomeSource) +
                  ", \"home_path\": " + JsonHostString(d.HomePath) +
                  ", \"dizer\": " + (d.DizerSet ? JsonHostString(d.Dizer) : "null") + "}";
  // Null when the configuration was not read, so that zeros and empty paths are not mistaken for
  // its contents.
  if (d.ConfigRead) {
    o += ",\n \"config\": {\"version\": " + std::to_string(d.Version) +
         ", \"node_count\": " + std::to_string(d.NodeCount) +
         ", \"node_number\": " + std::to_string(d.NodeNumber) +
         ", \"wait_method\": " + std::to_string(d.WaitMethodValue) +
         ", \"lock_wait_seconds\": " + std::to_string(RunWaitSeconds(d.WaitMethodValue)) +
         ", \"system_data_path\": " + JsonHostString(d.SystemDataPath) +
         ", \"chat_path\": " + JsonHostString(d.ChatPath) +
         ", \"text_path\": " + JsonHostString(d.TextPath) + "}";
  } else {
    o += ",\n \"config\": null";
  }
  o += ",\n \"drives\": [" + JsonLines(d.Drives, [](const auto& drive) {
         const auto& [letter, info] = drive;
         // "setting" is null unless the variable supplied it, and "root" is null for an unmapped
         // drive, which keeps both apart from an empty string.
         std::string item =
             std::string("{\"drive\": \"") + letter + ":\", \"mapped\": " + JsonBool(info.Mapped) +
             ", \"variable\": " + JsonHostString(info.Variable) +
             ", \"setting\": " + (info.FromVariable ? JsonHostString(info.Setting) : "null") +
             ", \"root\": " + (info.Mapped ? JsonHostString(info.Root) : "null") +
             ", \"root_exists\": " + JsonBool(info.RootExists) + ", \"used_by\": [";
         for (size_t i = 0; i < info.UsedBy.size(); ++i)
           item += (i ? ", " : "") + JsonHostString(UseText(info.UsedBy[i]));
         return item + "]}";
       });
  // An empty Linux path or Problem and a negative Size are written as null; a size of 0 stays 0,
  // an empty file.
  o += "],\n \"files\": [" + JsonLines(d.Places, [](const Place& p) {
         return "{\"role\": " + JsonHostString(p.Role) + ", \"dos\": " + JsonHostString(p.Dos) +
                ", \"linux\": " + (p.Linux.empty() ? "null" : JsonHostString(p.Linux)) +
                ", \"problem\": " + (p.Problem.empty() ? "null" : JsonHostString(p.Problem)) +
                ", \"folder\": " + JsonBool(p.Folder) + ", \"used\": " + JsonBool(p.Used) +
                ", \"exists\": " + JsonBool(p.Exists) + ", \"readable\": " + JsonBool(p.Readable) +
                ", \"writable\": " + JsonBool(p.Writable) +
                ", \"size\": " + (p.Size >= 0 ? std::to_string(p.Size) : "null") + "}";
       });
  // "mount" is written even when empty. The text report shows the example file in its place.
  o += "],\n \"file_systems\": [" + JsonLines(d.FileSystems, [](const FileSystemInfo& fs) {
         return "{\"file\": " + JsonHostString(fs.Example) +
                ", \"mount\": " + JsonHostString(fs.Mount) +
                ", \"type\": " + JsonHostString(fs.Type) +
                ", \"ofd_locks\": " + JsonBool(fs.OfdWorks) +
                ", \"detail\": " + JsonHostString(fs.Detail) + "}";
       });
  // Holders without openers or locks are listed too, with empty lists, whereas DoctorText skips
  // them.
  o += "],\n \"users\": [" + JsonLines(d.Holders, [](const HolderInfo& h) {
         std::string item =
             "{\"role\": " + JsonHostString(h.Role) + ", \"dos\": " + JsonHostString(h.Dos) +
             ", \"linux\": " + JsonHostString(h.Linux) +
             ", \"some_hidden\": " + JsonBool(h.Users.SomeHidden) + ", \"openers\": [";
         for (size_t i = 0; i < h.Users.Openers.size(); ++i) {
           const FileOpener& op = h.Users.Openers[i];
           // The std::string is needed: the separator and the literal after it are both character
           // pointers, which cannot be added.
           item += std::string(i ? ", " : "") + "{\"pid\": " + std::to_string(op.Pid) +
                   ", \"fd\": " + std::to_string(op.Fd) +
                   ", \"program\": " + JsonHostString(op.Program) +
                   ", \"command_line\": " + JsonHostString(op.CommandLine) + "}";
         }
         item += "], \"locks\": [";
         for (size_t i = 0; i < h.Users.Locks.size(); ++i)
           item += (i ? ", " : "") + LockJson(h.Users.Locks[i]);
         return item + "]}";
       });
  o += "],\n \"samba\": {\"checked\": " + JsonBool(d.SambaChecked) + ", \"error\": " +
       (d.SambaError.empty() ? std::string("null") : JsonHostString(d.SambaError)) +
       ", \"shares\": [";
  {
    const std::string lines = FormatSambaFindingsJsonLines(d.Samba);
    size_t from = 0;
    // Joins lines that are JSON objects already, so they are not escaped again. `from` is 0 on the
    // first pass alone, which decides the comma. With "A\nB\n" the pieces are A (0 to 1) and B (2
    // to 3), and the search from 4 ends the loop. A last line without its line break would be
    // dropped.
    for (size_t nl; (nl = lines.find('\n', from)) != std::string::npos; from = nl + 1) {
      o += (from == 0 ? "\n  " : ",\n  ") + lines.substr(from, nl - from);
    }
  }
  o += "]},\n \"nfs\": " + NfsReportJson(d.Nfs) +
       ",\n \"dosbox_configs\": " + DosboxConfigsJson(d.Dosbox);
  o += ",\n \"findings\": [" + JsonLines(d.Findings, [](const Finding& f) {
         return std::string("{\"severity\": \"") + LevelName(f.Severity) +
                "\", \"code\": " + JsonHostString(f.Code) +
                ", \"message\": " + JsonHostString(f.Message) + "}";
       });
  return o + "]}\n";
}

namespace {

// The order of the tests counts: a place that did not resolve gives its reason, and a missing one
// says so before any size or permission is shown for it.
std::string Access(const Place& p) {
  if (!p.Resolved) return p.Problem;
  if (!p.Exists) return "missing";
  std::string s = p.IsFolder ? "folder" : std::to_string(p.Size) + " bytes";
  s += p.Readable ? ", readable" : ", NOT readable";
  s += p.Writable ? ", writable" : ", NOT writable";
  return s;
}

// For a terminal: a control byte (a newline in a command line, an escape in
// a program name or a path from the BBS files) would break the report's
// lines or drive the terminal, so it shows as '?', and so does a C1 byte
// outside a UTF-8 locale; NUL, the separator of command-line arguments, as
// a blank. The JSON keeps every byte, escaped.
std::string Printable(std::string s) {
  // Walks the string by its length, so blanks replace NULs in the middle as well: the arguments
  // "a", NUL, "b" read as "a b".
  for (char& c : s) {
    if (c == '\0') c = ' ';
  }
  return TextForRawOutput(s);
}

}  // namespace

// line() adds its line break after Printable has run, because a break inside the text would not
// survive it. Text of several lines must therefore be split first and handed over piece by piece,
// as the samba, nfs and dosbox parts are.
std::string DoctorText(const Doctor& d) {
  std::string o;
  // Every line goes through here: what it shows is made printable.
  auto line = [&o](const std::string& text) { o += Printable(text) + "\n"; };
  line("quillon-tool doctor: as user " + d.User + ", from " + d.Cwd +
       (d.JudgeAsOwner ? "; judging as " + d.RunUser + ", whom a run becomes" : ""));
  line("");
  line("home");
  line("  DIZER " + (d.DizerSet ? d.Dizer : std::string("not set")));
  if (d.ConfigFound) {
    const std::string how = d.HomeSource == "DIZER"            ? "through DIZER"
                            : d.HomeSource == "current folder" ? "in the current folder"
                                                               : "through the " + d.HomeSource;
    line("  CONFIG.SL2 found " + how + (d.HomePath.empty() ? "" : ": home " + d.HomePath));
  } else {
    line("  CONFIG.SL2 not found");
  }
  // Apart from ConfigFound: a file can be found and still not be read, and then only the place it
  // was found is shown.
  if (d.ConfigRead) {
    line("  version " + std::to_string(d.Version) + ", NodeCount " + std::to_string(d.NodeCount) +
         ", NodeNumber " + std::to_string(d.NodeNumber) + ", WaitMethod " +
         std::to_string(d.WaitMethodValue));
    line("  a lock a node keeps: " + RunWaitText(d) + " (once per run)");
    line("  SystemDataPath " + (d.SystemDataPath.empty() ? "(empty)" : d.SystemDataPath) +
         ", TextPath " + (d.TextPath.empty() ? "(empty)" : d.TextPath));
  }
  if (!d.Drives.empty()) {
    line("");
    line("drives");
    for (const auto& [letter, info] : d.Drives) {
      std::string head = std::string("  ") + letter + ":  ";
      if (!info.Mapped) {
        head += "not mapped (set " + info.Variable + ")";
      } else {
        // The arrow appears when the root differs from the setting: a setting of bbs with the root
        // /home/x/bbs shows as the variable, "=bbs" and " -> /home/x/bbs".
        head += (info.FromVariable ? info.Variable + "=" + info.Setting
                                   : "no " + info.Variable + ": /") +
                (info.Root != info.Setting ? " -> " + info.Root : "") +
                (info.RootExists ? "" : " (missing)");
      }
      line(head);
      // One line per use; the files section below lists every place anyway.
      const size_t most = 4;
      // Six uses print four lines and then "and 2 more"; exactly four print no such line.
      for (size_t i = 0; i < info.UsedBy.size() && i < most; ++i) {
        line(std::string(i == 0 ? "      used by " : "              ") + UseText(info.UsedBy[i]));
      }
      if (info.UsedBy.size() > most) {
        line("              and " + std::to_string(info.UsedBy.size() - most) +
             " more (see files and folders)");
      }
    }
  }
  if (!d.Places.empty()) {
    line("");
    line("files and folders");
    for (const Place& p : d.Places) {
      line("  " + p.Role + (p.Used ? "" : " (not used)") + "  " + p.Dos);
      line("      " + (p.Linux.empty() ? "" : p.Linux + ": ") + Access(p));
    }
  }
  if (!d.FileSystems.empty()) {
    line("");
    line("file systems");
    for (const FileSystemInfo& fs : d.FileSystems) {
      line("  " + (fs.Mount.empty() ? fs.Example : fs.Mount) +
           (fs.Type.empty() ? "" : " (" + fs.Type + ")") + ": " + fs.Detail);
    }
  }
  // Worked out before the heading is printed, since the list can hold entries that nobody has open
  // or locked, and the heading would then stand alone.
  bool anyUse = false;
  for (const HolderInfo& h : d.Holders)
    anyUse = anyUse || !h.Users.Openers.empty() || !h.Users.Locks.empty();
  if (anyUse) {
    line("");
    line("open and locked");
    for (const HolderInfo& h : d.Holders) {
      if (h.Users.Openers.empty() && h.Users.Locks.empty()) continue;
      line("  " + h.Role + " " + h.Linux);
      for (const FileOpener& op : h.Users.Openers) {
        line("      open by PID " + std::to_string(op.Pid) + " (" + op.Program + ") fd " +
             std::to_string(op.Fd) + ": " + op.CommandLine);
      }
      for (const FileLockInfo& l : h.Users.Locks) line("      " + LockText(l));
    }
  }
  if (d.SambaChecked) {
    line("");
    line("samba shares");
    const std::string text = FormatSambaFindings(d.Samba);
    // Cuts at each line break and lets line() add a new one, so an unfinished last line would be
    // lost here too.
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
      line("  " + text.substr(from, nl - from));
    }
  }
  // Both reports are handled alike, heading and indent included. The pair type spelled out on the
  // first entry gives the list its element type, which the second entry takes over.
  for (const auto& [title, text] :
       {std::pair<const char*, std::string>{"nfs", FormatNfsReport(d.Nfs)},
        {"dosbox-x configurations", FormatDosboxConfigs(d.Dosbox)}}) {
    if (text.empty()) continue;
    line("");
    line(title);
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
      line("  " + text.substr(from, nl - from));
    }
  }
  if (!d.Findings.empty()) {
    line("");
    line("findings");
    for (const Finding& f : d.Findings)
      line(std::string("  ") + LevelName(f.Severity) + ": " + f.Message);
  }
  // Warnings do not count: the verdict turns on errors alone. The JSON's "ok" comes from Stops()
  // instead, so a change to what stops a run has to keep the two in agreement.
  int errors = 0;
  for (const Finding& f : d.Findings) errors += f.Severity == Level::Error ? 1 : 0;
  line("");
  line(errors == 0 ? "verdict: a run could work"
                   : "verdict: a run would stop: " + std::to_string(errors) + " error" +
                         (errors == 1 ? "" : "s"));
  return o;
}

}  // namespace doctor
