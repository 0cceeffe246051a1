// Text from outside (a BBS file, a list, a command line, /proc) shown to a
// person: a control byte (0-31, 127) would break the lines of a report or
// send an escape sequence to the terminal, so it shows as '?'. Bytes from
// 128 up are CP437 or UTF-8 text and stay.
#pragma once

#include <string>

inline bool IsControlByte(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b < 32 || b == 127;
}

// Every control byte of `text` replaced by '?'.
std::string PrintableText(const std::string& text);
