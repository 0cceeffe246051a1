#include "platform/error_report.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/console.h"
#include "platform/program_exit.h"
#include "testing/test_support.h"

extern "C" char __executable_start;

namespace {

const std::string kSuffix = "report error number and address to programmer";

TEST(ErrorText, TableEntries) {
  EXPECT_EQ(ErrorTableSize(), 103);
  struct Case {
    int code;
    std::string text;
  } cases[] = {
      {1, "DOS error: invalid function number; internal program error; " + kSuffix},
      {2, "DOS error: file not found; file must exist"},
      {6, "DOS error: invalid file handle; this should never happen, " + kSuffix},
      {33, "DOS error: lock violation"},
      {88, "DOS error: network device fault"},
      {100, "I/O error: disk read error; read past end of file. corrupted file?"},
      {101, "I/O error: disk write error; disk full"},
      {151, "Critical I/O error: unkown unit"},
      {162, "Critical I/O error: hardware failure; FYI, this is 'bad'"},
      {200, "FATAL error: division by zero, undefined"},
      {202, "FATAL error: stack overflow, this should normally not happen, " + kSuffix},
      {214, "FATAL error: collection overflow error, OOPs"},
      {300, "MODEM error: Carrier Lost -- Aborting"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(c.code), c.text) << c.code;
  EXPECT_EQ(ErrorText(53), ErrorText(67));
}

TEST(ErrorText, CodesWithoutEntry) {
  const std::string unknown = "Unknown Error: Report Address and Error Code to Programmer";
  for (int code : {0, 37, 49, 73, 81, 99, 107, 149, 163, 199, 215, 299, 301, -1, -300})
    EXPECT_EQ(ErrorText(code), unknown) << code;
  // The code is a signed 16-bit value: 65536 + 2 is 2.
  EXPECT_EQ(ErrorText(65538), ErrorText(2));
}

ExitHandler KeptA, KeptB;
void HandlerA() {
  ExitProc = KeptA;
  ConsoleWriteLine("handler A");
}
void HandlerB() {
  ExitProc = KeptB;
  ConsoleWriteLine("handler B");
}

TEST(ExitChain, HandlersRunInReverseThenReporter) {
  ChildRun r = RunInChild([] {
    ExitProc = nullptr;
    InstallErrorReporter();
    KeptA = ExitProc;
    ExitProc = HandlerA;
    KeptB = ExitProc;
    ExitProc = HandlerB;
    Halt(2);
  });
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Output,
            "handler B\nhandler A\nDOS error: file not found; file must exist\n");
}

TEST(ExitChain, NormalEndWritesNothing) {
  ChildRun r = RunInChild([] {
    ExitProc = nullptr;
    InstallErrorReporter();
    Halt(0);
  });
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Output, "");
}

TEST(ExitChain, FaultWritesReporterLineThenFaultLine) {
  ChildRun r = RunInChild([] {
    ExitProc = nullptr;
    InstallErrorReporter();
    ConsoleWrite("unfinished line");
    RunError(100);
  });
  EXPECT_EQ(r.ExitCode, 100);
  std::regex expected(
      "unfinished lineI/O error: disk read error; read past end of file\\. corrupted file\\?\n"
      "Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n");
  EXPECT_TRUE(std::regex_match(r.Output, expected)) << r.Output;
}

TEST(FaultLine, Format) {
  char line[64];
  const uintptr_t base = reinterpret_cast<uintptr_t>(&__executable_start);
  FormatFaultLine(2, base + 0x1234ABCD, line, sizeof line);
  EXPECT_STREQ(line, "Runtime error 002 at 1234:ABCD.");
  FormatFaultLine(215, base + 0x10, line, sizeof line);
  EXPECT_STREQ(line, "Runtime error 215 at 0000:0010.");
}

}  // namespace
