#include "testing/archive_bomb.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstdio>

std::string TarHeaderWithoutData(const std::string& name, int64_t size) {
  std::string h(512, '\0');
  auto put = [&](size_t at, const std::string& text) { h.replace(at, text.size(), text); };
  auto octal = [](int64_t v, int width) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*llo", width, static_cast<long long>(v));
    return std::string(buffer);
  };
  put(0, name);
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  // Eleven octal digits, ended by the zero byte left behind them: 1 << 30 becomes 10000000000.
  put(124, octal(size, 11));
  put(136, octal(767000000, 11));
  put(148, "        ");
  h[156] = '0';
  put(257, "ustar");
  put(263, "00");
  unsigned sum = 0;
  for (const char c : h) sum += static_cast<unsigned char>(c);
  // The sum was taken with blanks in its own field, as tar defines it; six digits and a zero byte
  // replace seven of them.
  put(148, octal(sum, 6));
  h[154] = '\0';
  return h;
}

namespace {

la_ssize_t AppendTo(archive*, void* sink, const void* data, size_t n) {
  static_cast<std::string*>(sink)->append(static_cast<const char*>(data), n);
  return static_cast<la_ssize_t>(n);
}

// `bytes` as one stream of libarchive's compression `filter`.
std::string Compressed(const std::string& bytes, int (*filter)(archive*), const char* options) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  filter(a);
  if (options != nullptr) archive_write_set_options(a, options);
  archive_write_set_bytes_per_block(a, 0);  // no padding after the stream
  archive_write_open(a, &out, nullptr, AppendTo, nullptr);
  archive_entry* e = archive_entry_new();
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
  archive_write_header(a, e);
  archive_write_data(a, bytes.data(), bytes.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

constexpr size_t kSector = 2048;

uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[at + k]);
  return v;
}

// A 32-bit value in ISO 9660's both-byte-order form at `at` (8 bytes).
void PutBoth32(std::string& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) {
    b[at + k] = static_cast<char>(v >> (8 * k));
    b[at + 7 - k] = static_cast<char>(v >> (8 * k));
  }
}

}  // namespace

std::string Bzip2(const std::string& bytes) {
  return Compressed(bytes, archive_write_add_filter_bzip2, nullptr);
}

std::string IsoWithRootRecords(int records) {
  // A one-file image from libarchive's writer gives the volume descriptors;
  // its root folder is then replaced by one of `records` empty files.
  std::string image;
  archive* a = archive_write_new();
  archive_write_set_format_iso9660(a);
  archive_write_set_options(a, "iso9660:!joliet,iso9660:!rockridge");
  archive_write_open(a, &image, nullptr, AppendTo, nullptr);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "A");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, 0);
  archive_write_header(a, e);
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  image.resize((image.size() + kSector - 1) / kSector * kSector, '\0');

  const size_t pvd = 16 * kSector;
  const size_t rootRecord = pvd + 156;
  const uint32_t oldRoot = Le32(image, rootRecord + 2);
  const std::string dot = image.substr(oldRoot * kSector, 34);
  const std::string dotDot = image.substr(oldRoot * kSector + 34, 34);
  // The new root folder's records, none crossing a sector.
  std::string folder;
  auto add = [&](const std::string& record) {
    if (folder.size() / kSector != (folder.size() + record.size() - 1) / kSector)
      folder.resize((folder.size() / kSector + 1) * kSector, '\0');
    folder += record;
  };
  add(dot);
  add(dotDot);
  for (int i = 0; i < records; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%07d.;1", i);
    std::string r(34 + 10, '\0');
    r[0] = static_cast<char>(r.size());
    PutBoth32(r, 2, 0);   // extent
    PutBoth32(r, 10, 0);  // size
    r[28] = 1;            // volume sequence number, both orders
    r[31] = 1;
    r[32] = 10;
    r.replace(33, 10, name, 10);
    add(r);
  }
  folder.resize((folder.size() + kSector - 1) / kSector * kSector, '\0');
  const uint32_t root = static_cast<uint32_t>(image.size() / kSector);
  const uint32_t size = static_cast<uint32_t>(folder.size());
  for (const size_t at : {size_t{0}, size_t{34}}) PutBoth32(folder, at + 2, root);
  PutBoth32(folder, 10, size);
  PutBoth32(folder, 34 + 10, size);
  image += folder;
  PutBoth32(image, rootRecord + 2, root);
  PutBoth32(image, rootRecord + 10, size);
  PutBoth32(image, pvd + 80, static_cast<uint32_t>(image.size() / kSector));
  // The path tables' one entry names the root folder too.
  const uint32_t typeL = Le32(image, pvd + 140);
  const uint32_t typeM = [&] {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(image[pvd + 148 + k]);
    return v;
  }();
  for (int k = 0; k < 4; ++k) {
    image[typeL * kSector + 2 + k] = static_cast<char>(root >> (8 * k));
    image[typeM * kSector + 2 + k] = static_cast<char>(root >> (8 * (3 - k)));
  }
  return image;
}

std::string Xz(const std::string& bytes) {
  return Compressed(bytes, archive_write_add_filter_xz, "xz:compression-level=1");
}

std::string ZerosBeforeDiz(int64_t zeros, const std::string& diz) {
  constexpr int64_t kChunk = 8 << 20;
  const std::string chunk = Bzip2(std::string(kChunk, '\0'));
  std::string bytes = Bzip2(TarHeaderWithoutData("ZEROS.BIN", zeros));
  // 1 << 30 zeros take 128 copies and leave none for the tail; 1000 zeros take no copy and leave
  // 1000 plus 24 of padding.
  for (int64_t i = 0; i < zeros / kChunk; ++i) bytes += chunk;
  // The rest of the zeros, their padding to a block, the member, the end.
  std::string tail(static_cast<size_t>(zeros % kChunk + (512 - zeros % 512) % 512), '\0');
  tail += TarHeaderWithoutData("FILE_ID.DIZ", static_cast<int64_t>(diz.size())) + diz;
  tail += std::string((512 - diz.size() % 512) % 512 + 1024, '\0');
  return bytes + Bzip2(tail);
}
