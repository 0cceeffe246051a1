#include "platform/error_report.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/console.h"
#include "platform/program_exit.h"
#include "testing/test_support.h"

// A symbol the linker places at the start of the program image; its address matters here, not its
// content.
extern "C" char __executable_start;

namespace {

// Spelled out instead of using ErrorReportSuffix, so an accidental change to that constant fails
// the test.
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
  // Two codes may share one text, as both of these say "network name not found".
  EXPECT_EQ(ErrorText(53), ErrorText(67));
}

TEST(ErrorText, CodesWithoutEntry) {
  const std::string unknown = "Unknown Error: Report Address and Error Code to Programmer";
  // Values from the gaps between the table's runs, mostly at their edges (37 and 49 lie just
  // inside the gap from 36 to 50), plus both ends and negative codes.
  for (int code : {0, 37, 49, 73, 81, 99, 107, 149, 163, 199, 215, 299, 301, -1, -300})
    EXPECT_EQ(ErrorText(code), unknown) << code;
  // The code is a signed 16-bit value: 65536 + 2 is 2.
  EXPECT_EQ(ErrorText(65538), ErrorText(2));
}

void WriteContext(void* context) { ConsoleWriteLine(static_cast<const char*>(context)); }
void EndInsideTheChain(void*) {
  ConsoleWriteLine("ends again");
  Halt(3);
}

// A program's end in a child with only the error reporter installed before
// the body: its exit code and all it wrote.
struct EndCase {
  const char* What;
  void (*Body)();
  int ExitCode;
  std::string Output;
};
template <size_t N>
void ExpectEnds(const EndCase (&cases)[N]) {
  for (const EndCase& c : cases) {
    ChildRun r = RunInChild([&] {
      ClearExitHandlers();
      InstallErrorReporter();
      c.Body();
    });
    EXPECT_EQ(r.ExitCode, c.ExitCode) << c.What;
    EXPECT_EQ(r.Output, c.Output) << c.What;
  }
}

// The latest added runs first; a pair added again moves to the head; the
// handlers of a state that ended are gone; a handler that ends the program
// itself still has the rest of the chain run after it, once.
TEST(ExitChain, HandlersRunLatestFirstThenTheReporter) {
  const EndCase cases[] = {
      {"in reverse order",
       [] {
         static char a[] = "A", b[] = "B";
         AddExitHandler(WriteContext, a);
         AddExitHandler(WriteContext, b);
         Halt(2);
       },
       2, "B\nA\nDOS error: file not found; file must exist\n"},
      {"added again: moved to the head, run once",
       [] {
         static char a[] = "A", b[] = "B";
         AddExitHandler(WriteContext, a);
         AddExitHandler(WriteContext, b);
         AddExitHandler(WriteContext, a);
         Halt(2);
       },
       2, "A\nB\nDOS error: file not found; file must exist\n"},
      {"removed with their state",
       [] {
         static char a[] = "A", b[] = "B";
         AddExitHandler(WriteContext, a);
         AddExitHandler(WriteContext, b);
         AddExitHandler(EndInsideTheChain, b);
         RemoveExitHandlers(b);
         Halt(2);
       },
       2, "A\nDOS error: file not found; file must exist\n"},
      {"a handler that ends the program",
       [] {
         static char a[] = "A", b[] = "B";
         AddExitHandler(WriteContext, a);
         AddExitHandler(EndInsideTheChain);
         AddExitHandler(WriteContext, b);
         Halt(2);
       },
       3, "B\nends again\nA\nDOS error: path not found; subdirectory must exist\n"},
  };
  ExpectEnds(cases);
}

TEST(ExitChain, NormalEndWritesNothing) {
  ChildRun r = RunInChild([] {
    ClearExitHandlers();
    InstallErrorReporter();
    Halt(0);
  });
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Output, "");
}

TEST(ExitChain, FaultWritesReporterLineThenFaultLine) {
  ChildRun r = RunInChild([] {
    ClearExitHandlers();
    InstallErrorReporter();
    ConsoleWrite("unfinished line");
    RunError(100);
  });
  EXPECT_EQ(r.ExitCode, 100);
  // The stop's line starts on a line of its own.
  std::regex expected(
      "unfinished line\nI/O error: disk read error; read past end of file\\. corrupted file\\?\n"
      "Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n");
  EXPECT_TRUE(std::regex_match(r.Output, expected)) << r.Output;
}

// What an orderly stop ends with: nothing after the program's own message at
// exit code 1, the line of the DOS error a report named, a line of the
// stop's own, and the exit code's line otherwise; faults always their code's.
TEST(ExitChain, EachStopEndsWithTheLineThatIsTrue) {
  const EndCase cases[] = {
      {"orderly stop with code 1",
       [] {
         ConsoleWriteLine("No X.BBS");
         Halt(1);
       },
       1, "No X.BBS\n"},
      {"a WRITE report's error",
       [] {
         ConsoleWriteLine("WRITE Error 101 on file X");
         ReportStopAs(101);
         Halt(2);
       },
       2, "WRITE Error 101 on file X\nI/O error: disk write error; disk full\n"},
      {"a line of the stop's own, after a started line",
       [] {
         ConsoleWrite("NAME.ZIP     - ");
         ReportStopWith("stopped by signal SIGTERM");
         Halt(255);
       },
       255, "NAME.ZIP     - \nstopped by signal SIGTERM\n"},
      {"no line at all",
       [] {
         ReportStopWith("");
         Halt(2);
       },
       2, ""},
      {"a code of its own", [] { Halt(5); }, 5,
       "DOS error: file access denied; check file attributes; check for SHARE\n"},
  };
  ExpectEnds(cases);
  // A fault keeps its code's line even with code 1 and a stop line asked for.
  ChildRun r = RunInChild([] {
    ClearExitHandlers();
    InstallErrorReporter();
    ReportStopWith("never shown");
    RunError(1);
  });
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output.rfind(ErrorText(1) + "\nRuntime error 001 at ", 0), 0u) << r.Output;
}

TEST(ErrorWords, DosErrorsInWordsWithoutTheAdvice) {
  EXPECT_EQ(DosErrorWords(2), "file not found");
  EXPECT_EQ(DosErrorWords(3), "path not found");
  EXPECT_EQ(DosErrorWords(5), "file access denied");
  EXPECT_EQ(DosErrorWords(31), "general failure");
  // 101 is in the table but outside its DOS part, and 40 is in no part of it; both give the
  // number.
  EXPECT_EQ(DosErrorWords(101), "DOS error 101");
  EXPECT_EQ(DosErrorWords(40), "DOS error 40");
}

TEST(FaultLine, Format) {
  char line[64];
  const uintptr_t base = reinterpret_cast<uintptr_t>(&__executable_start);
  // The printed address is the offset from the image start, split into 16-bit halves: 1234ABCDh
  // gives 1234:ABCD wherever the program was loaded. Codes are padded to three digits and halves
  // to four.
  FormatFaultLine(2, base + 0x1234ABCD, line, sizeof line);
  EXPECT_STREQ(line, "Runtime error 002 at 1234:ABCD.");
  FormatFaultLine(215, base + 0x10, line, sizeof line);
  EXPECT_STREQ(line, "Runtime error 215 at 0000:0010.");
}

}  // namespace
