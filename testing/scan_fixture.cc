/*
 * Runs the directory scan over bytes held in a string and reduces its report to forms a test can
 * compare or print. It also builds a small directory and can alter its bytes in place, so damage
 * can be made and scanned without touching a disk.
 */
#include "testing/scan_fixture.h"

#include "testing/bbs_fixture.h"
#include "testing/directory_bytes.h"

using namespace directory_bytes;

ScanReport Scan(const std::string& f) {
  ScanReport r;
  ScanDirectory(reinterpret_cast<const uint8_t*>(f.data()), f.size(), r);
  return r;
}

// Being a set, it shows which kinds occurred, not how often.
std::set<std::string> Kinds(const ScanReport& r, ProblemClass c) {
  std::set<std::string> out;
  for (const ScanProblem& p : r.Problems) {
    if (p.Class == c) out.insert(p.Kind);
  }
  return out;
}

std::string Dump(const ScanReport& r) {
  std::string out;
  for (const ScanProblem& p : r.Problems) {
    out += (p.Class == ProblemClass::Damage ? "damage " : "leftover ") + p.Kind + ": " + p.Message +
           "\n";
  }
  return out.empty() ? "(no problems)\n" : out;
}

namespace {

FixtureEntry Fx(const std::string& name, uint8_t month, uint8_t day) {
  FixtureEntry e;
  e.FileName = name;
  e.DescLine1 = "about " + name;
  e.DescLine2 = "second line";
  e.SizeBlocks = 40;
  e.Year = 124;
  e.Month = month;
  e.Day = day;
  return e;
}

}  // namespace

std::string SmallDirectory() {
  FixtureDirectory d;
  d.Title = "Small one";
  d.FilePath = "C:\\FILES\\";
  d.Entries = {Fx("MIDDLE.ZIP", 3, 10), Fx("BETA.ZIP", 3, 5),   Fx("TANGO.ZIP", 3, 20),
               Fx("ALPHA.ZIP", 3, 1),   Fx("DELTA.ZIP", 3, 15), Fx("ZULU.ZIP", 3, 12)};
  d.FreeRecords = 4;
  d.FillUnused = true;
  return MakeDirectoryBytes(d);
}

// The free chain must not be empty. On SmallDirectory's bytes the first call returns 7 and moves
// FreeHead to 8. Nothing here links the record into the tree or the date chain.
int32_t TakeFreeAndWrite(std::string& f, const std::string& name, uint8_t month, uint8_t day) {
  const int32_t n = Get32(f, 8);
  // The next free number must be read before the loop below zeroes bytes 0 to 16, which hold it.
  Put32(f, 8, Get32(f, At(n, 2)));
  for (int i = 0; i < 17; ++i) f[static_cast<size_t>(At(n, i))] = 0;
  SetName(f, n, name);
  f[static_cast<size_t>(At(n, 204))] = static_cast<char>(124);
  f[static_cast<size_t>(At(n, 205))] = static_cast<char>(month);
  f[static_cast<size_t>(At(n, 206))] = static_cast<char>(day);
  return n;
}
