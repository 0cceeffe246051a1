/*
 * Cuts configuration text into trimmed, numbered lines, drops comments on request, splits settings
 * at "=" and reads yes or no; trimming runs first, so the later steps meet no outer blanks.
 */
#include "tools/doctor/doctor_text.h"

#include "platform/ascii_case.h"

namespace doctor {

std::string TrimBlanks(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  // From first to last kept character: for " ab " that is substr(1, 2 - 1 + 1), giving "ab".
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::vector<TextLine> TrimmedLines(const std::string& text) {
  std::vector<TextLine> lines;
  size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++number;
    std::string line = TrimBlanks(text.substr(start, end - start));
    if (!line.empty()) lines.push_back({number, std::move(line)});
    start = end + 1;
  }
  return lines;
}

std::vector<TextLine> IniLines(const std::string& text) {
  std::vector<TextLine> lines = TrimmedLines(text);
  // Text[0] exists because TrimmedLines keeps no empty line.
  std::erase_if(lines, [](const TextLine& l) { return l.Text[0] == '#' || l.Text[0] == ';'; });
  return lines;
}

bool IniSetting(const std::string& line, std::string* key, std::string* value) {
  // The first "=" splits, so "a = b=c" gives "a" and "b=c".
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  *key = TrimBlanks(line.substr(0, eq));
  *value = TrimBlanks(line.substr(eq + 1));
  return true;
}

int YesOrNo(const std::string& value) {
  const std::string l = LowerAscii(value);
  if (l == "yes" || l == "true" || l == "1" || l == "on") return 1;
  if (l == "no" || l == "false" || l == "0" || l == "off") return 0;
  return -1;
}

}  // namespace doctor
