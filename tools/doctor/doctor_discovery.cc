/*
 * Works out which CONFIG.SL2 a run would take and fills the Doctor with the home, the acting user
 * and the config's values. DiscoverHome drives it: FindHome settles the home or adds an error
 * saying why there is none, and in that case nothing further runs. Otherwise the user is chosen
 * first and the config read after it, since accesses are judged as that user. DOS paths are
 * resolved from d.Cwd throughout, and the findings are added in the order the steps run.
 */
#include "tools/doctor/doctor_discovery.h"

#include <cstdlib>
#include <cstring>

#include "bbsdata/config_files.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/privilege.h"

namespace doctor {
namespace {

// The file name is appended as is, so homePath must be empty, for the current folder, or end in a
// backslash. A folder that happens to be called CONFIG.SL2 does not count.
bool HasConfig(const Doctor& d, const std::string& homePath) {
  HostFoundEntry found;
  return FindFirstFrom(d.Cwd, homePath + "CONFIG.SL2", &found) == kDosOk && !found.IsFolder;
}

// A DOS form of the Linux folder `linux` under one of the mapped drives.
std::string SuggestDosForm(const Doctor& d, const std::string& linux) {
  // The drives are compared with the path StatPath hands back, not with the one given. Empty when
  // StatPath fails.
  std::string real;
  if (Host.StatPath(linux, nullptr, &real) != kDosOk) return std::string();
  return DosFormUnderDrives(d.Cwd, real);
}

// Called once HasConfig has failed for this home, and adds exactly one finding, going from the
// most specific cause to the plainest: a Linux path, a path that does not resolve, something that
// is not a folder, a folder without the file. The label, HOME or DIZER, tells the sysop which
// setting to correct.
void DiagnoseMissingHome(Doctor& d, const std::string& given, const std::string& label) {
  std::string home = given;
  AddBackslash(home);
  const bool linuxLike = !LooksLikeDosPath(given) && given.find('/') != std::string::npos;
  std::string where, problem;
  const bool resolves = DescribeDosPathFrom(d.Cwd, home, &where, &problem);
  if (linuxLike) {
    std::string hint = "give the home as the DOS path the BBS files use";
    HostFoundEntry folder;
    if (Host.StatPath(given, &folder, nullptr) == kDosOk && folder.IsFolder) {
      const std::string dos = SuggestDosForm(d, given);
      if (!dos.empty() && HasConfig(d, dos + (dos.back() == '\\' ? "" : "\\"))) {
        hint += ", here DIZER=" + Quoted(dos);
      } else {
        hint += ", with QUILLON_DRIVE_X naming the folder the nodes see as drive X:";
      }
    }
    d.Add(Level::Error, "dizer-linux-path",
          label + "=" + given + " is a Linux path; quillon reads it as a DOS path on drive " +
              std::string(1, DriveOf(d, given)) + ": (" + (resolves ? where : problem) +
              "), which holds no CONFIG.SL2: " + hint);
    return;
  }
  if (!resolves) {
    // An unmapped drive gets a code of its own, because the cure is a drive mapping and not
    // another folder.
    if (DriveProblem(problem)) {
      d.Add(Level::Error, "drive-not-mapped", label + "=" + given + ": " + problem);
    } else {
      d.Add(Level::Error, "dizer-folder-missing",
            label + "=" + given + " names " + where + ": " + problem);
    }
    return;
  }
  HostFoundEntry folder;
  // A path that resolves may still lead to a plain file or to nothing, so this test comes before
  // the last finding, which speaks of a folder lacking CONFIG.SL2.
  if (Host.StatPath(where, &folder, nullptr) != kDosOk || !folder.IsFolder) {
    d.Add(Level::Error, "dizer-folder-missing",
          label + "=" + given + " names " + where + ", which is not a folder");
    return;
  }
  d.Add(Level::Error, "config-missing",
        label + "=" + given + " names " + where + ", which holds no CONFIG.SL2");
}

// True when the current folder's CONFIG.SL2 is the very file DIZER leads to.
bool SameConfigAsDizers(const Doctor& d, std::string dizer) {
  // Cut first and backslash second, the same order as in FindHome, so both look at the same path.
  // The parameter is a copy; the caller's value stays whole.
  if (dizer.size() > static_cast<size_t>(kHomePathMax)) dizer.resize(kHomePathMax);
  AddBackslash(dizer);
  HostFoundEntry here, there;
  // Compares identity instead of spelling, so two paths to one file agree. Inode numbers are
  // unique only within a device, hence both are compared, and an inode of 0 counts as unknown and
  // never as a match.
  return FindFirstFrom(d.Cwd, "CONFIG.SL2", &here) == kDosOk &&
         FindFirstFrom(d.Cwd, dizer + "CONFIG.SL2", &there) == kDosOk && here.Inode != 0 &&
         here.Device == there.Device && here.Inode == there.Inode;
}

// The search of OpenConfigFiles: the current folder, then DIZER (cut to 60).
void FindHome(Doctor& d, const std::string& homeArgument) {
  std::string dizer;
  d.DizerSet = Host.GetEnv("DIZER", &dizer);
  d.Dizer = dizer;
  // A HOME in DOS form stands in for DIZER and skips the current folder altogether. A HOME of
  // another form falls through to the current-folder test, where the messages name d.Cwd as the
  // home.
  if (!homeArgument.empty() && LooksLikeDosPath(homeArgument)) {
    d.HomeSource = "HOME argument (as DIZER)";
    d.HomePath = homeArgument;
    AddBackslash(d.HomePath);
    if (HasConfig(d, d.HomePath)) {
      d.ConfigFound = true;
    } else {
      DiagnoseMissingHome(d, homeArgument, "HOME");
    }
    return;
  }
  if (HasConfig(d, "")) {
    d.HomeSource =
        homeArgument.empty() ? "current folder" : "HOME argument (as the current folder)";
    d.ConfigFound = true;
    // DIZER is weighed against the current folder only when no HOME was given; with one, the
    // choice is explicit and there is nothing to warn of.
    if (d.DizerSet && homeArgument.empty() && !dizer.empty()) {
      if (SameConfigAsDizers(d, dizer)) {
        d.Add(Level::Note, "config-in-current-folder",
              "CONFIG.SL2 of the current folder " + d.Cwd + " is used; DIZER=" + dizer +
                  " is not consulted");
      } else {
        // A hook whose current folder receives files can be handed a
        // stranger's CONFIG.SL2 there, and with it TextPath and DataPath.
        d.Add(Level::Warning, "config-not-dizer-home",
              "the current folder " + d.Cwd +
                  " holds a CONFIG.SL2 that is not the one of DIZER=" + dizer +
                  ", and a run takes the current folder's: change into the BBS home first"
                  " (cd), or run from a folder that holds none");
      }
    }
    return;
  }
  // A given HOME is final: DIZER is not tried as a second choice.
  if (!homeArgument.empty()) {
    d.Add(Level::Error, "config-missing", "HOME " + d.Cwd + " holds no CONFIG.SL2");
    return;
  }
  // A DIZER that is set but empty is treated like one that is not set.
  if (!d.DizerSet || dizer.empty()) {
    d.Add(Level::Error, "dizer-unset",
          "CONFIG.SL2 is not in the current folder (" + d.Cwd +
              ") and DIZER is not set: run from the home (cd to the folder of CONFIG.SL2); "
              "DIZER set to the home as the BBS names it (e.g. DIZER='C:\\BBS') serves only "
              "where CONFIG.SL2 gives its DataPath and TextPath with drive letters (quillon-tool "
              "init writes them relative to the home)");
    return;
  }
  // The search goes on with the cut value, so a DIZER of 70 characters is tried with its first 60,
  // and a later finding about a missing home names the cut path. The backslash added afterwards is
  // not part of the limit.
  if (dizer.size() > static_cast<size_t>(kHomePathMax)) {
    d.Add(Level::Warning, "dizer-too-long",
          "DIZER is " + std::to_string(dizer.size()) + " characters; quillon uses its first " +
              std::to_string(kHomePathMax) + ": " + dizer.substr(0, kHomePathMax));
    dizer.resize(kHomePathMax);
  }
  d.HomeSource = "DIZER";
  d.HomePath = dizer;
  AddBackslash(d.HomePath);
  if (HasConfig(d, d.HomePath)) {
    d.ConfigFound = true;
    // The file was found, so a Linux-style DIZER is only a warning here; the same form without a
    // CONFIG.SL2 is an error in DiagnoseMissingHome.
    if (!LooksLikeDosPath(dizer) && dizer.find('/') != std::string::npos) {
      d.Add(Level::Warning, "dizer-linux-path",
            "DIZER=" + dizer + " is a Linux path; it works only while drive " +
                std::string(1, DriveOf(d, dizer)) +
                ": leads there; give the DOS path the BBS files use (e.g. DIZER='C:\\BBS')");
    }
    return;
  }
  DiagnoseMissingHome(d, dizer, "DIZER");
}

// Who a run started now would act as: started as root, the owner of
// CONFIG.SL2, whom every later access is judged for.
void ChooseRunUser(Doctor& d) {
  // Leaves the judging as it stands when the path does not resolve, when the choice has a problem
  // or when no switch of user would happen. NotePrivilege speaks about such cases later.
  std::string config, problem;
  if (!DescribeDosPathFrom(d.Cwd, d.HomePath + "CONFIG.SL2", &config, &problem)) return;
  const PrivilegeChoice c = ChoosePrivilege(config);
  if (!c.Problem.empty() || !c.Switch) return;
  std::string why;
  if (!PrivilegeIdentity(c, &d.As, &why)) {
    d.Add(Level::Error, "acts-as",
          "started as root, a run would act as " + PrivilegeInWords(c) +
              ", the owner of CONFIG.SL2, but that user's groups cannot be read: " + why);
    return;
  }
  // Set together, and only after the identity was obtained, so JudgeAsOwner is not turned on
  // without the owner's groups in d.As.
  d.Owner = c;
  d.JudgeAsOwner = true;
  d.RunUser = PrivilegeInWords(c);
}

// Who a run started as root would act as: the owner of CONFIG.SL2.
void NotePrivilege(Doctor& d, const std::string& configPath) {
  const PrivilegeChoice c = ChoosePrivilege(configPath);
  // This leans on the wording of Problem: "user database" picks the case, and the text before "
  // has" is taken as the owner's name. Rewording it in ChoosePrivilege changes or silences this
  // finding.
  if (!c.Problem.empty() && c.Uid != 0 && c.Problem.find("user database") != std::string::npos) {
    d.Add(Level::Warning, "stays-root",
          "CONFIG.SL2 (" + configPath + ") belongs to " +
              c.Problem.substr(0, c.Problem.find(" has")) +
              ", which has no entry in the user database: a run started as root stops, since"
              " it cannot take that user's groups");
    return;
  }
  if (!c.Problem.empty()) return;
  // Three outcomes remain: not started as root, root that switches to the owner, and root with no
  // one to switch to because root owns the file.
  if (!c.Root) {
    d.Add(Level::Note, "acts-as",
          "a run acts as this user " + d.User + "; started as root it would act as " +
              PrivilegeInWords(c) + ", the owner of CONFIG.SL2");
  } else if (c.Switch) {
    d.Add(Level::Note, "acts-as",
          "started as root, a run acts as " + PrivilegeInWords(c) +
              ", the owner of CONFIG.SL2: every access below is judged as that user");
  } else {
    d.Add(Level::Warning, "stays-root",
          "CONFIG.SL2 (" + configPath +
              ") is owned by root: a run started as root stops unless given --stay-root (or"
              " QUILLON_STAY_ROOT=1), and with it stays root on the BBS files, which links"
              " planted by the BBS's users could then turn on files outside it; give the BBS files"
              " a user of their own (README, Security)");
  }
}

// Each early return leaves d.ConfigRead and the values after it untouched, so they are filled only
// from a record of the right size that was actually read.
void ReadConfig(Doctor& d) {
  Place& config = Look(d, "CONFIG.SL2", d.HomePath + "CONFIG.SL2", false);
  // Set through the reference so that the mark lands on the place Look returned; the copy is taken
  // afterwards and carries it too.
  config.Bbs = true;
  const Place c = config;
  // A failed Require ends the reading only if the file cannot be read either; otherwise its
  // contents are still checked.
  if (!Require(d, c, true, "quillon ends with \"could not open config or nodes file..\"") &&
      !CanRead(c))
    return;
  // The size must match exactly, and it is tested before the record is read, so a longer file is
  // turned away just like a shorter one.
  if (c.Size != kConfigRecordSize) {
    d.Add(Level::Error, "config-size",
          "CONFIG.SL2 (" + c.Linux + ") is " + std::to_string(c.Size) + " bytes, not " +
              std::to_string(kConfigRecordSize) +
              ": quillon ends with \"Version mismatch -- Please run CONFIG program\"");
    return;
  }
  ConfigRecordData record;
  if (!ReadConfigFileAt(c.Dos, record)) {
    d.Add(Level::Error, "not-readable", "CONFIG.SL2 (" + c.Linux + ") cannot be read");
    return;
  }
  NotePrivilege(d, c.Linux);
  // Neither this error nor a version that is too low stops the function: the values are still
  // stored, so one pass can report several faults of the config.
  if (const std::string bad = ConfigPathProblem(record); !bad.empty()) {
    d.Add(Level::Error, "control-byte",
          bad + ": quillon ends with \"could not open config or nodes file..\"");
  }
  d.ConfigRead = true;
  d.Version = ConfigVersion(record);
  d.NodeCount = ConfigNodeCount(record);
  d.NodeNumber = ConfigNodeNumber(record);
  d.WaitMethodValue = ConfigWaitMethod(record);
  d.SystemDataPath = ConfigSystemDataPath(record);
  d.ChatPath = ConfigChatPath(record);
  d.TextPath = ConfigTextPath(record);
  if (d.Version < kConfigVersionMin) {
    d.Add(Level::Error, "config-version",
          "CONFIG.SL2 is of version " + std::to_string(d.Version) +
              ", below 200: quillon ends with \"Version mismatch -- Please run CONFIG program\"");
  }
  // Matters only for a home reached through DIZER or a HOME in its place. Otherwise the home is
  // the current folder, and a relative path leads to the right place.
  if (d.HomeSource == "DIZER" || d.HomeSource.rfind("HOME argument (as DIZER)", 0) == 0) {
    for (const auto& [name, value] :
         {std::pair<const char*, std::string>{"SystemDataPath", d.SystemDataPath},
          {"TextPath", d.TextPath}}) {
      if (value.empty() || (value.size() >= 2 && value[1] == ':') || value[0] == '\\') continue;
      d.Add(Level::Warning, "relative-folder",
            std::string(name) + " " + value +
                " has no drive letter: the run takes it relative to the current folder " + d.Cwd +
                ", not to the home " + d.HomePath +
                "; run from the home, or give CONFIG.SL2 full paths");
    }
  }
  if (d.NodeCount <= 1) {
    d.Add(Level::Note, "single-node",
          "NodeCount " + std::to_string(d.NodeCount) + ": the run takes no locks");
  }
}

}  // namespace

void DiscoverHome(Doctor& d, const std::string& homeArgument) {
  FindHome(d, homeArgument);
  // FindHome has already added the error that explains this, so nothing is reported here.
  if (!d.ConfigFound) return;
  NoteDrive(d, d.HomePath, "home");
  // Must come before ReadConfig, whose note on root promises that the accesses after it are judged
  // as the owner.
  ChooseRunUser(d);
  ReadConfig(d);
}

}  // namespace doctor
