// The text console: one buffered stream to standard output through
// Host.WriteOut, written out a line at a time, so messages, reports and the
// fault line (written straight after a flush) reach a log in order.
#include "platform/console.h"

#include <langinfo.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/host.h"
#include "platform/printable_text.h"

volatile sig_atomic_t ConsoleColorEmitted = 0;

namespace {

constexpr int kDefaultColor = 7;  // light grey, as DOS starts

std::string Pending;
bool ColorEnabled = false;
bool TranslateUtf8 = false;
bool TranslateKnown = true;  // false from BindConsole until the locale is first asked
bool LineStarted = false;    // text written since the last line end
int TextColor = kDefaultColor;
int EmittedColor = -1;  // the colour the terminal shows now; -1 = not set by us

// ANSI foreground colour of each DOS colour (DOS counts blue first).
const char* const kAnsiColor[16] = {"30", "34", "32", "36", "31", "35", "33", "37",
                                    "90", "94", "92", "96", "91", "95", "93", "97"};

// The Unicode code point of each CP437 byte from 0x80 up (the mapping
// glibc's iconv makes). Built in, so converting loads no iconv module.
// Eight a row: row k starts at 0x80 + 8 * k.
// clang-format off
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

// UTF-8 of every CP437 byte. Empty entries stand for "the byte as it is":
// ASCII and the controls (0-31, 127), so escapes work.
struct Cp437Table {
  bool Built = false;
  std::string Utf8[256];
};
Cp437Table Table;

void BuildTable() {
  if (Table.Built) return;
  Table.Built = true;
  for (int b = 128; b < 256; ++b) {
    const unsigned cp = kCp437High[b - 128];
    std::string& out = Table.Utf8[b];
    if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Asks the user's locale (LC_CTYPE from the environment) for its character
// set, then puts the program's locale back, so no <cctype> call of the
// program ever sees another locale than "C".
bool LocaleIsUtf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

// Eight bytes at a time: the console's text is nearly always plain.
uint64_t Word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
constexpr uint64_t kEach = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

bool HasHighByte(const char* data, size_t len) {
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    if ((Word(data + i) & kHigh) != 0) return true;
  }
  for (; i < len; ++i) {
    if (static_cast<unsigned char>(data[i]) >= 0x80) return true;
  }
  return false;
}

// Only text holding a byte of 0x80 or above needs the locale's answer and
// the table: a run that prints ASCII alone loads no locale.
bool TranslationWanted() {
  if (!TranslateKnown) {
    TranslateKnown = true;
    TranslateUtf8 = LocaleIsUtf8();
    if (TranslateUtf8) BuildTable();
  }
  return TranslateUtf8;
}

void AppendCp437AsUtf8(const char* data, size_t len, std::string& out) {
  BuildTable();
  for (size_t i = 0; i < len; ++i) {
    const std::string& utf8 = Table.Utf8[static_cast<unsigned char>(data[i])];
    if (utf8.empty()) {
      out.push_back(data[i]);
    } else {
      out += utf8;
    }
  }
}

// The bytes as the console shows them: UTF-8 in a UTF-8 locale; elsewhere
// as they are but 128-159, C1 controls in such a locale.
void AppendShown(const char* data, size_t len, std::string& out) {
  if (TranslationWanted()) {
    AppendCp437AsUtf8(data, len, out);
    return;
  }
  const size_t from = out.size();
  out.append(data, len);
  for (size_t i = from; i < out.size(); ++i) {
    if (IsC1Byte(out[i])) out[i] = '?';
  }
}

void WriteOutText(const char* data, size_t len) {
  if (len == 0) return;
  if (!HasHighByte(data, len)) {
    Host.WriteOut(data, len);
    return;
  }
  static std::string shown;
  shown.clear();
  AppendShown(data, len, shown);
  Host.WriteOut(shown.data(), shown.size());
}

// True when none of the eight bytes is below 32 or 127, IsControlByte's
// bytes (a line feed too sends the word the slow way).
bool PlainWord(uint64_t w) {
  const uint64_t below32 = (w - kEach * 32) & ~w & kHigh;
  const uint64_t x = w ^ (kEach * 127);
  const uint64_t is127 = (x - kEach) & ~x & kHigh;
  return (below32 | is127) == 0;
}

// Text never carries control bytes of its own, a line feed included (line
// ends come from ConsoleWriteLine): a name or a folder from a damaged BBS
// file or an upload could otherwise break a status line in two or send
// escape sequences to the sysop's terminal, or to whoever views the hook's
// log. The console's own colour escapes do not come this way.
void AppendText(const std::string& text) {
  if (text.empty()) return;
  LineStarted = true;
  const size_t from = Pending.size();
  Pending += text;
  char* p = Pending.data() + from;
  const size_t len = text.size();
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    if (PlainWord(Word(p + i))) continue;
    for (size_t k = i; k < i + 8; ++k) {
      if (IsControlByte(p[k])) p[k] = '?';
    }
  }
  for (; i < len; ++i) {
    if (IsControlByte(p[i])) p[i] = '?';
  }
}

}  // namespace

std::string TextForRawOutput(const std::string& text) {
  return PrintableText(text, !TranslationWanted());
}

void BindConsole() {
  ConsoleFlush();
  std::string ignored;
  const bool terminal = Host.OutIsTerminal();
  ColorEnabled = terminal && !Host.GetEnv("NO_COLOR", &ignored);
  TranslateKnown = false;
  TranslateUtf8 = false;
  EmittedColor = -1;
}

void SetTextColor(int color) {
  TextColor = color;
  const int shown = color & 15;  // the blink bit has no ANSI counterpart here
  if (!ColorEnabled || shown == EmittedColor) return;
  Pending += "\x1b[";
  Pending += kAnsiColor[shown];
  Pending += 'm';
  EmittedColor = shown;
  ConsoleColorEmitted = 1;
}

int CurrentTextColor() { return TextColor; }

// Text holds no line end of its own (AppendText shows one as '?'), so a
// started line waits in Pending until ConsoleWriteLine ends it.
void ConsoleWrite(const std::string& text) { AppendText(text); }

void ConsoleWriteLine(const std::string& text) {
  AppendText(text);
  Pending += '\n';
  LineStarted = false;
  WriteOutText(Pending.data(), Pending.size());
  Pending.clear();
}

void ConsoleWriteLines(const std::string& text) {
  size_t from = 0;
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
    ConsoleWriteLine(text.substr(from, nl - from));
  }
  ConsoleWriteLine(text.substr(from));
}

void ConsoleEndLine() {
  if (LineStarted) ConsoleWriteLine();
}

void ConsoleFlush() {
  std::string out;
  out.swap(Pending);
  WriteOutText(out.data(), out.size());
}

void ConsoleSayAside(const std::string& line, bool onStandardError) {
  if (onStandardError) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return;
  }
  ConsoleEndLine();
  ConsoleWriteLine(line);
  ConsoleFlush();
}

void ConsoleShutdown() {
  if (ConsoleColorEmitted) {
    Pending += "\x1b[0m";
    ConsoleColorEmitted = 0;
    EmittedColor = -1;
  }
  ConsoleFlush();
}

// Asks the locale now if no text has made it ask yet.
bool ConsoleShowsUtf8() { return TranslationWanted(); }

std::string ConsoleBytes(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  AppendShown(text.data(), text.size(), shown);
  return shown;
}

std::string Cp437ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  AppendCp437AsUtf8(text.data(), text.size(), out);
  return out;
}

namespace {

// The code point of the UTF-8 sequence at text[i], its length in *length;
// -1 (length 1) for a byte that starts no valid sequence.
long DecodeUtf8(const std::string& text, size_t i, size_t* length) {
  const auto b = static_cast<unsigned char>(text[i]);
  *length = 1;
  if (b < 0x80) return b;
  const size_t n = b >= 0xF0 && b <= 0xF4  ? 4
                   : b >= 0xE0 && b < 0xF0 ? 3
                   : b >= 0xC2 && b < 0xE0 ? 2
                                           : 0;
  if (n == 0 || i + n > text.size()) return -1;
  long cp = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and code points past Unicode are no UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return -1;
  *length = n;
  return cp;
}

}  // namespace

std::string Utf8ToCp437(const std::string& text, int* unmappable) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    const long cp = DecodeUtf8(text, i, &length);
    i += length;
    if (cp >= 0 && cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    int byte = -1;
    for (int k = 0; k < 128 && cp > 0 && byte < 0; ++k) {
      if (kCp437High[k] == cp) byte = 128 + k;
    }
    if (byte < 0) {
      out += '?';
      ++*unmappable;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

bool IsMultiByteUtf8(const std::string& text) {
  bool multi = false;
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    if (DecodeUtf8(text, i, &length) < 0) return false;
    multi = multi || length > 1;
    i += length;
  }
  return multi;
}
