// Archives written with libarchive's writer, for the demo's archives, the
// tests of descriptions from archives and the fuzzer's seeds: no archiver
// program needed, the same bytes on every machine (a fixed time stamp).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <string>
#include <vector>

struct ArchiveMember {
  std::string Name;
  std::string Data;
};

struct ArchiveFormat {
  const char* Format = "zip";        // archive_write_set_format_by_name
  const char* Filter = nullptr;      // archive_write_add_filter_by_name
  const char* Options = nullptr;     // archive_write_set_options
  const char* Passphrase = nullptr;  // for an encrypting option
};

// False (with libarchive's reason on standard error) when this libarchive
// cannot write it, e.g. an encryption it lacks.
inline bool WriteArchive(const std::string& path, const std::vector<ArchiveMember>& members,
                         const ArchiveFormat& how = {}) {
  archive* a = archive_write_new();
  bool ok =
      archive_write_set_format_by_name(a, how.Format) == ARCHIVE_OK &&
      (how.Filter == nullptr || archive_write_add_filter_by_name(a, how.Filter) == ARCHIVE_OK) &&
      (how.Options == nullptr || archive_write_set_options(a, how.Options) == ARCHIVE_OK) &&
      (how.Passphrase == nullptr ||
       archive_write_set_passphrase(a, how.Passphrase) == ARCHIVE_OK) &&
      archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const ArchiveMember& m : members) {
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
