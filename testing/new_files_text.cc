/*
 * Builds the text expected for one added file and checks real output against it. The splitter
 * compares each file paragraph byte for byte with one the caller supplies, so a change to the
 * layout built here changes what it accepts. A separate scan of console output collects the names
 * reported as added. The functions share no state.
 */
#include "testing/new_files_text.h"

#include <cstdlib>

#include "bbsdata/display_text.h"
#include "testing/process_runner.h"

namespace live {

std::string Paragraph(const std::string& name, long size, const std::string& description,
                      const std::string& dirName) {
  std::string first = description, rest;
  if (description.size() > 50) {
    // The search starts at index 49, so the first part holds at most 49 characters: with blanks at
    // 44 and 50, the cut falls at 44. That blank is dropped, whereas the hard cut at 50 loses
    // nothing.
    const size_t blank = description.rfind(' ', 49);
    if (blank != std::string::npos) {
      first = description.substr(0, blank);
      rest = description.substr(blank + 1);
    } else {
      first = description.substr(0, 50);
      rest = description.substr(50);
    }
  }
  auto trim = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
  };
  first = trim(first);
  rest = trim(rest);
  std::string p = "\\gy    File: \\ye" + name + "\\gy, \\wh" + GroupThousands(size) +
                  "\\gy bytes, File Subboard: \\wh" + dirName + "\r\n\\gy    Desc: \\gr" + first +
                  "\r\n";
  // A remainder of blanks alone is empty after trimming and gives no second line.
  if (!rest.empty()) p += "          " + rest + "\r\n";
  return p + "\r\n";
}

bool SplitNewFiles(const std::string& text, const std::map<std::string, std::string>& paragraphs,
                   std::vector<NewFilesPiece>& pieces, std::string* error) {
  static const std::string kHeader = "\\gyThe following were received on \\wh";
  static const std::string kHeaderEnd = "\\gy.\r\n\r\n";
  static const std::string kTrailer = "\\gr-- \\wh";
  static const std::string kTrailerMid = "\\gy files totalling \\wh";
  static const std::string kTrailerEnd = " \\gybytes\\bk -- Quillon v2.03 by Orwyn\\no\r\n\r\n";
  static const std::string kFile = "\\gy    File: \\ye";
  pieces.clear();
  size_t at = 0;
  // Captures the position by reference; since it moves only once a piece has passed its checks,
  // the message points at the start of the failing piece. Pieces accepted earlier stay in the
  // vector.
  auto fail = [&](const std::string& why) {
    *error = why + " at byte " + std::to_string(at) + ": " + text.substr(at, 80);
    return false;
  };
  while (at < text.size()) {
    NewFilesPiece piece;
    if (text.compare(at, kHeader.size(), kHeader) == 0) {
      const size_t end = text.find(kHeaderEnd, at);
      // The first line break must belong to the ending found; an earlier one means that ending
      // comes from a later header.
      if (end == std::string::npos || text.find("\r\n", at) < end) return fail("a cut header");
      at = end + kHeaderEnd.size();
    } else if (text.compare(at, kTrailer.size(), kTrailer) == 0) {
      const size_t mid = text.find(kTrailerMid, at);
      const size_t end = text.find(kTrailerEnd, at);
      if (mid == std::string::npos || end == std::string::npos || mid > end ||
          text.find("\r\n", at) < end)
        return fail("a cut trailer");
      piece.What = NewFilesPiece::Trailer;
      piece.Count = std::strtol(text.c_str() + at + kTrailer.size(), nullptr, 10);
      piece.Bytes = std::strtol(text.c_str() + mid + kTrailerMid.size(), nullptr, 10);
      at = end + kTrailerEnd.size();
    } else if (text.compare(at, kFile.size(), kFile) == 0) {
      const size_t nameEnd = text.find("\\gy, ", at + kFile.size());
      if (nameEnd == std::string::npos) return fail("a cut paragraph");
      piece.What = NewFilesPiece::File;
      piece.Name = text.substr(at + kFile.size(), nameEnd - at - kFile.size());
      auto it = paragraphs.find(piece.Name);
      if (it == paragraphs.end()) return fail("a paragraph of an unknown file");
      // Text that stops short of the expected paragraph also compares unequal, so a truncated last
      // paragraph fails here.
      if (text.compare(at, it->second.size(), it->second) != 0)
        return fail("a paragraph not whole");
      at += it->second.size();
    } else {
      return fail("no piece starts");
    }
    pieces.push_back(piece);
  }
  return true;
}

std::set<std::string> AddedNames(const std::string& console) {
  std::set<std::string> out;
  std::string current;
  size_t at = 0;
  while (at < console.size()) {
    size_t end = console.find('\n', at);
    if (end == std::string::npos) end = console.size();
    const std::string line = console.substr(at, end - at);
    at = end + 1;
    const size_t dash = line.find(" - ");
    // An unindented line with a dash sets the name, which is kept for later lines because the
    // status may end a following one.
    if (dash != std::string::npos && !line.empty() && line[0] != ' ')
      current = line.substr(0, line.find(' '));
    if (EndsWith(line, " Added")) out.insert(current);
  }
  return out;
}

}  // namespace live
