#include "platform/privilege.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// The switch made, kept for the words of a refusal that follows it.
PrivilegeChoice Applied;
bool Switched = false;

std::string Errno(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// The user's supplementary groups as the system would give them at login.
bool GroupsOf(const PrivilegeChoice& c, std::vector<gid_t>* groups, std::string* why) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(c.Uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    *why = "uid " + std::to_string(c.Uid) + " has no entry in the user database";
    return false;
  }
  int n = 64;
  for (int tries = 0; tries < 8; ++tries) {
    groups->resize(static_cast<size_t>(n));
    int want = n;
    if (getgrouplist(pw.pw_name, c.Gid, groups->data(), &want) >= 0) {
      groups->resize(static_cast<size_t>(want));
      return true;
    }
    n = want > n ? want : n * 2;
  }
  *why = "getgrouplist: the groups of uid " + std::to_string(c.Uid) + " cannot be read";
  return false;
}

}  // namespace

PrivilegeChoice PrivilegeForOwner(uid_t ownerUid) {
  PrivilegeChoice c;
  c.Root = geteuid() == 0;
  c.Uid = ownerUid;
  c.Switch = c.Root && ownerUid != 0;
  // Root's files leave the run as it is: nothing to look up. The lookup
  // starts the user database's modules, which in the static program costs a
  // hook's run two refused socket connects and a read of /etc/passwd.
  if (ownerUid == 0) return c;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(ownerUid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    c.Gid = pw.pw_gid;
  } else {
    c.Problem = "uid " + std::to_string(ownerUid) + " has no entry in the user database";
  }
  return c;
}

PrivilegeChoice ChoosePrivilege(const std::string& hostPath) {
  // A link there counts as its own owner's when that is not root: whoever
  // may put a link in the home must not keep a run root by pointing it at a
  // file of root's.
  struct stat st;
  struct stat link;
  if (stat(hostPath.c_str(), &st) != 0) {
    PrivilegeChoice c;
    c.Root = geteuid() == 0;
    c.Problem = hostPath + ": " + std::strerror(errno);
    return c;
  }
  if (lstat(hostPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != 0) st = link;
  PrivilegeChoice c = PrivilegeForOwner(st.st_uid);
  c.Owner = hostPath;
  return c;
}

bool ApplyPrivilege(const PrivilegeChoice& c, std::string* why) {
  if (!c.Switch) return true;
  if (!c.Problem.empty()) {
    *why = c.Problem;
    return false;
  }
  std::vector<gid_t> groups;
  if (!GroupsOf(c, &groups, why)) return false;
  // Groups while still root, then the group, then the user: each later step
  // takes away the right to the earlier ones.
  if (setgroups(groups.size(), groups.data()) != 0) {
    *why = Errno("setgroups");
    return false;
  }
  if (setgid(c.Gid) != 0) {
    *why = Errno("setgid");
    return false;
  }
  if (setuid(c.Uid) != 0) {
    *why = Errno("setuid");
    return false;
  }
  // setuid as root sets the real, effective and saved ids: no way back.
  if (getuid() != c.Uid || geteuid() != c.Uid || getgid() != c.Gid || getegid() != c.Gid) {
    *why = "the ids did not change as asked";
    return false;
  }
  if (setuid(0) == 0 || seteuid(0) == 0) {
    *why = "root could be taken back after the switch";
    return false;
  }
  Applied = c;
  Switched = true;
  return true;
}

bool PrivilegeIdentity(const PrivilegeChoice& c, HostIdentity* who, std::string* why) {
  std::vector<gid_t> groups;
  if (!GroupsOf(c, &groups, why)) return false;
  who->Uid = c.Uid;
  who->Gid = c.Gid;
  who->Groups.assign(groups.begin(), groups.end());
  return true;
}

std::string ChownCommand(const PrivilegeChoice& c, const std::string& hostPath) {
  std::string user = std::to_string(c.Uid), group = std::to_string(c.Gid);
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(c.Uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr)
    user = pw.pw_name;
  struct group gr;
  struct group* foundGroup = nullptr;
  if (getgrgid_r(c.Gid, &gr, buf.data(), buf.size(), &foundGroup) == 0 && foundGroup != nullptr)
    group = gr.gr_name;
  // Quoted for a shell: a ' in the path ends the quote, is escaped, opens again.
  std::string quoted = "'";
  for (char ch : hostPath) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return "chown " + user + ":" + group + " " + quoted + "'";
}

const PrivilegeChoice* AppliedPrivilege() { return Switched ? &Applied : nullptr; }

std::string AccessDeniedMend(const std::string& hostPath) {
  if (!Switched) return std::string();
  // The file, or the folder a missing one would be made in.
  std::string target = hostPath;
  struct stat st;
  if (lstat(target.c_str(), &st) != 0) {
    const size_t slash = target.find_last_of('/');
    target = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    if (lstat(target.c_str(), &st) != 0) target.clear();
  }
  std::string words = " (started as root, this acts as " + PrivilegeInWords(Applied);
  if (!Applied.Owner.empty()) words += ", the owner of " + Applied.Owner;
  if (!target.empty() && st.st_uid != Applied.Uid)
    words += ": " + ChownCommand(Applied, target) + " mends it";
  return words + ")";
}

std::string SystemErrorWords(int err, const std::string& hostPath) {
  const std::string words = std::strerror(err);
  return err == EACCES || err == EPERM ? words + AccessDeniedMend(hostPath) : words;
}

std::string PrivilegeInWords(const PrivilegeChoice& c) {
  std::string name = "uid " + std::to_string(c.Uid);
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(c.Uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr)
    name = std::string("user ") + pw.pw_name;
  return name + " (uid " + std::to_string(c.Uid) + ", gid " + std::to_string(c.Gid) + ")";
}
