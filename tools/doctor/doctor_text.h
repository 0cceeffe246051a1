// What doctor's readers of configuration texts share (dosbox.conf, smb.conf
// as testparm writes it, a server's messages): lines, key = value settings
// and yes or no.
#pragma once

#include <string>
#include <vector>

namespace doctor {

// Blanks (space, tab, CR, LF) cut from both ends.
std::string TrimBlanks(const std::string& s);

struct TextLine {
  int Number = 0;  // 1-based, counting every line of the text
  std::string Text;
};
// The lines of `text` trimmed, the empty ones left out.
std::vector<TextLine> TrimmedLines(const std::string& text);
// The lines of an ini-style text that hold something: neither empty nor a
// comment ("#" or ";").
std::vector<TextLine> IniLines(const std::string& text);

// "key = value": true with both trimmed; false for a line without "=".
bool IniSetting(const std::string& line, std::string* key, std::string* value);

// yes, true, 1, on (any letter case): 1; no, false, 0, off: 0; else -1.
int YesOrNo(const std::string& value);

}  // namespace doctor
