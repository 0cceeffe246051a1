#include "platform/printable_text.h"

std::string PrintableText(const std::string& text, bool rawC1) {
  std::string out = text;
  for (char& c : out) {
    if (IsControlByte(c) || (rawC1 && IsC1Byte(c))) c = '?';
  }
  return out;
}

namespace {

constexpr char kEsc = 0x1b;

bool IsSgrParameter(char c) { return (c >= '0' && c <= '9') || c == ';'; }

// The end of a CSI sequence whose '[' is at `at`: past its final byte
// (0x40-0x7E), or the text's end when it is cut off.
size_t CsiEnd(const std::string& text, size_t at) {
  size_t i = at + 1;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i++]);
    if (b >= 0x40 && b <= 0x7e) return i;
    if (b < 0x20 || b > 0x3f) return i - 1;  // not a sequence byte: it ends before
  }
  return i;
}

// The end of a blanked ESC's colour leftover "[digits;m" at `at`, or npos.
size_t LeftoverEnd(const std::string& text, size_t at) {
  size_t i = at + 1;
  while (i < text.size() && IsSgrParameter(text[i])) ++i;
  return i < text.size() && text[i] == 'm' ? i + 1 : std::string::npos;
}

}  // namespace

std::string WithoutAnsiSequences(const std::string& text) {
  if (text.find(kEsc) == std::string::npos && text.find('[') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == kEsc) {
      if (i + 1 >= text.size()) break;
      i = text[i + 1] == '[' ? CsiEnd(text, i + 1) : i + 2;
      continue;
    }
    if (c == '[' && (out.empty() || out.back() == ' ')) {
      const size_t end = LeftoverEnd(text, i);
      if (end != std::string::npos) {
        if (!out.empty()) out.pop_back();
        i = end;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}
