/*
 * Turns stored text, counts and dates into strings for people; Plural builds on GroupThousands,
 * the others stand alone.
 */
#include "bbsdata/display_text.h"

#include <cstdio>

std::string WithoutColourCodes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash without two lower-case letters behind it stays in the text, even at the very
    // end.
    if (text[i] == '\\' && i + 2 < text.size() && text[i + 1] >= 'a' && text[i + 1] <= 'z' &&
        text[i + 2] >= 'a' && text[i + 2] <= 'z') {
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string GroupThousands(int64_t value) {
  const bool negative = value < 0;
  // Negated as unsigned, because -INT64_MIN does not fit in int64_t.
  uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(v);
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // For 7 digits the commas go before index 1 and 4.
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::string Plural(int64_t n, const char* one, const char* many, bool grouped) {
  return (grouped ? GroupThousands(n) : std::to_string(n)) + " " + (n == 1 ? one : many);
}

std::string FormatPackedDate(uint8_t year, uint8_t month, uint8_t day) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", 1900 + year, month, day);
  return buf;
}
