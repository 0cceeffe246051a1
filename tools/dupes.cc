// quillon-tool dupes [DIRNAME...] [--content] [--json] [--progress]: file
// names present in more than one directory, and with --content the entries
// whose files hold the same bytes (SHA-256 over files of equal size),
// whatever their names. Reads only: directories streamed, files opened for
// reading.
//
// Memory: the name pass keeps 24 bytes per entry (the name, the directory's
// number, date and blocks), sorted once; --content keeps 48 bytes per entry
// whose file is there (size, device and inode, directory, name) and hashes
// only files that share a size with another file. One entry file on disk
// listed twice (two directories sharing a folder) is one file, not a copy.
//
// Exit status: 3 some duplicates, 0 none, 1 none found but some directory
// could not be read whole, 2 bad arguments or no BBS home.
#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "app/import_run.h"
#include "bbsdata/display_text.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/printable_text.h"
#include "tools/file_base.h"
#include "tools/tool_args.h"
#include "tools/tool_commands.h"
#include "tools/tool_json.h"

namespace {

const char kDupesHelp[] =
    "usage: quillon-tool dupes [DIRNAME...] [--content] [--json] [--progress]\n"
    "\n"
    "Finds file names present in more than one file directory of the BBS (every\n"
    "directory of FILEDIR.SL2, or the DIRNAMEs given), each with its directory,\n"
    "date and size. With --content it also finds entries whose files in the\n"
    "directories' file folders hold the same bytes (SHA-256 over the files of\n"
    "equal size, empty files left out), whatever their names. Nothing is\n"
    "written. Run it from the BBS home (or with DIZER naming it), as quillon.\n"
    "\n"
    "options:\n"
    "  --content   also compare the files' contents\n"
    "  --json      one JSON object: by_name [{name, entries [{directory, date,\n"
    "              size_blocks}]}], by_content [{size, sha256, entries\n"
    "              [{directory, name}]}] (null without --content), problems\n"
    "  --progress  a line per directory on standard error after a few seconds\n"
    "              even when it is no terminal\n"
    "  --help      this text\n"
    "\n"
    "exit status: 0 no duplicates, 3 some, 1 none found but a directory could\n"
    "not be read whole, 2 bad arguments or no BBS home\n";

// One directory entry for the name pass. WriteNames sorts these so that equal names stand side by
// side.
struct NameRecord {
  char Name[13];  // NUL-terminated
  // Index into both Base.Selected and Folders, which are kept parallel.
  uint16_t Dir;
  PackedDate Date;
  int32_t Blocks;
};

// One entry whose file was found on disk. Device and Inode together tell whether two entries are
// the same file; Digest stays zero until HashCandidates fills it.
struct ContentRecord {
  int64_t Size;
  uint64_t Device, Inode;
  uint16_t Dir;
  char Name[13];
  std::array<uint8_t, SHA256_DIGEST_SIZE> Digest;
};

// State handed through the whole run: CollectDirectory fills Names, Files and Problems,
// HashCandidates reduces Files, and the two writers read the results. Files stays empty without
// Content.
struct DupesRun {
  bool Content = false, Json = false;
  FileBase Base;
  std::vector<EntryFolder> Folders;  // each directory's, from its header
  std::vector<NameRecord> Names;
  std::vector<ContentRecord> Files;
  std::vector<std::string> Problems;
  Progress Shown;
};

// Filling all 13 bytes with zeros first guarantees the terminating NUL that strcmp relies on,
// since at most 12 bytes are copied. A name of 15 bytes keeps its first 12.
void CopyName(char (&to)[13], const std::string& name) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, name.data(), std::min<size_t>(name.size(), 12));
}

// With --json the text goes into the "problems" array instead of standard error. In both modes it
// is stored, because a non-empty list turns exit status 0 into 1.
void Problem(DupesRun& run, const std::string& text) {
  run.Problems.push_back(text);
  if (!run.Json) std::fprintf(stderr, "quillon-tool dupes: %s\n", PrintableText(text).c_str());
}

// Streams one directory and adds its entries to the run. A directory that cannot be opened leaves
// a problem and no entries, and the run goes on with the next one.
void CollectDirectory(DupesRun& run, uint16_t index) {
  const std::string& name = run.Base.Selected[index].Name;
  EntryStream s;
  std::string problem;
  if (!OpenEntryStream(run.Base, s, name, EntryOrder::NewestFirst, &problem))
    return Problem(run, problem);
  EntryFolder& folder = run.Folders[index];
  // The folder is looked up from the header of the open stream, so this has to follow
  // OpenEntryStream.
  FindEntryFolder(DirFilePath(StreamHeader(s)), folder);
  // A folder problem matters only for comparing contents; names are collected regardless.
  if (run.Content && !folder.Problem.empty()) Problem(run, name + ": " + folder.Problem);
  EntryFields e;
  while (NextStreamEntry(s, e)) {
    NameRecord r;
    CopyName(r.Name, e.Name);
    r.Dir = index;
    r.Date = e.Date;
    r.Blocks = e.SizeBlocks;
    run.Names.push_back(r);
    if (!run.Content) continue;
    EntryFile f;
    LookAtEntryFile(folder, e.Name, e.SizeBlocks, f);
    struct stat st;
    // Empty files are left out here, as they would all count as equal. stat follows symbolic
    // links, so Device and Inode are those of the target, and two links to one file count as one
    // file.
    if (f.Host.empty() || f.Size <= 0 || stat(f.Host.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    ContentRecord c{};
    c.Size = st.st_size;
    c.Device = st.st_dev;
    c.Inode = st.st_ino;
    c.Dir = index;
    CopyName(c.Name, e.Name);
    run.Files.push_back(c);
  }
  // A stream that breaks off ends the loop like a complete one, so Problem is what tells them
  // apart. Entries read before the break stay in the run.
  if (!s.Problem.empty()) Problem(run, name + ": " + s.Problem);
  CloseEntryStream(s);
  // The folder's names are read again if hashing needs them.
  folder.Names = {};
  folder.Listed = false;
}

// SHA-256 of a regular file; false when it cannot be read (it vanished, or
// turned into something that is no plain file).
bool HashFile(EntryFolder& folder, const char* name,
              std::array<uint8_t, SHA256_DIGEST_SIZE>& digest) {
  EntryFile f;
  LookAtEntryFile(folder, name, 0, f);
  if (f.Host.empty()) return false;
  // O_NONBLOCK keeps the open from waiting for a writer if the name has become a FIFO, and
  // O_NOCTTY keeps a terminal from becoming the controlling one. The type is then checked on the
  // open descriptor, so it is the very file that gets read.
  const int fd = open(f.Host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  sha256_ctx ctx;
  sha256_init(&ctx);
  std::vector<uint8_t> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal has delivered nothing, so it is simply tried again.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    sha256_update(&ctx, static_cast<size_t>(n), buffer.data());
  }
  close(fd);
  // The digest is written even after a read error; it means something only when the result is
  // true.
  sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest.data());
  return ok;
}

// The high half of each byte comes first: 0x3f becomes "3f". The 32 bytes give 64 digits.
std::string Hex(const std::array<uint8_t, SHA256_DIGEST_SIZE>& d) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Groups of equal size are hashed, one file per inode; then sorted by
// (size, digest), so equal contents stand together.
void HashCandidates(DupesRun& run) {
  auto bySize = [](const ContentRecord& a, const ContentRecord& b) {
    return std::tie(a.Size, a.Device, a.Inode) < std::tie(b.Size, b.Device, b.Inode);
  };
  // Within one size, entries of the same file become neighbours, which both the twoFiles test and
  // the reuse of digests below depend on.
  std::sort(run.Files.begin(), run.Files.end(), bySize);
  std::vector<ContentRecord> kept;
  bool lastHashed = false;
  // Each round handles the run [i, j) of one size. With sizes 10, 20, 20 the first round is a
  // single entry and reads nothing; the second hashes both files if their inodes differ.
  for (size_t i = 0; i < run.Files.size();) {
    size_t j = i;
    while (j < run.Files.size() && run.Files[j].Size == run.Files[i].Size) ++j;
    // As the run is sorted by device and inode, its first and last entries differ exactly when it
    // holds at least two files. One file listed five times is therefore never read.
    const bool twoFiles = run.Files[i].Inode != run.Files[j - 1].Inode ||
                          run.Files[i].Device != run.Files[j - 1].Device;
    for (size_t k = i; twoFiles && k < j; ++k) {
      ContentRecord& c = run.Files[k];
      // The same file as the entry before: its digest is copied rather than computed again, and
      // lastHashed says whether that digest is valid. Copying it even after a failure is harmless,
      // since the entry is then not kept.
      if (k > i && c.Inode == run.Files[k - 1].Inode && c.Device == run.Files[k - 1].Device) {
        c.Digest = run.Files[k - 1].Digest;
        if (lastHashed) kept.push_back(c);
        continue;
      }
      // The first entry of a run always comes here, so lastHashed never carries over from another
      // size.
      lastHashed = HashFile(run.Folders[c.Dir], c.Name, c.Digest);
      if (lastHashed) kept.push_back(c);
    }
    i = j;
  }
  // Size and digest bring equal contents together for WriteContents; directory and name only
  // settle the order in which a group is listed.
  std::sort(kept.begin(), kept.end(), [](const ContentRecord& a, const ContentRecord& b) {
    const int names = std::strcmp(a.Name, b.Name);
    return std::tie(a.Size, a.Digest, a.Dir) < std::tie(b.Size, b.Digest, b.Dir) ||
           (std::tie(a.Size, a.Digest, a.Dir) == std::tie(b.Size, b.Digest, b.Dir) && names < 0);
  });
  // From here on Files holds only entries with a valid digest, so WriteContents must run after
  // this.
  run.Files.swap(kept);
}

std::string Json(const std::string& cp437) { return JsonString(cp437); }

// Output of both passes; answers the number of groups found.
int WriteNames(DupesRun& run, std::string& out) {
  std::sort(run.Names.begin(), run.Names.end(), [](const NameRecord& a, const NameRecord& b) {
    const int c = std::strcmp(a.Name, b.Name);
    // Ordering by directory within a name lets the check below compare just the ends of a run.
    return c != 0 ? c < 0 : a.Dir < b.Dir;
  });
  int groups = 0;
  for (size_t i = 0; i < run.Names.size();) {
    size_t j = i;
    while (j < run.Names.size() && !std::strcmp(run.Names[j].Name, run.Names[i].Name)) ++j;
    // Different directories at the two ends mean the name is in more than one. A name repeated
    // inside a single directory is no group, but once a group exists all its entries are listed,
    // repeats included.
    if (run.Names[i].Dir != run.Names[j - 1].Dir) {
      ++groups;
      if (run.Json) {
        // groups was raised just before, so 1 marks the first group, which gets no comma in front.
        out += std::string(groups == 1 ? "\n  " : ",\n  ") +
               "{\"name\": " + Json(run.Names[i].Name) + ", \"entries\": [";
      } else {
        if (groups == 1) out += "Names in more than one directory:\n";
        out += "  " + PrintableText(run.Names[i].Name) + "\n";
      }
      for (size_t k = i; k < j; ++k) {
        const NameRecord& r = run.Names[k];
        const std::string date = FormatPackedDate(r.Date.Year, r.Date.Month, r.Date.Day);
        if (run.Json) {
          out += std::string(k == i ? "" : ", ") +
                 "{\"directory\": " + Json(run.Base.Selected[r.Dir].Name) + ", \"date\": \"" +
                 date + "\", \"size_blocks\": " + std::to_string(r.Blocks) + "}";
        } else {
          std::string dir = PrintableText(run.Base.Selected[r.Dir].Name);
          // Names are padded to 8 columns to align the dates; max keeps a longer name from being
          // cut.
          dir.resize(std::max<size_t>(dir.size(), 8), ' ');
          out += "    " + dir + "  " + date + "  ~" + GroupThousands(ListedSize(r.Blocks)) +
                 " bytes\n";
        }
      }
      if (run.Json) out += "]}";
    }
    i = j;
  }
  return groups;
}

// Relies on the order HashCandidates leaves: a group is a run of equal size and digest. Without
// --content it is not called.
int WriteContents(DupesRun& run, std::string& out) {
  int groups = 0;
  for (size_t i = 0; i < run.Files.size();) {
    size_t j = i;
    while (j < run.Files.size() && run.Files[j].Size == run.Files[i].Size &&
           run.Files[j].Digest == run.Files[i].Digest)
      ++j;
    bool copies = false;
    for (size_t k = i + 1; k < j; ++k) {
      // Inodes are in no order here, so every entry is compared with the first; a single
      // difference proves a second file. Inodes 5, 5, 7 make a group, 5, 5 do not.
      copies = copies || run.Files[k].Inode != run.Files[i].Inode ||
               run.Files[k].Device != run.Files[i].Device;
    }
    if (copies) {
      ++groups;
      const std::string hex = Hex(run.Files[i].Digest);
      if (run.Json) {
        out += std::string(groups == 1 ? "\n  " : ",\n  ") +
               "{\"size\": " + std::to_string(run.Files[i].Size) + ", \"sha256\": \"" + hex +
               "\", \"entries\": [";
      } else {
        if (groups == 1) out += "Files with the same content:\n";
        out += "  " + GroupThousands(run.Files[i].Size) + " bytes, SHA-256 " + hex + "\n";
      }
      for (size_t k = i; k < j; ++k) {
        const ContentRecord& c = run.Files[k];
        if (run.Json) {
          out += std::string(k == i ? "" : ", ") +
                 "{\"directory\": " + Json(run.Base.Selected[c.Dir].Name) +
                 ", \"name\": " + Json(c.Name) + "}";
        } else {
          std::string dir = PrintableText(run.Base.Selected[c.Dir].Name);
          dir.resize(std::max<size_t>(dir.size(), 8), ' ');
          out += "    " + dir + "  " + PrintableText(c.Name) + "\n";
        }
      }
      if (run.Json) out += "]}";
    }
    i = j;
  }
  return groups;
}

}  // namespace

int ToolDupes(int argc, char** argv) {
  DupesRun run;
  bool progress = false;
  std::vector<std::string> names;
  ToolArgReader r{argc, argv, kDupesHelp};
  for (std::string a; NextToolArg(r, &a);) {
    if (TakeToolFlag(
            a, {{"--content", &run.Content}, {"--json", &run.Json}, {"--progress", &progress}}))
      continue;
    if (IsOptionArg(a)) {
      return ToolUsageError("dupes", "unknown option '" + a + "'",
                            "\nusage: quillon-tool dupes [DIRNAME...] [--content] [--json]"
                            "   ('--help' for more)\n");
    }
    names.push_back(a);
  }
  // Exit at 0 or above ends the command with that status before the file base is loaded.
  if (r.Exit >= 0) return r.Exit;

  StartUp();
  BeginProgress(run.Shown, "dupes", progress);
  std::string problem;
  if (!LoadFileBase(run.Base, &problem)) {
    std::fprintf(stderr, "quillon-tool dupes: %s\n", problem.c_str());
    return 2;
  }
  if (!SelectBaseDirectories(run.Base, names, &problem)) {
    std::fprintf(stderr, "quillon-tool dupes: %s\n", PrintableText(problem).c_str());
    return 2;
  }
  // Directory numbers are stored in 16 bits; with at most 65535 directories the highest index is
  // 65534.
  if (run.Base.Selected.size() > UINT16_MAX) run.Base.Selected.resize(UINT16_MAX);
  // Sized once before the loop, because CollectDirectory indexes Folders and holds a reference
  // into it.
  run.Folders.resize(run.Base.Selected.size());
  for (size_t i = 0; i < run.Base.Selected.size(); ++i) {
    ShowProgress(run.Shown, run.Base.Selected[i].Name, i, run.Base.Selected.size());
    CollectDirectory(run, static_cast<uint16_t>(i));
  }
  // Waits until all directories are collected, since copies may lie in different ones.
  if (run.Content) HashCandidates(run);

  std::string byName, byContent;
  const int nameGroups = WriteNames(run, byName);
  const int contentGroups = run.Content ? WriteContents(run, byContent) : 0;
  std::string out;
  if (run.Json) {
    // The writers supply only the array elements; the brackets are added here. No groups give
    // "[]", while by_content is null when contents were not compared.
    out = "{\"by_name\": [" + byName + (nameGroups ? "\n ]" : "]") + ", \"by_content\": " +
          (run.Content ? "[" + byContent + (contentGroups ? "\n ]" : "]") : std::string("null")) +
          ", \"problems\": [";
    for (size_t i = 0; i < run.Problems.size(); ++i) {
      out += (i ? ", " : "") + Json(run.Problems[i]);
    }
    out += "]}\n";
  } else {
    out = byName + byContent;
    out += Plural(nameGroups, "name", "names") + " in more than one directory";
    if (run.Content)
      out += "; " + Plural(contentGroups, "set", "sets") + " of files with the same content";
    out += "\n";
    // Only the text form is converted for the console; the JSON is written as built.
    out = ConsoleBytes(out);
  }
  Host.WriteOut(out.data(), out.size());
  // Duplicates take precedence: 3 is returned even if there were problems too.
  if (nameGroups + contentGroups > 0) return 3;
  return run.Problems.empty() ? 0 : 1;
}
