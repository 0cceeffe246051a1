#include "tools/tool_json.h"

#include <cstdio>

#include "platform/console.h"
#include "platform/printable_text.h"

namespace {

// `raw`: bytes from 128 up are given as code points of the same value.
// Newline and tab take JSON's short escapes, every other control byte \u00XX.
std::string EscapeJson(const std::string& text, bool raw) {
  std::string out = "\"";
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (IsControlByte(c) || (raw && b >= 128)) {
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
