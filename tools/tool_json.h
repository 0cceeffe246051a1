// The one JSON writer of the tools' --json output (list, check, scan, add,
// import, doctor and its Samba part): string literals, booleans, and the
// counts object that check and list share.
#pragma once

#include <string>

#include "bbsdata/directory_verify.h"

// A JSON string literal (with quotes) of CP437 text, converted to UTF-8.
std::string JsonString(const std::string& cp437);
// A JSON string literal of text that is already in the host's character set
// (a path typed by the user, DIZER, /proc): escaped, and a byte that begins
// no UTF-8 sequence given as the code point of its value (0xFF as \u00ff).
std::string JsonHostString(const std::string& text);
std::string JsonBool(bool b);
// The length of the well-formed UTF-8 sequence at text[at] (1 for ASCII),
// or 0 when the bytes there are none (a stray continuation byte, an
// overlong form, a surrogate, past U+10FFFF, cut short). A JSON writer
// gives such a byte as the code point of its value, so the output stays
// UTF-8 whatever the bytes.
size_t Utf8SequenceLength(const std::string& text, size_t at);
// The "counts" object of check's and list's JSON output.
std::string ScanCountsJson(const ScanReport& r);
