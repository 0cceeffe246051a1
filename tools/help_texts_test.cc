// The layout of the help texts and of the manual page's synopsis, as a
// sysop reads them: every option inside its block, every command form on a
// line of its own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace {

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An option line ("  --x ...") after the options block has ended in a
// paragraph of plain text is one a reader looks for in the wrong place.
TEST(HelpTexts, EveryOptionStandsInsideTheOptionsBlock) {
  for (const char* sub :
       {"init", "doctor", "list", "check", "rebalance", "repair", "scan", "add", "import", "export",
        "dupes", "remove", "purge", "move", "edit", "restore", "newfiles"}) {
    SCOPED_TRACE(sub);
    ChildRun help = RunProgram({ToolBinary(), sub, "--help"});
    ASSERT_EQ(help.ExitCode, 0) << help.Output;
    bool inOptions = false, optionsEnded = false;
    for (const std::string& line : LinesOf(help.Output)) {
      const bool option = line.rfind("  -", 0) == 0;
      const bool plain = !line.empty() && line[0] != ' ';
      if (option) {
        EXPECT_FALSE(optionsEnded) << "option after the options block: " << line;
        inOptions = true;
      } else if (inOptions && plain) {
        optionsEnded = true;
      }
    }
  }
}

TEST(HelpTexts, TheSynopsisPutsEveryFormOnItsOwnLine) {
  const std::vector<std::string> page =
      LinesOf(ReadFileBytes(std::string(QUILLON_SOURCE_DIR) + "/docs/quillon-tool.1"));
  bool inSynopsis = false;
  int forms = 0;
  for (size_t i = 0; i < page.size(); ++i) {
    if (page[i].rfind(".SH", 0) == 0) inSynopsis = page[i] == ".SH SYNOPSIS";
    if (!inSynopsis || page[i].rfind(".B quillon-tool", 0) != 0) continue;
    if (forms++ > 0) {
      EXPECT_EQ(page[i - 1], ".br") << "no line break before " << page[i];
    }
  }
  EXPECT_GE(forms, 12);
}

}  // namespace
