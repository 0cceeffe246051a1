// doctor's NFS check: ganesha's configuration language (blocks, lists,
// comments, %include and %dir), the exports holding the BBS files with
// their effective settings and warnings, a running ganesha's -f found, and
// the options of an NFS mount.
#include "tools/doctor/doctor_nfs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/process_runner.h"
#include "testing/test_support.h"

namespace {

// A well-set server: the settings the interop test runs with.
const char* const kGoodExport =
    "NFS_CORE_PARAM { Protocols = 4; Enable_NLM = false; }\n"
    "NFSv4 {\n"
    "  Graceless = true;\n"
    "  Lease_Lifetime = 10;   # within Quillon's wait\n"
    "}\n"
    "EXPORT {\n"
    "  Export_Id = 1;\n"
    "  Path = \"/srv/bbs\";\n"
    "  Pseudo = /bbs;\n"
    "  Protocols = 4;\n"
    "  Access_Type = RW;\n"
    "  Squash = No_Root_Squash;\n"
    "  Attr_Expiration_Time = 0;\n"
    "  FSAL {\n"
    "    Name = VFS;\n"
    "  }\n"
    "}\n";

// An export of /srv/bbs or of a folder above it holds both paths; one of /srv/bbs/DATA holds just
// the first. Tests that count BbsPaths rely on this difference.
const std::vector<std::string> kBbs = {"/srv/bbs/DATA/SL200.SL2", "/srv/bbs/CONFIG.SL2"};

// Takes the lease and the server-wide delegations from the same text as the exports, through
// ReadServerSettings, as FindGaneshaExports wants them beside the configuration. No process is
// involved, so Pids stays empty.
GaneshaServer ServerOf(const GaneshaBlock& config) {
  GaneshaServer s;
  s.Config = "test.conf";
  ReadServerSettings(config, &s);
  return s;
}

// Runs a configuration text through the parser, the server settings and the export search, and
// gives back the findings. A parse problem fails the calling test, so a typing error in a test's
// text does not pass for a missing setting. The stream after EXPECT_TRUE is evaluated on failure
// alone, which is why problems[0] may be read there.
std::vector<NfsExportFinding> Exports(const std::string& text, uid_t owner = 1000,
                                      const std::vector<std::string>& paths = kBbs,
                                      uint8_t waitMethod = 0) {
  GaneshaBlock config;
  std::vector<std::string> problems;
  ParseGaneshaConfig(text, "test.conf", &config, &problems);
  EXPECT_TRUE(problems.empty()) << problems[0];
  std::vector<NfsExportFinding> out;
  FindGaneshaExports(config, ServerOf(config), paths, owner, waitMethod, &out);
  return out;
}

// Changes the first occurrence and no other. When `from` is absent the test fails, since otherwise
// an edit of kGoodExport could turn a case into a second run of the unchanged text.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

bool Starts(const std::vector<std::string>& list, const std::string& start) {
  for (const std::string& s : list) {
    // With position 0, rfind can match at the start of the string and nowhere else, so this tests
    // for a prefix without searching the rest.
    if (s.rfind(start, 0) == 0) return true;
  }
  return false;
}

// Each case changes one place of kGoodExport, so a warning can be traced to that change. The owner
// matters for Squash: root_squash warns for files of uid 0 but not for uid 1000, and All_Squash
// stops warning once Anonymous_uid equals the owner.
TEST(DoctorNfs, ExportSettingsDecideWarnings) {
  struct Case {
    const char* What;
    const char* From;  // replaced in kGoodExport
    const char* To;
    uid_t Owner;
    // The number of warnings must match too, so a case with an empty list asserts that nothing at
    // all is warned about.
    std::vector<const char*> Warnings;  // starts, in order
    bool LeaseNote;
  } cases[] = {
      {"the interop test's settings", "", "", 1000, {}, false},
      {"attribute cache left at the default",
       "  Attr_Expiration_Time = 0;\n",
       "",
       1000,
       {"Attr_Expiration_Time not set"},
       false},
      {"attribute cache of 60 s",
       "Attr_Expiration_Time = 0",
       "Attr_Expiration_Time = 60",
       1000,
       {"Attr_Expiration_Time = 60"},
       false},
      {"another FSAL", "Name = VFS", "Name = PROXY_V4", 1000, {"FSAL PROXY_V4"}, false},
      {"read-only", "Access_Type = RW", "Access_Type = RO", 1000, {"Access_Type = RO"}, false},
      {"no Access_Type: ganesha's None",
       "  Access_Type = RW;\n",
       "",
       1000,
       {"Access_Type = None"},
       false},
      {"root squashed, files of root",
       "Squash = No_Root_Squash",
       "Squash = root_squash",
       0,
       {"Squash = root_squash"},
       false},
      {"root squashed, files of a user",
       "Squash = No_Root_Squash",
       "Squash = root_squash",
       1000,
       {},
       false},
      {"default squash is root_squash",
       "  Squash = No_Root_Squash;\n",
       "",
       0,
       {"Squash = Root_Squash"},
       false},
      {"all squashed",
       "Squash = No_Root_Squash",
       "Squash = All_Squash",
       1000,
       {"Squash = All_Squash"},
       false},
      {"all squashed to the files' owner",
       "Squash = No_Root_Squash",
       "Squash = All_Squash; Anonymous_uid = 1000",
       1000,
       {},
       false},
      {"delegations on the server alone",
       "Graceless = true;",
       "Graceless = true; Delegations = true;",
       1000,
       {},
       false},
      {"the default lease outlives Quillon's wait",
       "  Lease_Lifetime = 10;   # within Quillon's wait\n",
       "",
       1000,
       {},
       true},
      {"a CLIENT block makes it read-only",
       "  FSAL {",
       "  CLIENT { Clients = 192.168.1.0/24, node7; Access_Type = RO; }\n  FSAL {",
       1000,
       {"Access_Type = RO (for clients 192.168.1.0/24,node7)"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // An empty From marks the case that runs kGoodExport as it stands.
    const std::string text = *c.From ? Replaced(kGoodExport, c.From, c.To) : kGoodExport;
    const std::vector<NfsExportFinding> found = Exports(text, c.Owner);
    // An ASSERT, because found[0] is read next and would be out of bounds on an empty result.
    ASSERT_EQ(found.size(), 1u);
    const NfsExportFinding& f = found[0];
    EXPECT_EQ(f.ExportId, "1");
    EXPECT_EQ(f.Path, "/srv/bbs");
    EXPECT_EQ(f.BbsPaths, kBbs);
    // On a mismatch the whole report is printed: the braces build an NfsReport with no servers,
    // the found exports and no mounts.
    ASSERT_EQ(f.Warnings.size(), c.Warnings.size()) << FormatNfsReport({{}, found, {}});
    for (size_t i = 0; i < c.Warnings.size(); ++i) {
      EXPECT_EQ(f.Warnings[i].rfind(c.Warnings[i], 0), 0u) << f.Warnings[i];
    }
    // The lease is a note and not a warning, so it is checked apart from the counts above. Cases
    // that leave Lease_Lifetime = 10 in place expect none; the one that removes the line falls
    // back to 60 and gets it.
    EXPECT_EQ(Starts(f.Notes, "Lease_Lifetime = 60"), c.LeaseNote);
  }
}

// The lease is measured against the run's own wait for a lock, as the lock
// retry rule and CONFIG.SL2's WaitMethod give it (about 25 s, or none).
TEST(GaneshaExports, TheLeaseNoteFollowsTheRunsWait) {
  // The limit itself is allowed: with WaitMethod 0 a lease of 25 gives no note and 26 does.
  // WaitMethod 3 tries without waiting, so even a lease of 1 s outlasts the run. Notes are
  // compared in full, so a change of wording must be made here as well.
  const struct {
    int Lease;
    uint8_t WaitMethod;
    const char* Note;  // "" for none
  } cases[] = {
      {25, 0, ""},
      {26, 0,
       "Lease_Lifetime = 26: a node that dies holding the lock keeps it until its lease "
       "ends, longer than Quillon waits for a lock (46 tries of WaitTicks(9), about 25 s); "
       "a run then skips its additions (set Lease_Lifetime = 10 in NFSv4)"},
      {25, 2, ""},
      {1, 3,
       "Lease_Lifetime = 1: a node that dies holding the lock keeps it until its lease "
       "ends, longer than Quillon waits for a lock (46 tries without waiting, WaitMethod 3); "
       "a run then skips its additions (set Lease_Lifetime = 10 in NFSv4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Lease) + " s, WaitMethod " + std::to_string(c.WaitMethod));
    const std::string text = Replaced(kGoodExport, "Lease_Lifetime = 10;",
                                      "Lease_Lifetime = " + std::to_string(c.Lease) + ";");
    const std::vector<NfsExportFinding> found = Exports(text, 1000, kBbs, c.WaitMethod);
    ASSERT_EQ(found.size(), 1u);
    // Looks at the first character, since comparing the pointer with "" would compare addresses
    // and not text.
    if (*c.Note == '\0') {
      EXPECT_TRUE(found[0].Notes.empty()) << found[0].Notes[0];
    } else {
      ASSERT_EQ(found[0].Notes.size(), 1u);
      EXPECT_EQ(found[0].Notes[0], c.Note);
    }
  }
}

TEST(DoctorNfs, DelegationsWarnOnlyWhenBothLevelsGrantThem) {
  // Switches delegations on in the NFSv4 block, the server's half. The export's half is added
  // separately below.
  const std::string on =
      Replaced(kGoodExport, "Graceless = true;", "Graceless = true; Delegations = yes;");
  // "Protocols = 4;" also stands in NFS_CORE_PARAM, and Replaced takes the first match. The line
  // break and "Access" in the search text pick the one inside EXPORT, and the replacement puts
  // "Access" back so that Access_Type survives.
  EXPECT_TRUE(Starts(
      Exports(Replaced(on, "Protocols = 4;\n  Access", "Delegations = rw;\n  Access"))[0].Warnings,
      "Delegations = rw"));
  // The same export setting without the server's switch must give no warning of any kind.
  EXPECT_TRUE(
      Exports(Replaced(kGoodExport, "Protocols = 4;\n  Access", "Delegations = rw;\n  Access"))[0]
          .Warnings.empty());
  // EXPORT_DEFAULTS counts where the export says nothing.
  EXPECT_TRUE(Starts(Exports("EXPORT_DEFAULTS { Delegations = readwrite; }\n" + on)[0].Warnings,
                     "Delegations = readwrite"));
}

// Both paths are parents of the BBS files, so both exports are found. Export 2 sets no access,
// squash or cache time and must take all three from EXPORT_DEFAULTS; its lower-case vfs must also
// count as VFS. Export 3 overrides the cache time alone.
TEST(DoctorNfs, ExportDefaultsFillWhatTheExportLeavesOut) {
  const std::string text =
      "EXPORT_DEFAULTS {\n"
      "  Access_Type = RW; Squash = None;\n"
      "  Attr_Expiration_Time = 0;\n"
      "}\n"
      "EXPORT { Export_Id = 2; Path = /srv; Pseudo = /srv; FSAL { Name = vfs; } }\n"
      "EXPORT { Export_Id = 3; Path = /srv/bbs; Pseudo = /b; Attr_Expiration_Time = 30; FSAL { "
      "Name = VFS; } }\n";
  // Owner 0 makes the inherited Squash = None matter: with ganesha's default Root_Squash, files of
  // root would bring a warning.
  const std::vector<NfsExportFinding> found = Exports(text, 0);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].ExportId, "2");
  EXPECT_EQ(found[0].AccessType, "RW");
  EXPECT_TRUE(found[0].Warnings.empty()) << found[0].Warnings[0];
  EXPECT_EQ(found[1].ExportId, "3");
  EXPECT_EQ(found[1].AttrExpiration, "30");
  // One warning, for the cache time of 30. If Access_Type or Squash were not inherited here, there
  // would be more.
  ASSERT_EQ(found[1].Warnings.size(), 1u);
}

TEST(DoctorNfs, OnlyExportsWhosePathHoldsTheFiles) {
  const std::string text =
      "EXPORT { Export_Id = 1; Path = /srv/bbs2; }\n"  // a prefix, not a parent
      "EXPORT { Export_Id = 2; Path = /srv/bbs/; }\n"  // trailing slash
      "EXPORT { Export_Id = 3; Path = /srv/bbs/DATA; }\n"
      "EXPORT { Export_Id = 4; Path = /; }\n"
      "EXPORT { Export_Id = 5; }\n"                                                 // no Path
      "EXPORT { Export_Id = 6; Path = /; Pseudo = /; FSAL { Name = PSEUDO; } }\n";  // name space
                                                                                    // glue
  const std::vector<NfsExportFinding> found = Exports(text);
  // Ids 2, 3 and 4 remain, in the order of the text. The trailing slash of 2 and the bare "/" of 4
  // must not upset the comparison of paths, while 6 is left out for its PSEUDO FSAL although its
  // Path is "/" as well.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].ExportId, "2");
  EXPECT_EQ(found[0].BbsPaths.size(), 2u);
  EXPECT_EQ(found[1].ExportId, "3");
  // CONFIG.SL2 lies one level above DATA, so this export holds only one of the two files.
  EXPECT_EQ(found[1].BbsPaths, std::vector<std::string>{"/srv/bbs/DATA/SL200.SL2"});
  EXPECT_EQ(found[2].ExportId, "4");
}

TEST(DoctorNfs, ParserToleratesCommentsListsAndAForgottenSemicolon) {
  GaneshaBlock c;
  std::vector<std::string> problems;
  ParseGaneshaConfig(
      "# a comment { with braces }\n"
      "NFS_Core_Param\n"
      "{\n"
      "  Protocols = 3,\n"
      "     4 ;  # the list goes on over a line\n"
      "  Bind_Addr = 127.0.0.1\n"  // no ';'
      "  NFS_Port = 2049;\n"
      "}\n"
      "export { path = \"/srv/with space\"; FSAL { name = \"VFS\"; } }\n"
      "} stray\n",
      "x.conf", &c, &problems);
  // The braces inside the comment must open no block, and the stray text at the end must add none.
  ASSERT_EQ(c.Blocks.size(), 2u);
  const GaneshaBlock& core = c.Blocks[0];
  EXPECT_EQ(core.Name, "nfs_core_param");
  EXPECT_EQ(core.Where, "x.conf:2");
  ASSERT_EQ(core.Params.size(), 3u);
  // A list is joined with bare commas: the blanks and the line break between 3 and 4 are gone.
  // Bind_Addr, without its semicolon, must end at the line break and not swallow NFS_Port.
  EXPECT_EQ(core.Params[0], (std::pair<std::string, std::string>{"protocols", "3,4"}));
  EXPECT_EQ(core.Params[1], (std::pair<std::string, std::string>{"bind_addr", "127.0.0.1"}));
  EXPECT_EQ(core.Params[2], (std::pair<std::string, std::string>{"nfs_port", "2049"}));
  EXPECT_EQ(c.Blocks[1].Params[0].second, "/srv/with space");
  ASSERT_EQ(c.Blocks[1].Blocks.size(), 1u);
  // Names and keys are lowered, but a value keeps its case.
  EXPECT_EQ(c.Blocks[1].Blocks[0].Params[0].second, "VFS");
  ASSERT_EQ(problems.size(), 2u);  // the '}' too many, and 'stray'
  EXPECT_NE(problems[0].find("x.conf:10"), std::string::npos) << problems[0];
}

// Covers the ways an inclusion can go wrong next to those that work. Every bad one must end as an
// entry in problems, without a hang and without losing the blocks that were read.
TEST(DoctorNfs, IncludesAreFollowedAndBounded) {
  TempDir t;
  ASSERT_EQ(mkdir((t / "conf.d").c_str(), 0755), 0);
  WriteFileBytes(t / "exports.conf", "EXPORT { Export_Id = 7; Path = /srv/bbs; }\n");
  WriteFileBytes(t / "conf.d/10-v4.conf", "NFSv4 { Lease_Lifetime = 15; }\n");
  WriteFileBytes(t / "conf.d/20-defaults.conf", "EXPORT_DEFAULTS { Access_Type = RW; }\n");
  // Does not end in .conf, so %dir must pass it over; if it were read, its open brace would be
  // reported.
  WriteFileBytes(t / "conf.d/README", "not a configuration {\n");
  // Includes itself, which only the limit on levels ends.
  WriteFileBytes(t / "loop.conf", "%include loop.conf\n");
  // Each file of fan.d includes the folder again: 3^10 files but for the cap.
  ASSERT_EQ(mkdir((t / "fan.d").c_str(), 0755), 0);
  for (const char* name : {"a.conf", "b.conf", "c.conf"})
    WriteFileBytes(t / "fan.d/" + name, "%dir .\n");
  ASSERT_EQ(mkfifo((t / "fifo.conf").c_str(), 0600), 0);  // an open that would wait
  WriteFileBytes(t / "ganesha.conf",
                 "%include \"exports.conf\"   # relative to this file\n"
                 "%dir " +
                     t / "conf.d" +
                     "\n"
                     "# %include missing.conf is a comment\n"
                     "%include missing.conf\n"
                     "%include loop.conf\n"
                     "%include fifo.conf\n"
                     "%include conf.d\n"
                     "%dir fan.d\n");
  GaneshaBlock c;
  std::vector<std::string> problems;
  std::string err;
  // Missing or refused inclusions do not make the call fail; false is kept for the top file
  // itself.
  ASSERT_TRUE(ReadGaneshaConfig(t / "ganesha.conf", &c, &problems, &err)) << err;
  // The order is that of inclusion: exports.conf first, then conf.d by name, 10-v4.conf before
  // 20-defaults.conf.
  ASSERT_EQ(c.Blocks.size(), 3u);
  EXPECT_EQ(c.Blocks[0].Name, "export");
  EXPECT_EQ(c.Blocks[0].Where, t / "exports.conf:1");
  EXPECT_EQ(c.Blocks[1].Name, "nfsv4");
  EXPECT_EQ(c.Blocks[2].Name, "export_defaults");
  // A lower bound, because fan.d may add problems of its own before the cap of 200 files is
  // reached. The first four and the last are fixed and checked one by one.
  ASSERT_GE(problems.size(), 5u);
  EXPECT_NE(problems[0].find("missing.conf cannot be read"), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("levels of inclusion"), std::string::npos) << problems[1];
  EXPECT_NE(problems[2].find("fifo.conf is not a regular file"), std::string::npos) << problems[2];
  EXPECT_NE(problems[3].find("conf.d is not a regular file"), std::string::npos) << problems[3];
  EXPECT_NE(problems.back().find("more than 200 files included"), std::string::npos)
      << problems.back();
  EXPECT_FALSE(ReadGaneshaConfig(t / "none.conf", &c, &problems, &err));
}

TEST(DoctorNfs, FindsARunningServerAndItsConfiguration) {
  // A stand-in named ganesha.nfsd, started with a relative -f in its own folder.
  TempDir t;
  // Opening a FIFO for reading blocks until a writer comes, so the shell stays in that redirection
  // and the process keeps its name and arguments to be found.
  WriteFileBytes(t / "ganesha.nfsd", "#!/bin/sh\nread line < ./hold\n");
  ASSERT_EQ(chmod((t / "ganesha.nfsd").c_str(), 0755), 0);
  WriteFileBytes(t / "my.conf", kGoodExport);
  // It waits in the open of a FIFO nobody writes: no child of its own outlives the kill.
  ASSERT_EQ(mkfifo((t / "hold").c_str(), 0600), 0);
  const pid_t pid = Spawn({"./ganesha.nfsd", "-f", "my.conf"}, t.Path, "/dev/null");
  ASSERT_GT(pid, 0);
  std::vector<GaneshaServer> servers;
  for (int i = 0; i < 500; ++i) {  // until its exec is done (10 s at most, for a loaded machine)
    servers = FindGaneshaServers();
    bool seen = false;
    // Looks for an entry with exactly this PID, so a real ganesha on the same machine does not
    // disturb the test.
    for (const GaneshaServer& s : servers) seen = seen || (s.Pids.size() == 1 && s.Pids[0] == pid);
    if (seen) break;
    usleep(20 * 1000);
  }
  // Comes before the assertions: a failing ASSERT leaves the function at once and would leave the
  // process running. waitpid then reaps it.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  const GaneshaServer* mine = nullptr;
  for (const GaneshaServer& s : servers) {
    if (s.Pids.size() == 1 && s.Pids[0] == pid) mine = &s;
  }
  ASSERT_NE(mine, nullptr);
  // The relative my.conf must be resolved against the server's working folder, not the test's.
  EXPECT_EQ(mine->Config, t / "my.conf");
}

// Caching counts as off with noac, with actimeo=0, or with all four ac limits at 0. With none of
// these the mount is warned about. nolock and local_lock=all are two separate warnings, in that
// order, though they stand in one option string.
TEST(DoctorNfs, MountOptions) {
  struct Case {
    const char* Options;
    std::vector<const char*> Warnings;
  } cases[] = {
      {"rw,relatime,vers=4.2,hard,noac,proto=tcp,local_lock=none", {}},
      {"rw,vers=4.2,acregmin=0,acregmax=0,acdirmin=0,acdirmax=0,local_lock=none", {}},
      {"rw,vers=4.1,actimeo=0", {}},
      {"rw,vers=4.2,hard,proto=tcp,local_lock=none", {"attributes are cached"}},
      {"rw,vers=3,nolock,noac,local_lock=all", {"nolock", "local_lock=all"}},
      {"rw,vers=4.0,noac,local_lock=posix", {"local_lock=posix"}},
      {"rw,vers=4.0,acregmin=0,noac,local_lock=flock", {"local_lock=flock"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> w = NfsMountWarnings(c.Options);
    ASSERT_EQ(w.size(), c.Warnings.size()) << c.Options;
    for (size_t i = 0; i < w.size(); ++i)
      EXPECT_EQ(w[i].rfind(c.Warnings[i], 0), 0u) << c.Options << ": " << w[i];
  }
}

TEST(DoctorNfs, ReportTextAndJson) {
  NfsReport r;
  // The cache line is removed so that the report has a warning and an unset value to show.
  r.Exports = Exports(Replaced(kGoodExport, "  Attr_Expiration_Time = 0;\n", ""));
  NfsMountFinding m;
  m.Mount = "/mnt/bbs";
  m.Type = "nfs4";
  m.Source = "server:/bbs";
  m.Options = "rw,noac";
  m.BbsPaths = {"/mnt/bbs/DATA/SL200.SL2"};
  r.Mounts.push_back(m);
  const std::string text = FormatNfsReport(r);
  // EXPORT opens on the sixth line of kGoodExport, hence test.conf:6.
  EXPECT_NE(
      text.find("ganesha EXPORT 1 (Path /srv/bbs, Pseudo /bbs, test.conf:6) holds 2 BBS paths\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("Attr_Expiration_Time (default 60)"), std::string::npos) << text;
  EXPECT_NE(text.find("  warning: Attr_Expiration_Time not set"), std::string::npos) << text;
  // One path takes the singular. The mount was filled in by hand with no Warnings, which is what
  // yields "ok:".
  EXPECT_NE(
      text.find(
          "NFS mount /mnt/bbs (nfs4 from server:/bbs) holds 1 BBS path\n  options rw,noac\n  ok:"),
      std::string::npos)
      << text;
  EXPECT_EQ(FormatNfsReport(NfsReport()), "");
  // Servers was left empty here, so the "ganesha" list is empty although an export is reported.
  const std::string json = NfsReportJson(r);
  EXPECT_EQ(
      json.rfind("{\"ganesha\": [], \"exports\": [{\"config\": \"test.conf\", \"export_id\": \"1\"",
                 0),
      0u)
      << json;
  // Unset is null in the JSON, while the text names the default of 60; a reader can thus tell it
  // from a configured 60.
  EXPECT_NE(json.find("\"attr_expiration_time\": null"), std::string::npos) << json;
  EXPECT_NE(json.find("\"mounts\": [{\"mount\": \"/mnt/bbs\""), std::string::npos) << json;
  // With nothing found the text is empty, but the JSON keeps its three lists, so a program can
  // read them without testing for each.
  EXPECT_EQ(NfsReportJson(NfsReport()), "{\"ganesha\": [], \"exports\": [], \"mounts\": []}");
}

}  // namespace
