// Archives that cost far more to search than they weigh, for the tests of
// the archive search's bound: a .tar.bz2 of a few KB that decompresses to a
// gigabyte of zeros before its FILE_ID.DIZ, and an ISO 9660 image whose root
// folder holds a million and a half records, 82 KB once xz-compressed.
#pragma once

#include <cstdint>
#include <string>

// A ustar header for a regular file of `size` bytes; the data is not there.
std::string TarHeaderWithoutData(const std::string& name, int64_t size);

// `bytes` as one bzip2 stream, through libarchive's writer.
std::string Bzip2(const std::string& bytes);

// A .tar.bz2 holding `zeros` zero bytes as ZEROS.BIN, then FILE_ID.DIZ with
// `diz`. Built from concatenated bzip2 streams (bzip2 reads them as one):
// 8 MB of zeros are compressed once and repeated, so a gigabyte costs the
// test a fraction of a second.
std::string ZerosBeforeDiz(int64_t zeros, const std::string& diz);

// An ISO 9660 image whose root folder holds `records` empty files
// (F0000000. and on), and the same as one xz stream.
std::string IsoWithRootRecords(int records);
std::string Xz(const std::string& bytes);
