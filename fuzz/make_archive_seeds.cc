// Writes the seeds of archive_description_fuzz with libarchive's writer:
// `build-fuzz/make_archive_seeds fuzz/corpus/archive_description_fuzz`.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/demo/archive_writer.h"

namespace {

using Member = ArchiveMember;

// Every seed may be encrypted by its options; the passphrase is the same.
bool Write(const std::string& path, const char* format, const char* filter, const char* options,
           const std::vector<Member>& members) {
  return WriteArchive(path, members, {format, filter, options, "secret"});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_archive_seeds FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string diz =
      "  \xb0\xb1\xb2 GREAT GAME v1.0 \xb2\xb1\xb0  \r\n\r\n  The best game\t(c) 1994 \r\n\x1a";
  const std::vector<Member> game = {{"GAME.EXE", "MZ" + std::string(300, 'g')},
                                    {"sub/FILE_ID.DIZ", "nested"},
                                    {"DESC.SDI", "From the SDI"},
                                    {"FILE_ID.DIZ", diz}};
  bool ok = Write(dir + "/deflate.zip", "zip", nullptr, nullptr, game);
  ok = Write(dir + "/stored.zip", "zip", nullptr, "zip:compression=store",
             {{"README.TXT", "hello"}, {"desc.sdi", "Only an SDI\r\n"}}) &&
       ok;
  // The local libarchive may lack encryption: this seed is optional.
  Write(dir + "/zipcrypt.zip", "zip", nullptr, "zip:encryption=zipcrypt,zip:compression=store",
        game);
  ok = Write(dir + "/game.7z", "7zip", nullptr, nullptr, game) && ok;
  ok = Write(dir + "/game.tar.gz", "pax", "gzip", nullptr, game) && ok;
  ok = Write(dir + "/game.cpio", "cpio", nullptr, nullptr, game) && ok;
  return ok ? 0 : 1;
}
