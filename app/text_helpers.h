// Small stateless helpers of the import driver: today's date in parts, the
// size and existence of a file, thousands formatting, blank trimming and
// padding to a column (upper-casing: platform/ascii_case.h). Every function returns a new string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The longest string of the run (a list line, a path, a message): longer
// texts are cut to it.
constexpr size_t kMaxString = 255;
std::string Cut255(const std::string& s);

// The run-time error of a value out of range: a file longer than a signed
// 32-bit length can say.
constexpr int kRangeCheckError = 201;

// Each call asks the host for the date anew.
int16_t TodayWeekday();  // 0 = Sunday
int16_t TodayMonth();    // 1-12
int16_t TodayDay();      // 1-31
int16_t TodayYear();     // four digits

// Length of the file in bytes, measured through a read-only open: Linux has
// no deny modes, so opening for writing would only add a write-permission
// requirement that measuring does not need. Answers 0 with *size, else the
// DOS error of the open, the size query or the close, or kRangeCheckError
// (201) for a file longer than a signed 32-bit length can say.
int MeasureFileSize(const std::string& path, int32_t* size);

// Decimal text of `value` right-aligned in `width` columns, with a comma in
// front of every group of three digits that follows a digit and a blank in
// front of one that follows a leading blank (so equal widths stay aligned).
// At most 255 characters.
std::string FormatThousands(int32_t value, uint8_t width);

// Blanks (character 32) only; tabs and other white space stay.
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);

// Find-first with every attribute admitted; missing only for DOS errors 2, 3
// and 18, so an unexpected error counts as existing. Folders and wildcard
// matches count.
bool FileExists(const std::string& path);
// The directory search's answer for "nothing there": 2, 3 or 18. Any other
// failure counts as existing, and the open that follows reports it.
bool SearchFoundNothing(int dosError);

// A description made safe to store and show: every ANSI control sequence
// (ESC "[", parameter and intermediate bytes, final byte) is removed whole,
// and the control bytes left (below 32, and 127, a lone ESC among them)
// become blanks; every other byte stays. Every description goes through
// here before it is stored or announced (list lines, archives, the command
// line): a stranger's escape or bell must not reach a caller's terminal
// through the BBS, and blanking the ESC alone would leave "[5m" behind. The
// BBS's own colour codes are printable ("\gy") and pass.
std::string CleanDescriptionText(const std::string& text);

// column - length blanks when column > length, else empty; at most 255.
std::string PadToColumn(int16_t length, int16_t column);
