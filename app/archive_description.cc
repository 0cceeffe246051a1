#include "app/archive_description.h"

#include <archive.h>
#include <archive_entry.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/text_helpers.h"
#include "platform/ascii_case.h"
#include "platform/error_report.h"
#include "platform/host.h"
#include "platform/memory_bound.h"

namespace {

// Bounds on the work one archive may cost: the entries looked at, and the
// bytes of other members passed over (kMaxPassedBytes).
constexpr int kMaxEntries = 65536;

enum class Member { Other, Diz, Sdi };

// Only a regular file at the top level counts; "./" in front is how tar
// writes a top-level name when given ".". DOS archivers may store "\" as the
// folder separator, so it is one here too.
Member DescriptionMember(archive_entry* entry) {
  if (archive_entry_filetype(entry) != AE_IFREG) return Member::Other;
  const char* path = archive_entry_pathname(entry);
  if (path == nullptr) return Member::Other;
  std::string_view name(path);
  while (name.starts_with("./")) name.remove_prefix(2);
  if (name.find_first_of("/\\") != std::string_view::npos) return Member::Other;
  if (EqualsIgnoringAsciiCase(name, "FILE_ID.DIZ")) return Member::Diz;
  if (EqualsIgnoringAsciiCase(name, "DESC.SDI")) return Member::Sdi;
  return Member::Other;
}

std::string ErrorText(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != '\0' ? text : "unknown error";
}

// The formats uploads come in: ZIP, 7-Zip, RAR, LHA, CAB and tar, with the
// compressions a tar is uploaded in. Nothing else is read: an ISO 9660
// image, cpio, xar and the like are "not an archive" here (an ISO's reader
// loads its whole directory, a memory bomb in a small upload), and no
// compression is enabled that libarchive would hand to an external program
// (lrzip, lzop, grzip).
archive* NewReader() {
  archive* a = archive_read_new();
  if (a == nullptr) return nullptr;
  archive_read_support_format_7zip(a);
  archive_read_support_format_cab(a);
  archive_read_support_format_lha(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_zip(a);
  archive_read_support_filter_bzip2(a);
  archive_read_support_filter_compress(a);
  archive_read_support_filter_gzip(a);
  archive_read_support_filter_lzma(a);
  archive_read_support_filter_xz(a);
  archive_read_support_filter_zstd(a);
  return a;
}

// Up to kMaxDescriptionBytes of the current member. False with the reason
// when the read fails.
bool ReadMemberText(archive* a, std::string* text, std::string* reason) {
  text->clear();
  char buffer[8192];
  while (text->size() < kMaxDescriptionBytes) {
    const size_t want = std::min(sizeof buffer, kMaxDescriptionBytes - text->size());
    const la_ssize_t got = archive_read_data(a, buffer, want);
    if (got == 0) return true;
    if (got < 0) {
      *reason = "damaged archive: " + ErrorText(a);
      return false;
    }
    text->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

// Reads a member whose size is not known ahead through a scratch buffer,
// adding to `passed`, and stops at the budget. False when it ran out.
bool PassUnsizedMember(archive* a, int64_t* passed) {
  char buffer[16384];
  for (;;) {
    if (*passed > kMaxPassedBytes) return false;
    const la_ssize_t got = archive_read_data(a, buffer, sizeof buffer);
    if (got <= 0) return true;  // a failure shows again at the next header
    *passed += got;
  }
}

// libarchive's words for a member or header it cannot read for want of a
// passphrase ("Passphrase required for this entry", "The archive header is
// encrypted, but currently not supported").
bool IsEncryptionFailure(const std::string& words) {
  return words.find("ncrypt") != std::string::npos || words.find("assphrase") != std::string::npos;
}

bool ReadDescription(archive* a, int openResult, std::string* description, std::string* reason) {
  description->clear();
  reason->clear();
  // libarchive's words when no reader recognised the first bytes (some
  // bidders leave a format code behind, so archive_format() cannot say).
  // The open already picks the format.
  if (openResult < ARCHIVE_WARN && archive_errno(a) == ENOMEM) {
    *reason = "archive too large to search";
    return false;
  }
  if (openResult < ARCHIVE_WARN) {
    *reason = ErrorText(a) == "Unrecognized archive format" ? "not an archive"
                                                            : "damaged archive: " + ErrorText(a);
    return false;
  }

  std::string sdi;
  bool sdiFound = false;
  bool dizEmpty = false;
  bool encrypted = false;
  std::string stop;  // why the search ended before the end of the archive
  int64_t passed = 0;
  int headersRead = 0;
  for (int entries = 0;; ++entries) {
    if (entries >= kMaxEntries || passed > kMaxPassedBytes) {
      stop = "archive too large to search";
      break;
    }
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) {
      if (headersRead == 0 && archive_format(a) == ARCHIVE_FORMAT_EMPTY) stop = "not an archive";
      break;
    }
    if (r == ARCHIVE_RETRY || r == ARCHIVE_FAILED) continue;  // this entry only
    if (r == ARCHIVE_FATAL && archive_errno(a) == ENOMEM) {
      stop = "archive too large to search";  // the memory bound of the search
      break;
    }
    if (r == ARCHIVE_FATAL) {
      // An archive cut short or garbled after an encrypted member is damaged
      // all the same: "encrypted" only when encryption is what stopped it.
      if (headersRead == 0 && ErrorText(a) == "Unrecognized archive format")
        stop = "not an archive";
      else if (archive_read_has_encrypted_entries(a) > 0 && IsEncryptionFailure(ErrorText(a)))
        stop = "encrypted";
      else
        stop = "damaged archive: " + ErrorText(a);
      break;
    }
    ++headersRead;

    const Member member = DescriptionMember(entry);
    const bool wanted = member == Member::Diz || (member == Member::Sdi && !sdiFound);
    if (wanted && (archive_entry_is_encrypted(entry) != 0)) {
      encrypted = true;
    } else if (wanted) {
      std::string text, failure;
      if (!ReadMemberText(a, &text, &failure)) {
        stop = failure;
        break;
      }
      const std::string joined = JoinDescriptionText(text);
      if (member == Member::Diz) {
        if (!joined.empty()) {
          *description = joined;
          return true;
        }
        dizEmpty = true;
      } else {
        sdiFound = true;
        sdi = joined;
      }
    }
    if (archive_entry_size_is_set(entry) != 0) {
      // Clamped: a declared size near 2^63 must not overflow the sum.
      passed += std::clamp<int64_t>(archive_entry_size(entry), 0, kMaxPassedBytes + 1);
    } else if (!PassUnsizedMember(a, &passed)) {
      stop = "archive too large to search";
      break;
    }
  }

  if (!sdi.empty()) {
    *description = sdi;
    return true;
  }
  if (!stop.empty())
    *reason = stop;
  else if (encrypted)
    *reason = "encrypted";
  else if (dizEmpty)
    *reason = "empty FILE_ID.DIZ";
  else if (sdiFound)
    *reason = "empty DESC.SDI";
  else
    *reason = "no FILE_ID.DIZ";
  return false;
}

}  // namespace

std::string JoinDescriptionText(const std::string& text) {
  std::string out;
  std::string line;
  auto endLine = [&] {
    line = CleanDescriptionText(line);
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos) {
      const size_t last = line.find_last_not_of(' ');
      if (!out.empty()) out += ' ';
      out.append(line, first, last - first + 1);
    }
    line.clear();
  };
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x1A) break;
    if (byte == '\r' || byte == '\n')
      endLine();
    else
      line += c;
  }
  endLine();
  return out;
}

namespace {

// libarchive reads the archive through the host: positioned reads of one
// handle, and seeks and skips that only move the position (zip and 7z read
// their directory at the end first).
struct HostArchiveSource {
  HostHandle Handle = kNoHandle;
  int64_t Position = 0;
  int64_t Size = 0;
  std::vector<char> Buffer = std::vector<char>(65536);
};

la_ssize_t HostArchiveRead(archive* a, void* data, const void** block) {
  auto* src = static_cast<HostArchiveSource*>(data);
  uint32_t done = 0;
  const int rc = Host.ReadAt(src->Handle, src->Buffer.data(), src->Position,
                             static_cast<uint32_t>(src->Buffer.size()), &done);
  if (rc != kDosOk) {
    archive_set_error(a, EIO, "read fault (DOS error %d)", rc);
    return -1;
  }
  src->Position += done;
  *block = src->Buffer.data();
  return static_cast<la_ssize_t>(done);
}

la_int64_t HostArchiveSeek(archive*, void* data, la_int64_t offset, int whence) {
  auto* src = static_cast<HostArchiveSource*>(data);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? src->Position : src->Size;
  const int64_t to = base + offset;
  if (to < 0) return ARCHIVE_FATAL;
  src->Position = to;
  return to;
}

la_int64_t HostArchiveSkip(archive*, void* data, la_int64_t request) {
  auto* src = static_cast<HostArchiveSource*>(data);
  const int64_t left = src->Size > src->Position ? src->Size - src->Position : 0;
  const int64_t step = request < left ? request : left;
  src->Position += step;
  return step;
}

}  // namespace

bool ReadArchiveDescription(const std::string& dosPath, std::string* description,
                            std::string* reason) {
  description->clear();
  reason->clear();
  // The host's open never blocks (a FIFO in the folder) and takes regular
  // files only.
  HostArchiveSource src;
  const int rc = Host.Open(dosPath, HostOpenMode::ReadOnly, &src.Handle);
  if (rc != kDosOk) {
    HostFoundEntry found;
    const bool noFile = rc == kDosAccessDenied && Host.FindFirst(dosPath, &found) == kDosOk &&
                        (found.IsFolder || found.IsSpecial);
    *reason = noFile ? "not a regular file" : "cannot open: " + DosErrorWords(rc);
    return false;
  }
  bool found = false;
  if (Host.Size(src.Handle, &src.Size) != kDosOk) {
    *reason = "cannot open: its size cannot be read";
  } else if (archive* a = NewReader(); a == nullptr) {
    *reason = "out of memory";
  } else {
    archive_read_set_callback_data(a, &src);
    archive_read_set_read_callback(a, HostArchiveRead);
    archive_read_set_seek_callback(a, HostArchiveSeek);
    archive_read_set_skip_callback(a, HostArchiveSkip);
    MemoryBound bound;
    BeginMemoryBound(bound, kMaxSearchMemory);
    found = ReadDescription(a, archive_read_open1(a), description, reason);
    archive_read_free(a);
    EndMemoryBound(bound);
  }
  Host.Close(src.Handle);
  return found;
}

bool ReadArchiveDescriptionFromMemory(const void* data, size_t size, std::string* description,
                                      std::string* reason) {
  description->clear();
  reason->clear();
  static const char kNothing = 0;
  archive* a = NewReader();
  if (a == nullptr) {
    *reason = "out of memory";
    return false;
  }
  MemoryBound bound;
  BeginMemoryBound(bound, kMaxSearchMemory);
  const bool found = ReadDescription(
      a, archive_read_open_memory(a, size == 0 ? &kNothing : data, size), description, reason);
  archive_read_free(a);
  EndMemoryBound(bound);
  return found;
}
