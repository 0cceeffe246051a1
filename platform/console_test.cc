#include "platform/console.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <map>

#include "platform/host.h"

namespace {

std::string Out;
bool Terminal = false;
std::map<std::string, std::string> FakeEnv;

void FakeWriteOut(const char* data, size_t len) { Out.append(data, len); }
bool FakeOutIsTerminal() { return Terminal; }
bool FakeGetEnv(const char* name, std::string* value) {
  auto it = FakeEnv.find(name);
  if (it == FakeEnv.end()) return false;
  *value = it->second;
  return true;
}

// Keeps LC_ALL as the test found it.
struct LocaleSetting {
  explicit LocaleSetting(const char* value) {
    const char* old = std::getenv("LC_ALL");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("LC_ALL", value, 1);
  }
  ~LocaleSetting() {
    if (had_) {
      setenv("LC_ALL", old_.c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }
  bool had_;
  std::string old_;
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Host;
    Host.WriteOut = FakeWriteOut;
    Host.OutIsTerminal = FakeOutIsTerminal;
    Host.GetEnv = FakeGetEnv;
    Out.clear();
    FakeEnv.clear();
    Terminal = false;
  }
  void TearDown() override {
    SetTextColor(7);
    ConsoleShutdown();
    Host = saved_;
    BindConsole();
  }
  void Bind(bool terminal) {
    Terminal = terminal;
    BindConsole();
    Out.clear();
  }
  HostServices saved_;
};

TEST_F(ConsoleTest, WritesWholeLinesInOrder) {
  Bind(false);
  ConsoleWrite("ab");
  EXPECT_EQ(Out, "");
  ConsoleWrite("c");
  ConsoleWriteLine();
  EXPECT_EQ(Out, "abc\n");
  // A line feed inside the text (a file name's) is no line end.
  ConsoleWrite("d\n");
  ConsoleWriteLine("e");
  ConsoleWriteLine();
  EXPECT_EQ(Out, "abc\nd?e\n\n");
  ConsoleWrite("tail");
  ConsoleFlush();
  EXPECT_EQ(Out, "abc\nd?e\n\ntail");
}

TEST_F(ConsoleTest, DosColoursBecomeAnsiOnATerminal) {
  const char* const ansi[16] = {"30", "34", "32", "36", "31", "35", "33", "37",
                                "90", "94", "92", "96", "91", "95", "93", "97"};
  Bind(true);
  for (int color = 0; color < 16; ++color) {
    Out.clear();
    SetTextColor(color);
    ConsoleWriteLine("x");
    EXPECT_EQ(Out, std::string("\x1b[") + ansi[color] + "mx\n") << "colour " << color;
    EXPECT_EQ(CurrentTextColor(), color);
  }
  Out.clear();
  SetTextColor(15);  // unchanged: nothing to emit
  ConsoleWrite("y");
  ConsoleShutdown();
  EXPECT_EQ(Out, "y\x1b[0m");
}

TEST_F(ConsoleTest, NoColourOffATerminalOrWithNoColor) {
  for (bool terminal : {false, true}) {
    FakeEnv.clear();
    if (terminal) FakeEnv["NO_COLOR"] = "1";
    Bind(terminal);
    SetTextColor(4);
    ConsoleWriteLine("plain");
    ConsoleShutdown();
    EXPECT_EQ(Out, "plain\n") << "terminal " << terminal;
    EXPECT_EQ(CurrentTextColor(), 4);
  }
}

// Text from a damaged BBS file must drive neither the sysop's terminal nor
// whatever shows the hook's log.
TEST_F(ConsoleTest, ControlBytesOfTextAreMarkedOnEveryOutput) {
  const std::string text = std::string("No ") + "\x1b[2J\x0e\x7f" + "X";
  Bind(true);
  SetTextColor(2);
  ConsoleWriteLine(text);
  ConsoleShutdown();
  EXPECT_EQ(Out, "\x1b[32mNo ?[2J??X\n\x1b[0m");
  Bind(false);
  SetTextColor(2);  // colours stay terminal-only
  ConsoleWriteLine(text);
  EXPECT_EQ(Out, "No ?[2J??X\n");
}

// Text is checked eight bytes at a time: a control byte, DEL or a high byte
// at every place of a line longer than one word is still seen.
TEST_F(ConsoleTest, EveryPlaceOfALongLineIsChecked) {
  Bind(false);
  for (const char odd : {'\x01', '\x1b', '\x1f', '\x7f', '\t'}) {
    for (size_t at = 0; at < 19; ++at) {
      std::string text(19, 'a');
      text[at] = odd;
      std::string want(19, 'a');
      want[at] = '?';
      Out.clear();
      ConsoleWriteLine(text);
      EXPECT_EQ(Out, want + "\n") << "byte " << int(odd) << " at " << at;
    }
  }
  // Off a UTF-8 locale bytes of 0xA0 and above are text, kept as they are;
  // 0x80-0x9F would be C1 controls to the terminal and show as '?'.
  LocaleSetting plain("C");
  Bind(false);
  const std::string high = std::string(9, 'b') + "\x82" + std::string(9, ' ') + "\xff";
  ConsoleWriteLine(high);
  EXPECT_EQ(Out, std::string(9, 'b') + "?" + std::string(9, ' ') + "\xff\n");
}

// The output follows the locale, not whether it is a terminal: a hook's log
// in a UTF-8 locale gets UTF-8.
TEST_F(ConsoleTest, Cp437IsShownAsUtf8InAUtf8LocaleOnEveryOutput) {
  LocaleSetting utf8("C.UTF-8");
  for (bool terminal : {true, false}) {
    Bind(terminal);
    ConsoleWriteLine("caf\x82 \x1b\x01\x7f");
    if (Out == "caf\x82 ???\n") GTEST_SKIP() << "no UTF-8 locale on this machine";
    EXPECT_EQ(Out, "caf\xc3\xa9 ???\n") << "terminal " << terminal;
  }
  // The program's own locale stays "C" (its upper-casing must not change).
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  {
    // Raw bytes but the C1 range (128-159), which a terminal there takes
    // as controls (0x9B as ESC [).
    LocaleSetting plain("C");
    for (bool terminal : {true, false}) {
      Bind(terminal);
      ConsoleWriteLine(
          "caf\x82 \x9b"
          "2J \x7f\xa0\xe1\xff");
      EXPECT_EQ(Out, "caf? ?2J ?\xa0\xe1\xff\n") << "terminal " << terminal;
    }
  }
}

TEST_F(ConsoleTest, EndLineEndsOnlyAStartedLine) {
  Bind(false);
  ConsoleEndLine();
  EXPECT_EQ(Out, "");
  ConsoleWrite("NAME - ");
  SetTextColor(4);
  ConsoleEndLine();
  ConsoleWriteLine("stop");
  ConsoleEndLine();
  EXPECT_EQ(Out, "NAME - \nstop\n");
}

TEST(Cp437ToUtf8, TranslatesHighBytesAndKeepsControls) {
  EXPECT_EQ(Cp437ToUtf8("\x82"), "\xc3\xa9");      // é
  EXPECT_EQ(Cp437ToUtf8("\x9c"), "\xc2\xa3");      // £
  EXPECT_EQ(Cp437ToUtf8("\xb3"), "\xe2\x94\x82");  // │
  EXPECT_EQ(Cp437ToUtf8("\xe1"), "\xc3\x9f");      // ß
  EXPECT_EQ(Cp437ToUtf8("\xff"), "\xc2\xa0");      // no-break space
  EXPECT_EQ(Cp437ToUtf8("Az \x1b\x01\x0d\x0a\x7f"), "Az \x1b\x01\x0d\x0a\x7f");
}

}  // namespace
