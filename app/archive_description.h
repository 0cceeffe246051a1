// The description an uploaded archive carries for itself: its top-level
// FILE_ID.DIZ, else its DESC.SDI, read through libarchive (ZIP, 7-Zip, LHA,
// RAR, CAB, tar and the compressions around a tar) without extracting
// anything to disk; other formats are "not an archive".
//
// Nothing is refused on the archive's account: a damaged, encrypted or
// oversized archive, a file that is no archive and one without a description
// all give an empty description and a short reason in words; the caller
// decides what that means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// At most this much of the description member is read; the rest is cut.
constexpr size_t kMaxDescriptionBytes = 64 * 1024;
// The search gives up ("archive too large to search") once the other
// members passed over on the way to the description hold more than this:
// their declared sizes, or what was read of one whose size shows only at its
// end, since passing over a member of a solid or compressed stream means
// decompressing it. A 1 KB .tar.bz2 holds a gigabyte of zeros (seconds of
// CPU per upload); 64 MB is far past where packers put FILE_ID.DIZ and costs
// a fraction of a second.
constexpr int64_t kMaxPassedBytes = int64_t{64} << 20;
// And it gives up the same way when the reader needs more memory than this
// (platform/memory_bound.h): what a reader loads before any count of ours
// applies, such as a 7-Zip header, and the largest dictionaries of common
// packers fit in it.
constexpr int64_t kMaxSearchMemory = int64_t{256} << 20;

// The description of the archive at `dosPath`, read through the host (so a
// FIFO or device is refused, never waited on). True when one was found:
// `description` holds it (CP437 bytes as stored, one line) and `reason` is
// empty. False otherwise: `description` is empty and `reason` says why, e.g.
// "no FILE_ID.DIZ", "not an archive", "encrypted",
// "damaged archive: <libarchive's message>".
bool ReadArchiveDescription(const std::string& dosPath, std::string* description,
                            std::string* reason);

// The same for an archive held in memory.
bool ReadArchiveDescriptionFromMemory(const void* data, size_t size, std::string* description,
                                      std::string* reason);

// A description member's text as one line: the text ends at the first
// Ctrl-Z (DOS end of file); CR and LF break lines; ANSI sequences go and
// other control bytes become blanks (CleanDescriptionText, as for a list
// line); each line is trimmed of blanks and the non-empty lines are joined
// with single blanks.
std::string JoinDescriptionText(const std::string& text);
