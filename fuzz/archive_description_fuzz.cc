// Fuzzed bytes read as an uploaded archive for its FILE_ID.DIZ or DESC.SDI.
//
// Input: the archive's bytes (any format libarchive reads).
//
// Promises: the read returns (nothing thrown, bounded work); a found
// description is one non-empty line of at most 64 KB with no control byte
// and no blank at either end, with no reason given; otherwise the
// description is empty and a reason is given; a second read of the same
// bytes says the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/archive_description.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string description = "stale", reason = "stale";
  const bool found = ReadArchiveDescriptionFromMemory(data, size, &description, &reason);
  if (found) {
    FUZZ_CHECK(!description.empty() && reason.empty(), "a found description with a reason");
    FUZZ_CHECK(description.size() <= kMaxDescriptionBytes, "a description over 64 KB");
    FUZZ_CHECK(description.front() != ' ' && description.back() != ' ', "blanks at an end");
    for (const char c : description) {
      const auto byte = static_cast<unsigned char>(c);
      FUZZ_CHECK(byte >= 0x20 && byte != 0x7F, "a control byte in the description");
    }
  } else {
    FUZZ_CHECK(description.empty() && !reason.empty(), "no description but no reason");
  }
  std::string again, againReason;
  const bool foundAgain = ReadArchiveDescriptionFromMemory(data, size, &again, &againReason);
  FUZZ_CHECK(foundAgain == found && again == description && againReason == reason,
             "a second read of the same bytes differs");
  return 0;
}
