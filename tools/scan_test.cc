// scan, add and import against the programs themselves: files added as
// quillon adds list lines, descriptions from archives, previews that touch
// nothing, and import as quillon's own run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bbsdata/directory_verify.h"
#include "testing/lock_holder.h"
#include "testing/process_runner.h"
#include "testing/test_support.h"
#include "tools/demo/archive_writer.h"

namespace {

namespace fs = std::filesystem;

using Member = ArchiveMember;

// A ZIP; false when this libarchive cannot write it (an encryption it lacks).
bool WriteZip(const std::string& path, const std::vector<Member>& members,
              const char* options = nullptr, const char* passphrase = nullptr) {
  return WriteArchive(path, members, {"zip", nullptr, options, passphrase});
}

const std::map<std::string, std::string> kEnv = {{"-DIZER", ""}, {"NO_COLOR", "1"}};

// A BBS home by `quillon-tool init` with two nodes (every addition locks).
std::string MakeHome(const TempDir& t, const std::string& name = "home") {
  const std::string home = t / name;
  const ChildRun r = RunProgram({ToolBinary(), "init", home, "--dir", "SL200", "--nodes", "2"});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  return home;
}

std::string Folder(const std::string& home) { return home + "/FILES/SL200"; }

ChildRun Tool(const std::string& home, std::vector<std::string> args) {
  args.insert(args.begin(), ToolBinary());
  return RunProgram(args, home, kEnv, 60);
}
ChildRun Quillon(const std::string& home, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QuillonBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, home, kEnv, 60);
}

// Every file under `root` by its relative path, with its bytes.
std::map<std::string, std::string> TreeBytes(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_regular_file() ? ReadFileBytes(e.path().string()) : std::string("<folder>");
  }
  return out;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// The entries' names and first description lines, in name order.
std::string Listing(const std::string& home) {
  const ChildRun r = Tool(home, {"list", home + "/DATA/SL200.SL2", "--json"});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  std::string out;
  const std::regex entry("\"name\": \"([^\"]*)\"[^\\]]*\"description\": \\[\"([^\"]*)\"");
  for (std::sregex_iterator i(r.Output.begin(), r.Output.end(), entry), end; i != end; ++i) {
    out += (*i)[1].str() + "|" + (*i)[2].str() + "\n";
  }
  return out;
}

const std::string kDiz = "Star Raiders 2 - a space shoot-em-up\r\nfor VGA, joystick optional.";

// The folder every scan test starts from, in a home whose directory holds
// OLD.ZIP already.
struct ScanFolder {
  TempDir T;
  std::string Home;
  bool Encrypted = false;
  explicit ScanFolder(const std::string& name = "home") {
    Home = MakeHome(T, name);
    const std::string f = Folder(Home);
    WriteFileBytes(f + "/OLD.ZIP", std::string(700, 'o'));
    WriteFileBytes(f + "/FIRST.BBS", "OLD.ZIP/Already here\r\n");
    EXPECT_EQ(Quillon(Home, {"SL200", "FIRST.BBS", "erase"}).ExitCode, 0);
    EXPECT_TRUE(
        WriteZip(f + "/ZETA.ZIP", {{"GAME.EXE", std::string(3000, 'g')}, {"FILE_ID.DIZ", kDiz}}));
    EXPECT_TRUE(WriteZip(f + "/alpha.zip", {{"DESC.SDI", "Alpha tools (SDI)"}}));
    EXPECT_TRUE(WriteZip(f + "/lower.zip", {{"file_id.diz", "lower-case member"}}));
    EXPECT_TRUE(WriteZip(f + "/NESTED.ZIP", {{"sub/FILE_ID.DIZ", "deep down"}}));
    EXPECT_TRUE(WriteZip(f + "/PLAIN.ZIP", {{"README.TXT", "nothing to see"}}));
    // A member far over 64 KB: its first 64 KB give the description.
    std::string big;
    while (big.size() < 200000) {
      big += "Huge description line number " + std::to_string(big.size()) + "\r\n";
    }
    EXPECT_TRUE(WriteZip(f + "/BIGDIZ.ZIP", {{"FILE_ID.DIZ", big}}));
    // Damaged: a ZIP cut in the middle.
    EXPECT_TRUE(WriteZip(T / "whole.zip", {{"FILE_ID.DIZ", std::string(5000, 'w')}}));
    const std::string whole = ReadFileBytes(T / "whole.zip");
    WriteFileBytes(f + "/CUT.ZIP", whole.substr(0, whole.size() / 2));
    Encrypted =
        WriteZip(f + "/CRYPT.ZIP", {{"FILE_ID.DIZ", kDiz}}, "zip:encryption=zipcrypt", "secret");
    WriteFileBytes(f + "/NOTES.TXT", "plain text\r\n");
    WriteFileBytes(f + "/FILES.BBS", "ZETA.ZIP/a list file\r\n");
    WriteFileBytes(f + "/OTHER.DSC", "x");
    WriteFileBytes(f + "/Descript.Ion", "ALPHA.ZIP a description list\r\n");
    WriteFileBytes(f + "/KEEP.TMP", "excluded");
    WriteFileBytes(f + "/LONGNAME123.ZIP", "not 8.3");
    fs::create_directory(f + "/SUBDIR");
  }
};

TEST(Scan, AddsWhatIsMissingMiddleFirstWithArchiveDescriptions) {
  ScanFolder s;
  const ChildRun r = Tool(s.Home, {"scan", "SL200", "--all", "--exclude", "*.tmp"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;

  // Console: the importer's lines, reasons after the status, in the order
  // that balances the tree: the middle name, then the halves' middles.
  const std::vector<std::string> order =
      s.Encrypted
          ? std::vector<std::string>{"LOWER.ZIP",       "CRYPT.ZIP",  "OLD.ZIP",  "BIGDIZ.ZIP",
                                     "LONGNAME123.ZIP", "NOTES.TXT",  "ZETA.ZIP", "ALPHA.ZIP",
                                     "CUT.ZIP",         "NESTED.ZIP", "PLAIN.ZIP"}
          : std::vector<std::string>{"NESTED.ZIP",      "CUT.ZIP",  "PLAIN.ZIP", "BIGDIZ.ZIP",
                                     "LOWER.ZIP",       "OLD.ZIP",  "ZETA.ZIP",  "ALPHA.ZIP",
                                     "LONGNAME123.ZIP", "NOTES.TXT"};
  size_t at = 0;
  for (const std::string& name : order) {
    const size_t found = r.Output.find("\n" + name + " ", at);
    ASSERT_NE(found, std::string::npos) << name << " missing or out of order:\n" << r.Output;
    at = found + 1;
  }
  for (const char* left : {"KEEP.TMP", "FILES.BBS", "OTHER.DSC", "SUBDIR"}) {
    EXPECT_EQ(r.Output.find(left), std::string::npos) << left << "\n" << r.Output;
  }
  EXPECT_NE(r.Output.find("OLD.ZIP      - Skipped"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("LONGNAME123.ZIP -  Error: name longer than 8 characters"),
            std::string::npos)
      << r.Output;
  EXPECT_NE(r.Output.find("NESTED.ZIP   - \n Added\n   (no FILE_ID.DIZ)"), std::string::npos)
      << r.Output;
  EXPECT_NE(r.Output.find("CUT.ZIP      - \n Added\n   (damaged archive"), std::string::npos)
      << r.Output;
  if (s.Encrypted) {
    EXPECT_NE(r.Output.find("CRYPT.ZIP    - \n Added\n   (encrypted)"), std::string::npos)
        << r.Output;
  }

  // The directory: what was missing, with the archives' descriptions.
  const std::string listing = Listing(s.Home);
  std::string expected =
      "ALPHA.ZIP|Alpha tools (SDI)\n"
      "BIGDIZ.ZIP|Huge description line number 0 Huge desc\n";
  if (s.Encrypted) expected += "CRYPT.ZIP|\n";
  expected +=
      "CUT.ZIP|\n"
      "LOWER.ZIP|lower-case member\n"
      "NESTED.ZIP|\n"
      "NOTES.TXT|\n"
      "OLD.ZIP|Already here\n"
      "PLAIN.ZIP|\n"
      "ZETA.ZIP|Star Raiders 2 - a space shoot-em-up for\n";
  EXPECT_EQ(listing, expected);
  EXPECT_EQ(Tool(s.Home, {"check", s.Home + "/DATA/SL200.SL2"}).ExitCode, 0);
  // OLD.ZIP was there first, as root: the rest hang below it balanced.
  const std::string bytes = ReadFileBytes(s.Home + "/DATA/SL200.SL2");
  ScanReport report;
  ScanDirectory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), report);
  EXPECT_LE(report.TreeDepth, 5) << Listing(s.Home);

  // A second scan finds nothing missing.
  const ChildRun again = Tool(s.Home, {"scan", "SL200", "--all", "--exclude", "*.TMP"});
  EXPECT_EQ(again.ExitCode, 0);
  EXPECT_EQ(CountOf(again.Output, "Skipped"), static_cast<int>(order.size()) - 1) << again.Output;
  EXPECT_EQ(again.Output.find("Added"), std::string::npos);
}

// The scan of a folder gives the bytes quillon gives for the list of the
// same files with the same descriptions, in the same order.
TEST(Scan, SameBytesAndLinesAsTheImportOfTheEquivalentList) {
  ScanFolder viaList("home");
  ScanFolder viaScan("home");
  const std::string f = Folder(viaList.Home);
  // The list the scan amounts to (descriptions as the archives give them).
  std::map<std::string, std::string> lineOf = {{"ALPHA.ZIP", "ALPHA.ZIP/Alpha tools (SDI)"}};
  // BIGDIZ.ZIP's line: its member's first lines joined, cut to the 255
  // characters of a line.
  std::string joined;
  for (size_t size = 0; joined.size() < 400;) {
    const std::string l = "Huge description line number " + std::to_string(size);
    joined += (joined.empty() ? "" : " ") + l;
    size += l.size() + 2;
  }
  const std::string bigLine = ("BIGDIZ.ZIP/" + joined).substr(0, 255);
  lineOf["BIGDIZ.ZIP"] = bigLine;
  for (const char* l :
       {"CRYPT.ZIP/", "CUT.ZIP/", "LOWER.ZIP/lower-case member", "NESTED.ZIP/", "NOTES.TXT/",
        "OLD.ZIP/", "PLAIN.ZIP/",
        "ZETA.ZIP/Star Raiders 2 - a space shoot-em-up for VGA, joystick optional."}) {
    lineOf[std::string(l).substr(0, std::string(l).find('/'))] = l;
  }
  // In the scan's order: the middle name first, then the halves' middles.
  const std::vector<std::string> order =
      viaList.Encrypted
          ? std::vector<std::string>{"NESTED.ZIP", "CRYPT.ZIP", "PLAIN.ZIP", "BIGDIZ.ZIP",
                                     "LOWER.ZIP",  "OLD.ZIP",   "ZETA.ZIP",  "ALPHA.ZIP",
                                     "CUT.ZIP",    "NOTES.TXT"}
          : std::vector<std::string>{"NESTED.ZIP", "CUT.ZIP",   "PLAIN.ZIP",
                                     "BIGDIZ.ZIP", "LOWER.ZIP", "OLD.ZIP",
                                     "ZETA.ZIP",   "ALPHA.ZIP", "NOTES.TXT"};
  std::vector<std::string> lines;
  for (const std::string& name : order) lines.push_back(lineOf[name]);
  WriteFileBytes(f + "/SCAN.LST", Lines(lines));
  const ChildRun q = Quillon(viaList.Home, {"SL200", "SCAN.LST"});
  fs::remove(f + "/SCAN.LST");
  const ChildRun s =
      Tool(viaScan.Home, {"scan", "SL200", "--all", "--exclude", "*.TMP", "--exclude", "LONG*"});
  EXPECT_EQ(q.ExitCode, 0);
  EXPECT_EQ(s.ExitCode, 0);
  // The scan's only extra lines: why an archive gave no description.
  const std::string scanText = std::regex_replace(s.Output, std::regex("   \\([^)]*\\)\n"), "");
  EXPECT_EQ(scanText, q.Output);
  // Encrypted archives differ by their random salt, nothing else.
  auto scanned = TreeBytes(viaScan.Home), listed = TreeBytes(viaList.Home);
  scanned.erase("FILES/SL200/CRYPT.ZIP");
  listed.erase("FILES/SL200/CRYPT.ZIP");
  EXPECT_EQ(scanned, listed);
}

TEST(Scan, DryRunsLeaveEveryByteAndTakeNoLock) {
  ScanFolder s;
  const std::string f = Folder(s.Home);
  // An end-of-file mark the real run would cut off, a list to preview.
  std::string text = ReadFileBytes(s.Home + "/TEXT/NewFiles.Txt") + "\x1a";
  WriteFileBytes(s.Home + "/TEXT/NewFiles.Txt", text);
  WriteFileBytes(f + "/NEW.LST", "ZETA.ZIP/Zeta\r\nOLD.ZIP/again\r\n");
  const auto before = TreeBytes(s.Home);
  // A node holds the directory's lock throughout: a preview never asks.
  LockHolder node;
  ASSERT_TRUE(node.Start(s.Home + "/DATA/SL200.SL2"));
  const std::vector<std::vector<std::string>> runs = {
      {"scan", "SL200", "--all", "--dry-run"},
      {"scan", "SL200", "--all", "--dry-run", "--json", "--exclude", "*.TMP"},
      {"add", "SL200", "ZETA.ZIP", "--dry-run"},
      {"add", "SL200", "NOTES.TXT", "Some notes", "--dry-run", "--json"},
      {"import", "SL200", "NEW.LST", "--dry-run"},
      {"import", "SL200", "NEW.LST", "--dry-run", "--json"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const ChildRun r = Tool(s.Home, args);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output.find("LOCK"), std::string::npos) << r.Output;
    EXPECT_EQ(TreeBytes(s.Home), before);
  }
  node.Stop();

  const ChildRun scan = Tool(s.Home, {"scan", "SL200", "--all", "--dry-run", "--exclude", "*.TMP"});
  EXPECT_NE(scan.Output.find("Dry run: nothing is locked, written or erased."), std::string::npos);
  EXPECT_NE(scan.Output.find("ZETA.ZIP     - Star Raiders 2 - a space shoot-em-up for\n"
                             "    VGA, joystick optional.\n Added"),
            std::string::npos)
      << scan.Output;
  EXPECT_NE(scan.Output.find("LONGNAME123.ZIP -  Error: name longer than 8 characters"),
            std::string::npos);
  const ChildRun json =
      Tool(s.Home, {"scan", "SL200", "--all", "--dry-run", "--json", "--exclude", "*.TMP"});
  EXPECT_NE(
      json.Output.find("{\"name\": \"NESTED.ZIP\", \"outcome\": \"added\", \"reason\": null, "
                       "\"archive\": \"no FILE_ID.DIZ\", \"description\": [\"\", \"\", \"\"]"),
      std::string::npos)
      << json.Output;
  EXPECT_NE(json.Output.find("{\"name\": \"OLD.ZIP\", \"outcome\": \"skipped\""),
            std::string::npos);
  EXPECT_NE(
      json.Output.find("\"outcome\": \"error\", \"reason\": \"name longer than 8 characters\""),
      std::string::npos);
}

TEST(Add, WithAndWithoutDescription) {
  TempDir t;
  const std::string home = MakeHome(t);
  const std::string f = Folder(home);
  ASSERT_TRUE(WriteZip(f + "/ZETA.ZIP", {{"FILE_ID.DIZ", kDiz}}));
  WriteFileBytes(f + "/notes.txt", std::string(1000, 'n'));
  ASSERT_TRUE(WriteZip(f + "/PLAIN.ZIP", {{"README", "x"}}));
  WriteFileBytes(f + "/TOOLONGNAME.TXT", "x");

  const ChildRun zeta = Tool(home, {"add", "SL200", "ZETA.ZIP"});
  EXPECT_EQ(zeta.ExitCode, 0) << zeta.Output;
  EXPECT_NE(zeta.Output.find("ZETA.ZIP     - Star Raiders 2"), std::string::npos) << zeta.Output;
  // Given on the command line, a "/" and a line break in it, UTF-8 typed.
  const ChildRun notes =
      Tool(home, {"add", "SL200", f + "/notes.txt", "Notes 1/2:\nthe caf\xc3\xa9 list"});
  EXPECT_EQ(notes.ExitCode, 0) << notes.Output;
  const ChildRun plain = Tool(home, {"add", "SL200", "PLAIN.ZIP"});
  EXPECT_NE(plain.Output.find("PLAIN.ZIP    - \n Added\n   (no FILE_ID.DIZ)"), std::string::npos)
      << plain.Output;
  // Present already: skipped, as quillon skips it.
  const ChildRun again = Tool(home, {"add", "SL200", "zeta.zip", "other words"});
  EXPECT_NE(again.Output.find("ZETA.ZIP     - Skipped"), std::string::npos) << again.Output;
  EXPECT_EQ(again.ExitCode, 0);
  const ChildRun longName = Tool(home, {"add", "SL200", "TOOLONGNAME.TXT", "x"});
  EXPECT_EQ(longName.ExitCode, 0);
  EXPECT_NE(longName.Output.find(" Error: name longer than 8 characters"), std::string::npos);
  const ChildRun missing = Tool(home, {"add", "SL200", "NOSUCH.ZIP"});
  EXPECT_EQ(missing.ExitCode, 1) << missing.Output;
  const ChildRun elsewhere = Tool(home, {"add", "SL200", t / "home/CONFIG.SL2"});
  EXPECT_EQ(elsewhere.ExitCode, 1) << elsewhere.Output;
  EXPECT_EQ(Tool(home, {"add", "SL200"}).ExitCode, 2);
  EXPECT_EQ(Tool(home, {"add", "SL200", "ZETA.ZIP", "--json"}).ExitCode, 2);

  EXPECT_EQ(Listing(home),
            "NOTES.TXT|Notes 1/2: the caf\xc3\xa9 list\n"
            "PLAIN.ZIP|\n"
            "ZETA.ZIP|Star Raiders 2 - a space shoot-em-up for\n");
  const std::string text = ReadFileBytes(home + "/TEXT/NewFiles.Txt");
  EXPECT_NE(text.find("Notes 1/2: the caf\x82 list"), std::string::npos) << text;
  EXPECT_EQ(CountOf(text, "The following were received on"), 5);
}

// A file changed in the last minute may still be arriving: a scan leaves it
// for a later one and says how many it left; --all takes them.
TEST(Scan, FilesChangedInTheLastMinuteWaitUnlessAll) {
  TempDir t;
  const std::string home = MakeHome(t);
  for (const char* name : {"OLD.ZIP", "NEW1.ZIP", "NEW2.ZIP"})
    WriteFileBytes(Folder(home) + "/" + name, "x");
  const fs::path old = Folder(home) + "/OLD.ZIP";
  fs::last_write_time(old, fs::last_write_time(old) - std::chrono::minutes(2));

  const ChildRun preview = Tool(home, {"scan", "SL200", "--dry-run", "--json"});
  EXPECT_EQ(preview.ExitCode, 0) << preview.Output;
  EXPECT_NE(
      preview.Output.find("\"added\": 1, \"skipped\": 0, \"errors\": 0, \"recent_skipped\": 2"),
      std::string::npos)
      << preview.Output;

  ChildRun r = Tool(home, {"scan", "SL200"});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("OLD.ZIP      - \n Added\n   (not an archive)\n"
                          "2 files changed in the last minute skipped (maybe still arriving); "
                          "--all takes them\n"),
            std::string::npos)
      << r.Output;
  EXPECT_EQ(r.Output.find("NEW"), std::string::npos) << r.Output;

  r = Tool(home, {"scan", "SL200", "--all"});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output.find("changed in the last minute"), std::string::npos) << r.Output;
  EXPECT_EQ(Listing(home), "NEW1.ZIP|\nNEW2.ZIP|\nOLD.ZIP|\n");
}

// Lists from other tools: FILES.BBS with continuation lines through
// import --format files-bbs, and a UTF-8 list converted by --charset or, for
// the hook's quillon, QUILLON_LIST_CHARSET; a preview warns of UTF-8 read as
// CP437.
TEST(Import, FilesBbsLayoutAndUtf8Lists) {
  TempDir t;
  const std::string home = MakeHome(t);
  for (const char* name : {"A.ZIP", "B.ZIP", "CAFE.ZIP", "EURO.ZIP"})
    WriteFileBytes(Folder(home) + "/" + name, "x");
  WriteFileBytes(Folder(home) + "/FILES.BBS",
                 "A.ZIP   First\r\n        | goes on\r\n        + and on\r\n"
                 "  a comment\r\nB.ZIP   Second\r\n");
  WriteFileBytes(Folder(home) + "/U.BBS",
                 "CAFE.ZIP/f\xc3\xbcr Gr\xc3\xb6\xc3\x9f"
                 "e\r\n");
  WriteFileBytes(Folder(home) + "/E.BBS", "EURO.ZIP/5 \xe2\x82\xac\r\n");

  ChildRun r = Tool(home, {"import", "SL200", "FILES.BBS", "--format", "files-bbs"});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  r = Tool(home, {"import", "SL200", "U.BBS", "--dry-run"});
  EXPECT_NE(r.Output.find("note: 1 line of the list is UTF-8 with characters beyond ASCII"),
            std::string::npos)
      << r.Output;
  r = Tool(home, {"import", "SL200", "U.BBS", "--charset", "utf-8", "--dry-run"});
  EXPECT_EQ(r.Output.find("note: "), std::string::npos) << r.Output;
  r = Tool(home, {"import", "SL200", "U.BBS", "--charset", "utf-8"});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;

  std::map<std::string, std::string> env = kEnv;
  env["QUILLON_LIST_CHARSET"] = "utf-8";
  r = RunProgram({QuillonBinary(), "SL200", "E.BBS"}, home, env, 60);
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("\n1 character of the UTF-8 list not in CP437 became '?'.\n"),
            std::string::npos)
      << r.Output;
  env["QUILLON_LIST_CHARSET"] = "latin1";
  r = RunProgram({QuillonBinary(), "SL200", "E.BBS"}, home, env, 60);
  EXPECT_EQ(r.ExitCode, 1) << r.Output;

  // Listed in UTF-8 from the CP437 stored: the conversion is exact.
  EXPECT_EQ(Listing(home),
            "A.ZIP|First goes on and on\nB.ZIP|Second\nCAFE.ZIP|f\xc3\xbcr Gr\xc3\xb6\xc3\x9f"
            "e\n"
            "EURO.ZIP|5 ?\n");
}

// A folder that is gone is named with the Linux path it was looked for at.
TEST(Scan, AMissingFolderIsNamedWithItsLinuxPath) {
  TempDir t;
  const std::string home = MakeHome(t);
  fs::remove_all(Folder(home));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"scan", "SL200", "--all"}, {"add", "SL200", "X.ZIP", "x"}}) {
    const ChildRun r = Tool(home, args);
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_NE(r.Output.find("folder FILES\\SL200\\ (folder " + Folder(home) +
                            " does not exist) not found (DOS error 2)"),
              std::string::npos)
        << r.Output;
  }
}

// A run's console text and its preview's, made comparable: the preview's
// own lines out, the reasons after " Error" out, no empty lines at the end.
std::string PreviewBody(std::string text) {
  text = std::regex_replace(text, std::regex("Dry run[^\n]*\n"), "");
  text = std::regex_replace(text, std::regex(" Error: [^\n]*"), " Error");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A list with every kind of line and line end, run by quillon and by
// import in two equal homes.
std::string EveryKindOfList(const std::string& folder) {
  WriteFileBytes(folder + "/OLD.ZIP", std::string(700, 'o'));
  WriteFileBytes(folder + "/NEW1.ZIP", std::string(128 * 3 + 5, 'a'));
  WriteFileBytes(folder + "/new2.txt", std::string(99, 'b'));
  WriteFileBytes(folder + "/LONG.ZIP", std::string(5000, 'c'));
  return "OLD.ZIP/Already there\r\n"
         "NEW1.ZIP/First new file\n"
         "no slash on this line\r"
         "new2.txt/Second, lower-case name\r\n"
         "NEW1.ZIP/The same name again\r\n"
         "..\\CONFIG.SL2/A name that leads elsewhere\r\n"
         "\r\n"
         "LONG.ZIP/" +
         std::string(300, 'L') +
         "\r\n"
         "\x1a"
         "AFTER.ZIP/after the end mark\r\n";
}

TEST(Import, IsQuillonsOwnRun) {
  TempDir t;
  const std::string a = MakeHome(t, "a");
  const std::string b = MakeHome(t, "b");
  for (const std::string& home : {a, b}) {
    const std::string list = EveryKindOfList(Folder(home));
    WriteFileBytes(Folder(home) + "/FIRST.BBS", "OLD.ZIP/Already there\r\n");
    ASSERT_EQ(Quillon(home, {"SL200", "FIRST.BBS", "erase"}).ExitCode, 0);
    WriteFileBytes(Folder(home) + "/FILES.BBS", list);
  }
  const ChildRun q = Quillon(a, {"SL200", "FILES.BBS"});
  const ChildRun i = Tool(b, {"import", "SL200", "FILES.BBS"});
  EXPECT_EQ(i.ExitCode, q.ExitCode);
  EXPECT_EQ(i.Output, q.Output);
  EXPECT_NE(q.Output.find("NEW1.ZIP     - First new file"), std::string::npos) << q.Output;
  EXPECT_EQ(TreeBytes(b), TreeBytes(a));

  // The list missing, the directory unknown: the same lines and codes.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"SL200", "NOSUCH.BBS"}, {"NOSUCH", "FILES.BBS"}}) {
    const ChildRun qq = Quillon(a, args);
    std::vector<std::string> toolArgs = {"import"};
    toolArgs.insert(toolArgs.end(), args.begin(), args.end());
    const ChildRun ii = Tool(b, toolArgs);
    EXPECT_EQ(ii.ExitCode, qq.ExitCode) << args[0];
    // The messages name each home's own Linux path.
    std::string fromB = ii.Output;
    for (size_t at = fromB.find(b); at != std::string::npos; at = fromB.find(b, at + a.size()))
      fromB.replace(at, b.size(), a);
    EXPECT_EQ(fromB, qq.Output);
    const ChildRun dry = Tool(b, [&] {
      auto v = toolArgs;
      v.push_back("--dry-run");
      return v;
    }());
    EXPECT_EQ(dry.ExitCode, qq.ExitCode) << dry.Output;
  }
}

// The preview shows the lines the run then shows: the same names, the same
// list reading (line ends, the 255-character cut, the end mark), the same
// outcome per line.
TEST(Import, PreviewShowsWhatTheRunDoes) {
  TempDir t;
  const std::string home = MakeHome(t);
  const std::string list = EveryKindOfList(Folder(home));
  WriteFileBytes(Folder(home) + "/FIRST.BBS", "OLD.ZIP/Already there\r\n");
  ASSERT_EQ(Quillon(home, {"SL200", "FIRST.BBS", "erase"}).ExitCode, 0);
  WriteFileBytes(Folder(home) + "/FILES.BBS", list);

  const ChildRun preview = Tool(home, {"import", "SL200", "FILES.BBS", "--dry-run"});
  ASSERT_EQ(preview.ExitCode, 0) << preview.Output;
  const ChildRun json = Tool(home, {"import", "SL200", "FILES.BBS", "--dry-run", "--json"});
  EXPECT_NE(json.Output.find("\"added\": 3, \"skipped\": 4, \"errors\": 1"), std::string::npos)
      << json.Output;
  EXPECT_NE(
      json.Output.find("{\"name\": \"NEW1.ZIP\", \"outcome\": \"added\", \"reason\": null, "
                       "\"archive\": null, \"description\": [\"First new file\", \"\", \"\"], "
                       "\"size\": 389}"),
      std::string::npos)
      << json.Output;
  EXPECT_NE(
      json.Output.find(
          "\"outcome\": \"error\", \"reason\": \"character '\\\\' not allowed in DOS names\""),
      std::string::npos);
  const ChildRun run = Tool(home, {"import", "SL200", "FILES.BBS"});
  ASSERT_EQ(run.ExitCode, 0);

  EXPECT_EQ(PreviewBody(preview.Output), PreviewBody(run.Output));
}

}  // namespace

namespace {

// The names the console lines show.
std::vector<std::string> ShownNames(const std::string& output) {
  std::vector<std::string> names;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    const size_t dash = line.find(" - ");
    if (dash != std::string::npos && !line.empty() && line[0] != ' ') {
      names.push_back(line.substr(0, dash));
    }
  }
  return names;
}

TEST(Import, PreviewReadsTheListAsTheRunDoes) {
  struct Case {
    const char* What;
    std::string List;
  };
  const std::vector<Case> cases = {
      {"an empty list", ""},
      {"only an end mark",
       "\x1a"
       "A.ZIP/after the mark\r\n"},
      {"no line end at the end", "A.ZIP/one\r\nB.ZIP/two"},
      {"a CR at the very end", "A.ZIP/one\r"},
      {"blank lines", "\r\n\n\rA.ZIP/one\n\n"},
      {"a line over 255 characters", "A.ZIP/" + std::string(400, 'x') + "\r\nB.ZIP/two\r\n"},
      {"an end mark inside a line",
       "A.ZIP/one\x1a"
       "B.ZIP/two\r\n"},
      {"a list longer than one read",
       [] {
         std::string l;
         for (int n = 0; n < 3000; ++n)
           l += "A.ZIP/line " + std::to_string(n) + " of a long list\r\n";
         return l + "B.ZIP/last\r\n";
       }()},
  };
  TempDir t;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string home = MakeHome(t, "home" + std::to_string(n++));
    WriteFileBytes(Folder(home) + "/A.ZIP", "a");
    WriteFileBytes(Folder(home) + "/B.ZIP", "bb");
    WriteFileBytes(Folder(home) + "/FILES.BBS", c.List);
    const ChildRun preview = Tool(home, {"import", "SL200", "FILES.BBS", "--dry-run"});
    const ChildRun run = Tool(home, {"import", "SL200", "FILES.BBS"});
    EXPECT_EQ(preview.ExitCode, 0) << preview.Output;
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(PreviewBody(preview.Output), PreviewBody(run.Output));
    EXPECT_FALSE(ShownNames(run.Output).empty());
  }
}

// A name from an upload or a BBS file with a line feed or a C1 byte (0x9B
// is ESC [ to a terminal in the C locale) shows them as '?' on every
// output: the import's console, the tools' messages, doctor's report.
TEST(Output, LineFeedsAndC1BytesShowAsQuestionMarks) {
  TempDir t;
  const std::string home = MakeHome(t);
  WriteFileBytes(Folder(home) + "/LF\nX.ZIP", "x");
  WriteFileBytes(Folder(home) +
                     "/C1\x9b"
                     "2J.ZIP",
                 "x");
  WriteFileBytes(Folder(home) + "/LIST.BBS",
                 "\x9b"
                 "2J.ZIP/a C1 name\r\n");
  std::map<std::string, std::string> env = kEnv;
  env["LC_ALL"] = "C";
  const struct {
    const char* What;
    std::vector<std::string> Argv;
    std::string Env;  // DIZER, when set
    std::string Shows;
  } cases[] = {
      {"scan, a line feed",
       {ToolBinary(), "scan", "SL200", "--all", "--dry-run"},
       "",
       "\nLF?X.ZIP     - "},
      {"scan, a C1 byte",
       {ToolBinary(), "scan", "SL200", "--all", "--dry-run"},
       "",
       "\nC1?2J.ZIP    - "},
      {"the import", {QuillonBinary(), "SL200", "LIST.BBS"}, "", "\n?2J.ZIP      - a C1 name\n"},
      {"add's message",
       {ToolBinary(), "add", "SL200", "NO\nSUCH\x9b.ZIP"},
       "",
       "quillon-tool add: NO?SUCH?.ZIP: no such file"},
      {"doctor", {ToolBinary(), "doctor"}, "C:\\B\nB\x9b", "\n  DIZER C:\\B?B?\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::map<std::string, std::string> e = env;
    if (!c.Env.empty()) e["DIZER"] = c.Env;
    const ChildRun r = RunProgram(c.Argv, c.Env.empty() ? home : t.Path, e, 60);
    EXPECT_NE(r.Output.find(c.Shows), std::string::npos) << r.Output;
    for (const char ch : r.Output) {
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_FALSE(b >= 0x80 && b <= 0x9F) << "byte " << static_cast<int>(b) << "\n" << r.Output;
    }
  }
}

}  // namespace
