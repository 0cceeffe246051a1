// The text console: every message of the program goes through here, in the
// order written, to standard output.
//
// Colours are the 16 of the DOS text palette (0 black, 1 blue, 2 green,
// 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey, 8 dark grey, 9 light
// blue, 10 light green, 11 light cyan, 12 light red, 13 light magenta,
// 14 yellow, 15 white). They are shown as ANSI colours only when standard
// output is a terminal and NO_COLOR is unset. Text is CP437; in a UTF-8
// locale it goes out as UTF-8 whatever the output is (terminal, pipe, file),
// in any other locale the bytes go out unchanged but 128-159 (C1 controls
// there). Control bytes of the text, a line feed included, are shown as '?'
// on every output (lines end through ConsoleWriteLine only), so a name from
// a damaged file or an upload can neither break a line nor send escapes to
// a terminal or a log viewer.
#pragma once

#include <csignal>
#include <string>

// Set once the console has changed the terminal's colour; the fault
// handlers read it to reset the colour with a plain write().
extern volatile sig_atomic_t ConsoleColorEmitted;

// A start-up step (StartUp, app/import_run.h), after the error reporter and
// the signal handlers: decides colour and translation from the host.
void BindConsole();

void SetTextColor(int color);
int CurrentTextColor();
void ConsoleWrite(const std::string& text);
void ConsoleWriteLine(const std::string& text = std::string());
// Text of the program's own lines (a block laid out with '\n'): each line
// through ConsoleWriteLine, so only these line ends are kept.
void ConsoleWriteLines(const std::string& text);
// Ends the line when text was written on it since the last line end.
void ConsoleEndLine();

// Writes out what is buffered (output goes out a line at a time).
void ConsoleFlush();
// A line said beside the run's output, at once: on standard error for a
// tool whose standard output is data, else on the console after ending a
// started line.
void ConsoleSayAside(const std::string& line, bool onStandardError);
// Flushes and resets the terminal's colour if the program changed it.
void ConsoleShutdown();

// Whether the console shows CP437 as UTF-8: the locale's choice, asked once
// after BindConsole, at the first text of 0x80 or above or here.
bool ConsoleShowsUtf8();
// CP437 text of printable lines as the console writes it out: as UTF-8, or
// with the C1 bytes (128-159) as '?' outside a UTF-8 locale.
std::string ConsoleBytes(const std::string& text);

// Text that goes out without the console (a report on standard output, a
// message on standard error) as the console would show it: control bytes,
// line feeds included, as '?', and outside a UTF-8 locale the C1 bytes
// (128-159) too, which a terminal there takes as controls (0x9B as ESC [).
std::string TextForRawOutput(const std::string& text);

// CP437 text in UTF-8, as the console shows it in a UTF-8 locale: bytes
// 128-255 become their characters, the others stay as they are.
std::string Cp437ToUtf8(const std::string& text);

// UTF-8 text in CP437, the other way: every character CP437 has becomes its
// byte, ASCII stays, and each character it lacks (or a byte that is no
// UTF-8) becomes '?', counted in *unmappable.
std::string Utf8ToCp437(const std::string& text, int* unmappable);
// True for text that is valid UTF-8 and holds at least one multi-byte
// character: a list written in UTF-8 rather than CP437 (whose bytes from
// 128 up seldom form valid sequences).
bool IsMultiByteUtf8(const std::string& text);
