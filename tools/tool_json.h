// The one JSON writer of the tools' --json output (list, check, scan, add,
// import, doctor and its Samba part): string literals, booleans, and the
// counts object that check and list share.
#pragma once

#include <string>

#include "bbsdata/directory_verify.h"

// A JSON string literal (with quotes) of CP437 text, converted to UTF-8.
std::string JsonString(const std::string& cp437);
// A JSON string literal of text that is already in the host's character set
// (a path typed by the user): only escaped.
std::string JsonHostString(const std::string& text);
std::string JsonBool(bool b);
// The "counts" object of check's and list's JSON output.
std::string ScanCountsJson(const ScanReport& r);
