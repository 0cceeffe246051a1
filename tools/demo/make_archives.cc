// The demo's archives, written with libarchive (no archiver needed):
// `quillon-demo-archives FOLDER` writes FOLDER/STARRAID.ZIP, which carries a
// FILE_ID.DIZ, and FOLDER/FONTS.ZIP, which carries none.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/demo/archive_writer.h"

namespace {

using Member = ArchiveMember;

// The same size and seed give the same bytes on every run, which keeps the archives' contents
// reproducible.
std::string Filler(size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after a few
    // steps. Seed 1 becomes 0x41C67EA6, so the first byte is 0xC6.
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillon-demo-archives FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<Member> game;
  game.push_back({"STARRAID.EXE", Filler(60000, 1)});
  game.push_back({"FILE_ID.DIZ",
                  "  STAR RAIDERS II  v1.2\r\n"
                  "  A space shoot-em-up for VGA:\r\n"
                  "  16 levels, joystick optional.\r\n"
                  "  [Shareware]\r\n\x1a"});
  std::vector<Member> fonts;
  fonts.push_back({"FONTS.TXT", "Eight screen fonts.\r\n"});
  fonts.push_back({"ROMAN.FNT", Filler(4096, 2)});
  bool ok = WriteArchive(folder + "/STARRAID.ZIP", game);
  // The call stands before && so that the second archive is written even when the first failed.
  ok = WriteArchive(folder + "/FONTS.ZIP", fonts) && ok;
  return ok ? 0 : 1;
}
