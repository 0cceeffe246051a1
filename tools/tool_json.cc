#include "tools/tool_json.h"

#include <cstdint>
#include <cstdio>

#include "platform/console.h"
#include "platform/printable_text.h"

namespace {

// `raw`: bytes from 128 up are given as code points of the same value;
// otherwise only those that are no UTF-8. Newline and tab take JSON's short
// escapes, every other control byte \u00XX.
std::string EscapeJson(const std::string& text, bool raw) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const unsigned char b = static_cast<unsigned char>(c);
    const size_t utf8 = b >= 128 && !raw ? Utf8SequenceLength(text, i) : 0;
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (utf8 > 0) {
      out.append(text, i, utf8);
      i += utf8 - 1;
    } else if (IsControlByte(c) || b >= 128) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", b);
      out += buf;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

size_t Utf8SequenceLength(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b = byte(at);
  if (b < 0x80) return 1;
  size_t n = 0;
  uint32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (at + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + k) & 0x3F);
  }
  const uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::string JsonString(const std::string& cp437) {
  const std::string utf8 = Cp437ToUtf8(cp437);
  bool high = false;
  for (char c : cp437) high = high || static_cast<unsigned char>(c) >= 128;
  // Without a CP437 table the bytes come back unchanged; they are then given
  // as code points of the same value rather than as broken UTF-8.
  return EscapeJson(utf8, high && utf8 == cp437);
}

std::string JsonHostString(const std::string& text) { return EscapeJson(text, false); }

std::string JsonBool(bool b) { return b ? "true" : "false"; }

std::string ScanCountsJson(const ScanReport& r) {
  return "{\"records\": " + std::to_string(r.Records) +
         ", \"name_tree\": " + std::to_string(r.NameOrder.size()) +
         ", \"date_chain\": " + std::to_string(r.DateOrder.size()) +
         ", \"free_chain\": " + std::to_string(r.FreeOnChain) +
         ", \"count\": " + std::to_string(r.Count) +
         ", \"damage\": " + std::to_string(r.DamageCount) +
         ", \"leftovers\": " + std::to_string(r.LeftoverCount) + "}";
}
