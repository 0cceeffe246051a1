/*
 * Collects what there is to tell about one directory file and appends it to the caller's list. Two
 * existence tests for backup names come first and do not stop the work; then the file is loaded
 * whole into memory and scanned, and the scan report is turned into findings. Damage and leftovers
 * exclude each other, while the finding on the tree's shape is decided separately. The small
 * helpers above the entry point only shape paths and numbers for the messages.
 */
#include "tools/doctor/doctor_directory.h"

#include <cstdint>
#include <cstdio>

#include "bbsdata/directory_verify.h"
#include "bbsdata/display_text.h"
#include "platform/dos_path.h"
#include "platform/host.h"

namespace {

// Makes a path fit to paste into the shell commands the messages give. Inside single quotes only
// the quote itself needs care: it closes the string, adds an escaped quote and opens it again, so
// it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Empty when the path does not resolve; the reason is dropped, and the message then shows empty
// parentheses beside the DOS path.
std::string LinuxOf(const std::string& dosPath) {
  std::string linuxPath, problem;
  return DescribeDosPath(dosPath, &linuxPath, &problem) ? linuxPath : std::string();
}

std::string Decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

void LookIntoDirectoryFile(const std::string& name, const std::string& dosPath,
                           const std::string& linuxPath, std::vector<DirectoryFinding>& out) {
  const std::string role = "directory " + name;
  // The run refuses the directory while either is there (app/import_run.cc).
  const std::string bak = dosPath + ".BAK";
  // Only presence counts, so no found entry is asked for. There is no return after the finding:
  // the directory file is still scanned, and one call can report both the backup and the damage.
  if (Host.FindFirst(bak, nullptr) == kDosOk) {
    const std::string bakLinux = LinuxOf(bak);
    out.push_back({DirectoryFindingLevel::Error, "directory-backup",
                   role + ": " + bak + " (" + bakLinux + ") is present: a rebalance or repair of " +
                       name + " did not finish, and quillon " + name +
                       " ends with \"could not open " + name +
                       "\"; the directory may be half rewritten. To restore it, stop every " +
                       "node, then: quillon-tool repair --restore " + ShellQuoted(linuxPath) +
                       " ('quillon-tool rebalance " + dosPath + "' says the same)"});
  }
  const std::string tmp = dosPath + ".BAK.TMP";
  // Tested apart from .BAK, so both findings appear when both files exist.
  if (Host.FindFirst(tmp, nullptr) == kDosOk) {
    const std::string tmpLinux = LinuxOf(tmp);
    out.push_back({DirectoryFindingLevel::Error, "directory-backup",
                   role + ": " + tmp + " (" + tmpLinux + ") is present: a rebalance or repair of " +
                       name + " is copying it now, or stopped before changing anything; quillon " +
                       name + " ends with \"could not open " + name + "\". When no rebalance or " +
                       "repair runs, remove it: rm " + ShellQuoted(tmpLinux) +
                       " (the directory itself was not changed)"});
  }

  // Read without a lock (doctor disturbs no node) and within check's size
  // bound; a file that cannot be read is named by the file's own checks.
  std::vector<uint8_t> bytes;
  bool locked = false;
  const SharedFiles unlocked;  // no lock is taken: nothing to wait for or tell
  if (LoadDirectoryFile(dosPath, bytes, locked, unlocked, DirectoryRead::Unlocked) != kDosOk) {
    return;
  }
  ScanReport report;
  ScanDirectory(bytes.data(), bytes.size(), report);
  // Without a readable report the counts below mean nothing, so no verdict is given.
  if (!report.Readable) return;
  const std::string file = role + " " + dosPath + " (" + linuxPath + ")";
  // Read without the lock: a node writing meanwhile can make a sound file
  // look damaged, so the finding sends the sysop to check, which locks.
  if (report.DamageCount > 0) {
    // Problems can hold other classes too, so the first entry of class Damage is searched for
    // rather than taking the front one.
    std::string first;
    for (const ScanProblem& p : report.Problems) {
      if (p.Class == ProblemClass::Damage) {
        first = p.Message;
        break;
      }
    }
    out.push_back({DirectoryFindingLevel::Error, "directory-damaged",
                   file + " is damaged (" + Plural(report.DamageCount, "problem", "problems") +
                       ", the first: " + first + "): a run may stop with a READ error or add " +
                       "where a damaged link leads; 'quillon-tool check " + dosPath +
                       "' names every problem"});
  } else if (report.LeftoverCount > 0) {
    // Reached only with a damage count of zero: the repair advice for leftovers is not given for a
    // file just called damaged.
    out.push_back({DirectoryFindingLevel::Warning, "directory-leftovers",
                   file + " holds " + Plural(report.LeftoverCount, "leftover", "leftovers") +
                       " of interrupted insertions (no entry is lost): 'quillon-tool repair " +
                       dosPath + "' reclaims them"});
  }
  if (SuggestsRebalance(report)) {
    // The same count goes into the text and into LeastMeanLookupDepth, so the measured average and
    // the least one compare trees of equal size.
    const int64_t entries = static_cast<int64_t>(report.NameOrder.size());
    out.push_back({DirectoryFindingLevel::Note, "directory-chain",
                   file + ": its name tree is chain-like, a lookup reads " +
                       Decimal(MeanLookupDepth(report)) + " of " +
                       Plural(entries, "entry", "entries") + " on average (the least is " +
                       Decimal(LeastMeanLookupDepth(entries)) + "): 'quillon-tool rebalance " +
                       dosPath + "' rebuilds it, with the BBS quiet"});
  }
}
