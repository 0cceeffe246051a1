/*
 * Runs CheckDosFileName over one table that pairs a name with the exact reason text expected. The
 * answer and the reason are checked together, so a refusal for the wrong cause fails as well.
 * Names that break several rules at once pin the order in which the checks run.
 */
#include "app/dos_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(DosNames, CheckDosFileName) {
  struct Case {
    std::string Name;
    const char* Reason;  // "" = a DOS name
  };
  // "12345678.123" sits on both length limits. The `s` suffix on "A\0B" keeps the NUL inside the
  // string; a plain literal would end there and test "A", which passes. "..." holds no forbidden
  // byte and is neither "." nor "..", so its second dot decides. CONSOLE passes because seven
  // characters is longer than any device name, ZCON because no four-letter device equals it.
  const std::vector<Case> cases = {
      {"GAME.ZIP", ""},
      {"A", ""},
      {"12345678.123", ""},
      {"NOEXT", ""},
      {"game.zip", ""},
      {"A.B", ""},
      {"F-1_2~3.$$$", ""},
      {"\x80\x9a\xe1.\xff", ""},  // CP437 letters
      {"!#%&'()@.^`{", ""},
      {"", "empty name"},
      {".", "\".\" is not a file name"},
      {"..", "\"..\" is not a file name"},
      {"123456789.ZIP", "name longer than 8 characters"},
      {"123456789", "name longer than 8 characters"},
      {"GAME.ZIPX", "extension longer than 3 characters"},
      {"GAME.TAR.GZ", "more than one dot"},
      {"A..B", "more than one dot"},
      {"...", "more than one dot"},
      {".PROFILE", "nothing before the dot"},
      {"GAME.", "nothing after the dot"},
      {"MY GAME.ZIP", "character ' ' not allowed in DOS names"},
      {"A\"B", "character '\"' not allowed in DOS names"},
      {"A*B", "character '*' not allowed in DOS names"},
      {"A+B", "character '+' not allowed in DOS names"},
      {"A,B", "character ',' not allowed in DOS names"},
      {"A/B", "character '/' not allowed in DOS names"},
      {"A:B", "character ':' not allowed in DOS names"},
      {"A;B", "character ';' not allowed in DOS names"},
      {"A<B", "character '<' not allowed in DOS names"},
      {"A=B", "character '=' not allowed in DOS names"},
      {"A>B", "character '>' not allowed in DOS names"},
      {"A?B", "character '?' not allowed in DOS names"},
      {"A[B", "character '[' not allowed in DOS names"},
      {"A\\B", "character '\\' not allowed in DOS names"},
      {"A]B", "character ']' not allowed in DOS names"},
      {"A|B", "character '|' not allowed in DOS names"},
      {"A\tB", "control byte 0x09 not allowed in DOS names"},
      {"A\x1f", "control byte 0x1F not allowed in DOS names"},
      {"A\x7f.ZIP", "control byte 0x7F not allowed in DOS names"},
      {"A\0B"s, "control byte 0x00 not allowed in DOS names"},
      {"CON", "CON is a DOS device name"},
      {"aux.zip", "AUX is a DOS device name"},
      {"Nul.Txt", "NUL is a DOS device name"},
      {"COM1.ARJ", "COM1 is a DOS device name"},
      {"LPT3", "LPT3 is a DOS device name"},
      {"CLOCK$", "CLOCK$ is a DOS device name"},
      {"COM5.ZIP", ""},
      {"CONSOLE.ZIP", ""},
      {"ZCON.ZIP", ""},
      // A forbidden character is named before the shape of the name.
      {"A VERY LONG NAME.TEXT", "character ' ' not allowed in DOS names"},
  };
  for (const Case& c : cases) {
    // The old text must be gone even for a passing name, whose expected reason is empty.
    std::string reason = "stale";
    // An empty Reason doubles as the expected answer true, so a row cannot contradict itself.
    EXPECT_EQ(CheckDosFileName(c.Name, &reason), *c.Reason == '\0') << c.Name;
    EXPECT_EQ(reason, c.Reason) << c.Name;
  }
}

}  // namespace
