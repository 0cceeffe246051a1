#include "platform/host_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>

#include "platform/console.h"
#include "platform/error_report.h"
#include "platform/host.h"
#include "platform/multitasker.h"
#include "platform/program_exit.h"
#include "testing/test_support.h"

namespace {

TEST(ErrnoMapping, Table) {
  using K = HostCallKind;
  struct {
    int Err;
    K Kind;
    int Dos;
  } cases[] = {
      {ENOENT, K::General, 2}, {ENOTDIR, K::General, 3}, {ENAMETOOLONG, K::General, 3},
      {ELOOP, K::General, 3},  {EMFILE, K::General, 4},  {ENFILE, K::General, 4},
      {EACCES, K::General, 5}, {EPERM, K::General, 5},   {EISDIR, K::General, 5},
      {EROFS, K::Write, 5},    {ETXTBSY, K::General, 5}, {EBUSY, K::General, 5},
      {EBADF, K::Read, 6},     {ENOMEM, K::General, 8},  {EACCES, K::Lock, 33},
      {EAGAIN, K::Lock, 33},   {EAGAIN, K::Read, 31},    {ENOLCK, K::Lock, 36},
      {EIO, K::Read, 30},      {EIO, K::Write, 29},      {EIO, K::General, 31},
      {ENOSPC, K::Write, 101}, {EDQUOT, K::Write, 101},  {EFBIG, K::Write, 101},
      {EFBIG, K::Read, 31},    {EINVAL, K::Lock, 87},    {EEXIST, K::General, 80},
      {ESPIPE, K::Read, 25},   {EXDEV, K::General, 17},  {ENOTSUP, K::General, 31},
      {0, K::General, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DosErrorFromErrno(c.Err, c.Kind), c.Dos)
        << std::strerror(c.Err) << " kind " << static_cast<int>(c.Kind);
  }
}

// FakeGetEnv is a free function with no access to the fixture, so the variables it answers from
// live at namespace scope. SetUp fills them and TearDown empties them.
std::map<std::string, std::string> FakeEnv;

bool FakeGetEnv(const char* name, std::string* value) {
  auto it = FakeEnv.find(name);
  // An unknown name leaves *value untouched and reports false, so the host sees just what the
  // fixture put in the map, whatever the real environment holds.
  if (it == FakeEnv.end()) return false;
  *value = it->second;
  return true;
}

// Drive D is a fresh folder.
class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole table is copied before the first change, so TearDown also undoes entries that a
    // test body replaces.
    saved_ = Host;
    Host.GetEnv = FakeGetEnv;
    FakeEnv = {{"QUILLON_DRIVE_D", dir_.Path}};
  }
  void TearDown() override {
    Host = saved_;
    FakeEnv.clear();
  }
  HostHandle MustOpen(const std::string& dosPath, HostOpenMode mode) {
    // An ASSERT can't be used in a function that returns a value, so a failed open is recorded and
    // the caller runs on with whatever handle Open left.
    HostHandle h = kNoHandle;
    EXPECT_EQ(Host.Open(dosPath, mode, &h), 0) << dosPath;
    return h;
  }

  HostServices saved_;
  TempDir dir_;
};

TEST_F(HostFiles, CreateReadWriteAndErase) {
  HostHandle h = MustOpen("d:\\New.Dat", HostOpenMode::CreateNew);
  EXPECT_TRUE(PathExists(dir_ / "New.Dat"));  // the spelling given
  uint32_t done = 0;
  EXPECT_EQ(Host.WriteAt(h, "hello", 0, 5, &done), 0);
  EXPECT_EQ(done, 5u);
  char buf[16] = {};
  EXPECT_EQ(Host.ReadAt(h, buf, 1, 3, &done), 0);
  EXPECT_EQ(std::string(buf, done), "ell");
  // Short transfers are not errors: the caller compares *done.
  EXPECT_EQ(Host.ReadAt(h, buf, 3, 10, &done), 0);
  // Ten bytes are asked for at position 3 of the five in "hello"; just "lo" is left, so done is 2.
  // A read at position 100 lies past the end and gives 0 bytes, still without an error.
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(Host.ReadAt(h, buf, 100, 10, &done), 0);
  EXPECT_EQ(done, 0u);
  int64_t size = 0;
  EXPECT_EQ(Host.Size(h, &size), 0);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(Host.Commit(h), 0);
  HostHandle dup = kNoHandle;
  EXPECT_EQ(Host.Duplicate(h, &dup), 0);
  // The duplicate refers to the same open file, so a cut made through it shows in the size read
  // through h, and closing it leaves h usable.
  EXPECT_EQ(Host.Truncate(dup, 2), 0);
  EXPECT_EQ(Host.Close(dup), 0);
  EXPECT_EQ(Host.Size(h, &size), 0);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(Host.Close(h), 0);

  // Opened again in another letter case; CreateNew creates exclusively: the
  // file that is there (in any letter case) is neither truncated nor doubled.
  h = MustOpen("D:\\NEW.DAT", HostOpenMode::ReadWrite);
  EXPECT_EQ(Host.Close(h), 0);
  // A junk value goes in first, to prove that a failed Open sets the handle to kNoHandle and
  // doesn't merely leave it alone.
  h = 12345;
  EXPECT_EQ(Host.Open("D:\\new.dat", HostOpenMode::CreateNew, &h), 80);
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(ReadFileBytes(dir_ / "New.Dat"), "he");
  EXPECT_FALSE(PathExists(dir_ / "new.dat"));

  EXPECT_EQ(Host.Erase("D:\\NEW.DAT"), 0);
  EXPECT_FALSE(PathExists(dir_ / "New.Dat"));
  EXPECT_EQ(Host.Erase("D:\\NEW.DAT"), 2);
}

// Host paths are taken as spelt, links followed: a letter case that is not
// the file's finds nothing, and the canonical form names the link's target.
TEST_F(HostFiles, StatPathFollowsLinksAndTakesThePathAsSpelt) {
  WriteFileBytes(dir_ / "Real.Dat", "12345");
  ASSERT_EQ(mkdir((dir_ / "Sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("Real.Dat", (dir_ / "link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir_ / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  struct stat st;
  ASSERT_EQ(stat((dir_ / "Real.Dat").c_str(), &st), 0);
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir_.Path.c_str(), real), nullptr);

  HostFoundEntry e;
  std::string canonical;
  ASSERT_EQ(Host.StatPath(dir_ / "link", &e, &canonical), 0);
  EXPECT_EQ(e.Size, 5);
  EXPECT_FALSE(e.IsFolder || e.IsSpecial);
  EXPECT_EQ(e.Device, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(e.Inode, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(canonical, std::string(real) + "/Real.Dat");
  ASSERT_EQ(Host.StatPath(dir_ / "Sub/..", &e, nullptr), 0);
  EXPECT_TRUE(e.IsFolder);
  ASSERT_EQ(Host.StatPath(dir_ / "fifo", &e, nullptr), 0);
  EXPECT_TRUE(e.IsSpecial);
  EXPECT_EQ(Host.StatPath(dir_ / "REAL.DAT", nullptr, nullptr), kDosFileNotFound);
  EXPECT_EQ(Host.StatPath(dir_ / "dangling", nullptr, nullptr), kDosFileNotFound);
  EXPECT_EQ(Host.StatPath(dir_ / "Real.Dat/x", nullptr, nullptr), kDosPathNotFound);
}

// Access is judged by the effective ids; even root searches no file that
// has no execute bit.
TEST_F(HostFiles, MayAccessAsksWithTheEffectiveIds) {
  WriteFileBytes(dir_ / "plain", "x");
  EXPECT_TRUE(Host.MayAccess(dir_ / "plain", kHostAccessExists));
  EXPECT_TRUE(Host.MayAccess(dir_ / "plain", kHostAccessRead | kHostAccessWrite));
  EXPECT_FALSE(Host.MayAccess(dir_ / "plain", kHostAccessSearch));
  EXPECT_TRUE(Host.MayAccess(dir_.Path, kHostAccessWrite | kHostAccessSearch));
  EXPECT_FALSE(Host.MayAccess(dir_ / "missing", kHostAccessExists));
}

// Asked for another user, the system answers for that user's ids: root's
// 0644 file may be read and not written, its 0600 file neither; a group
// among the supplementary ones counts.
TEST_F(HostFiles, MayAccessAsAnswersForTheGivenIds) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: only root may ask as another user";
  chmod(dir_.Path.c_str(), 0755);
  const HostIdentity other{65534, 65534, {65534}};
  const struct {
    const char* Name;
    mode_t Mode;
    gid_t Group;
    bool Read, Write;
  } cases[] = {{"shared", 0644, 0, true, false},
               {"private", 0600, 0, false, false},
               {"group", 0660, 65534, true, true}};
  for (const auto& c : cases) {
    const std::string path = dir_ / c.Name;
    WriteFileBytes(path, "x");
    ASSERT_EQ(chmod(path.c_str(), c.Mode), 0);
    ASSERT_EQ(chown(path.c_str(), 0, c.Group), 0);
    EXPECT_EQ(Host.MayAccessAs(path, kHostAccessRead, other), c.Read) << c.Name;
    EXPECT_EQ(Host.MayAccessAs(path, kHostAccessWrite, other), c.Write) << c.Name;
    EXPECT_TRUE(Host.MayAccess(path, kHostAccessRead | kHostAccessWrite)) << c.Name;  // root's own
  }
}

// The probe of a file system that takes OFD locks; a file that cannot be
// opened says why (one that refuses them: host_lock_fallback_test.cc).
TEST_F(HostFiles, ProbeLocksSaysWhetherOfdLocksWork) {
  WriteFileBytes(dir_ / "probe", std::string(12, '\0'));
  HostLockProbe probe;
  Host.ProbeLocks(dir_ / "probe", 0, 12, &probe);
  EXPECT_TRUE(probe.Opened);
  EXPECT_TRUE(probe.OfdWorks);
  EXPECT_EQ(probe.Why, "");

  Host.ProbeLocks(dir_ / "missing", 0, 12, &probe);
  EXPECT_FALSE(probe.Opened);
  EXPECT_FALSE(probe.OfdWorks);
  EXPECT_EQ(probe.Why, "No such file or directory");
}

// A read-only open answers its first size query from its own folder test;
// a descriptor number used again by the next open never gets the old size.
TEST_F(HostFiles, ReadOnlySizeIsTheFilesOwn) {
  WriteFileBytes(dir_ / "A.DAT", "12345");
  WriteFileBytes(dir_ / "B.DAT", "123456789");
  int64_t size = 0;
  HostHandle a = MustOpen("D:\\A.DAT", HostOpenMode::ReadOnly);
  EXPECT_EQ(Host.Close(a), 0);
  // Open takes the lowest free descriptor number, so B will normally get the one A has just given
  // up. A size remembered under that number would answer 5 here, not 9.
  HostHandle b = MustOpen("D:\\B.DAT", HostOpenMode::ReadOnly);
  EXPECT_EQ(Host.Size(b, &size), 0);
  EXPECT_EQ(size, 9);
  // Later queries ask the file again.
  WriteFileBytes(dir_ / "B.DAT", "12");
  EXPECT_EQ(Host.Size(b, &size), 0);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(Host.Close(b), 0);
}

TEST_F(HostFiles, RenameReplacesTheTargetAndSyncFolderNamesAFolder) {
  ASSERT_EQ(mkdir((dir_ / "Folder").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir_ / "Sub").c_str(), 0777), 0);
  WriteFileBytes(dir_ / "Old.Dat", "old");
  WriteFileBytes(dir_ / "Folder/Target.Dat", "target");
  EXPECT_EQ(Host.Rename("D:\\OLD.DAT", "d:\\folder\\TARGET.DAT"), 0);
  EXPECT_FALSE(PathExists(dir_ / "Old.Dat"));
  EXPECT_EQ(ReadFileBytes(dir_ / "Folder/Target.Dat"), "old");  // replaced, spelling kept

  struct {
    const char* From;
    const char* To;
    int Error;
  } renames[] = {
      {"D:\\MISSING.DAT", "D:\\NEW.DAT", 2},
      {"D:\\NODIR\\X.DAT", "D:\\NEW.DAT", 3},
      {"D:\\FOLDER\\TARGET.DAT", "D:\\NODIR\\X.DAT", 3},
      {"D:\\FOLDER\\TARGET.DAT", "D:\\SUB", 5},  // a folder is never replaced
  };
  // A missing file in an existing folder is 2; a missing folder is 3, whether it is on the source
  // or the target side.
  for (const auto& c : renames) {
    EXPECT_EQ(Host.Rename(c.From, c.To), c.Error) << c.From << " -> " << c.To;
  }
  // Two of the refused renames had this file as their source, so it must still be in its place.
  EXPECT_TRUE(PathExists(dir_ / "Folder/Target.Dat"));

  struct {
    const char* Folder;
    int Error;
  } syncs[] = {
      {"D:\\FOLDER", 0}, {"d:\\folder\\", 0},      {"D:\\", 0},
      {"D:\\NODIR", 3},  {"D:\\NODIR\\DEEPER", 3}, {"D:\\FOLDER\\TARGET.DAT", 3},
  };
  // A trailing backslash and the bare root are accepted. A path that names a file gets 3, the same
  // answer as a folder that isn't there.
  for (const auto& c : syncs) {
    EXPECT_EQ(Host.SyncFolder(c.Folder), c.Error) << c.Folder;
  }
}

TEST_F(HostFiles, OpenFailures) {
  ASSERT_EQ(mkdir((dir_ / "Folder").c_str(), 0777), 0);
  WriteFileBytes(dir_ / "file", "x");
  struct {
    const char* Path;
    HostOpenMode Mode;
    int Error;
  } cases[] = {
      {"D:\\MISSING.DAT", HostOpenMode::ReadWrite, 2},
      {"D:\\MISSING.DAT", HostOpenMode::ReadOnly, 2},
      {"D:\\NODIR\\X.DAT", HostOpenMode::CreateNew, 3},
      {"D:\\FILE\\X.DAT", HostOpenMode::CreateNew, 3},
      {"Q:\\X.DAT", HostOpenMode::ReadWrite, 3},
      {"D:\\FOLDER", HostOpenMode::ReadWrite, 5},
      {"D:\\FOLDER", HostOpenMode::ReadOnly, 5},
      {"D:\\FOLDER", HostOpenMode::CreateNew, 80},  // created exclusively: the name is taken
      {"D:\\FOLDER", HostOpenMode::AppendCreate, 5},
  };
  // A missing last name is 2. A missing folder, a file used as a folder and a drive letter without
  // a folder behind it are all 3.
  for (const auto& c : cases) {
    HostHandle h = 12345;
    EXPECT_EQ(Host.Open(c.Path, c.Mode, &h), c.Error) << c.Path;
    EXPECT_EQ(h, kNoHandle) << c.Path;
  }
  uint32_t done = 0;
  char b = 0;
  EXPECT_EQ(Host.Close(kNoHandle), 6);
  EXPECT_EQ(Host.ReadAt(kNoHandle, &b, 0, 1, &done), 6);
  HostHandle ro = MustOpen("D:\\FILE", HostOpenMode::ReadOnly);
  // The kernel reports EBADF for a write through a descriptor opened only for reading, which the
  // errno table turns into 6, not into the access error 5.
  EXPECT_EQ(Host.WriteAt(ro, "y", 0, 1, &done), 6);
  EXPECT_EQ(Host.Close(ro), 0);
}

TEST_F(HostFiles, AppendCreateAppendsWithoutTruncating) {
  HostHandle h = MustOpen("D:\\NewFiles.Txt", HostOpenMode::AppendCreate);
  uint32_t done = 0;
  EXPECT_EQ(Host.Write(h, "ab", 2, &done), 0);
  EXPECT_EQ(Host.Close(h), 0);
  // The other letter case must find the file made above. Write takes no position, so "cd" landing
  // after "ab" shows that the mode itself appends.
  h = MustOpen("D:\\NEWFILES.TXT", HostOpenMode::AppendCreate);
  EXPECT_EQ(Host.Write(h, "cd", 2, &done), 0);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(Host.Close(h), 0);
  EXPECT_EQ(ReadFileBytes(dir_ / "NewFiles.Txt"), "abcd");
}

// What an attacker who may write in the BBS's folders can put where a file
// is expected: the open refuses it without blocking, and a write never goes
// through a link in the last component.
TEST_F(HostFiles, HostileFilesAreRefusedWithoutBlocking) {
  // The links point at one existing file and one missing name. Both are looked at again at the
  // end, to show that nothing was written or created through a link.
  WriteFileBytes(dir_ / "victim", "keep");
  ASSERT_EQ(symlink((dir_ / "victim").c_str(), (dir_ / "LINK").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "gone").c_str(), (dir_ / "DANGLING").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ / "FIFO").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir_ / "Folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir_ / "Folder").c_str(), (dir_ / "LINKED").c_str()), 0);
  WriteFileBytes(dir_ / "Folder/INSIDE", "in");
  struct {
    const char* Path;
    HostOpenMode Mode;
    int Error;
  } cases[] = {
      {"D:\\LINK", HostOpenMode::ReadOnly, 0},  // reading follows, as the system does
      {"D:\\LINK", HostOpenMode::ReadWrite, 5},
      {"D:\\LINK", HostOpenMode::AppendCreate, 5},
      {"D:\\LINK", HostOpenMode::CreateNew, 80},
      {"D:\\DANGLING", HostOpenMode::AppendCreate, 5},
      {"D:\\DANGLING", HostOpenMode::CreateNew, 80},
      {"D:\\FIFO", HostOpenMode::ReadOnly, 5},  // no writer: a blocking open would wait forever
      {"D:\\FIFO", HostOpenMode::ReadWrite, 5},
      {"D:\\FIFO", HostOpenMode::AppendCreate, 5},  // no reader
      {"C:\\dev\\zero", HostOpenMode::ReadOnly, 5},
      {"C:\\dev\\null", HostOpenMode::ReadWrite, 5},
      {"D:\\LINKED\\INSIDE", HostOpenMode::ReadWrite, 0},  // a folder on the way may be a link
  };
  for (const auto& c : cases) {
    HostHandle h = kNoHandle;
    EXPECT_EQ(Host.Open(c.Path, c.Mode, &h), c.Error)
        << c.Path << " mode " << static_cast<int>(c.Mode);
    // Only the rows that expect 0 leave a handle, and it has to be closed before the next row
    // overwrites it.
    if (h != kNoHandle) {
      EXPECT_EQ(Host.Close(h), 0);
    }
  }
  // Erase and Rename look at the name itself and not at what it points to, so even the dangling
  // link gets 5 and not 2.
  for (const char* path : {"D:\\LINK", "D:\\FIFO", "D:\\DANGLING"}) {
    EXPECT_EQ(Host.Erase(path), 5) << path;
    EXPECT_EQ(Host.Rename(path, "D:\\MOVED"), 5) << path;
  }
  EXPECT_EQ(ReadFileBytes(dir_ / "victim"), "keep");
  EXPECT_FALSE(PathExists(dir_ / "gone"));
  EXPECT_FALSE(PathExists(dir_ / "MOVED"));
  EXPECT_EQ(RefusedFileWords("D:\\LINK", 5), "a symbolic link (not followed)");
  EXPECT_EQ(RefusedFileWords("D:\\FIFO", 5, false), "not a regular file");
  EXPECT_EQ(RefusedFileWords("D:\\FOLDER", 5, false, true), "a folder, not a file");
  // Without the last argument the same folder and code give the general words for error 5, so the
  // folder wording depends on that flag.
  EXPECT_EQ(RefusedFileWords("D:\\FOLDER", 5), "file access denied");
  // The length 6 is passed because a string made from the literal alone would end at the zero
  // byte. That byte follows the four characters D, colon, backslash and A, hence offset 4.
  EXPECT_EQ(RefusedFileWords(std::string("D:\\A\0B", 6), 3),
            "the path holds the control byte 0x00 at offset 4");
}

// Whatever the umask, nothing created is writable by others; a copy made
// with CopyOwner takes its original's owner and mode.
TEST_F(HostFiles, CreatedFilesAreNeverWorldWritable) {
  // With a umask of 0 the kernel removes no bits, so fstat shows exactly the mode the host asked
  // for. The old mask is put back right after the two opens, before an assertion can leave the
  // test.
  const mode_t saved = umask(0);
  HostHandle a = MustOpen("D:\\NEW.DAT", HostOpenMode::CreateNew);
  HostHandle b = MustOpen("D:\\NewFiles.Txt", HostOpenMode::AppendCreate);
  umask(saved);
  struct stat st;
  ASSERT_EQ(fstat(a, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  ASSERT_EQ(fstat(b, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  // 0646 lets others write; CopyOwner must take over the mode without that bit, and 0646 less 0002
  // is 0644.
  ASSERT_EQ(fchmod(a, 0646), 0);
  EXPECT_EQ(Host.CopyOwner(a, b), 0);
  ASSERT_EQ(fstat(b, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // the others' write bit stays off
  // Giving a file to another user needs root, so the owner half of the check runs only there.
  if (geteuid() == 0) {
    ASSERT_EQ(fchown(a, 65534, 65534), 0);
    EXPECT_EQ(Host.CopyOwner(a, b), 0);
    ASSERT_EQ(fstat(b, &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(Host.Close(a), 0);
  EXPECT_EQ(Host.Close(b), 0);
}

// SameFile tells a file from the one renamed over its name, and a link
// from its target (a name is never followed).
TEST_F(HostFiles, SameFileFollowsTheNameNotTheHandle) {
  WriteFileBytes(dir_ / "NEWS.TXT", "old");
  HostHandle h = MustOpen("D:\\NEWS.TXT", HostOpenMode::ReadWrite);
  ASSERT_EQ(symlink((dir_ / "NEWS.TXT").c_str(), (dir_ / "LINK.TXT").c_str()), 0);
  bool same = false;
  struct Case {
    const char* Path;
    bool Same;
  } before[] = {{"D:\\NEWS.TXT", true},
                {"D:\\LINK.TXT", false},
                {"D:\\NONE.TXT", false},
                {"D:\\NODIR\\NEWS.TXT", false}};
  for (const Case& c : before) {
    EXPECT_EQ(Host.SameFile(h, c.Path, &same), 0) << c.Path;
    EXPECT_EQ(same, c.Same) << c.Path;
  }
  WriteFileBytes(dir_ / "NEW.TMP", "new");
  ASSERT_EQ(Host.Rename("D:\\NEW.TMP", "D:\\NEWS.TXT"), 0);
  EXPECT_EQ(Host.SameFile(h, "D:\\NEWS.TXT", &same), 0);
  EXPECT_FALSE(same);
  EXPECT_EQ(Host.Close(h), 0);
}

// --- locks ----------------------------------------------------------------

constexpr int64_t kLockPos = 0;
// Together with kLockPos this covers bytes 0 to 11: a lock starting at 11 overlaps it, one
// starting at 12 does not.
constexpr int64_t kLockLen = 12;

// F_SETLK returns at once instead of waiting for a conflicting lock. A classic lock belongs to the
// whole process and never conflicts with that process's own classic locks, so this is called in
// forked children.
bool ClassicLock(int fd, int64_t pos, int64_t len) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = pos;
  fl.l_len = len;
  return fcntl(fd, F_SETLK, &fl) == 0;
}

// A second process holding a lock on the file: an OFD lock through its own
// handle, or a classic lock (a BBS node under an emulator). Alive until
// Release().
struct LockHolder {
  // -1 means there is no child to end. Release sets it again, so the destructor does nothing after
  // an explicit Release.
  pid_t Pid = -1;
  int ReleaseFd = -1;

  // Two pipes order the processes: the child reports 'L' or 'F' on the first once it has tried the
  // lock, then waits on the second until Release. Start returns only after that report, so the
  // test can't run ahead of the lock. A failed ASSERT here leaves Start, not the calling test.
  void Start(const std::string& path, bool classic) {
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      close(ready[0]);
      // The child must drop its own copy of the write end. While any copy is open its read below
      // gets no end of file, and Release would wait forever.
      close(release[1]);
      int fd = open(path.c_str(), O_RDWR);
      bool locked = false;
      if (fd >= 0) {
        locked = classic ? ClassicLock(fd, kLockPos, kLockLen)
                         : LinuxHost().LockRange(fd, HostLockMode::Lock, kLockPos, kLockLen) == 0;
      }
      char c = locked ? 'L' : 'F';
      if (write(ready[1], &c, 1) != 1) _exit(2);
      // Nothing is ever written to this pipe; the read returns 0 when the parent closes its end.
      // Only an interrupted read is repeated.
      while (read(release[0], &c, 1) < 0 && errno == EINTR) {
      }
      // _exit skips the exit handlers and buffered output copied from the test process. The end of
      // the process also drops the lock.
      _exit(0);
    }
    // With the parent's copy closed, a child that dies before reporting gives end of file. Then c
    // stays 0 and the assertion fails, where the read would otherwise hang.
    close(ready[1]);
    close(release[0]);
    ReleaseFd = release[1];
    char c = 0;
    while (read(ready[0], &c, 1) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    ASSERT_EQ(c, 'L') << "the second process could not take its lock";
  }
  void Release() {
    if (Pid <= 0) return;
    close(ReleaseFd);
    int status = 0;
    // Waiting for the child to be gone makes sure its lock is gone too, so the caller may try the
    // range at once.
    while (waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
    }
    Pid = -1;
  }
  ~LockHolder() { Release(); }
};

// What another process gets when it tries the lock: 0 or the DOS error for
// an OFD lock through its own handle; 0 or 33 for a classic lock.
int LockFromOtherProcess(const std::string& path, bool classic) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) _exit(99);
    if (classic) _exit(ClassicLock(fd, kLockPos, kLockLen) ? 0 : 33);
    _exit(LinuxHost().LockRange(fd, HostLockMode::Lock, kLockPos, kLockLen));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class HostLocks : public HostFiles {
 protected:
  void SetUp() override {
    HostFiles::SetUp();
    // The file must exist beforehand, because a ReadWrite open does not create it. Drive D is set
    // up by the base class, which therefore goes first.
    WriteFileBytes(Path(), std::string(64, 'x'));
  }
  std::string Path() const { return dir_ / "DIR.SL2"; }
};

TEST_F(HostLocks, LockHeldByAnotherProcessIsRefusedWith33) {
  LockHolder other;
  other.Start(Path(), false);
  HostHandle h = MustOpen("D:\\DIR.SL2", HostOpenMode::ReadWrite);
  EXPECT_EQ(Host.LockRange(h, HostLockMode::Lock, kLockPos, kLockLen), 33);
  EXPECT_EQ(Host.LockRange(h, HostLockMode::Lock, 11, 1), 33);  // one byte overlapping
  EXPECT_EQ(Host.LockRange(h, HostLockMode::Lock, 12, 4), 0);   // next to it
  other.Release();
  EXPECT_EQ(Host.LockRange(h, HostLockMode::Lock, kLockPos, kLockLen), 0);
  EXPECT_EQ(Host.Close(h), 0);
}

// The end-of-file resynchronisation of the shared-file layer opens and
// closes another handle of a file it holds locked; with classic POSIX locks
// that close would drop the lock.
TEST_F(HostLocks, LockSurvivesTheCloseOfAnotherHandle) {
  HostHandle h = MustOpen("D:\\DIR.SL2", HostOpenMode::ReadWrite);
  ASSERT_EQ(Host.LockRange(h, HostLockMode::Lock, kLockPos, kLockLen), 0);
  // This is a separate open of the same file, while the duplicate below shares h's open file
  // description. The lock has to outlive the close of both kinds.
  HostHandle second = MustOpen("D:\\dir.sl2", HostOpenMode::ReadWrite);
  EXPECT_EQ(Host.Close(second), 0);
  HostHandle dup = kNoHandle;
  ASSERT_EQ(Host.Duplicate(h, &dup), 0);
  EXPECT_EQ(Host.Close(dup), 0);
  EXPECT_EQ(LockFromOtherProcess(Path(), false), 33);
  // A classic request conflicts with an open-file-description lock as well, so programs using the
  // older calls are kept out too.
  EXPECT_EQ(LockFromOtherProcess(Path(), true), 33);

  ASSERT_EQ(Host.LockRange(h, HostLockMode::Unlock, kLockPos, kLockLen), 0);
  EXPECT_EQ(LockFromOtherProcess(Path(), false), 0);
  EXPECT_EQ(Host.Close(h), 0);
}

TEST_F(HostLocks, ClassicLockOfAnotherProcessRefusesOurs) {
  LockHolder node;
  node.Start(Path(), true);
  HostHandle h = MustOpen("D:\\DIR.SL2", HostOpenMode::ReadWrite);
  EXPECT_EQ(Host.LockRange(h, HostLockMode::Lock, kLockPos, kLockLen), 33);
  // The file is 64 bytes long, so this range lies wholly past its end; it can be locked all the
  // same, and doesn't touch bytes 0 to 11.
  EXPECT_EQ(Host.LockRange(h, HostLockMode::Lock, 100, 10), 0);
  node.Release();
  EXPECT_EQ(Host.LockRange(h, HostLockMode::Lock, kLockPos, kLockLen), 0);
  EXPECT_EQ(Host.Close(h), 0);
}

// OFD locks belong to the open file, not the process: a second handle of
// this same process is refused too, while a duplicate shares the lock.
TEST_F(HostLocks, SecondHandleOfThisProcessIsRefused) {
  HostHandle h = MustOpen("D:\\DIR.SL2", HostOpenMode::ReadWrite);
  HostHandle second = MustOpen("D:\\DIR.SL2", HostOpenMode::ReadWrite);
  ASSERT_EQ(Host.LockRange(h, HostLockMode::Lock, kLockPos, kLockLen), 0);
  EXPECT_EQ(Host.LockRange(second, HostLockMode::Lock, kLockPos, kLockLen), 33);
  // To fcntl a length of 0 means everything up to the end of the file, however far it grows. The
  // host answers 87 instead of taking such a lock.
  EXPECT_EQ(Host.LockRange(h, HostLockMode::Lock, kLockPos, 0), 87);
  EXPECT_EQ(Host.Close(h), 0);  // the last handle of the file: the lock goes
  EXPECT_EQ(Host.LockRange(second, HostLockMode::Lock, kLockPos, kLockLen), 0);
  EXPECT_EQ(Host.Close(second), 0);
}

// --- system, clocks, probes --------------------------------------------------

TEST(HostSystem, DosVersionDateAndClocks) {
  int major = 0, minor = 0;
  Host.GetDosVersion(&major, &minor);
  EXPECT_EQ(major, 7);
  EXPECT_EQ(minor, 10);

  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  HostDate date = Host.GetDate();
  HostTime t = Host.GetTime();
  uint32_t ticks = Host.ReadTickCount();
  // Starts as true so that the false expected below proves the call wrote it.
  bool midnight = true;
  uint16_t counter = Host.ReadClockCounter(&midnight);
  // The system time was read before the host's, so midnight may fall between them. The values then
  // can't be compared, and the test is skipped, not failed.
  if (date.Day != tm.tm_mday) GTEST_SKIP() << "ran across midnight";
  EXPECT_EQ(date.Year, tm.tm_year + 1900);
  EXPECT_EQ(date.Month, tm.tm_mon + 1);
  EXPECT_EQ(date.Weekday, tm.tm_wday);
  EXPECT_EQ(t.Hour, tm.tm_hour);
  EXPECT_LT(t.Hundredths, 100);
  EXPECT_LT(Host.ReadDosHundredths(), 100);
  EXPECT_FALSE(midnight);
  // 1193182/65536 ticks a second since local midnight.
  const double seconds = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec;
  // That is about 18.2 ticks a second, so 01:00:00 is about tick 65543. The margin of 40 ticks
  // allows a little over two seconds between the readings.
  EXPECT_NEAR(static_cast<double>(ticks), seconds * 1193182.0 / 65536.0, 40.0);
  // The counter is the low 16 bits of the tick count, read slightly later. Subtracting in 16 bits
  // keeps the distance right across a wrap: ticks ending in 65530 and a counter of 3 give 9.
  EXPECT_LE(static_cast<uint16_t>(counter - static_cast<uint16_t>(ticks)), 40);
}

TEST(HostSystem, NoMultitaskerAnswers) {
  const HostServices saved = Host;
  Host = LinuxHost();
  DetectMultitasker();
  EXPECT_EQ(MultitaskerKind, NoMultitasker);
  ReleaseTimeSlice();
  EXPECT_FALSE(UseVmRelease);  // the VM release is "not supported"
  Host = saved;
}

// --- process end and signals ------------------------------------------------

// A real wait on every method gives the processor away: each read of the
// clock comes after a sleep to its next change, one per tick, not in a
// tight spin nor once a millisecond, also while waiting for the first edge.
int ClockReads = 0;
// The counting lambdas below capture nothing, so the real functions they pass on to are kept in
// globals.
uint16_t (*RealClockCounter)(bool*) = nullptr;
uint8_t (*RealHundredths)() = nullptr;
uint32_t (*RealTickCount)() = nullptr;

TEST(HostSystem, WaitsDoNotSpinOnTheClock) {
  RealClockCounter = LinuxHost().ReadClockCounter;
  RealHundredths = LinuxHost().ReadDosHundredths;
  RealTickCount = LinuxHost().ReadTickCount;
  HostServices saved = Host;
  Host.ReadClockCounter = [](bool* m) {
    ++ClockReads;
    return RealClockCounter(m);
  };
  Host.ReadDosHundredths = [] {
    ++ClockReads;
    return RealHundredths();
  };
  Host.ReadTickCount = [] {
    ++ClockReads;
    return RealTickCount();
  };
  for (uint8_t method : {0, 1, 2}) {
    ClockReads = 0;
    // About 110 ms: some 110 reads if each read or release slept 1 ms; a
    // sleep to the next tick makes it a handful (one per tick, the edge's).
    WaitTicks(method, 2);
    EXPECT_GT(ClockReads, 2) << int(method);
    EXPECT_LT(ClockReads, 12) << int(method);
  }
  Host = saved;
}

// The wait of every lock retry on the host's own clock: WaitTicks(9) waits
// for the next edge and then 9 ticks, 0.49 to 0.55 s, so the 46 retries of
// a lock a node keeps come to about 25 s (the tests of the rule count the
// retries; none of them waits the whole time). The upper bound leaves room
// for a loaded machine.
TEST(HostSystem, ARetryWaitLastsNineTicksOfTheRealClock) {
  for (uint8_t method : {0, 1, 2}) {
    const auto started = std::chrono::steady_clock::now();
    WaitTicks(method, 9);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(seconds, 0.48) << int(method);
    EXPECT_LT(seconds, 1.5) << int(method);
  }
}

TEST(HostExit, FlushesTheConsoleAndKeepsTheLowByte) {
  ChildRun r = RunInChild([] {
    // There is no line end, so the text reaches the output only if Exit flushes the console. 0x12C
    // is cut to its low byte, 0x2C.
    ConsoleWrite("partial line");
    Host.Exit(0x12C);
  });
  EXPECT_EQ(r.ExitCode, 0x2C);
  EXPECT_EQ(r.Output, "partial line");
}

void WriteHandlerRan(void*) { ConsoleWriteLine("exit handler ran"); }

TEST(HostSignals, StopEndsAtTheNextHostCallThroughTheExitHandlers) {
  ChildRun r = RunInChild([] {
    InstallSignalHandlers();
    struct sigaction sa;
    sigaction(SIGHUP, nullptr, &sa);
    if (sa.sa_flags & SA_RESTART) ConsoleWriteLine("SA_RESTART set");
    AddExitHandler(WriteHandlerRan);
    raise(SIGHUP);
    ConsoleWriteLine("before the call");
    Host.GetDate();
    ConsoleWriteLine("not reached");
  });
  EXPECT_EQ(r.ExitCode, 255);
  EXPECT_EQ(r.Output, "before the call\nexit handler ran\n");
}

// The regions nest. With the stop pending, host calls return normally at depth two and again at
// depth one; the second EndOneStep ends the process itself, without another host call.
TEST(HostSignals, StopWaitsForTheOutermostOneStepRegion) {
  ChildRun r = RunInChild([] {
    InstallSignalHandlers();
    BeginOneStep();
    BeginOneStep();
    raise(SIGTERM);
    Host.GetDate();
    Host.DosIdle();
    ConsoleWriteLine("inside");
    EndOneStep();
    Host.ReadTickCount();
    ConsoleWriteLine("inner region left");
    EndOneStep();
    ConsoleWriteLine("not reached");
  });
  EXPECT_EQ(r.ExitCode, 255);
  EXPECT_EQ(r.Output, "inside\ninner region left\n");
}

TEST(HostSignals, SignalFromAnotherProcessInterruptsASleep) {
  ChildRun r = RunInChild([] {
    InstallSignalHandlers();
    pid_t self = getpid();
    if (fork() == 0) {
      kill(self, SIGINT);
      _exit(0);
    }
    // The signal arrives at some point during this loop. The count is only an upper limit, so that
    // a lost signal fails the test instead of hanging it.
    for (int i = 0; i < 5000; ++i) Host.DosIdle();
    ConsoleWriteLine("not reached");
  });
  EXPECT_EQ(r.ExitCode, 255);
  EXPECT_EQ(r.Output, "");
}

// Stays false. Being volatile, it keeps the compiler from concluding that the recursion has no
// end.
volatile bool StopRecursion = false;

__attribute__((noinline)) int Recurse(volatile char* previous) {
  if (StopRecursion) return 0;
  volatile char frame[4096];
  frame[0] = previous != nullptr ? previous[0] : 1;
  // Adding frame[1] after the call returns keeps this from being a tail call, which could be
  // turned into a loop that uses no stack.
  return Recurse(frame) + frame[1];
}

// Runs the fault in a child and expects the process to end with the code, its text and a fault
// line. The address differs from run to run, so the fixed part is compared as a prefix and the
// regular expression checks just the shape of the address.
void ExpectFault(const std::function<void()>& fault, int code) {
  ChildRun r = RunInChild([&] {
    InstallSignalHandlers();
    ConsoleWriteLine("before");
    fault();
    ConsoleWriteLine("not reached");
  });
  EXPECT_EQ(r.ExitCode, code);
  const std::string expected =
      "before\n" + ErrorText(code) + "\nRuntime error " + std::to_string(code) + " at ";
  EXPECT_EQ(r.Output.substr(0, expected.size()), expected) << r.Output;
  EXPECT_TRUE(std::regex_search(
      r.Output, std::regex("\nRuntime error \\d{3} at [0-9A-F]{4}:[0-9A-F]{4}\\.\n$")))
      << r.Output;
}

TEST(HostSignals, FaultsEndWithTheirCodeAndAFaultLine) {
  ExpectFault([] { raise(SIGFPE); }, 200);
  ExpectFault(
      [] {
        volatile uintptr_t nowhere = 16;  // an address the compiler cannot see through
        *reinterpret_cast<volatile int*>(nowhere) = 1;
      },
      204);
  ExpectFault([] { raise(SIGBUS); }, 204);
  ExpectFault([] { raise(SIGILL); }, 204);
#if !defined(__SANITIZE_ADDRESS__)
  // A real division (the sanitizers report it before the processor does).
  ExpectFault(
      [] {
        // volatile makes the compiler emit the division instead of working out 10 / 0 itself.
        volatile int zero = 0;
        volatile int r = 10 / zero;
        (void)r;
      },
      200);
#endif
}

// On Linux both this and the bad write above arrive as SIGSEGV, so the handler must tell them
// apart to give 202 here and 204 there. It also needs a stack of its own, as the ordinary one is
// used up by then.
TEST(HostSignals, StackOverflowIsReportedAs202) {
  ExpectFault([] { Recurse(nullptr); }, 202);
}

}  // namespace
