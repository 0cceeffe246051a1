// A fuzzed CONFIG.SL2 (and NODES.SL2) read as a run reads them, with
// CHAT.SL2 asked for as well: the search, the size and version checks, the
// settings taken from it, the growth of the node and chat files.
//
// Input: the first 6858 bytes are CONFIG.SL2 (a shorter input is a shorter
// file); what follows is NODES.SL2 in the data folder.
//
// Promises: the read ends the program only with the version-mismatch
// message (exit code 1) or a READ or WRITE report (exit code 2); a
// successful read leaves MultiNode and WaitMethod as the record says, and
// NODES.SL2 and CHAT.SL2 with a record for every node, the whole records
// NODES.SL2 held untouched; CONFIG.SL2 is never written; a DataPath or
// TextPath holding a control byte is refused, NODES.SL2 left as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "bbsdata/config_files.h"
#include "bbsdata/record_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/host.h"
#include "testing/damage_check.h"
#include "testing/memory_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t configSize = size < kConfigRecordSize ? size : kConfigRecordSize;
  const std::string config(reinterpret_cast<const char*>(data), configSize);
  const std::string nodes(reinterpret_cast<const char*>(data) + configSize, size - configSize);

  BeginFuzzInput();
  PutMemoryFile("CONFIG.SL2", config);
  std::string nodesPath;
  bool opened = false;
  const int code = RunUntilExit([&] {
    // NODES.SL2 where this record's data folder says (a damaged folder
    // name falls back to the home folder, here the current one).
    ConfigRecordData record;
    std::memcpy(record.Bytes, config.data(), config.size());
    nodesPath = ConfigSystemDataPath(record) + "NODES.SL2";
    PutMemoryFile(nodesPath, nodes);
    opened = OpenConfigFiles(FuzzConfig, FuzzShared,
                             {ConfigFileKind::Config, ConfigFileKind::Nodes, ConfigFileKind::Chat});
  });
  const std::string console = MemoryConsoleText();
  if (code == 1) {
    FUZZ_CHECK(console.find("Version mismatch -- Please run CONFIG program") != std::string::npos,
               "exit code 1 without the mismatch message");
  } else if (code == 2) {
    FUZZ_CHECK(console.find("READ Error ") != std::string::npos ||
                   console.find("WRITE Error ") != std::string::npos,
               "exit code 2 without a READ or WRITE report");
  } else {
    FUZZ_CHECK(code == -1, "the read ended with " + std::to_string(code));
  }
  FUZZ_CHECK(MemoryFileBytes("CONFIG.SL2") == config, "CONFIG.SL2 was written");
  const std::string nodesAfter = MemoryFileBytes(nodesPath);
  const std::string unexplained = UnexplainedRecordAppend(nodes, nodesAfter, kNodeRecordSize,
                                                          nodes.size() + 32768u * kNodeRecordSize);
  FUZZ_CHECK(unexplained.empty(), "NODES.SL2: " + unexplained);
  // A data or text folder holding a control byte is refused before any file
  // in it is opened.
  ConfigRecordData record;
  std::memcpy(record.Bytes, config.data(), config.size());
  if (config.size() == static_cast<size_t>(kConfigRecordSize) &&
      !ConfigPathProblem(record).empty()) {
    FUZZ_CHECK(!opened, "opened with " + ConfigPathProblem(record));
    FUZZ_CHECK(MemoryFileBytes(nodesPath) == nodes, "NODES.SL2 in a refused DataPath was written");
  }
  if (code == -1 && opened) {
    const ConfigRecordData& record = FuzzConfig.ConfigRecord;
    const int16_t nodeCount = FuzzConfig.NodeCount;
    FUZZ_CHECK(ConfigVersion(record) >= kConfigVersionMin, "a version below 200 accepted");
    FUZZ_CHECK(FuzzShared.MultiNode == (ConfigNodeCount(record) > 1), "MultiNode");
    FUZZ_CHECK(FuzzShared.WaitMethod == ConfigWaitMethod(record), "WaitMethod");
    if (nodeCount >= 0) {
      FUZZ_CHECK(nodesAfter.size() >= static_cast<size_t>(nodeCount + 1) * kNodeRecordSize,
                 "NODES.SL2 lacks records");
      int64_t chatSize = 0;
      FUZZ_CHECK(Host.Size(FuzzConfig.ChatFile.Handle, &chatSize) == 0 &&
                     chatSize >= static_cast<int64_t>(nodeCount + 1) * kChatRecordSize,
                 "CHAT.SL2 lacks records");
    }
  }
  EndFuzzInput();
  return 0;
}
