/*
 * Runs testparm, parses its dump into sections, picks the shares whose path holds a given BBS
 * path, and works out what caching and locking smbd would give nodes there. CheckSambaShares
 * drives it: RunCaptured fetches the text, ParseTestparmOutput splits it, and FindSambaShares
 * resolves each setting through Lookup and has AddWarnings judge the result. The two formatters
 * only print finished findings, so they show the flags as stored and derive no grants themselves.
 * Nothing is kept between calls.
 */
#include "tools/doctor/doctor_samba.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include "platform/ascii_case.h"
#include "tools/doctor/doctor_share.h"
#include "tools/doctor/doctor_text.h"
#include "tools/tool_json.h"

// Meant for people to read: the "and in [global]:" line is prose, so the string as a whole is not
// valid smb.conf text.
const char* const kSambaRecommendedLines =
    "   posix locking = yes\n"
    "   oplocks = no\n"
    "   level2 oplocks = no\n"
    "   veto oplock files = /*.SL2/\n"
    "and in [global]:\n"
    "   smb2 leases = no\n";

namespace {

// testparm writes Yes/No; a hand-written capture may say true, 1 or off.
bool BoolValue(const std::string& v, bool fallback) {
  // A negative answer means neither yes nor no, which is how Flag's "" for a missing parameter
  // ends up as the fallback.
  const int yes = doctor::YesOrNo(doctor::TrimBlanks(v));
  return yes < 0 ? fallback : yes == 1;
}

// The value of a parameter for a share: its own line, else [global]'s (which
// under -v lists every share parameter's default).
struct Lookup {
  // Both pointers borrow from the caller's section list, so a Lookup must not outlive it. Global
  // is null when the dump has no [global]; Find then simply finds nothing.
  const TestparmSection* Share;
  const TestparmSection* Global;
  bool Find(const TestparmSection* s, const std::string& key, std::string* value) const {
    if (s == nullptr) return false;
    for (const auto& [k, v] : s->Params) {
      // The comparison is exact, so callers must pass lower-case keys, the form
      // ParseTestparmOutput stores. With a repeated key the first line wins.
      if (k == key) {
        *value = v;
        return true;
      }
    }
    return false;
  }
  std::string Text(const std::string& key, const std::string& fallback) const {
    std::string v;
    // A key that is present with an empty value still counts as found, so a share can blank out a
    // list set in [global].
    if (Find(Share, key, &v) || Find(Global, key, &v)) return v;
    return fallback;
  }
  bool Flag(const std::string& key, bool fallback) const {
    return BoolValue(Text(key, ""), fallback);
  }
};

// Samba's wildcard match: * any run, ? one character, letter case ignored.
bool WildMatch(const char* p, const char* s) {
  // Pattern and name advance together until a star, where the rest of the pattern is tried at each
  // later position. "*.SL2" against "sl200.sl2" tries ".SL2" at offsets 0 to 4 in vain and matches
  // at 5.
  for (; *p != '\0'; ++p, ++s) {
    if (*p == '*') {
      while (p[1] == '*') ++p;
      // A star at the end takes whatever is left, even nothing.
      if (p[1] == '\0') return true;
      for (; *s != '\0'; ++s) {
        if (WildMatch(p + 1, s)) return true;
      }
      // The end of the name need not be tried: what follows the star here starts with a character
      // or "?", and both need a character to match.
      return false;
    }
    if (*s == '\0') return false;
    if (*p != '?' && LowerAscii(*p) != LowerAscii(*s)) return false;
  }
  // The pattern is used up, so the name must be too; this is why "*.SL2" refuses "SL200.SL2.BAK".
  return *s == '\0';
}

std::string FileNameOf(const std::string& path) {
  // A path without a slash is its own file name; one ending in a slash gives an empty name.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads OplocksGranted and LeasesGranted, so both must be set before the call. The order is fixed:
// locks, then oplocks, then leases.
void AddWarnings(SambaShareFinding& f) {
  // With locking = no smbd never looks at locks, so posix locking makes no difference and only the
  // first warning is given.
  if (!f.Locking) {
    f.Warnings.push_back(
        "locking = no: smbd grants every node's lock without looking: the nodes exclude neither "
        "each other nor Quillon");
  } else if (!f.PosixLocking) {
    f.Warnings.push_back(
        "posix locking = no: the nodes' locks stay inside smbd: Quillon does not see them and the "
        "nodes do not see Quillon's (set posix locking = yes)");
  }
  if (f.OplocksGranted) {
    // The std::string is needed because two C strings cannot be joined with +. When both settings
    // are on, fake oplocks is the one named.
    f.Warnings.push_back(std::string(f.FakeOplocks ? "fake oplocks = yes" : "oplocks = yes") +
                         ": nodes are granted oplocks on the BBS files and Quillon's writes break "
                         "none, so a node may go on using a stale copy (set oplocks = no, "
                         "level2 oplocks = no, fake oplocks = no, or veto oplock files = /*.SL2/)");
    // Nested here because the wait can only arise when a node was granted an oplock.
    if (f.KernelOplocks) {
      f.Warnings.push_back(
          "kernel oplocks = yes: Quillon's open of a file a node holds an oplock on waits for the "
          "node to let go, about 35 seconds when the node does not answer");
    }
  }
  if (f.LeasesGranted) {
    f.Warnings.push_back(
        "smb2 leases = yes: SMB2 nodes are granted leases on the BBS files and Quillon's writes "
        "break none (set smb2 leases = no in [global], or oplocks = no here)");
  }
}

std::string YesNo(bool b) { return b ? "yes" : "no"; }

// Runs argv with standard output and error captured; false when it could not
// be started or did not end within `seconds`.
bool RunCaptured(const std::vector<std::string>& argv, int seconds, std::string* out,
                 std::string* errText, int* exitCode) {
  int outPipe[2], errPipe[2];
  // Close-on-exec drops the pipe ends in the started program; the copies dup2 makes on 1 and 2 do
  // not carry the flag and survive.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return false;
  }
  // Built before fork so that the child allocates nothing between fork and execv. The pointers
  // lead into argv's strings, and execv needs the closing null.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // ignored by this process, not by the one it starts
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // Standard input becomes /dev/null, so a read by the child ends at once instead of waiting on
    // doctor's terminal.
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execv(args[0], args.data());
    // _exit skips the exit handlers and buffered output inherited from the parent.
    // CheckSambaShares reads 127 as "could not be run".
    _exit(127);
  }
  // The parent must give up its write ends, or read would never report end of file and the loop
  // would run to the deadline.
  close(outPipe[1]);
  close(errPipe[1]);
  // Both streams are polled together: reading one to its end first could leave the child blocked
  // on the other's full pipe.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {out, errText};
  // Counts the streams not yet at their end; from here on the name hides the open() function.
  int open = 2;
  const time_t deadline = time(nullptr) + seconds;
  bool timedOut = false;
  while (open > 0) {
    const int left = static_cast<int>(deadline - time(nullptr));
    if (left <= 0) {
      timedOut = true;
      break;
    }
    // The time left is worked out afresh on each pass, so a slow trickle of output cannot stretch
    // the limit.
    const int n = poll(fds, 2, left * 1000);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      timedOut = n == 0;
      if (n < 0) break;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, which is how a finished stream drops out. Any event leads
      // to a read, so a hang-up still delivers the remaining bytes first.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[8192];
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // End of file or a real error retires the stream; an interrupted read leaves it open for
        // the next pass.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  // The kill has to come before waitpid, which would otherwise wait for a child that is still
  // running.
  if (timedOut) kill(pid, SIGKILL);
  // A normal exit reports its own code, death by a signal 128 plus its number: SIGKILL (9) gives
  // 137.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  *exitCode =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // True says only that the run ended in time; a failing exit code is for the caller to judge.
  return !timedOut;
}

std::string LastLines(const std::string& text, int count) {
  const std::vector<doctor::TextLine> lines = doctor::TrimmedLines(text);
  std::string out;
  // Sizes are compared before subtracting because size_t would wrap below zero. Five lines with a
  // count of 3 start at index 2.
  for (size_t i = lines.size() > static_cast<size_t>(count) ? lines.size() - count : 0;
       i < lines.size(); ++i) {
    if (!out.empty()) out += " | ";
    out += lines[i].Text;
  }
  return out;
}

}  // namespace

bool VetoOplockListMatches(const std::string& list, const std::string& name) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('/', start);
    if (end == std::string::npos) end = list.size();
    const std::string pattern = list.substr(start, end - start);
    if (!pattern.empty() && WildMatch(pattern.c_str(), name.c_str())) return true;
    start = end + 1;
  }
  return false;
}

bool ParseTestparmOutput(const std::string& text, std::vector<TestparmSection>* out,
                         std::string* err) {
  out->clear();
  for (const doctor::TextLine& l : doctor::IniLines(text)) {
    const std::string& line = l.Text;
    if (line.front() == '[' && line.back() == ']') {
      out->push_back(TestparmSection{line.substr(1, line.size() - 2), {}});
      continue;
    }
    std::string key, value;
    // Lines without "=", or before the first section: testparm's chatter.
    if (!doctor::IniSetting(line, &key, &value) || out->empty()) continue;
    // Keys are lowered for Lookup's exact comparison; values keep their case, since paths depend
    // on it.
    out->back().Params.emplace_back(LowerAscii(key), value);
  }
  if (out->empty()) {
    *err = "no [section] in testparm's output";
    return false;
  }
  return true;
}

void FindSambaShares(const std::vector<TestparmSection>& sections,
                     const std::vector<std::string>& bbsLinuxPaths,
                     std::vector<SambaShareFinding>* out) {
  out->clear();
  const TestparmSection* global = nullptr;
  for (const TestparmSection& s : sections) {
    if (LowerAscii(s.Name) == "global") global = &s;
  }
  std::vector<std::string> wanted;
  // Stays index for index with bbsLinuxPaths, so matching uses the canonical form while the
  // finding reports the caller's spelling.
  for (const std::string& p : bbsLinuxPaths) wanted.push_back(CanonicalPath(p));
  for (const TestparmSection& s : sections) {
    if (&s == global) continue;
    const Lookup look{&s, global};
    std::string path;
    // A share without a path line falls back to [global]'s, which is empty in a usual dump, so the
    // test below drops it.
    if (!look.Find(&s, "path", &path)) path = look.Text("path", "");
    // Printers hold no BBS files; a path with substitutions (%U, %S) names
    // a different folder per user and cannot be matched here.
    if (path.empty() || path.find('%') != std::string::npos || look.Flag("printable", false))
      continue;
    const std::string folder = CanonicalPath(path);
    SambaShareFinding f;
    for (size_t i = 0; i < wanted.size(); ++i) {
      if (PathHolds(folder, wanted[i])) f.BbsPaths.push_back(bbsLinuxPaths[i]);
    }
    if (f.BbsPaths.empty()) continue;
    f.Share = s.Name;
    f.SharePath = path;
    // The fallbacks from here on apply only when neither the share nor [global] gives a usable
    // value.
    f.Locking = look.Flag("locking", true);
    f.PosixLocking = look.Flag("posix locking", true);
    f.Oplocks = look.Flag("oplocks", true);
    f.Level2Oplocks = look.Flag("level2 oplocks", true);
    f.FakeOplocks = look.Flag("fake oplocks", false);
    f.KernelOplocks = look.Flag("kernel oplocks", false);
    f.Smb2Leases = look.Flag("smb2 leases", true);
    f.ForceProcessLocks = look.Flag("smbd force process locks", false);
    f.StrictLocking = look.Text("strict locking", "Auto");
    f.VetoOplockFiles = look.Text("veto oplock files", "");
    // Starts true for a non-empty list, and a single file name that no pattern matches turns it
    // off for the whole share.
    f.VetoCoversBbsFiles = !f.VetoOplockFiles.empty();
    for (const std::string& p : f.BbsPaths) {
      if (!VetoOplockListMatches(f.VetoOplockFiles, FileNameOf(CanonicalPath(p))))
        f.VetoCoversBbsFiles = false;
    }
    // As smbd 4.17 grants them (testing/interop): fake oplocks grant even
    // with oplocks = no; leases need oplocks and are never granted with
    // kernel oplocks; a vetoed name gets neither.
    f.OplocksGranted = f.FakeOplocks || (f.Oplocks && !f.VetoCoversBbsFiles);
    // Fake oplocks play no part in leases: with oplocks = no and fake oplocks = yes, oplocks are
    // granted but leases are not.
    f.LeasesGranted = f.Smb2Leases && f.Oplocks && !f.KernelOplocks && !f.VetoCoversBbsFiles;
    AddWarnings(f);
    out->push_back(std::move(f));
  }
}

bool CheckSambaShares(const std::vector<std::string>& bbsLinuxPaths, const std::string& smbConf,
                      std::vector<SambaShareFinding>* out, std::string* err) {
  out->clear();
  // Samba's own, never one that PATH puts first (doctor may run as root).
  std::string testparm;
  for (const char* candidate : {"/usr/bin/testparm", "/usr/sbin/testparm"}) {
    if (access(candidate, X_OK) == 0) {
      testparm = candidate;
      break;
    }
  }
  if (testparm.empty()) {
    *err = "testparm not found (Debian package samba-common-bin)";
    return false;
  }
  // The file after "--", and never starting with "-" either: a name like
  // "--version" is a file here, not an option of testparm's.
  std::vector<std::string> argv = {testparm, "-s", "-v"};
  if (!smbConf.empty()) {
    argv.push_back("--");
    // A file named "-x.conf" is passed as "./-x.conf".
    argv.push_back(smbConf[0] == '-' ? "./" + smbConf : smbConf);
  }
  std::string text, errText;
  int code = 0;
  // The streams are kept apart so that only standard output is parsed and the complaints remain
  // for the error message.
  if (!RunCaptured(argv, 60, &text, &errText, &code)) {
    *err = "testparm did not finish within a minute";
    return false;
  }
  if (code == 127) {
    *err = testparm + " could not be run";
    return false;
  }
  // testparm's complaints about the rest of the configuration are its own
  // business as long as it dumped the shares.
  std::vector<TestparmSection> sections;
  std::string parseErr;
  // The exit code alone does not fail the check; it only chooses the message once no section was
  // found.
  if (!ParseTestparmOutput(text, &sections, &parseErr)) {
    *err = code != 0
               ? "testparm failed (exit " + std::to_string(code) + "): " + LastLines(errText, 3)
               : "testparm: " + parseErr;
    return false;
  }
  FindSambaShares(sections, bbsLinuxPaths, out);
  return true;
}

std::string FormatSambaFindings(const std::vector<SambaShareFinding>& findings) {
  if (findings.empty()) return "Samba: no share holds the BBS files\n";
  std::string out;
  for (const SambaShareFinding& f : findings) {
    out += "Samba share [" + f.Share + "] (path " + f.SharePath + ") holds " +
           std::to_string(f.BbsPaths.size()) +
           (f.BbsPaths.size() == 1 ? " BBS path\n" : " BBS paths\n");
    out += "  locking = " + YesNo(f.Locking) + ", posix locking = " + YesNo(f.PosixLocking) +
           ", smbd force process locks = " + YesNo(f.ForceProcessLocks) +
           ", strict locking = " + f.StrictLocking + "\n";
    out += "  oplocks = " + YesNo(f.Oplocks) + ", level2 oplocks = " + YesNo(f.Level2Oplocks) +
           ", fake oplocks = " + YesNo(f.FakeOplocks) +
           ", kernel oplocks = " + YesNo(f.KernelOplocks) +
           ", smb2 leases = " + YesNo(f.Smb2Leases) + "\n";
    out += "  veto oplock files = " +
           (f.VetoOplockFiles.empty() ? std::string("(none)") : f.VetoOplockFiles) +
           (f.VetoOplockFiles.empty() ? ""
            : f.VetoCoversBbsFiles    ? " (covers the BBS files)"
                                      : " (misses some BBS files)") +
           "\n";
    out += std::string("  oplocks granted on the BBS files: ") + YesNo(f.OplocksGranted) +
           ", leases granted: " + YesNo(f.LeasesGranted) + "\n";
    for (const std::string& w : f.Warnings) out += "  warning: " + w + "\n";
    // Rests on Warnings alone, so a new problem needs a warning in AddWarnings or the share is
    // still called ok.
    if (f.Warnings.empty()) out += "  ok: nodes and Quillon see each other's locks and writes\n";
  }
  return out;
}

std::string FormatSambaFindingsJsonLines(const std::vector<SambaShareFinding>& findings) {
  std::string out;
  // Each flag brings its own leading comma, so it can only follow a member already written.
  auto flag = [](const char* key, bool v) {
    return std::string(", \"") + key + "\": " + JsonBool(v);
  };
  for (const SambaShareFinding& f : findings) {
    std::string line =
        "{\"share\": " + JsonHostString(f.Share) + ", \"path\": " + JsonHostString(f.SharePath);
    line += ", \"bbs_paths\": [";
    for (size_t i = 0; i < f.BbsPaths.size(); ++i)
      line += (i ? ", " : "") + JsonHostString(f.BbsPaths[i]);
    line += "]";
    line += flag("locking", f.Locking) + flag("posix_locking", f.PosixLocking) +
            flag("oplocks", f.Oplocks) + flag("level2_oplocks", f.Level2Oplocks) +
            flag("fake_oplocks", f.FakeOplocks) + flag("kernel_oplocks", f.KernelOplocks) +
            flag("smb2_leases", f.Smb2Leases) + flag("force_process_locks", f.ForceProcessLocks);
    line += ", \"strict_locking\": " + JsonHostString(f.StrictLocking);
    line += ", \"veto_oplock_files\": " + JsonHostString(f.VetoOplockFiles);
    line += flag("veto_covers_bbs_files", f.VetoCoversBbsFiles) +
            flag("oplocks_granted", f.OplocksGranted) + flag("leases_granted", f.LeasesGranted);
    line += ", \"warnings\": [";
    for (size_t i = 0; i < f.Warnings.size(); ++i)
      line += (i ? ", " : "") + JsonHostString(f.Warnings[i]);
    // Objects end in a newline with no array around them, so no findings give an empty string.
    line += "]}\n";
    out += line;
  }
  return out;
}
