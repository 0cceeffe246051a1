// The import of one list line: name/description into a new directory entry.
#pragma once

#include <cstdint>
#include <string>

// Imports ListLine (program_run.h) into the open Directory.
void ImportListLine();

// True when the name (cut to 12 characters, case counts) is in the
// directory's name index.
bool IsFileInDirectory(const std::string& name);

// A name that would change which path is opened: it holds "\" or ":", or is
// "." or "..". Such a line is never measured or added.
bool IsPlainFileName(const std::string& name);

// Lines of this run that ended as " Error" (their files were not added).
extern int32_t ErrorLineCount;

// The three directory description lines cut from a left-trimmed description:
// characters 1-40, 41-100 and 101-160, each right-trimmed.
void CutDescriptionLines(const std::string& description, std::string& line1,
                         std::string& line2, std::string& line3);
