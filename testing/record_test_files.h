// Small record files laid out byte by byte for the record layer's tests:
// a 12-byte FileHeader, the 12-byte IndexHeader, filler up to the first
// record, and the records, written without the code under test.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bbsdata/byte_fields.h"
#include "bbsdata/record_file.h"
#include "platform/console.h"
#include "platform/multitasker.h"
#include "testing/test_support.h"

// The report of `failure` on the console as the program's top shows it
// (ShowFileFailure in app/file_failure.h).
inline void ShowTestReport(const FileFailure& failure) {
  const std::vector<std::string> lines = FailureReportLines(failure);
  if (lines.empty()) return;
  ConsoleEndLine();
  for (const std::string& line : lines) ConsoleWriteLine(line);
}
inline std::string ShownReport(const FileFailure& failure) {
  ConsoleCapture console;
  ShowTestReport(failure);
  return console.Text();
}

// The record layer's notices written where the program writes them
// (ProgramFileNotice in app/file_failure.h), for tests below the program.
inline FileNotice TestFileNotice() {
  FileNotice notice;
  notice.LockWaiting = [](void*, const std::string& line, FailurePolicy policy) {
    ConsoleSayAside(line, policy == FailurePolicy::Report);
  };
  notice.LockRefused = [](void*, const FileFailure& report) { ShowTestReport(report); };
  return notice;
}

struct TestRecord {
  uint8_t Status = 0;
  int32_t Left = 0;
  int32_t Right = 0;
  int32_t ChainPrev = 0;
  int32_t ChainNext = 0;
  std::string Data;  // from byte 17
  // A free record instead: Status 255, the reserved byte, NextFree; the
  // bytes from 6 on are filled with 0xEE.
  bool Free = false;
  uint8_t Reserved = 0;
  int32_t NextFree = 0;
};

inline TestRecord FreeTestRecord(int32_t nextFree, uint8_t reserved = 0) {
  TestRecord r;
  r.Free = true;
  r.Status = 255;
  r.Reserved = reserved;
  r.NextFree = nextFree;
  return r;
}
// A record in use: the prefix and a key from byte 17.
inline TestRecord UsedTestRecord(const std::string& data, int32_t left = 0, int32_t right = 0,
                                 int32_t prev = 0, int32_t next = 0) {
  TestRecord r;
  r.Left = left;
  r.Right = right;
  r.ChainPrev = prev;
  r.ChainNext = next;
  r.Data = data;
  return r;
}

struct TestFileLayout {
  uint16_t Reserved = 0xA55A;
  uint16_t RecordSize = 32;
  int32_t FirstRecordOffset = 24;
  int32_t FreeHead = 0;
  int32_t Root = 0;
  int32_t ChainHead = 0;
  int32_t Count = 0;
  std::vector<TestRecord> Records;
  std::string Tail;  // bytes after the last whole record (a partial record)
};

inline std::string EncodeTestRecord(const TestRecord& r, uint16_t size) {
  std::string bytes(size, '\0');
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  p[0] = r.Status;
  if (r.Free) {
    p[1] = r.Reserved;
    PutI32(p, 2, r.NextFree);
    for (size_t i = 6; i < size; ++i) p[i] = 0xEE;
  } else {
    PutI32(p, 1, r.Left);
    PutI32(p, 5, r.Right);
    PutI32(p, 9, r.ChainPrev);
    PutI32(p, 13, r.ChainNext);
    for (size_t i = 0; i < r.Data.size() && 17 + i < size; ++i) bytes[17 + i] = r.Data[i];
  }
  return bytes;
}

inline std::string TestFileBytes(const TestFileLayout& f) {
  std::string bytes(static_cast<size_t>(f.FirstRecordOffset < 24 ? 24 : f.FirstRecordOffset), '\0');
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  PutU16(p, 0, f.Reserved);
  PutU16(p, 2, f.RecordSize);
  PutI32(p, 4, f.FirstRecordOffset);
  PutI32(p, 8, f.FreeHead);
  PutI32(p, 12, f.Root);
  PutI32(p, 16, f.ChainHead);
  PutI32(p, 20, f.Count);
  for (size_t i = 24; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xC0 | (i & 0x0F));
  // A header whose first record would fall inside the headers is only for
  // tests of refused opens: its records follow the index header.
  if (f.RecordSize != 0) {
    for (const TestRecord& r : f.Records) bytes += EncodeTestRecord(r, f.RecordSize);
  }
  return bytes + f.Tail;
}

inline void WriteTestFile(const std::string& path, const TestFileLayout& f) {
  WriteFileBytes(path, TestFileBytes(f));
}

// Reading a file back.
inline int32_t I32At(const std::string& bytes, size_t at) {
  return GetI32(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(at));
}
inline uint8_t ByteAt(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]);
}
// Offset of record n (from 1) in a file laid out as `f`.
inline size_t TestRecordAt(const TestFileLayout& f, int32_t n) {
  return static_cast<size_t>(f.FirstRecordOffset) + static_cast<size_t>(n - 1) * f.RecordSize;
}

// The sharing a test opens its files under: DOS 7.10, one node unless
// asked, waits that return at once (WaitMethod 3) unless a clock is asked
// for (CountedWaits counts the waits of WaitByClockCounter).
inline SharedFiles TestSharing(bool multiNode = false, uint8_t waitMethod = 3) {
  SharedFiles shared;
  shared.DosVersion = {7, 10};
  shared.MultiNode = multiNode;
  shared.WaitMethod = waitMethod;
  shared.Notice = TestFileNotice();
  return shared;
}

// In a child about to run a whole tool: every run in it that reads no
// CONFIG.SL2 starts with waits that return at once (InitRecordFiles), so a
// refused lock is retried without waiting.
inline void NoLockWaitsInThisChild() { setenv(kWaitMethodVariable, "3", 1); }

// Opens `path` as a RecordFile; the test fails when it cannot.
inline bool OpenTestRecordFile(RecordFile& rf, const std::string& path,
                               const SharedFiles& shared = TestSharing()) {
  rf = RecordFile{};
  rf.File.Path = path;
  return OpenRecordFile(rf, shared);
}
