// The classic-lock fallback of the Linux host, for file systems that refuse
// open-file-description locks with EINVAL (forced here by the test build's
// fcntl wrapper: no such mount is available to a test).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bbsdata/byte_fields.h"
#include "bbsdata/record_alloc.h"
#include "bbsdata/record_file.h"
#include "platform/host.h"
#include "platform/host_linux.h"
#include "testing/ofd_refusal.h"
#include "testing/test_support.h"

namespace {

constexpr int64_t kHeaderLen = 12;

// What another process sees of the header lock: the DOS code of its own
// attempt (OFD, as the host takes it where it can), and the pid F_GETLK
// reports for the conflicting lock (the holder's pid for a classic lock, -1
// for an OFD lock, 0 when nothing conflicts).
struct OtherView {
  int Code = -1;
  int HolderPid = 0;
};

OtherView LookFromOtherProcess(const std::string& path) {
  int answer[2];
  if (pipe(answer) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(answer[0]);
    SetOfdLocksRefused(false);  // the other process is on a sound file system
    OtherView v;
    int fd = open(path.c_str(), O_RDWR);
    if (fd >= 0) {
      struct flock fl;
      std::memset(&fl, 0, sizeof fl);
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = 0;
      fl.l_len = kHeaderLen;
      if (fcntl(fd, F_GETLK, &fl) == 0) v.HolderPid = fl.l_type == F_UNLCK ? 0 : fl.l_pid;
      v.Code = LinuxHost().LockRange(fd, HostLockMode::Lock, 0, kHeaderLen);
    }
    if (write(answer[1], &v, sizeof v) != static_cast<ssize_t>(sizeof v)) _exit(1);
    _exit(0);
  }
  close(answer[1]);
  OtherView v;
  if (read(answer[0], &v, sizeof v) != static_cast<ssize_t>(sizeof v)) v = OtherView{};
  close(answer[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return v;
}

bool StillOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

class LockFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    // A record file: RecordSize 32, records from byte 40, three records.
    std::string bytes(40 + 3 * 32, '\0');
    uint8_t* b = reinterpret_cast<uint8_t*>(bytes.data());
    PutU16(b, 2, 32);
    PutI32(b, 4, 40);
    WriteFileBytes(Path, bytes);
    SetOfdLocksRefused(true);
  }
  void TearDown() override { SetOfdLocksRefused(false); }
  HostHandle MustOpen(const std::string& path) {
    HostHandle h = kNoHandle;
    EXPECT_EQ(Host.Open(path, HostOpenMode::ReadWrite, &h), 0) << path;
    return h;
  }

  TempDir Dir;
  std::string Path = Dir / "DIR.SL2";
};

TEST_F(LockFallback, ClosesOfOtherHandlesWaitForTheLastUnlock) {
  HostHandle h = MustOpen(Path);
  ASSERT_EQ(Host.LockRange(h, HostLockMode::Lock, 0, kHeaderLen), 0);
  OtherView v = LookFromOtherProcess(Path);
  EXPECT_EQ(v.Code, kDosLockViolation);
  EXPECT_EQ(v.HolderPid, getpid()) << "not a classic lock: the fallback was not taken";

  // Another path to the same file, and a duplicate: both closes wait.
  HostHandle second = MustOpen(Dir / "dir.sl2");
  EXPECT_EQ(Host.Close(second), 0);
  HostHandle dup = kNoHandle;
  ASSERT_EQ(Host.Duplicate(h, &dup), 0);
  EXPECT_EQ(Host.Close(dup), 0);
  EXPECT_EQ(DeferredCloseCount(), 2);
  EXPECT_TRUE(StillOpen(second));
  EXPECT_EQ(LookFromOtherProcess(Path).Code, kDosLockViolation);

  ASSERT_EQ(Host.LockRange(h, HostLockMode::Unlock, 0, kHeaderLen), 0);
  EXPECT_EQ(DeferredCloseCount(), 0);
  EXPECT_FALSE(StillOpen(second));
  EXPECT_FALSE(StillOpen(dup));
  EXPECT_EQ(LookFromOtherProcess(Path).Code, 0);
  EXPECT_EQ(Host.Close(h), 0);
  EXPECT_FALSE(StillOpen(h));
}

// Classic locks never conflict inside one process; a DOS lock does, and so
// does the OFD lock the host takes elsewhere.
TEST_F(LockFallback, AnotherHandleOfThisProcessIsStillRefused) {
  HostHandle h = MustOpen(Path);
  HostHandle second = MustOpen(Path);
  ASSERT_EQ(Host.LockRange(h, HostLockMode::Lock, 0, kHeaderLen), 0);
  EXPECT_EQ(Host.LockRange(second, HostLockMode::Lock, 11, 4), kDosLockViolation);
  EXPECT_EQ(Host.LockRange(second, HostLockMode::Lock, 12, 4), 0);  // next to it
  ASSERT_EQ(Host.LockRange(second, HostLockMode::Unlock, 12, 4), 0);

  // Closing the handle that holds the lock releases it, as closing the last
  // handle of an OFD lock does; nothing is left waiting.
  EXPECT_EQ(Host.Close(h), 0);
  EXPECT_EQ(DeferredCloseCount(), 0);
  EXPECT_EQ(LookFromOtherProcess(Path).Code, 0);
  EXPECT_EQ(Host.LockRange(second, HostLockMode::Lock, 0, kHeaderLen), 0);
  EXPECT_EQ(LookFromOtherProcess(Path).Code, kDosLockViolation);
  EXPECT_EQ(Host.Close(second), 0);
  EXPECT_EQ(LookFromOtherProcess(Path).Code, 0);
}

// The record layer opens and closes a second handle while it holds the file
// lock: in the end-of-file resynchronisation, and in every growth (which
// resynchronises first). With classic locks either close would unlock.
TEST_F(LockFallback, TheFileLockHoldsAcrossResynchronisationAndGrowth) {
  SharedFiles shared;
  InitRecordFiles(shared);  // the DOS version the lock needs
  shared.MultiNode = true;
  RecordFile rf;
  rf.File.Path = Path;
  ASSERT_TRUE(OpenRecordFile(rf, shared));
  ASSERT_EQ(LockRecordFile(rf), Outcome::Done);
  EXPECT_EQ(LookFromOtherProcess(Path).HolderPid, getpid());

  ResyncFileSize(rf.File);
  EXPECT_EQ(DeferredCloseCount(), 1);
  EXPECT_EQ(LookFromOtherProcess(Path).Code, kDosLockViolation);

  GrowRecordFile(rf, 16);
  EXPECT_EQ(RecordCount(rf), 19);
  EXPECT_EQ(LookFromOtherProcess(Path).Code, kDosLockViolation);

  UnlockRecordFile(rf);
  EXPECT_EQ(DeferredCloseCount(), 0);
  EXPECT_EQ(LookFromOtherProcess(Path).Code, 0);
  CloseRecordFile(rf);
}

}  // namespace
