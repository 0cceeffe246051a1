// The settings of one file directory, kept twice by the BBS: in its record
// of FILEDIR.SL2 (bytes 114..159 of the subboard record) and in the
// DirectoryHeader of its own directory file. Both the subboard list and the
// file directory read them, so their layout stands here, apart from either.
#pragma once

#include <cstdint>
#include <string>

#include "bbsdata/byte_fields.h"

// --- FILEDIR.SL2: the file directory's part of a subboard record ------------
constexpr int kSubFilePathAt = 114;  // string, at most 38
constexpr int kSubFilePathMax = 38;
constexpr int kSubDirByteAAt = 153;
constexpr int kSubDirByteBAt = 154;
constexpr int kSubDirWordAAt = 155;       // 16 bits
constexpr int kSubDirWordBAt = 157;       // 16 bits
constexpr int kSubDirOptionFlagAt = 159;  // 0 = off, else on

// --- DirectoryHeader: 256 bytes at file byte 12 of a directory file --------
constexpr int kDirectoryHeaderSize = 256;
// 0 Root, 4 ChainHead, 8 Count: the IndexHeader of tree_index.h.
constexpr int kDirRootAt = 0;
constexpr int kDirChainHeadAt = 4;
constexpr int kDirCountAt = 8;
constexpr int kDirLevelAt = 12;    // 8 bits
constexpr int kDirFlagSetAt = 13;  // 4 bytes: member k = bit k%8 of byte k/8
constexpr int kDirTitleAt = 17;    // string, at most 40
constexpr int kDirTitleMax = 40;
constexpr int kDirOptionFlagAt = 58;  // 8 bits
constexpr int kDirFilePathAt = 85;    // string, at most 38: plain prefix of file names
constexpr int kDirFilePathMax = 38;
constexpr int kDirByteAAt = 134;
constexpr int kDirByteBAt = 135;
constexpr int kDirWordAAt = 136;  // 16 bits
constexpr int kDirWordBAt = 140;  // 16 bits
// 59..84, 124..133, 138..139 and 142..255 are not interpreted.

struct DirectoryHeader {
  uint8_t Bytes[kDirectoryHeaderSize] = {};
};

inline int32_t DirRoot(const DirectoryHeader& h) { return GetI32(h.Bytes, kDirRootAt); }
inline int32_t DirChainHead(const DirectoryHeader& h) { return GetI32(h.Bytes, kDirChainHeadAt); }
inline int32_t DirCount(const DirectoryHeader& h) { return GetI32(h.Bytes, kDirCountAt); }
inline uint8_t DirLevel(const DirectoryHeader& h) { return h.Bytes[kDirLevelAt]; }
inline uint32_t DirFlagSet(const DirectoryHeader& h) { return GetU32(h.Bytes, kDirFlagSetAt); }
inline std::string DirTitle(const DirectoryHeader& h) {
  return GetPString(h.Bytes, kDirTitleAt, kDirTitleMax);
}
inline void SetDirTitle(DirectoryHeader& h, const std::string& s) {
  PutPString(h.Bytes, kDirTitleAt, kDirTitleMax, s);
}
inline uint8_t DirOptionFlag(const DirectoryHeader& h) { return h.Bytes[kDirOptionFlagAt]; }
inline std::string DirFilePath(const DirectoryHeader& h) {
  return GetPString(h.Bytes, kDirFilePathAt, kDirFilePathMax);
}
inline void SetDirFilePath(DirectoryHeader& h, const std::string& s) {
  PutPString(h.Bytes, kDirFilePathAt, kDirFilePathMax, s);
}
inline uint8_t DirByteA(const DirectoryHeader& h) { return h.Bytes[kDirByteAAt]; }
inline uint8_t DirByteB(const DirectoryHeader& h) { return h.Bytes[kDirByteBAt]; }
inline uint16_t DirWordA(const DirectoryHeader& h) { return GetU16(h.Bytes, kDirWordAAt); }
inline uint16_t DirWordB(const DirectoryHeader& h) { return GetU16(h.Bytes, kDirWordBAt); }
