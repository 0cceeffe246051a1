// Damaged BBS files against the programs themselves: a directory file,
// FILEDIR.SL2, CONFIG.SL2 and NODES.SL2 with chosen damages (links into
// cycles, below 1, outside the file or beyond 32 bits; refused headers;
// truncations) and random byte flips and cuts from fixed seeds. `quillon`
// imports a two-line list into each damaged home; `quillon-tool check` and
// `list` examine each damaged list or directory file.
//
// Every run must end in bounded time with a report (the error reporter's
// line for its exit code, a READ or WRITE line for code 2), never by a
// signal, a sanitizer report or an internal fault (codes 200 and up), and
// must leave no byte changed that sound links do not justify
// (testing/damage_check.h). `check` and `list` never write. Where `check`
// finds a directory file clean, the import must not stop on damage and must
// leave it clean; where the import stops on damage, `check` must not have
// called the file clean.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/error_report.h"
#include "testing/damage_check.h"
#include "testing/sample_bbs.h"
#include "testing/test_support.h"

namespace {

// Far above any sound run, even under the sanitizers: what it catches is a
// run that never ends.
constexpr int kBoundSeconds = 60;

struct BoundedRun {
  ChildRun Run;
  bool TimedOut = false;
};

// A run with a deadline, without DIZER or colours; sanitizer reports end
// with codes that no program end uses.
BoundedRun RunBounded(const std::vector<std::string>& argv, const std::string& cwd) {
  BoundedRun r;
  r.Run = RunProgram(argv, cwd,
                     {{"-DIZER", ""},
                      {"NO_COLOR", "1"},
                      {"ASAN_OPTIONS", "detect_leaks=0:exitcode=250"},
                      {"UBSAN_OPTIONS", "exitcode=251:halt_on_error=1:print_stacktrace=1"}},
                     kBoundSeconds);
  r.TimedOut = r.Run.TimedOut;
  return r;
}

bool HasLine(const std::string& output, const std::string& line) {
  size_t at = 0;
  while ((at = output.find(line, at)) != std::string::npos) {
    const bool starts = at == 0 || output[at - 1] == '\n';
    const size_t end = at + line.size();
    if (starts && (end == output.size() || output[end] == '\n' || output[end] == '\r')) return true;
    at = end;
  }
  return false;
}

bool SanitizerSpoke(const std::string& output) {
  return output.find("AddressSanitizer") != std::string::npos ||
         output.find(": runtime error:") != std::string::npos ||
         output.find("LeakSanitizer") != std::string::npos;
}

// --- the home every case starts from -------------------------------------

enum class Target { Directory, FileDir, Config, Nodes };

const char* TargetName(Target t) {
  switch (t) {
    case Target::Directory:
      return "DATA/SL200.SL2";
    case Target::FileDir:
      return "DATA/FILEDIR.SL2";
    case Target::Config:
      return "CONFIG.SL2";
    case Target::Nodes:
      return "DATA/NODES.SL2";
  }
  return "";
}

// The directory file: records of 256 bytes from byte 268.
int64_t DirField(int record, int offset) { return 268 + (record - 1) * 256 + offset; }
// FILEDIR.SL2: records of 160 bytes from byte 24.
int64_t ListField(int record, int offset) { return 24 + (record - 1) * 160 + offset; }

// The sample BBS (testing/sample_bbs.h) on disk, with the files its list
// names: the list skips GGG.ZIP (the lookup walks records 1, 2, 5) and adds
// NEWFILE.ZIP (under record 6, after walking the date chain 3, 7, 1, 5).
struct DamageHome {
  TempDir Dir;
  std::string Root = Dir.Path;
  std::map<Target, std::string> Pristine = {{Target::Config, SampleConfigBytes()},
                                            {Target::Nodes, SampleNodesBytes()},
                                            {Target::FileDir, SampleFileDirBytes()},
                                            {Target::Directory, SampleDirectoryBytes()}};

  DamageHome() {
    std::filesystem::create_directories(Root + "/DATA");
    std::filesystem::create_directories(Root + "/FILES/SL200");
    WriteFileBytes(Root + "/FILES/SL200/NEWFILE.ZIP", std::string(1000, 'n'));
    WriteFileBytes(Root + "/FILES/SL200/GGG.ZIP", std::string(10, 'g'));
    WriteFileBytes(Root + "/FILES/SL200/FILES.BBS",
                   "GGG.ZIP/already in the directory\r\n"
                   "NEWFILE.ZIP/A new file whose description runs long enough to be wrapped "
                   "in the announcement and cut into two directory lines\r\n");
  }

  std::string PathOf(Target t) const { return Root + "/" + TargetName(t); }

  // The pristine home with `damaged` in place of its target file.
  void Prepare(Target t, const std::string& damaged) const {
    for (const auto& [target, bytes] : Pristine) WriteFileBytes(PathOf(target), bytes);
    WriteFileBytes(PathOf(t), damaged);
    std::remove((Root + "/NewFiles.Txt").c_str());
  }
};

// --- damages ----------------------------------------------------------------

enum class Op { Set32, Set16, Set8, Xor, Cut };

struct Damage {
  Target File;
  Op Kind;
  int64_t At;
  int64_t Value;
  const char* Why;
};

std::string Apply(const Damage& d, std::string bytes) {
  const size_t at = static_cast<size_t>(d.At);
  auto put = [&](int width) {
    for (int i = 0; i < width && at + i < bytes.size(); ++i) {
      bytes[at + i] = static_cast<char>((static_cast<uint64_t>(d.Value) >> (8 * i)) & 0xFF);
    }
  };
  switch (d.Kind) {
    case Op::Set32:
      put(4);
      break;
    case Op::Set16:
      put(2);
      break;
    case Op::Set8:
      put(1);
      break;
    case Op::Xor:
      if (at < bytes.size()) bytes[at] = static_cast<char>(bytes[at] ^ static_cast<char>(d.Value));
      break;
    case Op::Cut:
      if (at < bytes.size()) bytes.resize(at);
      break;
  }
  return bytes;
}

std::string Describe(const Damage& d) {
  static const char* const ops[] = {"set32", "set16", "set8", "xor", "cut"};
  return std::string(TargetName(d.File)) + " " + ops[static_cast<int>(d.Kind)] + " at " +
         std::to_string(d.At) + " value " + std::to_string(d.Value) + " (" + d.Why + ")";
}

const Damage kChosen[] = {
    // directory file: the name tree
    {Target::Directory, Op::Set32, 12, -1, "Root below 1"},
    {Target::Directory, Op::Set32, 12, 99, "Root outside the file"},
    {Target::Directory, Op::Set32, 12, 0x7FFFFFFF, "Root beyond 32-bit positions"},
    {Target::Directory, Op::Set32, DirField(3, 1), 1, "TTT.Left back to the root: a cycle"},
    {Target::Directory, Op::Set32, DirField(6, 1), 6, "PPP.Left to itself"},
    {Target::Directory, Op::Set32, DirField(2, 5), -3, "DDD.Right below 1 (the lookup's path)"},
    {Target::Directory, Op::Set32, DirField(6, 1), 4, "PPP.Left to AAA: a shared branch"},
    {Target::Directory, Op::Set8, DirField(5, 0), 255, "GGG marked free inside the tree"},
    {Target::Directory, Op::Set8, DirField(1, 17), 200, "MMM's name length beyond its field"},
    // the date chain (walked after the name tree was written)
    {Target::Directory, Op::Set32, 16, -5, "ChainHead below 1"},
    {Target::Directory, Op::Set32, DirField(7, 13), 3, "ZZZ.ChainNext back to TTT: a cycle"},
    {Target::Directory, Op::Set32, DirField(1, 13), 999, "MMM.ChainNext outside the file"},
    {Target::Directory, Op::Set32, DirField(5, 13), 0x7FFFFFFF, "GGG.ChainNext beyond 32 bits"},
    {Target::Directory, Op::Set8, DirField(7, 205), 13, "ZZZ dated in month 13"},
    // the free chain
    {Target::Directory, Op::Set32, 8, -1, "FreeHead below 1"},
    {Target::Directory, Op::Set32, 8, 99, "FreeHead outside the file"},
    {Target::Directory, Op::Set32, 8, 0, "FreeHead empty: growth"},
    {Target::Directory, Op::Set32, DirField(8, 2), -7, "NextFree below 1"},
    {Target::Directory, Op::Set32, DirField(8, 2), 8, "NextFree to itself"},
    // headers
    {Target::Directory, Op::Set16, 2, 0, "RecordSize 0"},
    {Target::Directory, Op::Set16, 2, 255, "RecordSize 255"},
    {Target::Directory, Op::Set32, 4, 11, "FirstRecordOffset below the header"},
    {Target::Directory, Op::Set32, 4, 0x7FFFFF00, "FirstRecordOffset near the 32-bit end"},
    {Target::Directory, Op::Set32, 20, 0x7FFFFFFF, "Count at its largest"},
    {Target::Directory, Op::Set8, 12 + 85, 255, "FilePath length beyond its field"},
    // truncations
    {Target::Directory, Op::Cut, 0, 0, "empty"},
    {Target::Directory, Op::Cut, 11, 0, "inside the FileHeader"},
    {Target::Directory, Op::Cut, 200, 0, "inside the DirectoryHeader"},
    {Target::Directory, Op::Cut, 268, 0, "no records"},
    {Target::Directory, Op::Cut, DirField(5, 100), 0, "inside GGG"},
    {Target::Directory, Op::Cut, DirField(9, 255), 0, "one byte short"},

    {Target::FileDir, Op::Set16, 2, 0, "RecordSize 0"},
    {Target::FileDir, Op::Set16, 2, 400, "RecordSize beyond the record buffer"},
    {Target::FileDir, Op::Set16, 2, 100, "RecordSize below the fields read"},
    {Target::FileDir, Op::Set32, 4, 8, "FirstRecordOffset below the header"},
    {Target::FileDir, Op::Set32, 12, -1, "Root below 1"},
    {Target::FileDir, Op::Set32, 12, 40, "Root outside the file"},
    {Target::FileDir, Op::Set32, ListField(2, 5), 1, "FILES.Right back to the root: a cycle"},
    {Target::FileDir, Op::Set32, ListField(1, 1), 1, "SL200.Left to itself"},
    {Target::FileDir, Op::Set8, ListField(1, 17), 200, "name length beyond its field"},
    {Target::FileDir, Op::Set8, ListField(1, 26), 255, "DataPath length beyond its field"},
    {Target::FileDir, Op::Cut, 0, 0, "empty"},
    {Target::FileDir, Op::Cut, 10, 0, "inside the FileHeader"},
    {Target::FileDir, Op::Cut, 24, 0, "no records"},
    {Target::FileDir, Op::Cut, ListField(2, 50), 0, "inside FILES"},

    {Target::Config, Op::Cut, 6857, 0, "one byte short"},
    {Target::Config, Op::Cut, 0, 0, "empty"},
    {Target::Config, Op::Set16, 61, 199, "version 199"},
    {Target::Config, Op::Set16, 59, 32767, "NodeCount at its largest"},
    {Target::Config, Op::Set16, 59, -32768, "NodeCount negative"},
    {Target::Config, Op::Set16, 57, -1, "NodeNumber negative"},
    {Target::Config, Op::Set16, 57, 30000, "NodeNumber beyond NODES.SL2"},
    {Target::Config, Op::Set8, 155, 255, "SystemDataPath length beyond its field"},
    {Target::Config, Op::Xor, 157, 0x20, "SystemDataPath letter changed"},
    {Target::Config, Op::Set8, 247, 255, "TextPath of 255 filler characters"},
    {Target::Config, Op::Set8, 816, 0, "WaitMethod 0"},
    {Target::Config, Op::Set8, 816, 2, "WaitMethod 2"},

    {Target::Nodes, Op::Cut, 0, 0, "empty"},
    {Target::Nodes, Op::Cut, 100, 0, "a partial first record"},
    {Target::Nodes, Op::Cut, 383, 0, "one byte short"},
    {Target::Nodes, Op::Xor, 130, 0xFF, "node 1's record changed"},
};

// Random damages from a fixed seed: one to four flipped bytes (mostly where
// the headers and links are), or a cut.
std::vector<Damage> RandomDamages(Target t, size_t size, int count, std::mt19937& rng) {
  std::vector<Damage> out;
  const size_t hot = t == Target::Config ? 820 : size;
  for (int i = 0; i < count; ++i) {
    if (rng() % 8 == 0) {
      out.push_back({t, Op::Cut, static_cast<int64_t>(rng() % size), 0, "random cut"});
      continue;
    }
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) {
      const size_t at = rng() % 2 == 0 ? rng() % hot : rng() % size;
      out.push_back({t, Op::Xor, static_cast<int64_t>(at), 1 + static_cast<int64_t>(rng() % 255),
                     k + 1 < flips ? "random flip (more follow)" : "random flip"});
    }
  }
  return out;
}

// A case is one or more damages applied together (random flips group up).
struct DamageCase {
  Target File;
  std::vector<Damage> Damages;
};

// The chosen damages of `target`, then `randomCount` random ones from a
// seed fixed per file.
std::vector<DamageCase> CasesFor(const DamageHome& home, Target target, int randomCount) {
  std::vector<DamageCase> cases;
  for (const Damage& d : kChosen) {
    if (d.File == target) cases.push_back({d.File, {d}});
  }
  std::mt19937 rng(20240510u + static_cast<unsigned>(target));
  DamageCase current{target, {}};
  for (const Damage& d : RandomDamages(target, home.Pristine.at(target).size(), randomCount, rng)) {
    current.Damages.push_back(d);
    if (std::string(d.Why) != "random flip (more follow)") {
      cases.push_back(current);
      current.Damages.clear();
    }
  }
  return cases;
}

struct Tally {
  int Cases = 0;
  std::map<int, int> QuillonExits;
};

void CheckQuillonRun(const DamageHome& home, const DamageCase& c, const std::string& label,
                     int checkStatus, Tally& tally) {
  std::map<Target, std::string> before;
  for (const auto& [t, bytes] : home.Pristine) before[t] = ReadFileBytes(home.PathOf(t));
  BoundedRun r = RunBounded({QuillonBinary(), "SL200", "FILES.BBS"}, home.Root);
  const std::string& out = r.Run.Output;
  const int code = r.Run.ExitCode;
  ++tally.QuillonExits[r.TimedOut ? -2 : r.Run.Signal != 0 ? -1 : code];
  ASSERT_FALSE(r.TimedOut) << label << "\n" << out;
  ASSERT_EQ(r.Run.Signal, 0) << label << "\n" << out;
  EXPECT_FALSE(SanitizerSpoke(out)) << label << "\n" << out;
  EXPECT_GE(code, 0) << label;
  EXPECT_LT(code, 200) << label << ": an internal fault\n" << out;
  // Exit code 1 follows the program's own message alone; 2 a READ or WRITE
  // report and the line for the report's DOS error; any other code its line.
  if (code == 1) {
    EXPECT_FALSE(HasLine(out, ErrorText(1))) << label << "\n" << out;
  } else if (code == 2) {
    size_t at = out.find("READ Error ");
    if (at == std::string::npos) at = out.find("WRITE Error ");
    ASSERT_NE(at, std::string::npos) << label << "\n" << out;
    const int reported = std::atoi(out.c_str() + out.find(" Error ", at) + 7);
    EXPECT_TRUE(HasLine(out, ErrorText(reported))) << label << ": no line for " << reported << "\n"
                                                   << out;
  } else if (code != 0) {
    EXPECT_TRUE(HasLine(out, ErrorText(code))) << label << ": no report\n" << out;
  }

  EXPECT_EQ(ReadFileBytes(home.PathOf(Target::Config)), before[Target::Config]) << label;
  EXPECT_EQ(ReadFileBytes(home.PathOf(Target::FileDir)), before[Target::FileDir]) << label;
  EXPECT_EQ(UnexplainedRecordAppend(before[Target::Nodes],
                                    ReadFileBytes(home.PathOf(Target::Nodes)), 128, 32768u * 128u),
            "")
      << label;
  const std::string dirAfter = ReadFileBytes(home.PathOf(Target::Directory));
  if (code == 0) {
    EXPECT_EQ(UnexplainedDirectoryChanges(before[Target::Directory], dirAfter, 1, false), "")
        << label << "\n"
        << out;
  } else if (code == 2) {
    // Stopped before (or while) linking its entry by date.
    EXPECT_EQ(UnexplainedDirectoryChanges(before[Target::Directory], dirAfter, 1, true), "")
        << label << "\n"
        << out;
  } else {
    EXPECT_EQ(dirAfter, before[Target::Directory]) << label << ": changed by a run that stopped\n"
                                                   << out;
  }

  if (c.File == Target::Directory && checkStatus == 0) {
    EXPECT_NE(code, 2) << label << ": check called it clean, the import stopped on damage\n" << out;
    if (code == 0) {
      BoundedRun again =
          RunBounded({ToolBinary(), "check", home.PathOf(Target::Directory)}, home.Root);
      EXPECT_EQ(again.Run.ExitCode, 0) << label << ": the import left a clean file unclean\n"
                                       << again.Run.Output;
    }
  }
  if (c.File == Target::Directory && code == 2) {
    EXPECT_NE(checkStatus, 0) << label << ": the import stopped on damage check did not see\n"
                              << out;
  }
}

// check and list on the damaged file; `status` gets check's exit status.
void CheckToolRuns(const DamageHome& home, const DamageCase& c, const std::string& label,
                   int& status) {
  const std::string path = home.PathOf(c.File);
  const std::string damaged = ReadFileBytes(path);
  const std::vector<std::vector<std::string>> runs = {
      {ToolBinary(), "check", path},
      {ToolBinary(), "check", path, "--json"},
      {ToolBinary(), "list", path},
      {ToolBinary(), "list", path, "--by-date", "--json"}};
  for (const auto& argv : runs) {
    BoundedRun r = RunBounded(argv, home.Root);
    const std::string what = label + " [" + argv[1] + (argv.size() > 3 ? " " + argv[3] : "") + "]";
    ASSERT_FALSE(r.TimedOut) << what;
    ASSERT_EQ(r.Run.Signal, 0) << what << "\n" << r.Run.Output;
    EXPECT_FALSE(SanitizerSpoke(r.Run.Output)) << what << "\n" << r.Run.Output;
    const int most = argv[1] == "check" ? 3 : 2;
    EXPECT_GE(r.Run.ExitCode, 0) << what;
    EXPECT_LE(r.Run.ExitCode, most) << what << "\n" << r.Run.Output;
    EXPECT_FALSE(r.Run.Output.empty()) << what;
    if (argv[1] == "check" && argv.size() == 3) status = r.Run.ExitCode;
  }
  EXPECT_EQ(ReadFileBytes(path), damaged) << label << ": a tool wrote to the file";
}

void RunDamageCases(Target target, int randomCount, int atLeast) {
  DamageHome home;
  // The pristine home imports cleanly, so every failure below is the damage's.
  {
    home.Prepare(target, home.Pristine.at(target));
    BoundedRun r = RunBounded({QuillonBinary(), "SL200", "FILES.BBS"}, home.Root);
    ASSERT_EQ(r.Run.ExitCode, 0) << r.Run.Output;
    ASSERT_NE(r.Run.Output.find("NEWFILE.ZIP  - "), std::string::npos) << r.Run.Output;
    ASSERT_NE(r.Run.Output.find("GGG.ZIP      - Skipped"), std::string::npos) << r.Run.Output;
    BoundedRun check =
        RunBounded({ToolBinary(), "check", home.PathOf(Target::Directory)}, home.Root);
    ASSERT_EQ(check.Run.ExitCode, 0) << check.Run.Output;
  }

  Tally tally;
  for (const DamageCase& c : CasesFor(home, target, randomCount)) {
    std::string bytes = home.Pristine.at(c.File);
    std::string label;
    for (const Damage& d : c.Damages) {
      bytes = Apply(d, bytes);
      label += (label.empty() ? "" : "; ") + Describe(d);
    }
    if (bytes == home.Pristine.at(c.File)) continue;  // a cut at the end, a flip undone
    ++tally.Cases;
    home.Prepare(c.File, bytes);
    int checkStatus = -1;
    if (c.File == Target::Directory || c.File == Target::FileDir) {
      CheckToolRuns(home, c, label, checkStatus);
    }
    CheckQuillonRun(home, c, label, checkStatus, tally);
    if (::testing::Test::HasFatalFailure()) return;
  }

  std::string exits;
  for (const auto& [code, n] : tally.QuillonExits) {
    exits += " " + std::to_string(n) + "x" + std::to_string(code);
  }
  std::printf("[ damaged  ] %d damaged %s files; quillon exit codes:%s\n", tally.Cases,
              TargetName(target), exits.c_str());
  EXPECT_GE(tally.Cases, atLeast);
}

TEST(DamagedInput, DirectoryFile) { RunDamageCases(Target::Directory, 80, 100); }
TEST(DamagedInput, FileDirSl2) { RunDamageCases(Target::FileDir, 40, 50); }
TEST(DamagedInput, ConfigSl2) { RunDamageCases(Target::Config, 40, 45); }
TEST(DamagedInput, NodesSl2) { RunDamageCases(Target::Nodes, 12, 12); }

}  // namespace
