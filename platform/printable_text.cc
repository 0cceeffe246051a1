#include "platform/printable_text.h"

std::string PrintableText(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (IsControlByte(c)) c = '?';
  }
  return out;
}
