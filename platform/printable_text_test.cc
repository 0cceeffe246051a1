#include "platform/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PrintableText, ControlBytesShowAsQuestionMarks) {
  const std::string in("\x00\x1f \x7e\x7f\x80\xff\n\x1b[2J", 12);
  EXPECT_EQ(PrintableText(in), std::string("?? ~?\x80\xff??[2J"));
  EXPECT_EQ(PrintableText("GAME.ZIP"), "GAME.ZIP");
  // For raw output outside UTF-8 the C1 range goes too, and only it.
  EXPECT_EQ(PrintableText(in + "\x9b\x9f\xa0\xe1", true), "?? ~??\xff??[2J??\xa0\xe1");
}

}  // namespace
