#include "platform/privilege.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "testing/test_support.h"

namespace {

// Started as root, a file of another user makes the process that user, with
// the user's groups, for good; a file of root leaves it as it is.
TEST(Privilege, RootBecomesTheOwnerForGood) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: only root can switch user";
  const passwd* pw = getpwnam("nobody");
  if (pw == nullptr || pw->pw_uid == 0) GTEST_SKIP() << "no unprivileged user 'nobody'";
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  TempDir dir;
  WriteFileBytes(dir / "CONFIG.SL2", "x");
  WriteFileBytes(dir / "ROOTS.SL2", "x");
  // The group root left on the file is not the run's: the user's own is.
  ASSERT_EQ(chown((dir / "CONFIG.SL2").c_str(), uid, 0), 0);

  const PrivilegeChoice stays = ChoosePrivilege(dir / "ROOTS.SL2");
  EXPECT_TRUE(stays.Root);
  EXPECT_FALSE(stays.Switch);
  // A link the BBS's user planted, pointing at a file of root's, keeps no
  // run root.
  ASSERT_EQ(symlink((dir / "ROOTS.SL2").c_str(), (dir / "LINKED.SL2").c_str()), 0);
  ASSERT_EQ(lchown((dir / "LINKED.SL2").c_str(), uid, gid), 0);
  EXPECT_TRUE(ChoosePrivilege(dir / "LINKED.SL2").Switch);
  const PrivilegeChoice missing = ChoosePrivilege(dir / "MISSING");
  EXPECT_FALSE(missing.Switch);
  EXPECT_NE(missing.Problem, "");

  const PrivilegeChoice c = ChoosePrivilege(dir / "CONFIG.SL2");
  ASSERT_TRUE(c.Switch);
  EXPECT_EQ(c.Uid, uid);
  EXPECT_EQ(c.Gid, gid);
  EXPECT_EQ(PrivilegeInWords(c),
            "user nobody (uid " + std::to_string(uid) + ", gid " + std::to_string(gid) + ")");
  ChildRun r = RunInChild([&] {
    std::string why;
    if (!ApplyPrivilege(c, &why)) _exit(10);
    if (getuid() != uid || geteuid() != uid || getgid() != gid || getegid() != gid) _exit(11);
    // The supplementary groups are the user's, not root's.
    std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)) + 1);
    const int n = getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < n; ++i) {
      if (groups[static_cast<size_t>(i)] == 0 && gid != 0) _exit(12);
    }
    if (setuid(0) == 0 || seteuid(0) == 0 || setgid(0) == 0) _exit(13);
    _exit(0);
  });
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
}

}  // namespace
