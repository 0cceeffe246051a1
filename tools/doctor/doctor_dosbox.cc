/*
 * Gathers the DOSBox-X settings that decide whether its nodes and Quillon see each other's locks
 * and writes, and prints them as text or JSON. CheckDosboxConfigs fills one DosboxConfig for each
 * running process whose arguments it can read, then one for each named file; ReadInto loads a file
 * and ApplyDosboxConfig takes the [dos] settings from it. Settings pile up over several files, so
 * AddDosboxWarnings has to come after the last of them. The two report functions only read
 * finished entries.
 */
#include "tools/doctor/doctor_dosbox.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include "tools/doctor/doctor_share.h"
#include "tools/doctor/doctor_text.h"
#include "tools/tool_json.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void ReadInto(const std::string& path, DosboxConfig* c) {
  // Recorded before the read, so a file that fails is still named in the report and
  // CheckDosboxConfigs sees that one was found.
  c->Files.push_back(path);
  std::string text, err;
  if (!ReadRegularFile(path, 1u << 20, &text, &err)) {  // a configuration is a few KiB
    c->ReadError = path + " " + err;
    return;
  }
  ApplyDosboxConfig(text, path, c);
}

}  // namespace

void ApplyDosboxConfig(const std::string& text, const std::string& fileName, DosboxConfig* c) {
  // Starts empty for each file: settings before the first header are skipped, and no section
  // carries over from the file before.
  std::string section;
  for (const doctor::TextLine& l : doctor::IniLines(text)) {
    const std::string& line = l.Text;
    // Needs a line of at least one character. Both tests passing means two characters or more, so
    // size() - 2 cannot wrap.
    if (line.front() == '[' && line.back() == ']') {
      section = Lower(doctor::TrimBlanks(line.substr(1, line.size() - 2)));
      continue;
    }
    if (section != "dos") continue;  // [autoexec] and the rest
    std::string key, value;
    if (!doctor::IniSetting(line, &key, &value)) continue;
    key = Lower(key);
    value = Lower(value);
    const std::string where = fileName + ":" + std::to_string(l.Number);
    if (key == "share") {
      // A negative result means neither yes nor no; the value held so far, from an earlier file or
      // the default, then stays.
      if (const int yes = doctor::YesOrNo(value); yes >= 0) {
        c->Share = yes == 1;
      } else {
        c->Problems.push_back(where + ": share = " + value + " is neither true nor false");
        continue;
      }
      c->ShareSet = true;
    } else if (key == "file access tries") {
      char* rest = nullptr;
      const long n = std::strtol(value.c_str(), &rest, 10);
      // strtol stops at the first character it cannot use: "3x" leaves rest at "x" and is refused.
      // An empty value leaves rest at the end, hence its own test.
      if (value.empty() || *rest != '\0') {
        c->Problems.push_back(where + ": file access tries = " + value + " is no number");
        continue;
      }
      c->FileAccessTries = n;
      c->TriesSet = true;
    }
  }
}

void AddDosboxWarnings(DosboxConfig* c) {
  c->Warnings.clear();
  // With a file unread, the fields may hold mere defaults, and warnings drawn from them would
  // mislead.
  if (!c->ReadError.empty()) return;
  if (!c->Share) {
    c->Warnings.push_back(
        "[dos] share = false: DOSBox-X takes no host locks, so its nodes and Quillon do not "
        "exclude each other (set share = true)");
  }
  if (c->FileAccessTries <= 0) {
    c->Warnings.push_back(
        std::string("[dos] file access tries = ") + std::to_string(c->FileAccessTries) +
        (c->TriesSet ? "" : " (not set)") +
        ": DOSBox-X serves reads from its own cache, so a node may go on reading what a BBS file "
        "held before Quillon's write (set file access tries = 3)");
  }
}

std::vector<DosboxConfig> CheckDosboxConfigs(const std::vector<std::string>& named) {
  std::vector<DosboxConfig> out;
  for (pid_t pid : ProcessesNamed("dosbox-x")) {
    std::vector<std::string> args;
    if (!ProcessArguments(pid, &args)) continue;
    DosboxConfig c;
    c.Pids.push_back(pid);
    // Starts past the program name; i + 1 < size() makes sure a value follows -conf, and ++i steps
    // over it.
    for (size_t i = 1; i + 1 < args.size(); ++i) {
      if (args[i] == "-conf" || args[i] == "--conf") ReadInto(PathOfProcess(pid, args[++i]), &c);
    }
    if (c.Files.empty()) {
      const std::string local = PathOfProcess(pid, "dosbox-x.conf");
      struct stat st;
      // Tested first so that a missing file gives the "not known" message below and not a read
      // error.
      if (stat(local.c_str(), &st) == 0) ReadInto(local, &c);
    }
    if (c.Files.empty()) c.ReadError = "started without -conf; its configuration is not known";
    AddDosboxWarnings(&c);
    out.push_back(c);
  }
  for (const std::string& path : named) {
    DosboxConfig c;
    ReadInto(path, &c);
    AddDosboxWarnings(&c);
    out.push_back(c);
  }
  return out;
}

std::string FormatDosboxConfigs(const std::vector<DosboxConfig>& configs) {
  std::string out;
  for (const DosboxConfig& c : configs) {
    std::string who;
    // The prefix goes before the first PID only: 12 and 15 give "DOSBox-X PID 12, 15".
    for (pid_t p : c.Pids) who += (who.empty() ? "DOSBox-X PID " : ", ") + std::to_string(p);
    if (who.empty()) who = "DOSBox-X configuration";
    std::string files;
    for (const std::string& f : c.Files) files += (files.empty() ? "" : ", ") + f;
    out += who + (files.empty() ? "" : " " + files) + "\n";
    if (!c.ReadError.empty()) {
      out += "  not read: " + c.ReadError + "\n";
      continue;
    }
    out += std::string("  [dos] share = ") + (c.Share ? "true" : "false") +
           (c.ShareSet ? "" : " (default)") +
           ", file access tries = " + std::to_string(c.FileAccessTries) +
           (c.TriesSet ? "" : " (default)") + "\n";
    for (const std::string& p : c.Problems) out += "  problem: " + p + "\n";
    // Its warnings stand once, among the findings.
    if (c.Warnings.empty()) {
      out += "  ok: its nodes take host locks and read what Quillon wrote\n";
    } else {
      out += "  " + std::to_string(c.Warnings.size()) +
             (c.Warnings.size() == 1 ? " setting" : " settings") + " to change: see the findings\n";
    }
  }
  return out;
}

std::string DosboxConfigsJson(const std::vector<DosboxConfig>& configs) {
  std::string o = "[";
  for (size_t i = 0; i < configs.size(); ++i) {
    const DosboxConfig& c = configs[i];
    // The std::string is needed because two character pointers cannot be joined with +.
    o += std::string(i ? ", " : "") + "{\"pids\": [";
    for (size_t k = 0; k < c.Pids.size(); ++k) o += (k ? ", " : "") + std::to_string(c.Pids[k]);
    o += "], \"files\": [";
    for (size_t k = 0; k < c.Files.size(); ++k) o += (k ? ", " : "") + JsonHostString(c.Files[k]);
    o += "], \"read_error\": " +
         (c.ReadError.empty() ? std::string("null") : JsonHostString(c.ReadError)) +
         ", \"share\": " + (c.Share ? "true" : "false") +
         ", \"file_access_tries\": " + std::to_string(c.FileAccessTries) + ", \"warnings\": [";
    for (size_t k = 0; k < c.Warnings.size(); ++k)
      o += (k ? ", " : "") + JsonHostString(c.Warnings[k]);
    o += "]}";
  }
  return o + "]";
}
