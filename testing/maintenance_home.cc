/*
 * Lays out a two-directory home on disk and reads directory files back as records by name, names
 * in date order, or a verdict on their state. The layout has to come before the reads; the
 * MaintenanceHome constructor sees to that and then keeps SL200's bytes as the baseline. The
 * readers share no state: each scans the bytes it is given afresh, so a result shows the file as
 * it was when those bytes were read.
 */
#include "testing/maintenance_home.h"

#include <cstring>

#include "bbsdata/directory_verify.h"
#include "bbsdata/file_directory.h"
#include "testing/bbs_fixture.h"

namespace {

FixtureEntry E(const std::string& name, const std::string& desc, int32_t blocks, uint8_t year,
               uint8_t month, uint8_t day) {
  FixtureEntry e;
  e.FileName = name;
  e.DescLine1 = desc;
  e.DescLine2 = name == "MMM.ZIP" ? "a second line" : "";
  e.SizeBlocks = blocks;
  e.Year = year;
  e.Month = month;
  e.Day = day;
  return e;
}

}  // namespace

void LayOutMaintenanceHome(const std::string& root) {
  FixtureHome home;
  home.Config.NodeCount = 2;
  home.FillUnused = true;
  // Years count from 1900: 124 is 2024, 123 is 2023.
  const std::vector<FixtureEntry> sl200 = {E("MMM.ZIP", "the root", 1, 124, 1, 10),
                                           E("DDD.ZIP", "left child", 2, 124, 1, 5),
                                           E("TTT.ZIP", "right child", 3, 124, 1, 12),
                                           E("BBB.ZIP", "a leaf", 4, 124, 1, 1),
                                           E("FFF.ZIP", "a leaf, file missing", 5, 124, 1, 7),
                                           E("PPP.ZIP", "a leaf under TTT", 6, 124, 1, 11),
                                           E("FILES.BBS", "the list", 0, 123, 6, 1),
                                           E("FILE_ID.DIZ", "a description", 0, 123, 6, 1)};
  home.Directories.push_back({"SL200", "FILES\\SL200\\", sl200, ""});
  home.Directories.push_back(
      {"UTILS", "FILES\\UTILS\\", {E("KEEP.ZIP", "stays", 1, 124, 2, 1)}, ""});
  LayOutBbsHome(root, home);
  // With free records to spare: taking the last one grows the file, and a
  // restore would then not give the bytes back.
  FixtureDirectory dir;
  // Title, path and entries repeat those given to LayOutBbsHome, because these bytes are written
  // as SL200's directory file and have to agree with the rest of the home.
  dir.Title = "SL200";
  dir.FilePath = "FILES\\SL200\\";
  dir.Entries = sl200;
  dir.FreeRecords = 8;
  dir.FillUnused = true;
  WriteFileBytes(root + "/DATA/SL200.SL2", MakeDirectoryBytes(dir));
  for (const char* f :
       {"MMM.ZIP", "DDD.ZIP", "TTT.ZIP", "BBB.ZIP", "PPP.ZIP", "FILES.BBS", "FILE_ID.DIZ"}) {
    WriteFileBytes(root + "/FILES/SL200/" + f, std::string(200, 'x'));
  }
  WriteFileBytes(root + "/FILES/UTILS/KEEP.ZIP", "keep");
}

ChildRun RunMaintenanceTool(const std::string& home, std::vector<std::string> args) {
  args.insert(args.begin(), ToolBinary());
  return RunProgram(args, home, {{"-DIZER", ""}, {"NO_COLOR", "1"}}, 60);
}

std::string DirectoryFileOf(const std::string& home, const std::string& name) {
  return home + "/DATA/" + name + ".SL2";
}

// Goes through the scan's name order and copies each record out of `bytes`. Names are the map's
// keys, so of two entries with one name the later one stays.
std::map<std::string, std::string> EntriesByName(const std::string& bytes) {
  ScanReport r;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  ScanDirectory(data, bytes.size(), r);
  std::map<std::string, std::string> out;
  for (int32_t n : r.NameOrder) {
    std::string record(reinterpret_cast<const char*>(ScanRecordBytes(data, r, n)), kFileEntrySize);
    // The links change when a neighbour in the tree or chain comes or goes, so they would spoil a
    // byte comparison. Byte 0 and everything from byte 17 on stay as stored.
    std::memset(record.data() + 1, 0, 16);
    FileEntry e;
    std::memcpy(e.Bytes, record.data(), kFileEntrySize);
    out[EntryFileName(e)] = record;
  }
  return out;
}

std::vector<std::string> DateOrder(const std::string& bytes) {
  ScanReport r;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  ScanDirectory(data, bytes.size(), r);
  std::vector<std::string> out;
  for (int32_t n : r.DateOrder) {
    FileEntry e;
    std::memcpy(e.Bytes, ScanRecordBytes(data, r, n), kFileEntrySize);
    out.push_back(EntryFileName(e));
  }
  return out;
}

// Zero counts are not enough: the scan must also have found the file readable.
bool CheckedClean(const std::string& bytes) {
  ScanReport r;
  ScanDirectory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), r);
  return r.Readable && r.DamageCount == 0 && r.LeftoverCount == 0;
}

// A name the directory lacks makes at() throw std::out_of_range, so a test never goes on with a
// blank entry.
FileEntry EntryNamed(const std::string& dirFile, const std::string& name) {
  FileEntry e;
  const std::string bytes = EntriesByName(ReadFileBytes(dirFile)).at(name);
  std::memcpy(e.Bytes, bytes.data(), kFileEntrySize);
  return e;
}

// The members are initialised in the order they are declared, so Path and Sl200 are set before
// this body uses them.
MaintenanceHome::MaintenanceHome() {
  LayOutMaintenanceHome(Path);
  Original = ReadFileBytes(Sl200);
}
