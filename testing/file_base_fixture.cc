/*
 * Builds the report tests' BBS home from one table, which serves both as input and as the expected
 * result. ReportEntries gives each entry with its stored description, the text a page should show
 * and the content of its file. LayOutReportHome sorts the entries into their directories, has
 * LayOutBbsHome lay out the home, and then writes the files.
 */
#include "testing/file_base_fixture.h"

#include "testing/test_support.h"

const char kReportTitle[] = "Uploads f\x81r \\whall\\gy";
const char kReportTitleUtf8[] = "Uploads f\xc3\xbcr \\whall\\gy";

namespace {

FixtureEntry Entry(const std::string& name, int blocks, uint8_t year, uint8_t month, uint8_t day,
                   const std::string& d1, const std::string& d2 = "", const std::string& d3 = "") {
  FixtureEntry e;
  e.FileName = name;
  e.SizeBlocks = blocks;
  e.Year = year;
  e.Month = month;
  e.Day = day;
  e.DescLine1 = d1;
  e.DescLine2 = d2;
  e.DescLine3 = d3;
  return e;
}

// These fill their lines exactly, at 40, 60 and 60 characters. In the shown text the two blanks
// opening the second line shrink to one, while the second and third join with none between them:
// "front..and".
const std::string k40 = "Forty characters exactly, no more, here.";
const std::string k60a = "  sixty characters on the second line, two blanks in front..";
const std::string k60b = "and sixty on the third one as well, which ends with the dot.";

// The one file that SL200 and MIRROR both list (they share a folder).
ReportEntry OldGame(const char* dir) {
  // The literals are split after the escapes because b and e are hex digits, which a \x escape
  // would otherwise take in.
  return {dir,
          Entry("OLD.ZIP", 10, 120, 3, 1,
                "An old game from \x9a"
                "ber times"),
          1300, 'o',
          "An old game from \xc3\x9c"
          "ber times"};
}

}  // namespace

// Size and Fill together decide which files are equal. NEW.ZIP and COPY.ZIP are both 2600 bytes of
// 'n', so they match under different names; OLD.ZIP in UTILS has the same 1300 bytes in length as
// the other OLD.ZIP but is filled with 'u', so only its content tells it apart.
const std::vector<ReportEntry>& ReportEntries() {
  static const std::vector<ReportEntry> entries = {
      OldGame("MIRROR"),
      {"SL200",
       Entry("NEW.ZIP", 20, 124, 6, 10, "\\whBright\\gy new & <b>bold</b>", "  second line <i>",
             "third \"line\""),
       2600, 'n', "Bright new & <b>bold</b> second line <i> third \"line\""},
      {"SL200", Entry("LONG.TXT", 1, 124, 6, 9, k40, k60a, k60b), 200, 'l',
       k40 + " sixty characters on the second line, two blanks in front..and sixty on the third"
             " one as well, which ends with the dot."},
      OldGame("SL200"),
      {"UTILS", Entry("COPY.ZIP", 20, 124, 6, 11, "The new one again, renamed"), 2600, 'n',
       "The new one again, renamed"},
      {"UTILS", Entry("CTRL.ZIP", 0, 122, 1, 3, "esc \x1b[31m red\x07"), 10, 'c', "esc red?"},
      {"UTILS", Entry("RESIZED.ZIP", 5, 122, 1, 2, "Grew after it was listed"), 1000, 'r',
       "Grew after it was listed"},
      {"UTILS", Entry("MISSING.ZIP", 5, 122, 1, 1, "Deleted from the disk"), -1, 'm',
       "Deleted from the disk"},
      {"UTILS", Entry("OLD.ZIP", 10, 121, 1, 1, "Same name, other bytes"), 1300, 'u',
       "Same name, other bytes"},
  };
  return entries;
}

void LayOutReportHome(const std::string& root) {
  FixtureHome home;
  const std::vector<std::pair<std::string, std::string>> dirs = {{"MIRROR", "FILES\\SL200\\"},
                                                                 {"REBUILT", "FILES\\SL200\\"},
                                                                 {"SL200", "FILES\\SL200\\"},
                                                                 {"UTILS", "FILES\\UTILS\\"}};
  // A directory without entries in the table, such as REBUILT, is still added, with an empty list.
  for (const auto& [name, path] : dirs) {
    FixtureHomeDirectory d;
    d.Name = name;
    d.FilePath = path;
    // Inserted oldest first, so the chain (newest first) holds them as listed.
    const std::vector<ReportEntry>& all = ReportEntries();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->Dir == name) d.Entries.push_back(it->Entry);
    }
    home.Directories.push_back(d);
  }
  home.Titles["SL200"] = kReportTitle;
  LayOutBbsHome(root, home);
  for (const ReportEntry& e : ReportEntries()) {
    // A negative size marks an entry that is listed but gets no file, as with MISSING.ZIP.
    if (e.FileBytes < 0) continue;
    // This choice must agree with the paths in dirs above. MIRROR and SL200 share a folder, so
    // their OLD.ZIP is written twice to one path, both times with the same bytes.
    const std::string folder = e.Dir == "UTILS" ? "FILES\\UTILS\\" : "FILES\\SL200\\";
    WriteFileBytes(HostFolder(root, folder) + e.Entry.FileName, std::string(e.FileBytes, e.Fill));
  }
}
