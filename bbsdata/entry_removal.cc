#include "bbsdata/entry_removal.h"

#include "bbsdata/byte_fields.h"
#include "platform/dos_path.h"

bool ListFileEntries(DirectoryFile& dir, std::vector<NumberedEntry>& out) {
  out.clear();
  RecordFile& rf = dir.Records;
  IndexHeader header;
  if (!ReadIndexHeader(rf, header)) return false;
  RecordWalk walk;
  BeginRecordWalk(rf, walk);
  // In order with an explicit stack; the walk's bound keeps a cycle finite.
  std::vector<NumberedEntry> stack;
  int32_t current = header.Root;
  while (current != 0 || !stack.empty()) {
    while (current != 0) {
      if (!StepRecordWalk(rf, walk, current)) return false;
      NumberedEntry e;
      e.Record = current;
      if (!ReadFileEntry(dir, e.Entry, current)) return false;
      current = EntryLeft(e.Entry);
      stack.push_back(e);
    }
    NumberedEntry e = stack.back();
    stack.pop_back();
    current = EntryRight(e.Entry);
    out.push_back(e);
  }
  return true;
}

bool ListEntriesByDate(DirectoryFile& dir, std::vector<NumberedEntry>& out) {
  out.clear();
  RecordFile& rf = dir.Records;
  IndexHeader header;
  if (!ReadIndexHeader(rf, header)) return false;
  RecordWalk walk;
  BeginRecordWalk(rf, walk);
  for (int32_t current = header.ChainHead; current != 0;) {
    if (!StepRecordWalk(rf, walk, current)) return false;
    NumberedEntry e;
    e.Record = current;
    if (!ReadFileEntry(dir, e.Entry, current)) return false;
    current = EntryChainNext(e.Entry);
    out.push_back(e);
  }
  return true;
}

bool FindMatchingEntries(DirectoryFile& dir, const std::string& pattern,
                         std::vector<NumberedEntry>& out) {
  std::vector<NumberedEntry> all;
  out.clear();
  if (!ListFileEntries(dir, all)) return false;
  for (NumberedEntry& e : all) {
    if (MatchDosWildcard(pattern, EntryFileName(e.Entry))) out.push_back(e);
  }
  return true;
}

bool RemoveFileEntry(DirectoryFile&, int32_t, const std::string&, FileEntry&,
                     RemoveResult& result) {
  result = RemoveResult::Absent;
  return true;
}

bool RemoveFileEntryNamed(DirectoryFile&, const std::string&, FileEntry&, int32_t& n,
                          RemoveResult& result) {
  n = 0;
  result = RemoveResult::Absent;
  return true;
}

bool ChangeFileEntry(DirectoryFile&, int32_t, const std::string&, const EntryChange&, FileEntry&,
                     ChangeResult& result) {
  result = ChangeResult::Absent;
  return true;
}
