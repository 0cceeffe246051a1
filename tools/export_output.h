// Where export's output goes: standard output, a file replaced whole at the
// end, or a folder of pages (--split) put in place whole. Nothing is created
// through a link or writable by others; a stop signal or a fault ends the
// run through the exit handlers, which remove what was left unfinished.
// These write Linux paths from the command line, not the BBS's files, so
// they use the system calls directly rather than the host table.
#pragma once

#include <string>

// Standard output, or a file written under a temporary name and renamed
// over FILE at the end, so a web server or a caller never gets half a list;
// or one page of a --split folder.
struct Sink {
  int Fd = -1;  // -1: standard output
  std::string Final, Temp;
  std::string Buffer;
  int Error = 0;  // errno of the first failed write
};

void FlushSink(Sink& s);
// Output goes out in writes of 64 KB.
void FlushIfFull(Sink& s);
void Put(Sink& s, const std::string& text);
// Opens `path` ("" or "-": standard output). False with errno in s.Error.
bool OpenSink(Sink& s, const std::string& path);
// False with errno's words when the output did not reach FILE. Without
// `keep` the temporary goes and FILE stays as it was.
bool CloseSink(Sink& s, bool keep);

// --split FOLDER: the pages go to a fresh folder beside FOLDER, which takes
// FOLDER's place only once every page is written; the old pages are removed
// after the swap. A FOLDER that holds anything but an export's pages (files
// named *.html) is never replaced.
struct PageFolder {
  std::string Final, Temp;
  int Fd = -1;
  int Error = 0;
  std::string Problem;  // why it cannot be written, for the message
};

// Checks FOLDER and makes the new folder beside it; false with f.Problem.
bool OpenPageFolder(PageFolder& f, std::string path);
// Opens the page `name` in the new folder; false with errno in s.Error.
bool OpenPage(PageFolder& f, Sink& s, const std::string& name);
// Puts the new folder in place (keep) or removes it. False with errno.
bool ClosePageFolder(PageFolder& f, bool keep);

// The folder of `path` ("." for a bare name).
std::string ParentFolder(const std::string& path);
