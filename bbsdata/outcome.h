// What a step on a shared record file came to. A caller acts on the answer
// it gets; it never looks the file up again to learn what happened.
//
// Two kinds of steps answer:
//   - a step that takes the file's lock (LockRecordFile, ReadFileHeader,
//     ChainInsertByDate, ...) answers Done, Refused or Stopped;
//   - an addition (TreeInsert, AddFileEntry) answers Added, Present,
//     Refused or Stopped.
// A step that takes no lock (a transfer, a walk, a lookup) cannot be
// refused and answers a bool: true done, false stopped.
//
// Stopped is sticky: once a failure that ends the run is recorded in the
// file's Failure (FileStopped), every later transfer on the file fails at
// once, so nothing is written on the strength of a failed read. Refused
// is not: the failure it records ends nothing, the run may go on (and,
// once a lock was refused through all its retries, every later lock on
// that file is refused at once: see RecordFile::LockGivenUp).
#pragma once

#include <cstdint>

// [[nodiscard]]: every answer is acted on.
enum class [[nodiscard]] Outcome : uint8_t{
    Done,     // the step happened
    Added,    // an addition: the record is in place, linked
    Present,  // an addition: a record of the same key is there; nothing was
              // written, and the caller's record now holds the stored one
    Refused,  // the lock was refused (a node holds it): nothing was written
    Stopped,  // a failure that ends the run is recorded: see the file's Failure
};
