// Text for people, shared by the verifier's messages, the tools, the tests
// and the bench: not part of any file format. Control bytes of stored text:
// PrintableText (platform/printable_text.h).
#pragma once

#include <cstdint>
#include <string>

// Stored text without the BBS's colour codes (a backslash and two lower-case
// letters, \gy), as a caller sees it on the BBS.
std::string WithoutColourCodes(const std::string& text);
// 1234567 -> "1,234,567".
std::string GroupThousands(int64_t value);
// "1 entry", "1,234 entries" ("1234 entries" when not `grouped`).
std::string Plural(int64_t n, const char* one, const char* many, bool grouped = true);
// "YYYY-MM-DD" of a PackedDate as stored (year byte + 1900).
std::string FormatPackedDate(uint8_t year, uint8_t month, uint8_t day);
