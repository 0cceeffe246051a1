// Little-endian fields at explicit byte offsets. The BBS files come from DOS
// compilers; their records are read and written byte by byte, never by
// overlaying a C++ struct.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

inline uint16_t GetU16(const uint8_t* p, int at) {
  return static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
}
inline int16_t GetI16(const uint8_t* p, int at) { return static_cast<int16_t>(GetU16(p, at)); }
inline uint32_t GetU32(const uint8_t* p, int at) {
  return static_cast<uint32_t>(p[at]) | (static_cast<uint32_t>(p[at + 1]) << 8) |
         (static_cast<uint32_t>(p[at + 2]) << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
}
inline int32_t GetI32(const uint8_t* p, int at) { return static_cast<int32_t>(GetU32(p, at)); }

inline void PutU16(uint8_t* p, int at, uint16_t v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, int at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutI32(uint8_t* p, int at, int32_t v) { PutU32(p, at, static_cast<uint32_t>(v)); }

// A length-counted string field: one length byte, then room for `max`
// characters. A stored length above `max` is read as `max`.
inline std::string GetPString(const uint8_t* p, int at, int max) {
  int len = p[at];
  if (len > max) len = max;
  return std::string(reinterpret_cast<const char*>(p + at + 1), static_cast<size_t>(len));
}
// Stores `s` cut to `max`; the bytes behind the new length keep what they held.
inline void PutPString(uint8_t* p, int at, int max, const std::string& s) {
  size_t len = s.size() < static_cast<size_t>(max) ? s.size() : static_cast<size_t>(max);
  p[at] = static_cast<uint8_t>(len);
  std::memcpy(p + at + 1, s.data(), len);
}
