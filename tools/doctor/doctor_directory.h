// What a run would meet inside one file directory's file, for doctor: the
// backup of an unfinished rebalance or repair (the run refuses the
// directory), and check's verdict on the file (damage, leftovers, a
// chain-like name tree). Read without a lock, writing nothing.
#pragma once

#include <string>
#include <vector>

enum class DirectoryFindingLevel { Error, Warning, Note };

struct DirectoryFinding {
  DirectoryFindingLevel Level = DirectoryFindingLevel::Note;
  std::string Code;     // "directory-backup", "directory-damaged", ...
  std::string Message;  // one line
};

// `name` is the directory's name in FILEDIR.SL2, `dosPath` its file as the
// run opens it, `linuxPath` where that leads. Appends one finding per thing
// to know; none for a sound file.
void LookIntoDirectoryFile(const std::string& name, const std::string& dosPath,
                           const std::string& linuxPath, std::vector<DirectoryFinding>& out);
