/*
 * Puts a tar together in memory from pieces that are compressed apart and joined afterwards. Only
 * the decompressed bytes have to keep tar's 512-byte blocks, so a header may sit in one stream,
 * its data in many and its padding in the last. The pieces must therefore be joined in the order
 * of the tar.
 */
#include "testing/archive_bomb.h"

#include <archive.h>
#include <archive_entry.h>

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

std::string Bzip2(const std::string& bytes) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  archive_write_add_filter_bzip2(a);
  archive_write_set_bytes_per_block(a, 0);  // no padding after the stream
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* sink, const void* data, size_t n) -> la_ssize_t {
        static_cast<std::string*>(sink)->append(static_cast<const char*>(data), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  archive_entry* e = archive_entry_new();
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
  archive_write_header(a, e);
  archive_write_data(a, bytes.data(), bytes.size());
  archive_entry_free(e);
  // Closing passes the last compressed bytes to the callback, so `out` is complete only after it.
  archive_write_close(a);
  archive_write_free(a);
  return out;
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
