// A directory file held whole in a string, read and changed byte by byte:
// for the tests that build, damage or inspect one without the program.
#pragma once

#include <cstdint>
#include <string>

#include "bbsdata/byte_fields.h"
#include "bbsdata/file_directory.h"

namespace directory_bytes {

// File position of `field` (a record offset) of record n.
inline int64_t At(int32_t n, int field) {
  return kDirectoryFirstRecordOffset + static_cast<int64_t>(n - 1) * kFileEntrySize + field;
}

// The fields of bbsdata/byte_fields.h over the string's bytes.
inline void Put32(std::string& f, int64_t pos, int32_t v) {
  PutI32(reinterpret_cast<uint8_t*>(f.data()), static_cast<int>(pos), v);
}

inline void Put16(std::string& f, int64_t pos, uint16_t v) {
  PutU16(reinterpret_cast<uint8_t*>(f.data()), static_cast<int>(pos), v);
}

inline int32_t Get32(const std::string& f, int64_t pos) {
  return GetI32(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(pos));
}

inline void SetName(std::string& f, int32_t n, const std::string& name) {
  f[static_cast<size_t>(At(n, kEntryFileNameAt))] = static_cast<char>(name.size());
  f.replace(static_cast<size_t>(At(n, kEntryFileNameAt + 1)), name.size(), name);
}

inline std::string NameOf(const std::string& f, int32_t n) {
  const size_t at = static_cast<size_t>(At(n, kEntryFileNameAt));
  return f.substr(at + 1, static_cast<uint8_t>(f[at]));
}

}  // namespace directory_bytes
