// Writes the seed corpora of the fuzz targets (fuzz/corpus/TARGET/) from the
// test fixtures: `build-fuzz/make_seeds fuzz/corpus`. The seeds are kept
// in the repository; run this again only when the file layouts change.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/bbs_fixture.h"
#include "testing/directory_bytes.h"
#include "testing/sample_bbs.h"
#include "testing/test_support.h"

namespace {

using directory_bytes::Put16;
using directory_bytes::Put32;

void Write(const std::string& root, const std::string& target, const std::string& name,
           const std::string& bytes) {
  std::filesystem::create_directories(root + "/" + target);
  WriteFileBytes(root + "/" + target + "/" + name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds CORPUS_FOLDER\n");
    return 2;
  }
  const std::string root = argv[1];

  // list_line_fuzz: byte 0 picks the measured size, then the list.
  Write(root, "list_line_fuzz", "two_lines",
        std::string("\x05") +
            "GGG.ZIP/already in the directory\r\n"
            "newfile.zip/A new file whose description runs long enough to be "
            "wrapped in the announcement and cut into two directory lines\r\n");
  Write(root, "list_line_fuzz", "edges",
        std::string("\x08") + "LONGERNAME12345.ZIP/" + std::string(45, 'x') + " " +
            std::string(120, 'y') +
            " tail beyond one hundred and sixty characters\n"
            "no slash at all\n"
            "  /only blanks before the slash\n"
            "A/B/C/several slashes\n"
            "BLANKS.TXT/" +
            std::string(160, ' ') +
            "\n"
            "..\\UP.ZIP/a name that leaves the folder\n"
            "\n"
            "\x1a");
  Write(root, "list_line_fuzz", "controls",
        std::string("\x03") + "ANSI.ZIP/\x1b[2J\x1b[1;31mred\x07 and \\gycolour\x08\x08 code\r\n" +
            std::string("ZERO.ZIP/before\0after\x7f", 22) + "\n" +
            "\t\x01LEAD.ZIP/\x01\x02 leading controls\n");

  // directory_fuzz: whole directory files.
  const std::string sample = SampleDirectoryBytes();
  Write(root, "directory_fuzz", "sample", sample);
  std::string growth = sample;
  Put32(growth, 8, 0);  // FreeHead 0: the next insertion grows the file
  Write(root, "directory_fuzz", "growth", growth);
  FixtureDirectory empty;
  empty.FilePath = kSampleFilePath;
  Write(root, "directory_fuzz", "empty", MakeDirectoryBytes(empty));
  FixtureDirectory chain;
  chain.FilePath = kSampleFilePath;
  for (const char* name : {"A", "B", "C", "D", "E"}) {
    FixtureEntry e;
    e.FileName = name;
    chain.Entries.push_back(e);
  }
  Write(root, "directory_fuzz", "degenerate", MakeDirectoryBytes(chain));
  std::string cycle = sample;
  Put32(cycle, 268 + 2 * 256 + 1, 1);  // record 3's Left back to the root
  Write(root, "directory_fuzz", "tree_cycle", cycle);

  // subboard_list_fuzz: byte 0 picks the layout (even FILEDIR, odd SUBBOARD).
  Write(root, "subboard_list_fuzz", "filedir", std::string("\x00", 1) + SampleFileDirBytes());
  std::vector<FixtureSubboard> subs(4);
  const char* names[] = {"MAIN", "ADULT", "SYSOP", "ZNEWS"};
  for (int i = 0; i < 4; ++i) {
    subs[i].Name = names[i];
    subs[i].DataPath = "C:\\BBS\\MSG\\";
    subs[i].SubText = "text";
  }
  FixtureListOptions options;
  options.Kind = 0;
  options.RecordSize = 200;
  Write(root, "subboard_list_fuzz", "subboard",
        std::string("\x01") + MakeSubboardListBytes(subs, options));

  // config_fuzz: CONFIG.SL2, then NODES.SL2.
  const std::string config = SampleConfigBytes();
  Write(root, "config_fuzz", "sample", config + SampleNodesBytes());
  std::string more = config;
  Put16(more, 59, 5);  // NodeCount 5 with a short NODES.SL2: growth
  more[201] = 5;       // ChatPath "CHAT\"
  more.replace(202, 5, "CHAT\\");
  Write(root, "config_fuzz", "grow_nodes", more + std::string(300, '\x22'));
  std::string old = config;
  Put16(old, 61, 199);
  Write(root, "config_fuzz", "old_version", old);
  return 0;
}
