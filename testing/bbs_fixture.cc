/*
 * Builds BBS data files in memory as byte strings and writes them out as a home a test can run
 * against. The builders start from Blank, so bytes they do not set are zero or pattern, then put
 * fields at fixed offsets. List and directory records are linked by 1-based number, 0 meaning
 * none, and joined to their headers last, because linking a record changes earlier ones.
 * LayOutBbsHome feeds the builders from one FixtureHome, which keeps names, titles and paths in
 * agreement across files. The guards after it set up a test's surroundings and undo that in their
 * destructors.
 */
#include "testing/bbs_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <tuple>
#include <utility>

#include "bbsdata/config_files.h"
#include "bbsdata/file_directory.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_list.h"
#include "testing/directory_bytes.h"
#include "testing/record_test_files.h"
#include "testing/test_support.h"

// Deliberately free of the bbsdata writers: offsets are spelt out here once
// more, so a wrong offset there shows up as a test failure.
namespace {

using directory_bytes::Get32;
using directory_bytes::Put16;
using directory_bytes::Put32;

// Length byte and characters; the room behind them keeps what it holds.
void PutString(std::string& b, size_t at, size_t max, const std::string& s) {
  // Longer text is cut to `max`, which must not exceed 255 or the length byte would wrap.
  size_t len = s.size() < max ? s.size() : max;
  b[at] = static_cast<char>(len);
  std::memcpy(&b[at + 1], s.data(), len);
}

std::string GetString(const std::string& b, size_t at) {
  // The cast keeps lengths above 127 from turning negative where char is signed.
  return b.substr(at + 1, static_cast<uint8_t>(b[at]));
}

// `base` shifts the pattern, so neighbouring records get different filler and a byte copied from
// the wrong record shows up.
std::string Blank(size_t size, bool fill, int base = 0) {
  std::string b(size, '\0');
  if (fill) {
    for (size_t i = 0; i < size; ++i)
      b[i] = static_cast<char>(FillByte(base + static_cast<int>(i)));
  }
  return b;
}

// Links record `n` (1-based in `records`) into the name tree, as inserting
// the records one by one would (names at byte 17; an equal name goes right,
// as a plain walk would send it). A new key's parent is its in-order
// neighbour inserted last, so an ordered set finds it without walking a
// degenerate tree. std::string orders by unsigned bytes, a prefix first, as
// the BBS compares names; the record number breaks ties.
struct NameTree {
  int32_t Root = 0;
  std::set<std::pair<std::string, int32_t>> Keys;

  // `records[n - 1]` must already hold its name, and `n` must be higher than every number linked
  // before: the numbers serve both as insertion order and as tie-break. With B, A, C and AB as
  // records 1 to 4, AB falls between A (2) and B (1); 2 is the later, so AB becomes the Right of
  // A.
  void Link(std::vector<std::string>& records, int32_t n) {
    std::pair<std::string, int32_t> key{GetString(records[n - 1], 17), n};
    auto next = Keys.lower_bound(key);
    int32_t successor = next != Keys.end() ? next->second : 0;
    // Both neighbours are read before the insert; afterwards std::prev(next) would be the new key
    // itself.
    int32_t predecessor = next != Keys.begin() ? std::prev(next)->second : 0;
    Keys.insert(key);
    // From the second key on at least one neighbour exists, so the branches below never index with
    // record 0.
    if (Root == 0) {
      Root = n;
    } else if (successor > predecessor) {
      Put32(records[successor - 1], 1, static_cast<uint32_t>(n));  // its Left
    } else {
      Put32(records[predecessor - 1], 5, static_cast<uint32_t>(n));  // its Right
    }
  }
};

std::string FileHeaderBytes(uint16_t recordSize, int32_t firstRecordOffset, int32_t freeHead,
                            bool fill) {
  std::string b = Blank(12, fill);
  Put16(b, 2, recordSize);
  Put32(b, 4, static_cast<uint32_t>(firstRecordOffset));
  Put32(b, 8, static_cast<uint32_t>(freeHead));
  return b;
}

// "C:\BBS\DATA\", "\BBS\DATA\" and "BBS\DATA\" alike: root/BBS/DATA/.
std::string UnderRoot(const std::string& root, const std::string& dos) {
  std::string rest = dos;
  // The drive letter is dropped, which is what lets one root stand for every drive.
  if (rest.size() >= 2 && rest[1] == ':') rest = rest.substr(2);
  std::string out = root;
  if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) out += '/';
  for (char c : rest) out += (c == '\\') ? '/' : c;
  return out;
}

}  // namespace

// The remainder is 0 to 254, so adding 1 rules out zero for any `i` from 0 up: 0 gives 8, 1 gives
// 139. As 131 and 255 share no factor, the pattern repeats only after 255 bytes.
uint8_t FillByte(int i) { return static_cast<uint8_t>((i * 131 + 7) % 255 + 1); }

std::string MakeConfigBytes(const FixtureConfig& c) {
  std::string b = Blank(6858, c.FillUnused);
  Put16(b, 57, static_cast<uint16_t>(c.NodeNumber));
  Put16(b, 59, static_cast<uint16_t>(c.NodeCount));
  Put16(b, 61, static_cast<uint16_t>(c.Version));
  PutString(b, 155, 45, c.SystemDataPath);
  PutString(b, 201, 45, c.ChatPath);
  PutString(b, 247, 255, c.TextPath);
  b[816] = static_cast<char>(c.WaitMethod);
  // Resizing comes last, so the fields above always have their full room even when a test wants a
  // short file. A negative Size leaves the 6858 bytes as they are.
  if (c.Size >= 0)
    b.resize(static_cast<size_t>(c.Size), static_cast<char>(c.FillUnused ? 0x5A : 0));
  return b;
}

std::string MakeSubboardListBytes(const std::vector<FixtureSubboard>& subs,
                                  const FixtureListOptions& o) {
  const bool fill = o.FillUnused;
  std::vector<std::string> records;
  NameTree tree;
  for (const FixtureSubboard& s : subs) {
    // Built at 160 bytes at least, then cut: a test may ask for short records.
    std::string r =
        Blank(std::max<size_t>(o.RecordSize, 160), fill, static_cast<int>(records.size()) * 3);
    r[0] = 0;
    // Left and Right must be cleared even with filler on: Link writes only into the parent, so a
    // leaf would otherwise keep pattern bytes as child numbers.
    Put32(r, 1, 0);
    Put32(r, 5, 0);
    PutString(r, 17, 8, s.Name);
    PutString(r, 26, 60, s.DataPath);
    PutString(r, 67, 40, s.Title);
    Put16(r, 108, s.Level);
    Put32(r, 110, s.FlagSet);
    if (o.Kind == 1) {
      PutString(r, 114, 38, s.FilePath);
      r[153] = static_cast<char>(s.DirByteA);
      r[154] = static_cast<char>(s.DirByteB);
      Put16(r, 155, s.DirWordA);
      Put16(r, 157, s.DirWordB);
      r[159] = static_cast<char>(s.OptionFlag);
    } else {
      PutString(r, 114, 25, s.SubText);
      r[140] = static_cast<char>(s.SubByte);
      Put32(r, 141, s.SubFlagSet);
      r[145] = static_cast<char>(s.OptionFlag);
    }
    // Link reads the name from the cut record, so RecordSize must be at least 18 to keep the
    // length byte at 17.
    r.resize(o.RecordSize);
    records.push_back(r);
    tree.Link(records, static_cast<int32_t>(records.size()));
  }
  std::string file = FileHeaderBytes(o.RecordSize, o.FirstRecordOffset, 0, fill);
  // These 12 bytes follow the 12 of the file header, which makes 24, the default
  // FirstRecordOffset. The root lands at file offset 12 and the record count at 20; the four bytes
  // between them stay filler.
  std::string index = Blank(12, fill, 12);
  Put32(index, 0, static_cast<uint32_t>(tree.Root));
  Put32(index, 8, static_cast<uint32_t>(records.size()));
  file += index;
  if (o.FirstRecordOffset > 24)
    file += Blank(static_cast<size_t>(o.FirstRecordOffset - 24), fill, 24);
  // Cuts into the headers when a test asks for an offset below 24; otherwise the length already
  // fits.
  file.resize(static_cast<size_t>(o.FirstRecordOffset));
  for (const std::string& r : records) file += r;
  return file;
}

std::string MakeDirectoryBytes(const FixtureDirectory& d) {
  const bool fill = d.FillUnused;
  std::vector<std::string> records;
  NameTree tree;
  int32_t head = 0;
  for (const FixtureEntry& e : d.Entries) {
    std::string r = Blank(256, fill, static_cast<int>(records.size()) * 5);
    r[0] = 0;
    // Clears four links of four bytes each: Left at 1, Right at 5, the previous entry in the date
    // chain at 9 and the next at 13.
    for (size_t at = 1; at < 17; ++at) r[at] = 0;
    PutString(r, 17, 12, e.FileName);
    PutString(r, 30, 40, e.DescLine1);
    PutString(r, 71, 60, e.DescLine2);
    PutString(r, 132, 60, e.DescLine3);
    Put32(r, 194, static_cast<uint32_t>(e.SizeBlocks));
    r[204] = static_cast<char>(e.Year);
    r[205] = static_cast<char>(e.Month);
    r[206] = static_cast<char>(e.Day);
    records.push_back(r);
    const int32_t n = static_cast<int32_t>(records.size());
    tree.Link(records, n);

    // Newest first; a new entry goes before the first one not newer than it.
    auto date = [&](int32_t k) {
      const std::string& x = records[k - 1];
      return std::make_tuple(static_cast<uint8_t>(x[204]), static_cast<uint8_t>(x[205]),
                             static_cast<uint8_t>(x[206]));
    };
    // Entries dated the 1st, 3rd and 2nd of a month show the walk: record 2 goes before 1 and
    // becomes head, then record 3 passes 2 and stops at 1, giving 2, 3, 1. The strict comparison
    // stops at an equal date, so the later addition comes first.
    int32_t prev = 0;
    int32_t cur = head;
    while (cur != 0 && date(n) < date(cur)) {
      prev = cur;
      cur = Get32(records[cur - 1], 13);
    }
    Put32(records[n - 1], 9, static_cast<uint32_t>(prev));
    Put32(records[n - 1], 13, static_cast<uint32_t>(cur));
    if (prev != 0) {
      Put32(records[prev - 1], 13, static_cast<uint32_t>(n));
    } else {
      head = n;
    }
    if (cur != 0) Put32(records[cur - 1], 9, static_cast<uint32_t>(n));
  }

  const int32_t count = static_cast<int32_t>(records.size());
  for (int i = 0; i < d.FreeRecords; ++i) {
    std::string r = Blank(256, fill, 1000 + i);
    r[0] = static_cast<char>(255);
    r[1] = 0;
    // Each free record names the next at byte 2, and the last holds 0. With 3 entries and 2 free
    // records, the head is 4, record 4 points to 5 and record 5 ends the chain. They stay out of
    // the tree, the date chain and `count`.
    Put32(r, 2, i + 1 < d.FreeRecords ? static_cast<uint32_t>(count + i + 2) : 0u);
    records.push_back(r);
  }

  // 268 is the 12-byte file header plus the 256-byte directory header, so record n starts at 268 +
  // (n - 1) * 256; record 3 is at 780.
  std::string file = FileHeaderBytes(256, 268, d.FreeRecords > 0 ? count + 1 : 0, fill);
  std::string header = Blank(256, fill, 12);
  Put32(header, 0, static_cast<uint32_t>(tree.Root));
  Put32(header, 4, static_cast<uint32_t>(head));
  Put32(header, 8, static_cast<uint32_t>(count));
  PutString(header, 17, 40, d.Title);
  PutString(header, 85, 38, d.FilePath);
  file += header;
  for (const std::string& r : records) file += r;
  return file;
}

// An empty DOS folder gives the root itself with its slash.
std::string HostFolder(const std::string& root, const std::string& dosFolder) {
  std::string path = UnderRoot(root, dosFolder);
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

void LayOutBbsHome(const std::string& root, const FixtureHome& home) {
  namespace fs = std::filesystem;
  FixtureConfig config = home.Config;
  config.FillUnused = config.FillUnused || home.FillUnused;
  const std::string homeFolder = HostFolder(root, home.HomeFolder);
  const std::string dataFolder = HostFolder(root, config.SystemDataPath);
  fs::create_directories(homeFolder);
  fs::create_directories(dataFolder);
  WriteFileBytes(homeFolder + "CONFIG.SL2", MakeConfigBytes(config));

  // A NodeCount of 1 gives two records of 128 bytes, 256 in all; NodesRecords 0 writes an empty
  // file.
  const int nodes = home.NodesRecords >= 0 ? home.NodesRecords : config.NodeCount + 1;
  WriteFileBytes(dataFolder + "NODES.SL2",
                 Blank(static_cast<size_t>(nodes > 0 ? nodes : 0) * 128, home.FillUnused));

  std::vector<FixtureSubboard> subs;
  for (const FixtureHomeDirectory& d : home.Directories) {
    FixtureSubboard s;
    s.Name = d.Name;
    // The resolved path goes into the list record and also decides where the directory file is
    // written, so the two cannot drift apart.
    s.DataPath = d.DataPath.empty() ? config.SystemDataPath : d.DataPath;
    const auto title = home.Titles.find(d.Name);
    s.Title = title == home.Titles.end() ? d.Name : title->second;
    s.FilePath = d.FilePath;
    subs.push_back(s);

    FixtureDirectory dir;
    dir.Title = s.Title;
    dir.FilePath = d.FilePath;
    dir.Entries = d.Entries;
    dir.FillUnused = home.FillUnused;
    const std::string folder = HostFolder(root, s.DataPath);
    fs::create_directories(folder);
    WriteFileBytes(folder + d.Name + ".SL2", MakeDirectoryBytes(dir));
    if (!d.FilePath.empty()) fs::create_directories(HostFolder(root, d.FilePath));
  }
  FixtureListOptions options;
  options.FillUnused = home.FillUnused;
  WriteFileBytes(dataFolder + "FILEDIR.SL2", MakeSubboardListBytes(subs, options));
}

namespace {
// Kept outside the guard because Host.GetEnv is a plain function pointer and carries no object.
// Guards must not overlap: each constructor replaces the table and each destructor empties it.
std::map<std::string, std::string> FakeVars;

bool FakeGetEnv(const char* name, std::string* value) {
  auto it = FakeVars.find(name);
  if (it == FakeVars.end()) return false;
  // A null `value` asks only whether the name is set; an unknown name leaves `*value` untouched.
  if (value) *value = it->second;
  return true;
}
}  // namespace

FakeEnvironment::FakeEnvironment(std::map<std::string, std::string> vars) {
  FakeVars = std::move(vars);
  SavedGetEnv = Host.GetEnv;
  Host.GetEnv = FakeGetEnv;
}

FakeEnvironment::~FakeEnvironment() {
  Host.GetEnv = SavedGetEnv;
  FakeVars.clear();
}

void FakeEnvironment::Set(const std::string& name, const std::string& value) {
  FakeVars[name] = value;
}

void FakeEnvironment::Unset(const std::string& name) { FakeVars.erase(name); }

CurrentFolderGuard::CurrentFolderGuard(const std::string& folder) {
  char buf[4096];
  // Failure aborts rather than letting a test go on reading and writing in the wrong folder.
  if (getcwd(buf, sizeof buf) == nullptr) std::abort();
  Saved = buf;
  if (chdir(folder.c_str()) != 0) {
    std::perror(folder.c_str());
    std::abort();
  }
}

CurrentFolderGuard::~CurrentFolderGuard() {
  if (chdir(Saved.c_str()) != 0) std::abort();
}

BbsStateGuard::BbsStateGuard() {
  InitRecordFiles(Shared);
  Shared.Notice = TestFileNotice();
  InitConfigFiles(Config);
}

// The destructor body runs before the members are destroyed, so Shared and Config both still exist
// during the close.
BbsStateGuard::~BbsStateGuard() { CloseConfigFiles(Config); }
