// The list reader finds line ends in its 64 KB buffer a piece at a time: a
// line, a CR LF pair or a Ctrl-Z that straddles two reads must come out as
// if the file were read a byte at a time.
#include "app/list_reader.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/import_state.h"
#include "platform/console.h"
#include "testing/test_support.h"

namespace {

constexpr size_t kPiece = 64 * 1024;  // one read of the list

std::vector<std::string> ReadAllLines(const std::string& bytes,
                                      ListFormat layout = ListFormat::NameSlash, bool utf8 = false,
                                      int32_t* unmappable = nullptr) {
  TempDir dir;
  WriteFileBytes(dir.Path + "/LIST.TXT", bytes);
  char here[PATH_MAX];
  EXPECT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(chdir(dir.Path.c_str()), 0);
  ImportRun run;
  run.ListPath = "LIST.TXT";
  run.ListLayout = layout;
  run.ListUtf8 = utf8;
  OpenListFile(run);
  std::vector<std::string> lines;
  do {
    ReadListLine(run);
    lines.push_back(run.ListLine);
  } while (!ListAtEnd(run.List));
  CloseListFile(run.List);
  EXPECT_EQ(chdir(here), 0);
  if (unmappable != nullptr) *unmappable = run.UnmappableCount;
  return lines;
}

// FILES.BBS: the name, blanks, the description; "|" and "+" lines after
// blanks go on the entry above, up to the description's 160 characters;
// other lines that start no entry are passed over.
TEST(ListReader, FilesBbsEntriesWithTheirContinuationLines) {
  const std::string d150(150, 'd');
  struct Case {
    const char* What;
    std::string Bytes;
    std::vector<std::string> Lines;
  } cases[] = {
      {"one line each", "A.ZIP   First\r\nB.ZIP\tSecond  \r\n", {"A.ZIP/First", "B.ZIP/Second"}},
      {"continuations joined with blanks",
       "A.ZIP  Start\r\n             | goes on\r\n  +  and on  \r\nB.ZIP  Next\r\n",
       {"A.ZIP/Start goes on and on", "B.ZIP/Next"}},
      {"comments, headings and empty lines passed over",
       "\r\n  Uploads of the week\r\nA.ZIP  One\r\n\r\n   --------\r\nB.ZIP  Two",
       {"A.ZIP/One", "B.ZIP/Two"}},
      {"a continuation after an empty line starts nothing",
       "A.ZIP  One\r\n\r\n   | stray\r\nB.ZIP  Two\r\n",
       {"A.ZIP/One", "B.ZIP/Two"}},
      {"no description", "A.ZIP\r\n   | later\r\n", {"A.ZIP/later"}},
      {"cut to 160",
       "A.ZIP " + d150 + "\r\n  | more text here\r\n",
       {"A.ZIP/" + (d150 + " more text").substr(0, 160)}},
      {"a slash in the description stays", "A.ZIP  1/2 of a set\n", {"A.ZIP/1/2 of a set"}},
      {"the Ctrl-Z ends it", "A.ZIP  One\r\n  | two\x1a  | three\r\n", {"A.ZIP/One two"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAllLines(c.Bytes, ListFormat::FilesBbs), c.Lines) << c.What;
  }
}

// A UTF-8 list in CP437, line by line; what CP437 lacks becomes '?' and is
// counted. Read as CP437 the bytes stay as they are.
TEST(ListReader, Utf8ListsAreConvertedToCp437) {
  const std::string list =
      "CAFE.ZIP/f\xc3\xbcr Gr\xc3\xb6\xc3\x9f"
      "e \xe2\x82\xac \xe2\x96\x91\r\n"
      "BAD.ZIP/\xff\xc3\r\n";
  int32_t unmappable = 0;
  EXPECT_EQ(ReadAllLines(list, ListFormat::NameSlash, true, &unmappable),
            (std::vector<std::string>{"CAFE.ZIP/f\x81r Gr\x94\xe1"
                                      "e ? \xb0",
                                      "BAD.ZIP/??"}));
  EXPECT_EQ(unmappable, 3);
  EXPECT_EQ(ReadAllLines(list, ListFormat::NameSlash, false, &unmappable)[0],
            "CAFE.ZIP/f\xc3\xbcr Gr\xc3\xb6\xc3\x9f"
            "e \xe2\x82\xac \xe2\x96\x91");
  EXPECT_EQ(unmappable, 0);
  EXPECT_TRUE(IsMultiByteUtf8("f\xc3\xbcr"));
  EXPECT_FALSE(IsMultiByteUtf8("plain"));
  EXPECT_FALSE(IsMultiByteUtf8("caf\x82 CP437"));
  EXPECT_FALSE(IsMultiByteUtf8("\xc0\xaf overlong"));
}

TEST(ListReader, LinesAndTheirEndsAcrossReads) {
  const std::string a255(255, 'a');
  struct Case {
    const char* What;
    std::string Bytes;
    std::vector<std::string> Lines;
  } cases[] = {
      {"CR ends one read, its LF starts the next",
       std::string(kPiece - 1, 'a') + "\r\nB\r\n",
       {a255, "B"}},
      {"a line across two reads",
       "x\n" + std::string(kPiece - 7, 'y') + "\nHELLOWORLD\n",
       {"x", std::string(255, 'y'), "HELLOWORLD"}},
      {"a line longer than one read is cut to 255",
       "L1\r\n" + std::string(kPiece + 100, 'r') + "\r\nL3",
       {"L1", std::string(255, 'r'), "L3"}},
      {"Ctrl-Z first in the next read",
       std::string(kPiece - 2, 'z') + "\r\n\x1a"
                                      "AFTER\r\n",
       {std::string(255, 'z')}},
      {"Ctrl-Z in mid-line",
       "A\r\nBC\x1a"
       "D\r\n",
       {"A", "BC"}},
      {"CR alone ends lines", "A\rB\rC", {"A", "B", "C"}},
      {"CR then Ctrl-Z",
       "A\r\x1a"
       "B",
       {"A"}},
      {"an empty line between", "A\r\n\r\nB\n", {"A", "", "B"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAllLines(c.Bytes), c.Lines) << c.What;
  }
}

}  // namespace
