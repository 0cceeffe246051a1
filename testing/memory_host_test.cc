// The in-memory host keeps the host's contract, so what runs on it (the
// fuzz targets, tests) meets the same answers as on Linux.
#include "testing/memory_host.h"

#include <gtest/gtest.h>

#include "app/import_run.h"
#include "bbsdata/record_file.h"
#include "platform/console.h"
#include "platform/program_exit.h"

namespace {

TEST(MemoryHost, FilesLocksAndTheSearchKeepTheHostContract) {
  MemoryHostGuard memory;
  PutMemoryFile("C:\\BBS\\Data.SL2", "0123456789");
  HostHandle a = kNoHandle, b = kNoHandle, none = kNoHandle;
  ASSERT_EQ(Host.Open("c:/bbs/DATA.sl2", HostOpenMode::ReadWrite, &a), 0);
  ASSERT_EQ(Host.Open("C:\\BBS\\DATA.SL2", HostOpenMode::ReadWrite, &b), 0);
  EXPECT_EQ(Host.Open("C:\\BBS\\OTHER.SL2", HostOpenMode::ReadWrite, &none), kDosFileNotFound);

  char buf[8];
  uint32_t done = 0;
  EXPECT_EQ(Host.ReadAt(a, buf, 6, 8, &done), 0);
  EXPECT_EQ(done, 4u);  // short, not an error
  EXPECT_EQ(Host.WriteAt(b, "xy", 12, 2, &done), 0);
  EXPECT_EQ(MemoryFileBytes("C:\\BBS\\DATA.SL2"), std::string("0123456789\0\0xy", 14));

  EXPECT_EQ(Host.LockRange(a, HostLockMode::Lock, 0, 12), 0);
  EXPECT_EQ(Host.LockRange(b, HostLockMode::Lock, 11, 1), kDosLockViolation);
  EXPECT_EQ(Host.LockRange(b, HostLockMode::Lock, 12, 4), 0);
  EXPECT_EQ(Host.LockRange(a, HostLockMode::Lock, 0, 0), kDosInvalidParameter);
  EXPECT_EQ(Host.Close(a), 0);  // its lock goes with it
  EXPECT_EQ(Host.LockRange(b, HostLockMode::Lock, 0, 12), 0);
  EXPECT_EQ(Host.Close(b), 0);
  EXPECT_EQ(Host.Close(b), kDosInvalidHandle);
  EXPECT_EQ(MemoryOpenHandles(), 0);

  HostFoundEntry found;
  EXPECT_EQ(Host.FindFirst("c:\\bbs\\d*.s?2", &found), 0);
  EXPECT_EQ(found.Size, 14);
  EXPECT_EQ(Host.FindFirst("C:\\BBS", &found), 0);
  EXPECT_TRUE(found.IsFolder);
  EXPECT_EQ(Host.FindFirst("C:\\BBS\\NONE.*", &found), kDosFileNotFound);

  SetMissingFileSize(5000000000LL);  // measured, never stored
  int64_t size = 0;
  ASSERT_EQ(Host.Open("ANY\\FILE.ZIP", HostOpenMode::ReadWrite, &a), 0);
  EXPECT_EQ(Host.Size(a, &size), 0);
  EXPECT_EQ(size, 5000000000LL);
  EXPECT_EQ(Host.WriteAt(a, "z", 0, 1, &done), kDosAccessDenied);
  EXPECT_FALSE(MemoryFileExists("ANY\\FILE.ZIP"));

  SetMemoryFileLimit(100);
  ASSERT_EQ(Host.Open("C:\\BBS\\DATA.SL2", HostOpenMode::ReadWrite, &b), 0);
  EXPECT_EQ(Host.WriteAt(b, "z", 100, 1, &done), kIoDiskFull);
}

// A program end on the memory host comes back to the caller, with the exit
// handlers run and the fault state reset for the next run.
// Host paths reach the table's files as DOS paths do: a file there exists,
// may be read and written and takes OFD-like locks; its folder is a folder.
TEST(MemoryHost, HostPathsAnswerFromTheTable) {
  MemoryHostGuard memory;
  PutMemoryFile("/srv/bbs/Data.SL2", "0123456789");
  HostFoundEntry e;
  std::string canonical;
  ASSERT_EQ(Host.StatPath("/srv/bbs/data.sl2", &e, &canonical), 0);
  EXPECT_EQ(e.Size, 10);
  EXPECT_FALSE(e.IsFolder);
  EXPECT_EQ(canonical, "/srv/bbs/data.sl2");
  ASSERT_EQ(Host.StatPath("/srv/bbs", &e, nullptr), 0);
  EXPECT_TRUE(e.IsFolder);
  EXPECT_EQ(Host.StatPath("/srv/other", &e, nullptr), kDosFileNotFound);
  EXPECT_TRUE(Host.MayAccess("/srv/bbs/Data.SL2", kHostAccessRead | kHostAccessWrite));
  EXPECT_FALSE(Host.MayAccess("/srv/bbs/None.SL2", kHostAccessExists));
  HostLockProbe probe;
  Host.ProbeLocks("/srv/bbs/Data.SL2", 0, 12, &probe);
  EXPECT_TRUE(probe.Opened && probe.OfdWorks);
  Host.ProbeLocks("/srv/bbs/None.SL2", 0, 12, &probe);
  EXPECT_FALSE(probe.Opened);
}

TEST(MemoryHost, ProgramEndsComeBackAsExitCodes) {
  MemoryHostGuard memory;
  PutMemoryFile("DATA.SL2", std::string("\0\0\x20\0\x18\0\0\0\0\0\0\0", 12) + std::string(24, 'r'));
  static bool handlerRan = false;
  handlerRan = false;
  RecordFile rf;
  rf.File.Path = "DATA.SL2";
  const int code = RunUntilExit([&] {
    AddExitHandler([](void*) { handlerRan = true; });
    ASSERT_TRUE(OpenRecordFile(rf, SharedFiles{}));
    uint8_t record[32];
    EXPECT_FALSE(ReadRecord(rf, 1, record));  // 24 of its 32 bytes exist
    Halt(ExitFailure(rf.File.Failure));
  });
  EXPECT_EQ(code, 2);
  EXPECT_TRUE(handlerRan);
  EXPECT_FALSE(FaultPending);
  EXPECT_NE(MemoryConsoleText().find("READ Error 100 on file DATA.SL2"), std::string::npos);
  EXPECT_EQ(RunUntilExit([] { RunError(201); }), 201);
  EXPECT_FALSE(FaultPending);
  EXPECT_EQ(RunUntilExit([] {}), -1);
}

}  // namespace
