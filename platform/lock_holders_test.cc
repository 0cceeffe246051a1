/*
 * Checks the parser for single /proc/locks lines, then the lookup of a file's lock holders and
 * openers against real locks. The lookup test starts helper processes through LockHolder that lock
 * temporary files, and compares the PIDs, byte ranges and names it gets back with what the helpers
 * were told to take. Queries for one file and for several run while the same helpers are alive, so
 * both must give the same picture. The last test starts no helper: it formats a hand-built lock
 * without a holder and asks about a file that does not exist.
 */
#include "platform/lock_holders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "testing/lock_holder.h"
#include "testing/test_support.h"

namespace {

// Reads the name the kernel keeps for this process, which it cuts to 15 characters; the binary's
// path could differ from it. The comparison with the holders' names needs helpers that run under
// the same name as the test.
std::string OwnProgram() {
  std::ifstream in("/proc/self/comm");
  std::string comm;
  std::getline(in, comm);
  return comm;
}

TEST(LockHolders, ParsesTheLinesOfProcLocks) {
  const struct {
    const char* Line;
    bool Parses;
    FileLockKind Kind;
    bool Write, Waiting;
    // A PID of -1 in the line, as in the second row, is expected as 0.
    int Pid;
    // The last byte is included, and EOF is expected as -1.
    int64_t Start, End;
    // Device numbers are hexadecimal but the inode is decimal: 00:2c:5678 gives 0, 0x2c and 5678.
    unsigned Major, Minor;
    uint64_t Inode;
  } cases[] = {
      {"1: POSIX  ADVISORY  WRITE 4321 00:2c:5678 0 11", true, FileLockKind::Posix, true, false,
       4321, 0, 11, 0, 0x2c, 5678},
      {"2: OFDLCK ADVISORY  READ  -1 fd:01:99 100 EOF", true, FileLockKind::Ofd, false, false, 0,
       100, -1, 0xfd, 1, 99},
      {"3: OFDLCK ADVISORY  WRITE 777 08:02:12 0 11", true, FileLockKind::Ofd, true, false, 777, 0,
       11, 8, 2, 12},
      {"1: -> POSIX  ADVISORY  WRITE 99 00:2c:5678 0 11", true, FileLockKind::Posix, true, true, 99,
       0, 11, 0, 0x2c, 5678},
      {"\t4: FLOCK  ADVISORY  WRITE 10 00:2c:1 0 EOF", true, FileLockKind::Flock, true, false, 10,
       0, -1, 0, 0x2c, 1},
      {"5: LEASE  ACTIVE    READ  10 00:2c:1 0 EOF", true, FileLockKind::Other, false, false, 10, 0,
       -1, 0, 0x2c, 1},
      {"", false, {}, false, false, 0, 0, 0, 0, 0, 0},
      {"1: POSIX  ADVISORY  WRITE 4321 00:2c 0 11", false, {}, false, false, 0, 0, 0, 0, 0, 0},
      {"1: POSIX  ADVISORY  WRITE 4321 00:2c:5678 0", false, {}, false, false, 0, 0, 0, 0, 0, 0},
      {"1: POSIX  ADVISORY  MAYBE 4321 00:2c:5678 0 11", false, {}, false, false, 0, 0, 0, 0, 0, 0},
      {"1: POSIX  ADVISORY  WRITE x 00:2c:5678 0 11", false, {}, false, false, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    FileLockInfo lock;
    unsigned major = 0, minor = 0;
    uint64_t inode = 0;
    ASSERT_EQ(ParseProcLocksLine(c.Line, &lock, &major, &minor, &inode), c.Parses);
    // For a rejected line just the return value counts; the outputs are not compared.
    if (!c.Parses) continue;
    EXPECT_EQ(lock.Kind, c.Kind);
    EXPECT_EQ(lock.Write, c.Write);
    EXPECT_EQ(lock.Waiting, c.Waiting);
    EXPECT_EQ(lock.Pid, c.Pid);
    EXPECT_EQ(lock.Start, c.Start);
    EXPECT_EQ(lock.End, c.End);
    EXPECT_EQ(major, c.Major);
    EXPECT_EQ(minor, c.Minor);
    EXPECT_EQ(inode, c.Inode);
  }
}

// Two other processes: one holding a classic lock on the header bytes as a
// node under an emulator does, one holding the platform's OFD lock further
// on. Both are found with their PIDs and names, and their opens listed.
TEST(LockHolders, NamesTheHoldersOfClassicAndOfdLocks) {
  TempDir t;
  const std::string path = t / "SL200.SL2";
  WriteFileBytes(path, std::string(400, 'x'));
  WriteFileBytes(t / "OTHER.SL2", std::string(400, 'x'));
  LockHolder classic, ofd, elsewhere;
  ASSERT_TRUE(classic.Start(path, LockHolderKind::Classic, 0, 12));
  // Start 100 and length 20 make 119 the last byte, which is the End expected below.
  ASSERT_TRUE(ofd.Start(path, LockHolderKind::Platform, 100, 20));
  // The same range on a different file: a lookup that matched on the range alone would report this
  // holder for `path` too.
  ASSERT_TRUE(elsewhere.Start(t / "OTHER.SL2", LockHolderKind::Classic, 0, 12));

  FileUsers users;
  std::string problem;
  ASSERT_TRUE(FindFileUsers(path, &users, &problem)) << problem;
  const std::string name = OwnProgram();

  std::vector<pid_t> openers;
  for (const FileOpener& o : users.Openers) {
    openers.push_back(o.Pid);
    EXPECT_EQ(o.Program, name);
    EXPECT_FALSE(o.CommandLine.empty());
    EXPECT_GE(o.Fd, 0);
  }
  // Two entries with both PIDs among them leave no room for the test process or the third helper.
  EXPECT_EQ(openers.size(), 2u);
  EXPECT_NE(std::find(openers.begin(), openers.end(), classic.Pid), openers.end());
  EXPECT_NE(std::find(openers.begin(), openers.end(), ofd.Pid), openers.end());

  ASSERT_EQ(users.Locks.size(), 2u);
  const FileLockInfo* posix = nullptr;
  const FileLockInfo* open = nullptr;
  // The order of the locks is not relied on; the classic one is known by its start at byte 0. If
  // both locks fell on the same side, one pointer would stay null and the asserts below would stop
  // the test before it is used.
  for (const FileLockInfo& l : users.Locks) (l.Start == 0 ? posix : open) = &l;
  ASSERT_NE(posix, nullptr);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(posix->Kind, FileLockKind::Posix);
  EXPECT_EQ(posix->Pid, classic.Pid);
  EXPECT_EQ(LockText(*posix), "POSIX WRITE lock on bytes 0-11 held by PID " +
                                  std::to_string(classic.Pid) + " (" + name + ")");
  // Where the file system has OFD locks the platform takes one; its holder
  // comes from the holder's fdinfo (or the kernel names it itself).
  if (open->Kind == FileLockKind::Ofd) {
    EXPECT_EQ(open->KindName, "OFDLCK");
  } else {
    EXPECT_EQ(open->Kind, FileLockKind::Posix);
  }
  EXPECT_TRUE(open->Write);
  EXPECT_EQ(open->End, 119);
  EXPECT_EQ(open->Pid, ofd.Pid);
  EXPECT_EQ(LockHolderText(*open), "PID " + std::to_string(ofd.Pid) + " (" + name + ")");

  // Many files in one walk: each gets its own, a missing one its problem.
  std::vector<FileUsers> all;
  std::vector<std::string> problems;
  // The call succeeds although one file is missing. Results and problems are matched to the paths
  // by index.
  ASSERT_TRUE(FindUsersOfFiles({path, t / "OTHER.SL2", t / "GONE.SL2"}, &all, &problems));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Locks.size(), 2u);
  EXPECT_EQ(all[0].Openers.size(), 2u);
  ASSERT_EQ(all[1].Locks.size(), 1u);
  EXPECT_EQ(all[1].Locks[0].Pid, elsewhere.Pid);
  ASSERT_EQ(all[1].Openers.size(), 1u);
  EXPECT_EQ(all[1].Openers[0].Pid, elsewhere.Pid);
  EXPECT_TRUE(problems[0].empty());
  EXPECT_TRUE(problems[1].empty());
  EXPECT_NE(problems[2].find("GONE.SL2"), std::string::npos);

  // Once they let go, nothing is left. (Each holder keeps the release pipes
  // of the ones started before it: they go in the reverse order.)
  elsewhere.Stop();
  ofd.Stop();
  classic.Stop();
  // `users` still holds the first answer here, so the lookup must replace old entries, not add to
  // them.
  ASSERT_TRUE(FindFileUsers(path, &users, &problem));
  EXPECT_TRUE(users.Openers.empty());
  EXPECT_TRUE(users.Locks.empty());
}

// Write and Pid keep their defaults, which the text shows as READ and as a holder without a PID.
// An End of -1 prints as "end".
TEST(LockHolders, AHolderNobodyCanNameIsAnotherDescription) {
  FileLockInfo lock;
  lock.KindName = "OFDLCK";
  lock.Kind = FileLockKind::Ofd;
  lock.Start = 0;
  lock.End = -1;
  EXPECT_EQ(LockText(lock),
            "OFDLCK READ lock on bytes 0-end held by another open file description");

  FileUsers users;
  std::string problem;
  TempDir t;
  EXPECT_FALSE(FindFileUsers(t / "missing", &users, &problem));
  EXPECT_NE(problem.find("missing"), std::string::npos);
}

}  // namespace
