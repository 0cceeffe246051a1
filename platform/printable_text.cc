/*
 * Swaps control bytes for '?' one for one, keeping the length.
 */
#include "platform/printable_text.h"

std::string PrintableText(const std::string& text, bool rawC1) {
  std::string out = text;
  for (char& c : out) {
    if (IsControlByte(c) || (rawC1 && IsC1Byte(c))) c = '?';
  }
  return out;
}
