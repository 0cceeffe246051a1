// A BBS home made by quillon-tool init, and views of its directory file and
// NewFiles.Txt, for the tests that run the import on one.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/announce.h"
#include "bbsdata/byte_fields.h"
#include "bbsdata/file_directory.h"
#include "testing/dir_snapshot.h"
#include "testing/process_runner.h"
#include "testing/test_support.h"

namespace import_home {

inline const std::string kBanner = "Quillon v2.03 - long description importer\n\n";
// A home made by quillon-tool init with one file directory SL200.
struct Home {
  TempDir Dir;
  std::string Root;
  explicit Home(const std::vector<std::string>& extra = {}) {
    Root = Dir.Path + "/bbs";
    std::vector<std::string> args = {ToolBinary(), "init",  Root,   "--dir",
                                     "SL200",      "--dir", "OTHER"};
    args.insert(args.end(), extra.begin(), extra.end());
    ChildRun r = RunProgram(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
  }
  std::string Files() const { return Root + "/FILES/SL200/"; }
  std::string DirFile() const { return Root + "/DATA/SL200.SL2"; }
  std::string NewFiles() const { return Root + "/TEXT/NewFiles.Txt"; }
  void AddFile(const std::string& name, size_t size) const {
    WriteFileBytes(Files() + name, std::string(size, 'x'));
  }
  void WriteList(const std::string& bytes, const std::string& name = "FILES.BBS") const {
    WriteFileBytes(Files() + name, bytes);
  }
  ChildRun Run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {QuillonBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, Root, {{"-DIZER", ""}, {"NO_COLOR", "1"}});
  }
};

// The directory file's bytes, and its tree and chain as the verifier walks
// them (testing/dir_snapshot.h).
struct DirView {
  live::DirSnapshot Snap;
  std::string Bytes;
  explicit DirView(const std::string& path) : Snap(live::Snapshot(path)), Bytes(Snap.Bytes) {}
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(Bytes.data()); }
  int32_t Header(int at) const { return GetI32(Data(), kDirectoryHeaderPosition + at); }
  int32_t Count() const { return Header(kDirCountAt); }
  int32_t Records() const {
    return static_cast<int32_t>((Bytes.size() - kDirectoryFirstRecordOffset) / kFileEntrySize);
  }
  FileEntry Entry(int32_t n) const {
    FileEntry e;
    std::memcpy(e.Bytes, Data() + kDirectoryFirstRecordOffset + (n - 1) * kFileEntrySize,
                kFileEntrySize);
    return e;
  }
  // Names in tree order and in chain order.
  const std::vector<std::string>& TreeNames() const { return Snap.TreeNames; }
  const std::vector<std::string>& ChainNames() const { return Snap.ChainNames; }
  // The entry called `name` in the tree.
  bool Find(const std::string& name, FileEntry& out) const {
    for (int32_t n : Snap.Report.NameOrder) {
      if (EntryFileName(Entry(n)) == name) {
        out = Entry(n);
        return true;
      }
    }
    return false;
  }
};

inline std::string TodayHeader() {
  std::time_t now = std::time(nullptr);
  std::tm tm;
  localtime_r(&now, &tm);
  return std::string("\\gyThe following were received on \\wh") + DayNames[tm.tm_wday] + " " +
         MonthNames[tm.tm_mon + 1] + " " + std::to_string(tm.tm_mday) + "\\gy,\\wh " +
         std::to_string(tm.tm_year + 1900) + "\\gy.\r\n\r\n";
}

inline std::string Trailer(int count, long bytes) {
  return "\\gr-- \\wh" + std::to_string(count) + "\\gy files totalling \\wh" +
         std::to_string(bytes) + " \\gybytes\\bk -- Quillon v2.03 by Orwyn\\no\r\n\r\n";
}

inline int CheckExit(const std::string& dirFile) {
  return RunProgram({ToolBinary(), "check", dirFile}).ExitCode;
}

}  // namespace import_home
