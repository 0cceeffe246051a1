// Writes the seeds of archive_description_fuzz with libarchive's writer:
// `build-fuzz/make_archive_seeds fuzz/corpus/archive_description_fuzz`.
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

bool Write(const std::string& path, const char* format, const char* filter, const char* options,
           const std::vector<Member>& members) {
  archive* a = archive_write_new();
  bool ok = archive_write_set_format_by_name(a, format) == ARCHIVE_OK &&
            (filter == nullptr || archive_write_add_filter_by_name(a, filter) == ARCHIVE_OK) &&
            (options == nullptr || archive_write_set_options(a, options) == ARCHIVE_OK) &&
            archive_write_set_passphrase(a, "secret") == ARCHIVE_OK &&
            archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const Member& m : members) {
    if (!ok) break;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.Name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_mtime(e, 767000000, 0);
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
             {{"README.TXT", "hello"}, {"desc.sdi", "Only an SDI\r\n"}}) && ok;
  // The local libarchive may lack encryption: this seed is optional.
  Write(dir + "/zipcrypt.zip", "zip", nullptr, "zip:encryption=zipcrypt,zip:compression=store",
        game);
  ok = Write(dir + "/game.7z", "7zip", nullptr, nullptr, game) && ok;
  ok = Write(dir + "/game.tar.gz", "pax", "gzip", nullptr, game) && ok;
  ok = Write(dir + "/game.cpio", "cpio", nullptr, nullptr, game) && ok;
  return ok ? 0 : 1;
}
