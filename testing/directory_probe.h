// What the tests of the maintenance commands (rebalance, repair) ask of a
// directory file from a second process: that the program's own lookup still
// finds every name, and that, while a command holds the directory, its lock
// cannot be had and a node's addition changes nothing.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "bbsdata/file_directory.h"

// In a child: opens `path` as a directory (exit 50 if it cannot), then
// shares it with other nodes when `multiNode`; a refused lock is retried
// without waiting.
DirectoryFile OpenTestDirectory(const std::string& path, bool multiNode = false);

// How many of `names` the program's own lookup does not find (from a child;
// at most 250).
int MissingByLookup(const std::string& path, const std::vector<std::string>& names);
inline int MissingByLookup(const std::string& path, const std::set<std::string>& names) {
  return MissingByLookup(path, std::vector<std::string>(names.begin(), names.end()));
}

// From a child, while another process holds the directory at `path`: its
// header lock is refused (12 otherwise), a multinode addition of `name`
// adds nothing (13) and no byte of the file changes (14). 0 when all holds.
int ProbeHeldDirectory(const std::string& path, const std::string& name);
