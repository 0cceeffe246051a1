// Judges what a run changed in a BBS file it may have found damaged: every
// byte that differs must be one that sound links justify, so a run never
// writes through a damaged link.
#pragma once

#include <string>

// A directory file before and after a run that added at most `added`
// entries. A changed byte is accounted for when it lies in
//   - the FileHeader or the IndexHeader (bytes 0-23);
//   - the area behind the file's whole records as they stood (growth);
//   - one of the first `added` records of the free chain as it stood
//     (allocation), followed from FreeHead through records of the file;
//   - a link field of another record that now names one of those records
//     (or an appended one): Left or Right only where it was 0 (a new leaf),
//     ChainPrev or ChainNext anywhere (new neighbours), unless
//     `chainUntouched`, which allows no change to the date chain at all
//     (neither ChainHead nor a neighbour's link): the end of a run that
//     stopped before it linked its entry by date.
// A file whose header the directory layer refuses (RecordSize not 256,
// FirstRecordOffset below 268, shorter than its headers) must not change.
// Empty when all is accounted for, else a line naming the first byte that
// is not.
std::string UnexplainedDirectoryChanges(const std::string& before, const std::string& after,
                                        int added, bool chainUntouched);

// A file of fixed-size records without a header (NODES.SL2): only the area
// behind its whole records may change (zero records appended, a partial one
// overwritten); `limit` the most bytes it may reach.
std::string UnexplainedRecordAppend(const std::string& before, const std::string& after,
                                    int recordSize, size_t limit);
