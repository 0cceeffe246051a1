// Text from outside (a BBS file, a list, a command line, /proc) shown to a
// person: a control byte (0-31, 127, a line feed too) would break the lines
// of a report or send an escape sequence to the terminal, so it shows as
// '?'. Bytes from 128 up are CP437 or UTF-8 text and stay, but where they go
// out raw in a locale that is not UTF-8: there 128-159 are the C1 controls
// (0x9B is ESC [ to a terminal), and show as '?' too.
#pragma once

#include <string>

inline bool IsControlByte(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b < 32 || b == 127;
}

inline bool IsC1Byte(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b >= 0x80 && b <= 0x9F;
}

// Every control byte of `text` replaced by '?'; with `rawC1`, for output in a
// locale that is not UTF-8, every C1 byte too.
std::string PrintableText(const std::string& text, bool rawC1 = false);

// `text` without its ANSI escape sequences, each removed whole: ESC '['
// with its parameter and intermediate bytes and its final byte, or ESC and
// the one byte after it. Also the colour leftover "[5m" that an ESC blanked
// earlier leaves behind ("x \x1b[5my" stored as "x  [5my"): a '[' after a
// blank (or at the start), digits and ';', then 'm' goes with that blank.
// A sequence cut off by the end of the text goes to the end.
std::string WithoutAnsiSequences(const std::string& text);
