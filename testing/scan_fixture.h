// Directory files in memory for the tests of the verifier and of the tools
// built on it: the verdict on a byte string, its problems as text, and a
// small directory to damage.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "bbsdata/directory_verify.h"

// ScanDirectory over the bytes of `f`.
ScanReport Scan(const std::string& f);

// The kinds of the problems of class `c`.
std::set<std::string> Kinds(const ScanReport& r, ProblemClass c);

// One line a problem ("damage kind: message"), for failure messages.
std::string Dump(const ScanReport& r);

// Records 1-6, tree: 1 MIDDLE (Left 2 BETA (4 ALPHA, 5 DELTA), Right 3 TANGO
// (Right 6 ZULU)); chain newest first 3, 5, 6, 1, 2, 4; free 7-10 from
// FreeHead 7. Every unused byte non-zero.
std::string SmallDirectory();

// Takes the free chain's head the way a finished allocation leaves it and
// writes an entry there (Status 0, no links), as TreeInsert's first write.
int32_t TakeFreeAndWrite(std::string& f, const std::string& name, uint8_t month, uint8_t day);
