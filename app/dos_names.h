// Whether a listed name can be the name of a file on the BBS's DOS side.
#pragma once

#include <string>

// True when `name` is a DOS file name: 1-8 characters, optionally a dot and
// 1-3 more, none of them a blank, a control byte (below 32) or one of
// " * + , / : ; < = > ? [ \ ] |. Lower-case letters and CP437 bytes from 128
// up pass (DOS upper-cases the one and keeps the other); a device name (CON,
// PRN, AUX, NUL, COM1-4, LPT1-3, CLOCK$, with any extension) does not. False
// with a short reason otherwise, e.g. "name longer than 8 characters".
bool CheckDosFileName(const std::string& name, std::string* reason);
