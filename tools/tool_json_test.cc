#include "tools/tool_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ToolJson, HostStringsAreEscapedOnly) {
  struct Case {
    std::string In;
    const char* Out;
  };
  const Case cases[] = {
      {"C:\\BBS\\", "\"C:\\\\BBS\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"node\n1\tx", "\"node\\n1\\tx\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"\x07\x1b[2J\x7f", "\"\\u0007\\u001b[2J\\u007f\""},
      {"gr\xc3\xbc\xc3\x9f", "\"gr\xc3\xbc\xc3\x9f\""},  // UTF-8 of the host passes as it is
  };
  for (const Case& c : cases) EXPECT_EQ(JsonHostString(c.In), c.Out) << c.In;
  EXPECT_EQ(JsonBool(true), "true");
  EXPECT_EQ(JsonBool(false), "false");
}

// Stored CP437 text: control bytes escaped as in host text, a high byte
// either converted to UTF-8 or, without a CP437 table, given as the code
// point of the same value, never as a broken UTF-8 byte.
TEST(ToolJson, Cp437StringsNeverCarryRawHighBytes) {
  const std::string j = JsonString("A\x81\tB");
  EXPECT_NE(j.find("\\t"), std::string::npos) << j;
  EXPECT_TRUE(j == "\"A\xc3\xbc\\tB\"" || j == "\"A\\u0081\\tB\"") << j;
}

}  // namespace
