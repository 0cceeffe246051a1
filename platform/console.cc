// The text console: one buffered stream to standard output through
// Host.WriteOut, written out a line at a time, so messages, reports and the
// fault line (written straight after a flush) reach a log in order.
#include "platform/console.h"

#include <iconv.h>
#include <langinfo.h>

#include <clocale>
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
bool LineStarted = false;  // text written since the last line end
int TextColor = kDefaultColor;
int EmittedColor = -1;  // the colour the terminal shows now; -1 = not set by us

// ANSI foreground colour of each DOS colour (DOS counts blue first).
const char* const kAnsiColor[16] = {"30", "34", "32", "36", "31", "35", "33", "37",
                                    "90", "94", "92", "96", "91", "95", "93", "97"};

// UTF-8 of every CP437 byte, from glibc's iconv once. Empty entries stand for
// "the byte as it is": controls (0-31, 127), so escapes work, and every byte
// when iconv does not know CP437.
struct Cp437Table {
  bool Built = false;
  std::string Utf8[256];
};
Cp437Table Table;

void BuildTable() {
  if (Table.Built) return;
  Table.Built = true;
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return;
  for (int b = 128; b < 256; ++b) {
    char in[1] = {static_cast<char>(b)};
    char out[8];
    char* inPtr = in;
    char* outPtr = out;
    size_t inLeft = 1, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the state
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0) {
      Table.Utf8[b].assign(out, sizeof out - outLeft);
    }
  }
  iconv_close(cd);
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
    utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

bool HasHighByte(const char* data, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (static_cast<unsigned char>(data[i]) >= 0x80) return true;
  }
  return false;
}

// Only text holding a byte of 0x80 or above needs the locale's answer and
// the table: a run that prints ASCII alone loads neither the locale nor
// iconv's modules.
bool TranslationWanted() {
  if (!TranslateKnown) {
    TranslateKnown = true;
    TranslateUtf8 = LocaleIsUtf8();
    if (TranslateUtf8) BuildTable();
  }
  return TranslateUtf8;
}

void WriteOutText(const char* data, size_t len) {
  if (len == 0) return;
  if (!HasHighByte(data, len) || !TranslationWanted()) {
    Host.WriteOut(data, len);
    return;
  }
  static std::string shown;
  shown.clear();
  for (size_t i = 0; i < len; ++i) {
    const std::string& utf8 = Table.Utf8[static_cast<unsigned char>(data[i])];
    if (utf8.empty()) {
      shown.push_back(data[i]);
    } else {
      shown += utf8;
    }
  }
  Host.WriteOut(shown.data(), shown.size());
}

// Text never carries control bytes of its own: a name or a folder from a
// damaged BBS file could otherwise send escape sequences to the sysop's
// terminal, or to whoever views the hook's log. The console's own colour
// escapes do not come this way.
void AppendText(const std::string& text) {
  if (text.empty()) return;
  LineStarted = text.back() != '\n';
  const size_t from = Pending.size();
  Pending += text;
  for (size_t i = from; i < Pending.size(); ++i) {
    if (Pending[i] != '\n' && IsControlByte(Pending[i])) Pending[i] = '?';
  }
}

// Writes out every complete line; a started line waits for its end.
void WriteCompleteLines() {
  const size_t end = Pending.rfind('\n');
  if (end == std::string::npos) return;
  WriteOutText(Pending.data(), end + 1);
  Pending.erase(0, end + 1);
}

}  // namespace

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

void ConsoleWrite(const std::string& text) {
  AppendText(text);
  WriteCompleteLines();
}

void ConsoleWriteLine(const std::string& text) {
  AppendText(text);
  Pending += '\n';
  LineStarted = false;
  WriteCompleteLines();
}

void ConsoleEndLine() {
  if (LineStarted) ConsoleWriteLine();
}

void ConsoleFlush() {
  std::string out;
  out.swap(Pending);
  WriteOutText(out.data(), out.size());
}

void ConsoleShutdown() {
  if (ConsoleColorEmitted) {
    Pending += "\x1b[0m";
    ConsoleColorEmitted = 0;
    EmittedColor = -1;
  }
  ConsoleFlush();
}

bool ConsoleShowsUtf8() { return TranslateUtf8; }

std::string Cp437ToUtf8(const std::string& text) {
  BuildTable();
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const std::string& utf8 = Table.Utf8[static_cast<unsigned char>(c)];
    if (utf8.empty()) {
      out.push_back(c);
    } else {
      out += utf8;
    }
  }
  return out;
}
