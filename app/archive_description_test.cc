#include "app/archive_description.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/archive_bomb.h"
#include "testing/test_support.h"

namespace {

using namespace std::string_literals;

// One entry for WriteArchive. When Folder is set, Data is not written and the entry's size is 0.
struct Member {
  std::string Name;
  std::string Data;
  bool Folder = false;
};

// Has no line breaks or outer blanks, so joining leaves it unchanged and tests can compare against
// it directly. It outlives the case tables that keep its c_str().
const std::string kDiz = "Great Game v1.0 - the best game";

// Writes an archive with libarchive's writer. Returns "" when written, else
// libarchive's complaint (the writer may lack a format or an option).
std::string WriteArchive(const std::string& path, const std::vector<Member>& members,
                         const char* format = "zip", const char* filter = nullptr,
                         const char* options = nullptr, const char* passphrase = nullptr) {
  // Each step's status goes through check. The archive is freed on every path, after any message
  // has been copied into failure.
  archive* a = archive_write_new();
  std::string failure;
  // Warnings pass; only codes below ARCHIVE_WARN count. The first message is kept, and once there
  // is one, check answers false even for a step that succeeded, which stops the chain below.
  auto check = [&](int r) {
    if (r < ARCHIVE_WARN && failure.empty()) failure = archive_error_string(a);
    return failure.empty();
  };
  // The order matters: an option such as "zip:compression=store" addresses a format already
  // chosen, and all settings must be in place before the file is opened. The null arguments skip
  // their step.
  if (check(archive_write_set_format_by_name(a, format)) &&
      (filter == nullptr || check(archive_write_add_filter_by_name(a, filter))) &&
      (options == nullptr || check(archive_write_set_options(a, options))) &&
      (passphrase == nullptr || check(archive_write_set_passphrase(a, passphrase))) &&
      check(archive_write_open_filename(a, path.c_str()))) {
    for (const Member& m : members) {
      archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, m.Name.c_str());
      archive_entry_set_filetype(e, m.Folder ? AE_IFDIR : AE_IFREG);
      archive_entry_set_perm(e, m.Folder ? 0755 : 0644);
      archive_entry_set_mtime(e, 767000000, 0);
      // Set before the header goes out, because formats such as cpio and tar store the size there,
      // ahead of the data.
      archive_entry_set_size(e, m.Folder ? 0 : static_cast<la_int64_t>(m.Data.size()));
      if (check(archive_write_header(a, e)) && !m.Folder && !m.Data.empty()) {
        // Gives a byte count on success and a status code only when negative, so only a negative
        // value is handed to check.
        const la_ssize_t put = archive_write_data(a, m.Data.data(), m.Data.size());
        if (put < 0) check(static_cast<int>(put));
      }
      archive_entry_free(e);
      // Comes after the free, so leaving the loop early does not leak the entry.
      if (!failure.empty()) break;
    }
    // Closing writes what belongs at the end, such as the zip central directory, so its failure
    // counts as a failed write. After an earlier failure it still runs, but the first message
    // stays.
    check(archive_write_close(a));
  }
  archive_write_free(a);
  return failure;
}

struct Result {
  bool Found = false;
  std::string Description;
  std::string Reason;
};

// Answers with the path reader's result; a disagreement between the two readers is reported as a
// test failure with the path. The checks are EXPECT because ASSERT returns without a value and
// would not compile here.
Result Read(const std::string& path) {
  Result r;
  r.Found = ReadArchiveDescription(path, &r.Description, &r.Reason);
  // The in-memory reader must say the same of the same bytes.
  const std::string bytes = ReadFileBytes(path);
  Result m;
  m.Found = ReadArchiveDescriptionFromMemory(bytes.data(), bytes.size(), &m.Description, &m.Reason);
  EXPECT_EQ(m.Found, r.Found) << path;
  EXPECT_EQ(m.Description, r.Description) << path;
  EXPECT_EQ(m.Reason, r.Reason) << path;
  return r;
}

// A top-level FILE_ID.DIZ with text wins wherever it stands; DESC.SDI is the fallback when that is
// absent, nested or blank. Names match in any letter case but must match whole.
TEST(ArchiveDescription, WhichMemberIsTaken) {
  struct Case {
    const char* What;
    std::vector<Member> Members;
    const char* Description;  // "" = none found
    const char* Reason;
  };
  // Both kinds of separator make a name nested. With only blank members the reason names the blank
  // one, which tells "empty FILE_ID.DIZ" from "no FILE_ID.DIZ".
  const std::vector<Case> cases = {
      {"FILE_ID.DIZ among other files",
       {{"GAME.EXE", std::string(5000, 'x')}, {"FILE_ID.DIZ", kDiz}, {"README.TXT", "hello"}},
       kDiz.c_str(),
       ""},
      {"no description member",
       {{"GAME.EXE", "MZ"}, {"README.TXT", "hello"}},
       "",
       "no FILE_ID.DIZ"},
      {"an empty archive", {}, "", "no FILE_ID.DIZ"},
      {"DESC.SDI only", {{"GAME.EXE", "MZ"}, {"DESC.SDI", "From the SDI"}}, "From the SDI", ""},
      {"both, DESC.SDI first",
       {{"DESC.SDI", "From the SDI"}, {"FILE_ID.DIZ", kDiz}},
       kDiz.c_str(),
       ""},
      {"both, FILE_ID.DIZ first",
       {{"FILE_ID.DIZ", kDiz}, {"DESC.SDI", "From the SDI"}},
       kDiz.c_str(),
       ""},
      {"lower-case name", {{"file_id.diz", kDiz}}, kDiz.c_str(), ""},
      {"mixed-case DESC.SDI", {{"Desc.Sdi", "From the SDI"}}, "From the SDI", ""},
      {"nested FILE_ID.DIZ only",
       {{"sub/", "", true}, {"sub/FILE_ID.DIZ", kDiz}},
       "",
       "no FILE_ID.DIZ"},
      {"nested FILE_ID.DIZ, top-level DESC.SDI",
       {{"sub/FILE_ID.DIZ", kDiz}, {"DESC.SDI", "From the SDI"}},
       "From the SDI",
       ""},
      {"DOS folder separator", {{"SUB\\FILE_ID.DIZ", kDiz}}, "", "no FILE_ID.DIZ"},
      {"a folder named FILE_ID.DIZ", {{"FILE_ID.DIZ/", "", true}}, "", "no FILE_ID.DIZ"},
      {"a similar name", {{"FILE_ID.DIZ.BAK", kDiz}, {"XFILE_ID.DIZ", kDiz}}, "", "no FILE_ID.DIZ"},
      {"blank FILE_ID.DIZ, DESC.SDI with text",
       {{"FILE_ID.DIZ", " \r\n \r\n"}, {"DESC.SDI", "From the SDI"}},
       "From the SDI",
       ""},
      {"blank FILE_ID.DIZ only", {{"FILE_ID.DIZ", "   \r\n\x1a"}}, "", "empty FILE_ID.DIZ"},
      {"blank DESC.SDI only", {{"DESC.SDI", ""}}, "", "empty DESC.SDI"},
      {"the first of two FILE_ID.DIZ",
       {{"FILE_ID.DIZ", "first"}, {"file_id.diz", "second"}},
       "first",
       ""},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The counter gives each case its own file: case0.zip, case1.zip and so on.
    const std::string path = dir / ("case" + std::to_string(n++) + ".zip");
    ASSERT_EQ(WriteArchive(path, c.Members), "");
    const Result r = Read(path);
    // The expected flag comes from the expected text: an empty Description means nothing is to be
    // found, so the field must not be null.
    EXPECT_EQ(r.Found, *c.Description != '\0');
    EXPECT_EQ(r.Description, c.Description);
    EXPECT_EQ(r.Reason, c.Reason);
  }
}

TEST(ArchiveDescription, TextIsJoinedIntoOneCleanLine) {
  struct Case {
    std::string Text;
    std::string Line;
  };
  const std::vector<Case> cases = {
      {"  Great Game  \r\n\r\n   v1.0 by ACME   \r\n", "Great Game v1.0 by ACME"},
      {"unix\nlines\n", "unix lines"},
      {"old\rmac", "old mac"},
      // Blanks, as a list line's control bytes: an ANSI sequence cannot run.
      {"bell\x07 and\x01 nul\x00!"
       "\x7f"s,
       "bell  and  nul !"},
      // An ANSI sequence goes whole, parameters and final byte with it.
      {"\x1b[1;31mred\x1b[0m\x08", "red"},
      {"\x1b[5mblinking \x1b[0m", "blinking"},
      {"\xc9\xcd\xcd\xbb box \xb0\xb1\xb2 \x80\xff", "\xc9\xcd\xcd\xbb box \xb0\xb1\xb2 \x80\xff"},
      {"Name\tv1.0", "Name v1.0"},
      {"text\r\n\x1aSAUCE00 after the end of file", "text"},
      {"inner   blanks   kept", "inner   blanks   kept"},
      {"", ""},
      {"\r\n\r\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinDescriptionText(c.Text), c.Line) << c.Text;

  // The same cleaning on a member read from an archive.
  TempDir dir;
  std::string text =
      "  \xb0\xb1 COOL \x1b[5mUTIL\x1b[0m \xb1\xb0  \r\n\r\n\x01\x02  (c) 1994 \x7f\r\n";
  ASSERT_EQ(WriteArchive(dir / "a.zip", {{"FILE_ID.DIZ", text}}), "");
  const Result r = Read(dir / "a.zip");
  EXPECT_TRUE(r.Found);
  EXPECT_EQ(r.Description, "\xb0\xb1 COOL UTIL \xb1\xb0 (c) 1994");
}

// The member holds 307,200 bytes and exactly 65,536 must come back, with the description still
// counted as found.
TEST(ArchiveDescription, MemberOver64KBIsCutNotRefused) {
  TempDir dir;
  // No line breaks: the cut shows as the exact length.
  const std::string big(300 * 1024, 'A');
  ASSERT_EQ(WriteArchive(dir / "big.zip", {{"FILE_ID.DIZ", big}, {"X.TXT", "after"}}), "");
  Result r = Read(dir / "big.zip");
  EXPECT_TRUE(r.Found);
  EXPECT_EQ(r.Description, std::string(kMaxDescriptionBytes, 'A'));

  // A DESC.SDI over the limit is cut the same and the search goes on past it.
  ASSERT_EQ(WriteArchive(dir / "big.7z", {{"DESC.SDI", big}, {"X.TXT", "after"}}, "7zip"), "");
  r = Read(dir / "big.7z");
  EXPECT_TRUE(r.Found);
  EXPECT_EQ(r.Description, std::string(kMaxDescriptionBytes, 'A'));
}

TEST(ArchiveDescription, OtherArchiveFormats) {
  struct Case {
    const char* Format;
    const char* Filter;
    const char* Name;
  };
  const std::vector<Case> cases = {
      {"pax", "gzip", "./FILE_ID.DIZ"},
      {"ustar", "bzip2", "FILE_ID.DIZ"},
      {"pax", "xz", "file_id.diz"},
      {"7zip", nullptr, "FILE_ID.DIZ"},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Format) + (c.Filter ? std::string(" + ") + c.Filter : ""));
    const std::string path = dir / ("a" + std::to_string(n++));
    const std::vector<Member> members = {{"GAME.EXE", std::string(70000, 'g')},
                                         {"sub/", "", true},
                                         {"sub/FILE_ID.DIZ", "nested"},
                                         {c.Name, kDiz + "\r\n"}};
    const std::string failure = WriteArchive(path, members, c.Format, c.Filter);
    if (!failure.empty()) {
      ADD_FAILURE() << "the local libarchive cannot write it: " << failure;
      continue;
    }
    const Result r = Read(path);
    EXPECT_TRUE(r.Found) << r.Reason;
    EXPECT_EQ(r.Description, kDiz);
  }
}

// Formats no upload comes in are not read at all: an ISO 9660 image's
// reader loads its whole directory before any bound of the search applies.
TEST(ArchiveDescription, FormatsUploadsDoNotUseAreNoArchives) {
  TempDir dir;
  int n = 0;
  for (const char* format : {"cpio", "iso9660", "xar"}) {
    SCOPED_TRACE(format);
    const std::string path = dir / ("b" + std::to_string(n++));
    const std::string failure = WriteArchive(path, {{"FILE_ID.DIZ", kDiz + "\r\n"}}, format);
    if (!failure.empty()) continue;  // a format the local libarchive cannot write
    // An ISO image begins with 32 KB of zeros, which read as the end of an
    // empty tar: no description either way.
    const Result r = Read(path);
    EXPECT_FALSE(r.Found);
    EXPECT_TRUE(r.Reason == "not an archive" || r.Reason == "no FILE_ID.DIZ") << r.Reason;
  }
}

TEST(ArchiveDescription, SearchStopsAtItsBounds) {
  TempDir dir;
  // At most 65,536 entries are looked at: the last one still counts.
  std::vector<Member> members(65535, Member{"", "", false});
  for (size_t i = 0; i < members.size(); ++i) members[i].Name = "F" + std::to_string(i);
  members.push_back({"FILE_ID.DIZ", kDiz});
  ASSERT_EQ(WriteArchive(dir / "last.tar", members, "ustar"), "");
  Result r = Read(dir / "last.tar");
  EXPECT_TRUE(r.Found) << r.Reason;
  EXPECT_EQ(r.Description, kDiz);

  members.insert(members.begin(), Member{"FIRST", "", false});
  ASSERT_EQ(WriteArchive(dir / "beyond.tar", members, "ustar"), "");
  r = Read(dir / "beyond.tar");
  EXPECT_FALSE(r.Found);
  EXPECT_EQ(r.Reason, "archive too large to search");

  // Members declaring more than 64 MB in all are not passed over (that could
  // mean decompressing them); the declared data need not even be there.
  std::string tar = TarHeaderWithoutData("HUGE.BIN", kMaxPassedBytes + 1);
  WriteFileBytes(dir / "huge.tar", tar);
  r = Read(dir / "huge.tar");
  EXPECT_FALSE(r.Found);
  EXPECT_EQ(r.Reason, "archive too large to search");
  // Just under the bound the same archive is passed over to its (missing) end.
  WriteFileBytes(dir / "big.tar", TarHeaderWithoutData("BIG.BIN", kMaxPassedBytes));
  r = Read(dir / "big.tar");
  EXPECT_FALSE(r.Found);
  EXPECT_EQ(r.Reason.rfind("damaged archive: ", 0), 0u) << r.Reason;
}

TEST(ArchiveDescription, DecompressedZerosAreSearchedOnlyTo64MB) {
  TempDir dir;
  // The build holds 1,073,741,824 zeros, sixteen times the limit.
  const std::string gigabyte = ZerosBeforeDiz(int64_t{1} << 30, kDiz);
  // Shows that the small size of the file gives no warning: the limit has to count decompressed
  // bytes.
  EXPECT_LT(gigabyte.size(), 16u * 1024);
  WriteFileBytes(dir / "bomb.tar.bz2", gigabyte);
  Result r = Read(dir / "bomb.tar.bz2");
  EXPECT_FALSE(r.Found);
  EXPECT_EQ(r.Reason, "archive too large to search");

  // The same build under the bound is searched to its description.
  WriteFileBytes(dir / "fine.tar.bz2", ZerosBeforeDiz(24 << 20, kDiz));
  r = Read(dir / "fine.tar.bz2");
  EXPECT_TRUE(r.Found) << r.Reason;
  EXPECT_EQ(r.Description, kDiz);
}

TEST(ArchiveDescription, EncryptedArchive) {
  TempDir dir;
  // Counts the ciphers the local writer supports, so that a run which checked nothing is reported
  // as skipped and not as passed.
  int written = 0;
  for (const char* option : {"zip:encryption=zipcrypt", "zip:encryption=aes256"}) {
    SCOPED_TRACE(option);
    // Both rounds use the same path; the second archive replaces the first.
    const std::string path = dir / "crypt.zip";
    const std::string failure = WriteArchive(path, {{"GAME.EXE", "MZ"}, {"FILE_ID.DIZ", kDiz}},
                                             "zip", nullptr, option, "secret");
    // A missing cipher is tolerated here, unlike a missing format in OtherArchiveFormats.
    if (!failure.empty()) continue;
    ++written;
    const Result r = Read(path);
    EXPECT_FALSE(r.Found);
    EXPECT_EQ(r.Description, "");
    EXPECT_EQ(r.Reason, "encrypted");
  }
  if (written == 0) GTEST_SKIP() << "the local libarchive cannot write encrypted zip files";
}

// A garbled flag marks a member encrypted, and the archive ends inside the
// next header: it is the cut, not encryption, that keeps the description out.
TEST(ArchiveDescription, DamagedArchiveWithAMemberMarkedEncryptedIsDamaged) {
  TempDir dir;
  ASSERT_EQ(
      WriteArchive(dir / "good.zip", {{"GAME.EXE", std::string(2000, 'g')}, {"FILE_ID.DIZ", kDiz}},
                   "zip", nullptr, "zip:compression=store"),
      "");
  std::string bytes = ReadFileBytes(dir / "good.zip");
  bytes[6] = static_cast<char>(bytes[6] | 1);  // the first member's "encrypted" flag
  const size_t second = bytes.find("PK\x03\x04", 4);
  ASSERT_NE(second, std::string::npos);
  WriteFileBytes(dir / "cut.zip", bytes.substr(0, second + 5));
  const Result r = Read(dir / "cut.zip");
  EXPECT_FALSE(r.Found);
  EXPECT_EQ(r.Reason.rfind("damaged archive: ", 0), 0u) << r.Reason;
}

TEST(ArchiveDescription, DamagedArchive) {
  TempDir dir;
  // FILE_ID.DIZ stored last, uncompressed (its bytes are easy to find).
  const std::string diz = kDiz + " " + std::string(200, 'd');
  ASSERT_EQ(
      WriteArchive(dir / "good.zip", {{"GAME.EXE", std::string(20000, 'g')}, {"FILE_ID.DIZ", diz}},
                   "zip", nullptr, "zip:compression=store"),
      "");
  const std::string good = ReadFileBytes(dir / "good.zip");

  // Cut in the middle of the description member (the central folder lost).
  const size_t at = good.find(diz);
  ASSERT_NE(at, std::string::npos);
  // Keeps 20 of the member's 232 bytes.
  WriteFileBytes(dir / "truncated.zip", good.substr(0, at + 20));
  Result r = Read(dir / "truncated.zip");
  EXPECT_FALSE(r.Found);
  EXPECT_EQ(r.Description, "");
  EXPECT_EQ(r.Reason.rfind("damaged archive: ", 0), 0u) << r.Reason;
  // Something must follow the prefix, so an empty libarchive message would fail here.
  EXPECT_GT(r.Reason.size(), std::string("damaged archive: ").size());

  // Garbage over the description's bytes: its checksum no longer matches.
  std::string garbled = good;
  // Overwrites bytes 10 to 49 of the member. With i below 40 the top bit of 0xA5 ^ i stays set, so
  // each new byte differs from the ASCII text it replaces.
  for (size_t i = 0; i < 40; ++i) garbled[at + 10 + i] = static_cast<char>(0xA5 ^ i);
  WriteFileBytes(dir / "garbled.zip", garbled);
  r = Read(dir / "garbled.zip");
  EXPECT_FALSE(r.Found);
  EXPECT_EQ(r.Reason.rfind("damaged archive: ", 0), 0u) << r.Reason;

  // Garbage from the first bytes on: nothing to recognise.
  std::string noise(4096, '\0');
  // A fixed formula instead of random numbers, so each run tests the same bytes.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) & 0xFF);
  WriteFileBytes(dir / "noise.zip", noise);
  r = Read(dir / "noise.zip");
  EXPECT_FALSE(r.Found);
  EXPECT_EQ(r.Reason, "not an archive");

  // A 7-Zip archive cut short: its index is at the end.
  ASSERT_EQ(WriteArchive(dir / "good.7z", {{"FILE_ID.DIZ", kDiz}}, "7zip"), "");
  const std::string sevenZip = ReadFileBytes(dir / "good.7z");
  WriteFileBytes(dir / "truncated.7z", sevenZip.substr(0, sevenZip.size() - 10));
  r = Read(dir / "truncated.7z");
  EXPECT_FALSE(r.Found);
  EXPECT_EQ(r.Reason.rfind("damaged archive: ", 0), 0u) << r.Reason;
}

TEST(ArchiveDescription, FilesThatAreNoArchive) {
  TempDir dir;
  struct Case {
    const char* What;
    std::string Bytes;
  };
  // Samples with NUL bytes pass an explicit length, as a plain literal would end at the first NUL.
  // The ARC literal is split after \x08 because the F of FILE_ID.DIZ is a hex digit and would join
  // the escape.
  const std::vector<Case> cases = {
      {"plain text", "FILE_ID.DIZ\r\nThis is just a text file.\r\n"},
      {"an empty file", ""},
      {"a DOS program", std::string("MZ\x90\x00\x03\x00\x00\x00", 8) + std::string(600, '\0')},
      // Formats of the BBS world libarchive does not read.
      {"ARJ",
       std::string("\x60\xea\x29\x00\x1e\x07\x01\x00\x10\x00\x02", 11) + std::string(64, '\0')},
      {"ARC", std::string("\x1a\x08"
                          "FILE_ID.DIZ\0\0",
                          15) +
                  std::string(64, '\0')},
      {"ZOO", std::string("ZOO 2.10 Archive.\x1a\0\0\xdc\xa7\xc4\xfd", 24) + std::string(64, '\0')},
      // A listing of files on this machine's disk, which must not be read.
      {"mtree", "#mtree\nFILE_ID.DIZ type=file contents=/etc/hostname\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WriteFileBytes(dir / "file", c.Bytes);
    const Result r = Read(dir / "file");
    EXPECT_FALSE(r.Found);
    EXPECT_EQ(r.Description, "");
    EXPECT_EQ(r.Reason, "not an archive");
  }
}

TEST(ArchiveDescription, PathsThatAreNoFile) {
  TempDir dir;
  // The old text must be gone after a failed call, which shows that the reader clears its output.
  std::string description = "stale", reason;
  EXPECT_FALSE(ReadArchiveDescription(dir / "missing.zip", &description, &reason));
  EXPECT_EQ(description, "");
  EXPECT_EQ(reason, "cannot open: file not found");  // opened through the host

  EXPECT_FALSE(ReadArchiveDescription(dir.Path, &description, &reason));
  EXPECT_EQ(reason, "not a regular file");

  // A FIFO neither blocks the open nor is read.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ReadArchiveDescription(dir / "fifo", &description, &reason));
  EXPECT_EQ(reason, "not a regular file");
}

}  // namespace
