// The demo's archives, written with libarchive (no archiver needed):
// `quillon-demo-archives FOLDER` writes FOLDER/STARRAID.ZIP, which carries a
// FILE_ID.DIZ, and FOLDER/FONTS.ZIP, which carries none.
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Member {
  std::string Name;
  std::string Data;
};

bool WriteZip(const std::string& path, const std::vector<Member>& members) {
  archive* a = archive_write_new();
  bool ok = archive_write_set_format_zip(a) == ARCHIVE_OK &&
            archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const Member& m : members) {
    if (!ok) break;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.Name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(m.Data.size()));
    ok = archive_write_header(a, e) == ARCHIVE_OK &&
         archive_write_data(a, m.Data.data(), m.Data.size()) ==
             static_cast<la_ssize_t>(m.Data.size());
    archive_entry_free(e);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  if (!ok) std::fprintf(stderr, "%s: %s\n", path.c_str(), archive_error_string(a));
  archive_write_free(a);
  return ok;
}

std::string Filler(size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1103515245u + 12345u;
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
  bool ok = WriteZip(folder + "/STARRAID.ZIP", game);
  ok = WriteZip(folder + "/FONTS.ZIP", fonts) && ok;
  return ok ? 0 : 1;
}
