// Runs of the directory-rewriting tools for the tests that cut them short.
#pragma once

#include <string>

#include "testing/test_support.h"

// `tool` run as `name dirFile` in a child with every host call counted (and
// waits that return at once): its end and the positioned writes it made,
// for tests that cut a rewrite after each of them.
struct CountedToolRun {
  ChildRun Run;
  int Writes = -1;
};
CountedToolRun RunToolCountingWrites(int (*tool)(int, char**), const std::string& name,
                                     const std::string& dirFile);
// The line of a refused rewrite's restore advice that holds the commands.
std::string RestoreCommand(const std::string& output);

