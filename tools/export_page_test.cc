#include "tools/export_page.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// At most three digits and a unit, rounding never showing "1024K" or
// "10.0K".
TEST(ExportPage, ShortSizes) {
  const struct {
    int64_t Bytes;
    const char* Shown;
  } kCases[] = {
      {0, "0B"},
      {128, "128B"},
      {999, "999B"},
      {1000, "1.0K"},
      {1023, "1.0K"},
      {10178, "9.9K"},
      {10239, "10K"},
      {999 * 1024, "999K"},
      {1048575, "1.0M"},
      {6160128, "5.9M"},
      {9999872, "9.5M"},
      {6160089472, "5.7G"},
      {int64_t{1} << 40, "1.0T"},
      {-5, "0B"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ShortSize(c.Bytes), c.Shown) << c.Bytes;
}

TEST(ExportPage, StoredTextIsEscapedAndCleaned) {
  EXPECT_EQ(HtmlStored("R&D<1>.ZIP \"q\" 'a'"), "R&amp;D&lt;1&gt;.ZIP &quot;q&quot; &#39;a&#39;");
  EXPECT_EQ(HtmlStored("\\whBright\\gy \x1b[5mnow\x1b[0m f\x81r \x07"), "Bright now f\xc3\xbcr ?");
  // A backslash that is no colour code stays.
  EXPECT_EQ(HtmlStored("C:\\BBS\\X"), "C:\\BBS\\X");
}

}  // namespace
