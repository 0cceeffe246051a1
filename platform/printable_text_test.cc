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

TEST(WithoutAnsiSequences, RemovesWholeSequences) {
  const struct {
    std::string In, Out;
  } kCases[] = {
      {"plain [text] stays", "plain [text] stays"},
      {"\x1b[5mblinking\x1b[0m text", "blinking text"},
      {"a \x1b[1;31;40mred\x1b[0m b", "a red b"},
      {"cursor\x1b[2J\x1b[10;20Hhere", "cursorhere"},
      {"two-byte \x1b"
       "7saved",
       "two-byte saved"},
      {"cut at the end \x1b[1;3", "cut at the end "},
      {"lone \x1b", "lone "},
      {"bad \x1b[1\x07x", "bad \x07x"},  // a control byte ends a broken sequence
      // The leftovers of an ESC blanked when the text was stored.
      {"x  [5mblinking  [0m end", "x blinking  end"},
      {"[1;32mgreen at the start", "green at the start"},
      {"array[5m] and a[0m", "array[5m] and a[0m"},  // not after a blank: text
      {"see [12] and [x]", "see [12] and [x]"},
      {"\xc9\xcd\xcd\xbb frame \xb3", "\xc9\xcd\xcd\xbb frame \xb3"},
  };
  for (const auto& c : kCases) EXPECT_EQ(WithoutAnsiSequences(c.In), c.Out) << c.In;
}

}  // namespace
