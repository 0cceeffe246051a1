// A fuzzed subboard list file loaded into the in-memory list, then looked
// up and refreshed as OpenDirectory does.
//
// Input: byte 0 picks the layout (even: FILEDIR.SL2, odd: SUBBOARD.SL2); the
// rest is the file's bytes.
//
// Promises: the load ends the program only with a READ report (exit code
// 2); the list holds at most one node per whole record of the file (every
// walk is bounded); the file is never written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/subboard_list.h"
#include "fuzz/fuzz_support.h"
#include "testing/memory_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t kind = (data[0] & 1) != 0 ? SubboardFile : FileDirFile;
  const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string path = kind == SubboardFile ? "DATA\\SUBBOARD.SL2" : "DATA\\FILEDIR.SL2";

  BeginFuzzInput();
  PutMemoryFile(path, file);
  const int code = RunUntilExit([&] {
    SetConfigSystemDataPath(FuzzConfig.ConfigRecord, "DATA\\");
    Subboards subs;
    LoadSubboardList(subs, kind, ConfigSystemDataPath(FuzzConfig.ConfigRecord), FuzzShared);
    int64_t nodes = 0;
    for (const SubboardNode& n : subs.SubboardList) {
      ++nodes;
      FUZZ_CHECK(n.Name.size() <= 8 && n.DataPath.size() <= 60 && n.Title.size() <= 40 &&
                     n.FilePath.size() <= 38 && n.SubText.size() <= 25,
                 "a field longer than its maximum");
    }
    FUZZ_CHECK(nodes == subs.SubboardCount, "SubboardCount");
    if (file.size() >= 12) {
      const int64_t recordSize = static_cast<uint8_t>(file[2]) | static_cast<uint8_t>(file[3]) << 8;
      const int64_t first =
          static_cast<int32_t>(static_cast<uint8_t>(file[4]) | static_cast<uint8_t>(file[5]) << 8 |
                               static_cast<uint8_t>(file[6]) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(file[7])) << 24);
      const int64_t records =
          recordSize > 0 ? (static_cast<int64_t>(file.size()) - first) / recordSize : 0;
      FUZZ_CHECK(nodes <= (records > 0 ? records : 0), "more nodes than records");
    } else {
      FUZZ_CHECK(nodes == 0, "nodes from a file without a header");
    }
    DirectoryHeader header;
    SetDirTitle(header, "refreshed");
    SetDirFilePath(header, "D:\\FILES\\");
    const std::string names[] = {"", "SL200", "S", "FILES", "UPLOADS", "X"};
    for (const std::string& name : names) {
      if (FindSubboard(subs, name) != nullptr)
        RefreshSubboardNode(subs, name, header, "E:\\DATA\\");
    }
    if (!subs.SubboardList.empty()) FindSubboard(subs, subs.SubboardList.front().Name);
  });
  FUZZ_CHECK(code == -1 || code == 2, "the load ended with " + std::to_string(code));
  FUZZ_CHECK(MemoryFileBytes(path) == file, "the list file was written");
  EndFuzzInput();
  return 0;
}
