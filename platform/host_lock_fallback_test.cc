// The classic-lock fallback of the Linux host, for file systems that refuse
// open-file-description locks with EINVAL (forced here by the test build's
// fcntl wrapper: no such mount is available to a test).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/host.h"
#include "platform/host_linux.h"
#include "testing/ofd_refusal.h"
#include "testing/test_support.h"

namespace {

constexpr int64_t kHeaderLen = 12;

bool StillOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

class LockFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(Path, std::string(136, '\0'));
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
  OtherView v = LookFromOtherProcess(Path, kHeaderLen);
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
  EXPECT_EQ(LookFromOtherProcess(Path, kHeaderLen).Code, kDosLockViolation);

  ASSERT_EQ(Host.LockRange(h, HostLockMode::Unlock, 0, kHeaderLen), 0);
  EXPECT_EQ(DeferredCloseCount(), 0);
  EXPECT_FALSE(StillOpen(second));
  EXPECT_FALSE(StillOpen(dup));
  EXPECT_EQ(LookFromOtherProcess(Path, kHeaderLen).Code, 0);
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
  EXPECT_EQ(LookFromOtherProcess(Path, kHeaderLen).Code, 0);
  EXPECT_EQ(Host.LockRange(second, HostLockMode::Lock, 0, kHeaderLen), 0);
  EXPECT_EQ(LookFromOtherProcess(Path, kHeaderLen).Code, kDosLockViolation);
  EXPECT_EQ(Host.Close(second), 0);
  EXPECT_EQ(LookFromOtherProcess(Path, kHeaderLen).Code, 0);
}

// Such a file system refuses the lock question too: the probe says so in
// the system's words.
TEST_F(LockFallback, TheProbeSaysOfdLocksAreRefused) {
  HostLockProbe probe;
  Host.ProbeLocks(Path, 0, kHeaderLen, &probe);
  EXPECT_TRUE(probe.Opened);
  EXPECT_FALSE(probe.OfdWorks);
  EXPECT_EQ(probe.Why, "Invalid argument");
}

}  // namespace
