// quillon-tool doctor: everything a run of quillon would need, checked the
// way the run does it, without writing anything and without taking or
// dropping a lock: where CONFIG.SL2 is found, the drives the BBS files name
// and their mappings, every file and folder a run uses with what the user a
// run acts as may do there, whether OFD locks work on each file system, and
// which processes have the BBS files open or locked.
//
// In pieces: doctor_state (what a run found, and how a place is looked at),
// doctor_discovery (the home and CONFIG.SL2), doctor_checks (everything
// after, in order), doctor_samba (the shares), doctor_render (text, JSON).
// The BBS files are read through the host's read-only open, from the
// folder the doctor checks from, and this process holds no lock, so closing
// them disturbs nobody's locks.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_path.h"
#include "tools/doctor/doctor_checks.h"
#include "tools/doctor/doctor_discovery.h"
#include "tools/doctor/doctor_render.h"
#include "tools/doctor/doctor_state.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"

namespace {

const char* const kUsage =
    "usage: quillon-tool doctor [HOME] [--json] [--smb-conf FILE] [--ganesha-conf FILE]\n"
    "                           [--dosbox-conf FILE]...\n"
    "\n"
    "Checks everything a run of quillon from here would need, the way the run\n"
    "does it, and writes nothing: where CONFIG.SL2 is found (the current folder,\n"
    "then DIZER; or HOME, a Linux folder taken as the current folder or a DOS\n"
    "path taken as DIZER), the drives the BBS files name and their\n"
    "QUILLON_DRIVE_X mappings, every file and folder a run uses (CONFIG.SL2,\n"
    "NODES.SL2, FILEDIR.SL2, each directory's file and FilePath, TextPath and\n"
    "NewFiles.Txt) with its Linux path and what the user a run acts as may do\n"
    "there (started as root: the owner of CONFIG.SL2, with the chown that\n"
    "mends a file of another owner), whether OFD locks work on each file\n"
    "system, and which processes have the BBS files open or hold byte-range\n"
    "locks on them. Where testparm is installed, every Samba share that holds\n"
    "the BBS files, and whether its settings let nodes on other PCs and\n"
    "Quillon see each other's locks and writes; the same for the exports of\n"
    "every running nfs-ganesha (its -f configuration) and for an NFS mount\n"
    "the BBS files are on; and the configuration of every running DOSBox-X\n"
    "(its -conf files).\n"
    "\n"
    "  --json               one JSON object instead of the text\n"
    "  --smb-conf FILE      the Samba configuration to read (default: Samba's own)\n"
    "  --ganesha-conf FILE  an nfs-ganesha configuration to read as well\n"
    "  --dosbox-conf FILE   a DOSBox-X configuration to read as well (a node on\n"
    "                       another PC); may be given more than once\n"
    "\n"
    "Exit code: 0 a run could work (warnings and notes aside), 1 something\n"
    "would stop it, 2 usage error.\n";

std::string UserName() {
  const uid_t uid = geteuid();
  const passwd* pw = getpwuid(uid);
  return (pw != nullptr ? std::string(pw->pw_name) : std::string("uid")) + " (uid " +
         std::to_string(uid) + ")";
}

}  // namespace

int ToolDoctor(int argc, char** argv) {
  bool json = false;
  std::string home, smbConf, ganeshaConf;
  std::vector<std::string> dosboxConfs;
  ToolArgReader r{argc, argv};
  for (std::string a; NextToolArg(r, &a);) {
    if (IsHelpArg(a)) return ShowToolHelp(kUsage);
    if (a == "--json") {
      json = true;
    } else if (a == "--smb-conf") {
      if (!ToolArgValue(r, &smbConf))
        return ToolUsageError("doctor", "--smb-conf needs a FILE", "\n");
    } else if (a == "--ganesha-conf") {
      if (!ToolArgValue(r, &ganeshaConf)) {
        return ToolUsageError("doctor", "--ganesha-conf needs a FILE", "\n");
      }
    } else if (a == "--dosbox-conf") {
      std::string file;
      if (!ToolArgValue(r, &file))
        return ToolUsageError("doctor", "--dosbox-conf needs a FILE", "\n");
      dosboxConfs.push_back(file);
    } else if (!a.empty() && a[0] == '-') {  // "-" too: HOME is a folder's name
      return ToolUsageError("doctor", "unknown option '" + a + "'",
                            " (see 'quillon-tool doctor --help')\n");
    } else if (home.empty()) {
      home = a;
    } else {
      return ToolUsageError("doctor", "only one HOME, please", "\n");
    }
  }

  doctor::Doctor d;
  d.SmbConf = smbConf;
  d.GaneshaConf = ganeshaConf;
  d.DosboxConfs = dosboxConfs;
  d.User = UserName();
  d.RunUser = "user " + d.User;
  d.Cwd = CurrentHostFolder();
  if (!home.empty() && !LooksLikeDosPath(home)) {
    HostFoundEntry found;
    std::string real;
    if (Host.StatPath(home, &found, &real) != kDosOk || !found.IsFolder) {
      return ToolUsageError(
          "doctor",
          "HOME " + home + " is no folder (a DOS path needs a drive letter or a backslash)", "\n");
    }
    d.Cwd = real;  // the run started there
    // The BBS files are read through the host, which resolves from the
    // process's folder: the doctor stands where the run would.
    if (chdir(d.Cwd.c_str()) != 0) {
      std::fprintf(stderr, "quillon-tool doctor: HOME %s cannot be entered: %s\n", home.c_str(),
                   std::strerror(errno));
      return 2;
    }
  }

  doctor::DiscoverHome(d, home);
  doctor::RunDoctorChecks(d);

  const std::string out = json ? doctor::DoctorJson(d) : doctor::DoctorText(d);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return d.Stops() ? 1 : 0;
}
