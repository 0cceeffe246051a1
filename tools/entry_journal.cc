/*
 * Writes and reads back the record of directory entries as they were before a command changed
 * them. A journal is a pair of files: a JSON file holding each entry's raw bytes in hex beside
 * readable fields, and a plain list of NAME/description lines. The calls go in order:
 * OpenEntryJournal creates both files and writes the head, JournalEntries adds and commits a batch
 * before the directory is touched, and CloseEntryJournal ends the JSON. The first write error
 * stays in the journal's Error field and stops all later writes. ParseEntryJournal works line by
 * line and not as a JSON parser, so the line layout written here is part of the format.
 */
#include "tools/entry_journal.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "bbsdata/display_text.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "tools/file_base.h"
#include "tools/tool_json.h"

namespace {

// A journal line is one entry of 256 bytes and its readable fields; a line
// longer than this is no journal's.
constexpr size_t kMaxJournalLine = 4096;
// This comes to 4,194,304 entries, a bound on what a journal can make the parser hold in memory.
constexpr size_t kMaxJournalEntries = 1u << 22;

// Repeats until the whole text is out, since one write may take only part of it. A write that
// succeeds with 0 bytes counts as a full disk; without that the loop would never end. If Error is
// already set, nothing is written and the result is false.
bool WriteAll(EntryJournal& j, HostHandle h, const std::string& text) {
  size_t at = 0;
  while (j.Error == 0 && at < text.size()) {
    uint32_t done = 0;
    const int rc = Host.Write(h, text.data() + at, static_cast<uint32_t>(text.size() - at), &done);
    if (rc != kDosOk) {
      j.Error = rc;
    } else if (done == 0) {
      j.Error = kIoDiskFull;
    }
    at += done;
  }
  return j.Error == 0;
}

// Quotes j.Error, so the error has to be stored before this is called.
std::string Problem(const EntryJournal& j, const std::string& what) {
  return "the journal " + j.Path + " " + what + " (DOS error " + std::to_string(j.Error) + ")";
}

// Writes the high half of each byte first, two lower-case digits a byte: 0x4D becomes 4d.
// ParseEntryJournal depends on that order and fixed width.
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Takes both cases, although Hex writes lower case only. The -1 lets callers tell a bad character
// from the digit 0.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes go last, after the readable fields. A restore needs the bytes; the other fields except
// the record number are there for people.
std::string EntryLine(const JournalEntry& je) {
  return EntryJson(je, ", \"bytes\": \"" + Hex(je.Entry.Bytes, kFileEntrySize) + "\"");
}

// The value of the JSON string that follows `key` on `line` (as written by
// JsonHostString: \u00XX stands for the byte XX); false when absent.
bool StringAfter(const std::string& line, const std::string& key, std::string* value) {
  // The key is matched with its quotes, colon and blank, so directory does not match
  // directory_file, and a line spaced differently is not recognised.
  const std::string quoted = "\"" + key + "\": \"";
  size_t at = line.find(quoted);
  if (at == std::string::npos) return false;
  at += quoted.size();
  value->clear();
  while (at < line.size() && line[at] != '"') {
    char c = line[at++];
    if (c == '\\') {
      if (at >= line.size()) return false;
      const char e = line[at++];
      if (e == 'n') {
        c = '\n';
      } else if (e == 't') {
        c = '\t';
      } else if (e == 'u') {
        if (at + 4 > line.size()) return false;
        int v = 0;
        for (int k = 0; k < 4; ++k) {
          const int d = HexDigit(line[at + k]);
          if (d < 0) return false;
          v = v * 16 + d;
        }
        at += 4;
        if (v > 255) return false;
        c = static_cast<char>(v);
      } else {
        c = e;  // \" and \\ and \/
      }
    }
    *value += c;
  }
  // The loop ends at the closing quote or at the end of the line; only the first is a whole value.
  return at < line.size();
}

}  // namespace

// Puts the journal beside the directory file, with the command and a zero-padded time in its name,
// so journals of one command sort by age.
std::string DefaultJournalPath(const std::string& dirDosPath, const std::string& command) {
  const HostDate d = Host.GetDate();
  const HostTime t = Host.GetTime();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", d.Year, d.Month, d.Day, t.Hour,
                t.Minute, t.Second);
  // The process id keeps two runs of one second apart.
  return dirDosPath + "." + command + "-" + stamp + "-" + std::to_string(getpid()) + ".journal";
}

bool OpenEntryJournal(EntryJournal& j, const std::string& dosPath, const std::string& command,
                      const std::string& dirName, const std::string& dirDosPath,
                      std::string* problem) {
  j = EntryJournal{};
  j.Path = dosPath;
  j.ListPath = dosPath + ".lst";
  // CreateNew refuses a name that exists, so an earlier journal is not overwritten.
  int rc = Host.Open(j.Path, HostOpenMode::CreateNew, &j.Json);
  if (rc == kDosOk) {
    rc = Host.Open(j.ListPath, HostOpenMode::CreateNew, &j.List);
    if (rc != kDosOk) {
      // The two files exist together or not at all: if the list cannot be created, the JSON file
      // just made is closed and erased, so the same name can be tried again.
      Host.Close(j.Json);
      j.Json = -1;
      Host.Erase(j.Path);
      j.Error = rc;
      *problem = "the journal's list " + j.ListPath + " cannot be created (DOS error " +
                 std::to_string(rc) + (rc == 80 ? ": the name is taken" : "") + ")";
      return false;
    }
  } else {
    j.Error = rc;
    *problem = Problem(j, rc == 80 ? "exists already" : "cannot be created");
    return false;
  }
  const HostDate d = Host.GetDate();
  const HostTime t = Host.GetTime();
  char when[40];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", d.Year, d.Month, d.Day, t.Hour,
                t.Minute, t.Second);
  // The host path too, made absolute: a restore run from elsewhere than the
  // BBS home still finds the file a relative DOS path names.
  std::string hostPath, why;
  // No host path is not an error. An empty one is written and the DOS path remains the way to find
  // the file.
  if (!DescribeDosPath(dirDosPath, &hostPath, &why) || hostPath.empty()) {
    hostPath.clear();
  } else if (hostPath[0] != '/') {
    hostPath = CurrentHostFolder() + "/" + hostPath;
  }
  // The line breaks matter: the parser takes command and directory from the first line, and
  // expects directory_file and directory_host_path on lines of their own.
  const std::string head =
      "{\"journal\": \"quillon-tool\", \"version\": 1, \"command\": " + JsonHostString(command) +
      ", \"directory\": " + JsonHostString(dirName) +
      ",\n \"directory_file\": " + JsonHostString(dirDosPath) + ", \"written\": \"" + when +
      "\",\n \"directory_host_path\": " + JsonHostString(hostPath) + ",\n \"entries\": [\n";
  // A failed commit sets no Error by itself, so a write fault is filled in for the message.
  if (!WriteAll(j, j.Json, head) || Host.Commit(j.Json) != kDosOk) {
    if (j.Error == 0) j.Error = kDosWriteFault;
    *problem = Problem(j, "could not be written");
    return false;
  }
  return true;
}

bool JournalEntries(EntryJournal& j, const std::vector<JournalEntry>& entries,
                    std::string* problem) {
  if (entries.empty()) return true;
  std::string json, list;
  for (const JournalEntry& e : entries) {
    // The separator goes before an entry, not after it, so there is no trailing comma whenever the
    // journal stops. Entries counts across batches: the first entry gets two blanks, each later
    // one a comma and a new line.
    json += (j.Entries++ == 0 ? "  " : ",\n  ") + EntryLine(e);
    list += JournalListLine(e.Entry) + "\r\n";
  }
  if (!WriteAll(j, j.Json, json) || !WriteAll(j, j.List, list)) {
    *problem = Problem(j, "could not be written");
    return false;
  }
  // On disk before the directory changes: the journal is what a kill leaves.
  const int rc = Host.Commit(j.Json) != kDosOk ? kDosWriteFault : Host.Commit(j.List);
  if (rc != kDosOk) {
    j.Error = kDosWriteFault;
    *problem = Problem(j, "could not be committed");
    return false;
  }
  return true;
}

bool CloseEntryJournal(EntryJournal& j, std::string* problem) {
  bool ok = j.Error == 0;
  if (j.Json >= 0) {
    // WriteAll stands before ok so that it is called in any case; after an earlier error it writes
    // nothing. With entries the last line is still open, hence the leading line break.
    ok = WriteAll(j, j.Json, j.Entries == 0 ? "]}\n" : "\n]}\n") && ok;
    if (Host.Commit(j.Json) != kDosOk) ok = false;
    if (Host.Close(j.Json) != kDosOk) ok = false;
    // Setting the handle to -1 keeps a second close from touching it again.
    j.Json = -1;
  }
  if (j.List >= 0) {
    if (Host.Close(j.List) != kDosOk) ok = false;
    j.List = -1;
  }
  if (!ok) {
    if (j.Error == 0) j.Error = kDosWriteFault;
    *problem = Problem(j, "could not be finished");
  }
  return ok;
}

// The extra text goes in just before the closing brace and has to bring its own leading comma, as
// EntryLine does.
std::string EntryJson(const JournalEntry& e, const std::string& extra) {
  const EntryFields f = EntryFieldsOf(e.Entry, e.Record);
  return "{\"record\": " + std::to_string(e.Record) + ", \"name\": " + JsonString(f.Name) +
         ", \"size_blocks\": " + std::to_string(f.SizeBlocks) + ", \"date\": \"" +
         EntryDateText(f) + "\", \"description\": [" + JsonString(f.Desc[0]) + ", " +
         JsonString(f.Desc[1]) + ", " + JsonString(f.Desc[2]) + "]" + extra + "}";
}

// The record number does not appear in a list line, so 0 is passed for it. The result has the form
// that edit --from reads, such as BBB.ZIP/a leaf.
std::string JournalListLine(const FileEntry& e) {
  const EntryFields f = EntryFieldsOf(e, 0);
  return f.Name + "/" + JoinedDescription(f);
}

// Needs no closing bracket, so a journal whose run was killed before CloseEntryJournal can still
// be read up to its last whole entry. On false, out may already hold some entries and must not be
// used.
bool ParseEntryJournal(const std::string& text, JournalContents& out, std::string* problem) {
  out = JournalContents{};
  std::istringstream in(text);
  std::string line;
  bool head = false;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (line.size() > kMaxJournalLine) {
      *problem = "line " + std::to_string(lineNumber) + " is too long for a journal";
      return false;
    }
    if (!head) {
      if (line.rfind("{\"journal\": \"quillon-tool\"", 0) != 0) {
        *problem = "not a journal of quillon-tool (its first line)";
        return false;
      }
      head = true;
      StringAfter(line, "command", &out.Command);
      StringAfter(line, "directory", &out.DirName);
      continue;
    }
    if (line.find("\"directory_file\": ") != std::string::npos) {
      StringAfter(line, "directory_file", &out.DirDosPath);
      continue;
    }
    if (line.find("\"directory_host_path\": ") != std::string::npos) {
      StringAfter(line, "directory_host_path", &out.DirHostPath);
      continue;
    }
    const size_t at = line.find("\"bytes\": \"");
    // Lines without bytes, such as the opening of the entries array and the closing brackets, are
    // passed over.
    if (at == std::string::npos) continue;
    // The 10 is the length of the text just searched for, quotes, colon and blank included.
    const size_t hex = at + 10;
    const std::string bad = "line " + std::to_string(lineNumber) + " holds no whole entry";
    // With 256 bytes an entry has exactly 512 digits, so the closing quote must stand 512 places
    // after the first. This also keeps the loop below inside the line.
    if (hex + 2 * kFileEntrySize >= line.size() || line[hex + 2 * kFileEntrySize] != '"') {
      *problem = bad;
      return false;
    }
    JournalEntry je;
    for (int i = 0; i < kFileEntrySize; ++i) {
      const int hi = HexDigit(line[hex + 2 * i]), lo = HexDigit(line[hex + 2 * i + 1]);
      if (hi < 0 || lo < 0) {
        *problem = bad;
        return false;
      }
      je.Entry.Bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    // Only an entry with status byte 0 and a name is accepted, so an unused record cannot be
    // restored as a file.
    if (je.Entry.Bytes[kStatusAt] != 0 || EntryFileName(je.Entry).empty()) {
      *problem = "line " + std::to_string(lineNumber) + " holds no entry in use";
      return false;
    }
    std::sscanf(line.c_str(), " {\"record\": %d", &je.Record);
    if (out.Entries.size() >= kMaxJournalEntries) {
      *problem = "more entries than a directory holds";
      return false;
    }
    out.Entries.push_back(je);
  }
  if (!head) {
    *problem = "empty: not a journal";
    return false;
  }
  // The DOS path is required, while the host path, command and directory name may be absent.
  if (out.DirDosPath.empty()) {
    *problem = "it names no directory file";
    return false;
  }
  return true;
}
