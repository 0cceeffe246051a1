// The pieces of NewFiles.Txt as the live-use tests expect them: the
// paragraph of one added file, and a whole file split into run headers,
// paragraphs and run trailers.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace live {

// The paragraph of one added file: broken once, at the last blank within
// the first 50 characters (or after the 50th when there is none).
std::string Paragraph(const std::string& name, long size, const std::string& description,
                      const std::string& dirName);

struct NewFilesPiece {
  enum Kind { Header, File, Trailer } What = Header;
  std::string Name;  // File
  long Count = 0;    // Trailer
  long Bytes = 0;    // Trailer
};

// Splits `text` into whole pieces: run headers, the expected paragraph of a
// named file (`paragraphs` by name) and run trailers. False, with the byte
// position in *error, at the first stretch that is none of them.
bool SplitNewFiles(const std::string& text, const std::map<std::string, std::string>& paragraphs,
                   std::vector<NewFilesPiece>& pieces, std::string* error);

// The names whose status line ended in " Added", from a run's console.
std::set<std::string> AddedNames(const std::string& console);

}  // namespace live
