// What doctor's server and emulator checks share: a mountinfo line read, and
// an option's value found in a process's arguments.
#include "tools/doctor/doctor_share.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DoctorShare, MountInfoLines) {
  MountEntry e;
  // The doubled backslash puts \040 in the text, which must come back as a blank in the mount
  // point; shared:1 is an optional field that has to be passed over.
  ASSERT_TRUE(ParseMountInfoLine(
      "36 25 0:45 / /mnt/the\\040bbs rw,relatime shared:1 - nfs4 server:/bbs "
      "rw,vers=4.2,rsize=1048576,hard,noac,proto=tcp,local_lock=none,addr=10.0.0.1",
      &e));
  EXPECT_EQ(e.Device, "0:45");
  EXPECT_EQ(e.Point, "/mnt/the bbs");
  EXPECT_EQ(e.Type, "nfs4");
  EXPECT_EQ(e.Source, "server:/bbs");
  EXPECT_EQ(
      e.Options,
      "rw,relatime,rw,vers=4.2,rsize=1048576,hard,noac,proto=tcp,local_lock=none,addr=10.0.0.1");
  // With no optional field the dash follows the options at once. The entry can be reused because a
  // successful parse replaces it whole.
  ASSERT_TRUE(ParseMountInfoLine("22 1 8:1 / / rw - ext4 /dev/sda1 rw", &e));
  EXPECT_EQ(e.Type, "ext4");
  EXPECT_FALSE(ParseMountInfoLine("22 1 8:1 / / rw ext4 /dev/sda1 rw", &e));  // no separator
  EXPECT_FALSE(ParseMountInfoLine("", &e));
}

// Each row is one argument list and the value expected from it; an empty Value covers an absent
// option, one with nothing after it and one past the double dash alike, since the function returns
// the same string for these.
TEST(DoctorShare, OptionValues) {
  struct Case {
    std::vector<std::string> Args;
    const char* Name;
    bool Joined;
    const char* Value;
  } cases[] = {
      {{"ganesha.nfsd", "-F", "-f", "/etc/g.conf"}, "-f", true, "/etc/g.conf"},
      {{"ganesha.nfsd", "-f/etc/g.conf", "-L", "x"}, "-f", true, "/etc/g.conf"},
      {{"ganesha.nfsd", "-f/etc/g.conf"}, "-f", false, ""},
      {{"ganesha.nfsd", "-L", "/var/log/g", "-N", "NIV_EVENT"}, "-f", true, ""},
      {{"ganesha.nfsd", "-f"}, "-f", true, ""},  // no value after it
      {{"-f", "argv0-is-not-an-option"}, "-f", true, ""},
      {{"dosbox-x", "--", "-conf", "a.conf"}, "-conf", false, ""},  // past "--": operands
      {{"dosbox-x", "-conf", "a b.conf"}, "-conf", false, "a b.conf"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OptionValue(c.Args, c.Name, c.Joined), c.Value) << c.Args.back();
}

}  // namespace
