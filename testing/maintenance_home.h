// A BBS home for the commands that take entries away or change them
// (remove, purge, move, edit, restore, the replacing import and add): two
// directories on a two-node home, every byte this program does not
// interpret filled (so a journal that lost one shows), entries of distinct
// days whose name tree has leaves, one-child and two-child entries.
//
//   SL200  FILES\SL200\  inserted in this order, each of its own day:
//                      MMM.ZIP 2024-01-10
//             DDD.ZIP 01-05            TTT.ZIP 01-12
//       BBB.ZIP 01-01  FFF.ZIP 01-07   PPP.ZIP 01-11
//                         FILES.BBS 2023-06-01
//                           FILE_ID.DIZ 2023-06-01
//          MMM and DDD have two children, TTT, FFF and FILES.BBS one;
//          BBB, PPP and FILE_ID.DIZ are leaves. Every file is on disk but
//          FFF.ZIP's.
//   UTILS  FILES\UTILS\  one entry, KEEP.ZIP, with its file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bbsdata/file_directory.h"
#include "testing/test_support.h"

// Lays the home out in `root` (its own folder, run from there).
void LayOutMaintenanceHome(const std::string& root);
// quillon-tool run in `home` with `args`.
ChildRun RunMaintenanceTool(const std::string& home, std::vector<std::string> args);
// Path of a directory's file in the home.
std::string DirectoryFileOf(const std::string& home, const std::string& name);
// The entries of a directory file by name, each record's 256 bytes with the
// link fields (bytes 1-16) zeroed: what must survive a removal and restore.
std::map<std::string, std::string> EntriesByName(const std::string& dirFileBytes);
// The names in the date chain, newest first.
std::vector<std::string> DateOrder(const std::string& dirFileBytes);
// Whether `check` finds the directory free of damage and leftovers.
bool CheckedClean(const std::string& dirFileBytes);
// The entry called `name` of a directory file (its links zeroed).
FileEntry EntryNamed(const std::string& dirFile, const std::string& name);

// A test's home: laid out in a folder of its own, its directory files
// and SL200's bytes as laid out.
struct MaintenanceHome {
  MaintenanceHome();
  TempDir T;
  std::string Path = T.Path;
  std::string Sl200 = DirectoryFileOf(Path, "SL200");
  std::string Utils = DirectoryFileOf(Path, "UTILS");
  std::string Original;
  ChildRun Run(const std::vector<std::string>& args) const {
    return RunMaintenanceTool(Path, args);
  }
  // FILES/DIR/NAME in the home.
  std::string File(const std::string& dir, const std::string& name) const {
    return Path + "/FILES/" + dir + "/" + name;
  }
};
