// doctor's Samba check: testparm's dump parsed, the shares holding the BBS
// files found, their effective settings and warnings; then the same through
// the real testparm on a configuration written here.
#include "tools/doctor/doctor_samba.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace {

// The parts of `testparm -s -v` that matter, in its layout: every share
// parameter's default under [global], shares with their own lines only.
const char* const kGlobalDump =
    "# Global parameters\n"
    "[global]\n"
    "\tabort shutdown script = \n"
    "\tsmb2 leases = Yes\n"
    "\tsmbd force process locks = No\n"
    "\tfake oplocks = No\n"
    "\tkernel oplocks = No\n"
    "\tlevel2 oplocks = Yes\n"
    "\tlocking = Yes\n"
    "\toplocks = Yes\n"
    "\tpath = \n"
    "\tposix locking = Yes\n"
    "\tprintable = No\n"
    "\tstrict locking = Auto\n"
    "\tveto oplock files = \n"
    "\n\n";

// Extra lines go in ahead of the defaults, because Lookup takes the first line with a key: an
// added "smb2 leases = No" beats the "Yes" further down.
std::string Dump(const std::string& globalExtra, const std::string& shares) {
  std::string g = kGlobalDump;
  if (!globalExtra.empty()) g.insert(g.find("\tabort"), globalExtra);
  return g + shares;
}

// Joins the two steps that need no testparm. EXPECT is used because gtest's ASSERT macros cannot
// return from a function with a result.
std::vector<SambaShareFinding> Find(const std::string& dump,
                                    const std::vector<std::string>& paths) {
  std::vector<TestparmSection> sections;
  std::string err;
  EXPECT_TRUE(ParseTestparmOutput(dump, &sections, &err)) << err;
  std::vector<SambaShareFinding> out;
  FindSambaShares(sections, paths, &out);
  return out;
}

bool HasWarning(const SambaShareFinding& f, const std::string& start) {
  for (const std::string& w : f.Warnings) {
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (w.rfind(start, 0) == 0) return true;
  }
  return false;
}

// The two names differ, so a veto list can cover one and miss the other.
const std::vector<std::string> kBbs = {"/srv/bbs/DATA/SL200.SL2", "/srv/bbs/DATA/FILEDIR.SL2"};

// Each case adds its lines to a single [bbs] share holding both files, then checks the two grants
// and the warnings that follow from them.
TEST(DoctorSamba, SettingsDecideGrantsAndWarnings) {
  struct Case {
    const char* What;
    const char* Global;  // lines for [global] (global parameters, e.g. smb2 leases)
    const char* Share;   // lines for [bbs]
    bool Oplocks, Leases;
    std::vector<const char*> Warnings;  // starts of the expected warnings, in order
  } cases[] = {
      {"Samba's defaults", "", "", true, true, {"oplocks = yes", "smb2 leases = yes"}},
      {"the recommended lines",
       "\tsmb2 leases = No\n",
       "\toplocks = No\n\tlevel2 oplocks = No\n\tveto oplock files = /*.SL2/\n",
       false,
       false,
       {}},
      {"oplocks = no alone: no leases either", "", "\toplocks = No\n", false, false, {}},
      {"smb2 leases = no alone", "\tsmb2 leases = No\n", "", true, false, {"oplocks = yes"}},
      {"veto covering every BBS file",
       "",
       "\tveto oplock files = /*.tmp/*.sl2/\n",
       false,
       false,
       {}},
      {"veto missing them",
       "",
       "\tveto oplock files = /*.TMP/FILEDIR.SL2/\n",
       true,
       true,
       {"oplocks = yes", "smb2 leases = yes"}},
      {"fake oplocks grant without oplocks",
       "",
       "\toplocks = No\n\tfake oplocks = Yes\n",
       true,
       false,
       {"fake oplocks = yes"}},
      {"kernel oplocks: no leases, a stall",
       "",
       "\tkernel oplocks = Yes\n",
       true,
       false,
       {"oplocks = yes", "kernel oplocks = yes"}},
      {"posix locking = no",
       "\tsmb2 leases = No\n",
       "\tposix locking = No\n\toplocks = No\n",
       false,
       false,
       {"posix locking = no"}},
      {"locking = no hides posix locking",
       "\tsmb2 leases = No\n",
       "\tlocking = No\n\tposix locking = No\n\toplocks = No\n",
       false,
       false,
       {"locking = no"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The share's lines follow its path, and anything a case leaves out comes from [global] in the
    // dump, so each case shows one change against Samba's defaults.
    const std::vector<SambaShareFinding> found =
        Find(Dump(c.Global, std::string("[bbs]\n\tpath = /srv/bbs\n") + c.Share + "\n"), kBbs);
    // ASSERT, since found[0] below needs an element.
    ASSERT_EQ(found.size(), 1u);
    const SambaShareFinding& f = found[0];
    EXPECT_EQ(f.Share, "bbs");
    EXPECT_EQ(f.BbsPaths, kBbs);
    EXPECT_EQ(f.OplocksGranted, c.Oplocks);
    EXPECT_EQ(f.LeasesGranted, c.Leases);
    // The count must agree before the starts are compared, so an unexpected extra warning fails
    // the case too.
    ASSERT_EQ(f.Warnings.size(), c.Warnings.size()) << FormatSambaFindings(found);
    for (size_t i = 0; i < c.Warnings.size(); ++i) {
      // HasWarning looks through the whole list, so this checks that the warning is present, not
      // its position.
      EXPECT_TRUE(HasWarning(f, c.Warnings[i])) << c.Warnings[i] << "\n"
                                                << FormatSambaFindings(found);
    }
  }
}

// Seven shares, of which three hold a file. The others fail for different reasons: a sibling
// folder, a substitution in the path, a printer, and no path at all.
TEST(DoctorSamba, OnlySharesWhosePathHoldsTheFiles) {
  const std::string dump = Dump("",
                                "[bbs2]\n\tpath = /srv/bbs2\n\n"      // a prefix, not a parent
                                "[whole]\n\tpath = /\n\n"             // holds everything
                                "[bbs]\n\tpath = /srv/bbs/\n\n"       // trailing slash
                                "[data]\n\tpath = /srv/bbs/DATA\n\n"  // a second way in
                                "[users]\n\tpath = /srv/%U\n\n"       // per user: not matched
                                "[print$]\n\tpath = /srv\n\tprintable = Yes\n\n"
                                "[homes]\n\tread only = No\n\n");
  // One file lies in DATA and one directly in /srv/bbs, so a share of the parent and a share of
  // DATA give different counts.
  const std::vector<SambaShareFinding> found =
      Find(dump, {"/srv/bbs/DATA/SL200.SL2", "/srv/bbs/CONFIG.SL2"});
  ASSERT_EQ(found.size(), 3u) << FormatSambaFindings(found);
  // Findings keep the order of the sections in the dump, which lets the test go by index.
  EXPECT_EQ(found[0].Share, "whole");
  EXPECT_EQ(found[0].BbsPaths.size(), 2u);
  EXPECT_EQ(found[1].Share, "bbs");
  EXPECT_EQ(found[1].BbsPaths.size(), 2u);
  EXPECT_EQ(found[2].Share, "data");
  // CONFIG.SL2 lies a level above DATA, so this share reports just the one file.
  EXPECT_EQ(found[2].BbsPaths, std::vector<std::string>{"/srv/bbs/DATA/SL200.SL2"});
  EXPECT_TRUE(Find(dump, {"/home/elsewhere/X.SL2"}).size() == 1);  // only [whole]
}

// The share is configured through the link and the file is given by its real folder, so they meet
// only if both sides are made canonical before comparing.
TEST(DoctorSamba, SymlinkedFolderIsTheSameShare) {
  TempDir t;
  ASSERT_EQ(mkdir((t / "real").c_str(), 0755), 0);
  ASSERT_EQ(symlink((t / "real").c_str(), (t / "link").c_str()), 0);
  WriteFileBytes(t / "real/SL200.SL2", "x");
  const std::vector<SambaShareFinding> found =
      Find(Dump("", "[bbs]\n\tpath = " + t / "link" + "\n\n"), {t / "real/SL200.SL2"});
  ASSERT_EQ(found.size(), 1u);
}

// Covers the splitting of the list as well as the wildcards: "//" holds only empty pieces and
// matches nothing, and a missing closing slash does no harm.
TEST(DoctorSamba, VetoOplockPatterns) {
  struct Case {
    const char* List;
    const char* Name;
    bool Matches;
  } cases[] = {
      {"/*.SL2/", "SL200.SL2", true},       {"/*.SL2/", "sl200.sl2", true},
      {"/*.sl2/", "FILEDIR.SL2", true},     {"/*.SL2/", "SL200.SL2.BAK", false},
      {"/*.TMP/*.SL2/", "NODES.SL2", true}, {"/SL2??.SL2/", "SL200.SL2", true},
      {"/SL2??.SL2/", "SL2000.SL2", false}, {"", "SL200.SL2", false},
      {"//", "SL200.SL2", false},           {"/*/", "anything", true},
      {"/*.SL2", "CONFIG.SL2", true},  // no closing slash
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VetoOplockListMatches(c.List, c.Name), c.Matches) << c.List << " " << c.Name;
  }
}

// Lines such as testparm prints on a failed load, with no bracketed line among them, must give an
// error rather than an empty list.
TEST(DoctorSamba, ParseRefusesTextWithoutSections) {
  std::vector<TestparmSection> sections;
  std::string err;
  EXPECT_FALSE(ParseTestparmOutput("Load smb config files from x\nError loading services.\n",
                                   &sections, &err));
  EXPECT_FALSE(err.empty());
}

TEST(DoctorSamba, FormatsTextAndJsonLines) {
  // [bbs] keeps the default oplocks and leases and so has three warnings. In [ok], oplocks = No
  // rules out leases as well, so it has none although smb2 leases is still Yes.
  const std::vector<SambaShareFinding> found =
      Find(Dump("",
                "[bbs]\n\tpath = /srv/bbs\n\tposix locking = No\n\n[ok]\n\tpath = /srv\n\toplocks "
                "= No\n\n"),
           {"/srv/bbs/DATA/SL200.SL2"});
  ASSERT_EQ(found.size(), 2u);
  const std::string text = FormatSambaFindings(found);
  EXPECT_NE(text.find("Samba share [bbs] (path /srv/bbs) holds 1 BBS path\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  warning: posix locking = no:"), std::string::npos) << text;
  EXPECT_NE(text.find("Samba share [ok] (path /srv)"), std::string::npos) << text;
  EXPECT_NE(text.find("  ok: nodes and Quillon"), std::string::npos) << text;
  EXPECT_EQ(FormatSambaFindings({}), "Samba: no share holds the BBS files\n");

  const std::string json = FormatSambaFindingsJsonLines(found);
  const size_t nl = json.find('\n');
  ASSERT_NE(nl, std::string::npos);
  // The second newline is the last character, so there are two objects and nothing after them.
  EXPECT_EQ(json.find('\n', nl + 1), json.size() - 1);  // two lines
  const std::string first = json.substr(0, nl);
  // Compared as a prefix, which fixes the order of the first members as well as their values.
  EXPECT_EQ(first.rfind("{\"share\": \"bbs\", \"path\": \"/srv/bbs\", \"bbs_paths\": "
                        "[\"/srv/bbs/DATA/SL200.SL2\"]",
                        0),
            0u)
      << first;
  EXPECT_NE(first.find("\"posix_locking\": false"), std::string::npos);
  EXPECT_NE(first.find("\"oplocks_granted\": true"), std::string::npos);
  // The lock warning leads the array because AddWarnings deals with locks before oplocks and
  // leases.
  EXPECT_NE(first.find("\"warnings\": [\"posix locking = no:"), std::string::npos);
  EXPECT_EQ(first.back(), '}');
  // Only [ok] can supply this empty list, and the closing brace and newline show that it ends its
  // line.
  EXPECT_NE(json.find("\"warnings\": []}\n"), std::string::npos);
  EXPECT_EQ(FormatSambaFindingsJsonLines({}), "");
}

std::string FindTestparm() {
  const char* path = std::getenv("PATH");
  // An unset PATH leaves ":/usr/bin"; the empty piece before the colon is skipped by the end >
  // start test below.
  std::string dirs = std::string(path ? path : "") + ":/usr/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/testparm";
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    // After the last folder, end equals the size, so start moves one past it and the loop stops.
    start = end + 1;
  }
  return std::string();
}

// Checks what the made-up dumps cannot: that testparm follows an include, fills in defaults and
// prints a layout the parser understands.
TEST(DoctorSamba, RealTestparmOnAWrittenConfiguration) {
  if (FindTestparm().empty())
    GTEST_SKIP() << "skipped: testparm not installed (Debian package samba-common-bin)";
  TempDir t;
  ASSERT_EQ(mkdir((t / "bbs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((t / "bbs/DATA").c_str(), 0755), 0);
  WriteFileBytes(t / "bbs/DATA/SL200.SL2", "");
  const std::string bbsFile = t / "bbs/DATA/SL200.SL2";
  // Only posix locking is turned off here, so the other values of [nodes] come from the main
  // file's [global] or from Samba's defaults.
  WriteFileBytes(t / "included.conf",
                 "[nodes]\n  path = " + t / "bbs" + "\n  posix locking = no\n");
  // [defaults] shares the parent folder and so holds the file with no settings of its own;
  // [elsewhere] must not be reported.
  WriteFileBytes(t / "smb.conf",
                 "[global]\n"
                 "  server role = standalone server\n"
                 "  smb2 leases = no\n"
                 "  include = " +
                     t / "included.conf" +
                     "\n"
                     "[bbs]\n"
                     "  path = " +
                     t / "bbs" +
                     "\n"
                     "  oplocks = no\n"
                     "  level2 oplocks = no\n"
                     "[defaults]\n"
                     "  path = " +
                     t.Path +
                     "\n"
                     "[elsewhere]\n"
                     "  path = /nonexistent-quillon\n");
  std::vector<SambaShareFinding> found;
  std::string err;
  ASSERT_TRUE(CheckSambaShares({bbsFile}, t / "smb.conf", &found, &err)) << err;
  ASSERT_EQ(found.size(), 3u) << FormatSambaFindings(found);
  // testparm lists the included share where the include stood.
  EXPECT_EQ(found[0].Share, "nodes");
  EXPECT_FALSE(found[0].PosixLocking);
  EXPECT_TRUE(HasWarning(found[0], "posix locking = no"));
  EXPECT_EQ(found[1].Share, "bbs");
  // oplocks = no and the global smb2 leases = no together leave nothing to warn about.
  EXPECT_TRUE(found[1].Warnings.empty()) << FormatSambaFindings(found);
  EXPECT_FALSE(found[1].Smb2Leases);
  EXPECT_EQ(found[2].Share, "defaults");
  EXPECT_TRUE(found[2].PosixLocking);
  EXPECT_TRUE(found[2].OplocksGranted);
  EXPECT_FALSE(found[2].LeasesGranted);  // smb2 leases = no is global
  EXPECT_TRUE(HasWarning(found[2], "oplocks = yes"));

  // With no file to load there is no section to parse, and the non-zero exit code selects the
  // "testparm failed" message.
  EXPECT_FALSE(CheckSambaShares({bbsFile}, t / "missing.conf", &found, &err));
  EXPECT_NE(err.find("testparm failed"), std::string::npos) << err;
  // found still held three shares from the first call, so this shows that the output is cleared on
  // failure too.
  EXPECT_TRUE(found.empty());
}

}  // namespace
