// The pieces of export's web pages: one page of every directory, or with
// --split an index and a page per directory. Every page stands alone (its
// style inline, no outside file) and reads whole without script; a few
// lines of script add a filter box that hides the rows not matching.
//
// Widths: the tables share fixed column widths (name, size and date), the
// description takes the rest. On a narrow screen (CSS only) each row wraps
// into name, size and date on one line and the description below. Words
// wrap at blanks; only a run that cannot fit a line alone (a FILE_ID.DIZ
// frame, a long address) is broken, so no line makes the page wider than
// the screen.
#pragma once

#include <cstdint>
#include <string>

// Stored BBS text (CP437) for a page: ANSI sequences and the BBS's colour
// codes removed, control bytes as '?', HTML's special characters escaped,
// UTF-8; a byte the CP437 table lacks becomes the character of its number.
std::string HtmlStored(const std::string& cp437);
void AppendHtmlStored(std::string& out, const std::string& cp437);
// Text from the command line or the host (UTF-8), escaped.
std::string HtmlUtf8(const std::string& text);

// A size in at most three digits and a unit: "128B", "9.5K", "120K",
// "1.2M", "5.7G" (units of 1024; 1,000 and more go up a unit).
std::string ShortSize(int64_t bytes);
// The short size with the byte count in its tooltip, inside a text.
std::string SizeSpan(int64_t bytes);

// Everything before the page's own content: the head with its title, the
// style and the body's start (the target of the links back to the top).
std::string PageStart(const std::string& titleHtml);
// The filter box, hidden until the script shows it.
const char* FilterBox();
// The script of the filter box and the end of the page.
std::string PageEnd();

// A directory's table: the head with the shared column widths, one row per
// entry (name and description as stored, appended to `out`), the end.
std::string TableStart();
void AppendTableRow(std::string& out, const std::string& name, int64_t bytes,
                    const std::string& date, const std::string& description);
const char* TableEnd();
