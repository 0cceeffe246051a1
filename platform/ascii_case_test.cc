/*
 * Checks the ASCII-only fold in its char and string forms, and the comparison built on it, mostly
 * at bytes that must stay unchanged.
 */
#include "platform/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(UpperAscii(std::string("files.bbs")), "FILES.BBS");
  EXPECT_EQ(UpperAscii(std::string("az AZ 09 `{@[~_-!")), "AZ AZ 09 `{@[~_-!");
  EXPECT_EQ(LowerAscii(std::string("AZ az 09 `{@[~_-!")), "az az 09 `{@[~_-!");
  // CP437 letters (0x80 upwards) and the neighbours of a-z/A-Z stay.
  const std::string high = "\x81\x84\xe1\xff\x80";
  EXPECT_EQ(UpperAscii("x" + high), "X" + high);
  EXPECT_EQ(LowerAscii("X" + high), "x" + high);
  EXPECT_EQ(UpperAscii('`'), '`');
  EXPECT_EQ(UpperAscii('{'), '{');
  EXPECT_EQ(LowerAscii('@'), '@');
  EXPECT_EQ(LowerAscii('['), '[');
}

TEST(AsciiCase, EqualsIgnoringCase) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase("File_Id.Diz", "FILE_ID.DIZ"));
  EXPECT_TRUE(EqualsIgnoringAsciiCase("", ""));
  // A prefix is no match: sizes are compared before any byte.
  EXPECT_FALSE(EqualsIgnoringAsciiCase("FILE", "FILES"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\x81", "\x9a"));  // CP437 u-umlaut, both cases
  // 0x40 and 0x60 differ only by 0x20, as a letter's two cases do, so masking that bit would match
  // them.
  EXPECT_FALSE(EqualsIgnoringAsciiCase("@", "`"));
}

}  // namespace
