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
#include "testing/test_support.h"

namespace {

constexpr size_t kPiece = 64 * 1024;  // one read of the list

std::vector<std::string> ReadAllLines(const std::string& bytes) {
  TempDir dir;
  WriteFileBytes(dir.Path + "/LIST.TXT", bytes);
  char here[PATH_MAX];
  EXPECT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(chdir(dir.Path.c_str()), 0);
  ImportRun run;
  run.ListPath = "LIST.TXT";
  OpenListFile(run);
  std::vector<std::string> lines;
  do {
    ReadListLine(run);
    lines.push_back(run.ListLine);
  } while (!ListAtEnd(run.List));
  CloseListFile(run.List);
  EXPECT_EQ(chdir(here), 0);
  return lines;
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
