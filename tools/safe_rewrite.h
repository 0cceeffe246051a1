// In-place rewrites of a file directory behind a backup: the discipline a
// maintenance command (rebalance, repair) follows to change a directory that
// BBS nodes keep open.
//
// The run, all under the directory's lock (a real byte-range lock, taken
// with RecordFile::AlwaysLock whatever the BBS's node count, so nodes that
// follow the protocol wait instead of adding meanwhile):
//   1. the whole file is read and scanned as `check` does; damage refuses;
//   2. the caller plans its writes and checks the resulting image in memory
//      before anything is written;
//   3. a complete copy goes to NAME.SL2.BAK.TMP, is committed (fdatasync),
//      read back and compared, then renamed to NAME.SL2.BAK and the folder
//      synced: a .BAK that exists is always whole. A .BAK.TMP left behind
//      means the directory was never touched; the next run removes it;
//   4. the planned writes, in place and in order: nodes keep the file open
//      and write into it, so it is never replaced by a renamed copy;
//   5. commit, the whole file read again and compared with the planned
//      image, then the .BAK erased and the folder synced.
// A .BAK present at the start means a run was cut after step 3; the run
// refuses and prints how to restore the directory from it: the command
// `quillon-tool repair --restore`, SafeRewriteRestore below, never a cp
// that would follow a link planted at either name.
//
// Every file-system step goes through `Host`, and the files' failures come
// back silently (FailurePolicy::Report): a read or write that fails for
// good is said with its DOS code, then what it leaves (nothing changed, or
// where the backup is and how to restore it), and the run ends with 2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/directory_repair.h"
#include "bbsdata/directory_verify.h"
#include "bbsdata/record_file.h"

// What the messages say of the command that runs the protocol.
struct SafeRewriteTexts {
  std::string Program;    // "quillon-tool": begins the error lines, and runs Command and check
  std::string Command;    // "rebalance": "quillon-tool rebalance", "rebalance stopped ..."
  std::string Rewriting;  // "rewriting the name tree": the copy made before ...
  std::string HalfDone;   // "a half-rewritten tree": what a cut run may leave
  std::string
      HalfDoneStop;  // "a half-rewritten name tree": the same, said when a write stops the run
  std::string DamageRisk;  // "a tree rebuilt on broken links would hide or lose entries"
  std::string Written;     // "the rewritten links": what cannot be committed
  // For a present backup: true when the directory differs from it only in
  // bytes the command changes, then `Unchanged` is said, else `Changed`.
  bool (*OnlyOwnChanges)(const std::vector<uint8_t>& backup,
                         const std::vector<uint8_t>& directory) = nullptr;
  std::string Unchanged;
  std::string Changed;
};

// One run of the protocol, from SafeRewriteOpen to SafeRewriteFinish.
struct SafeRewrite {
  SafeRewriteTexts Texts;
  std::string DirPath;                    // DIRFILE as the host layer takes it (DOS or host form)
  std::string Shown;                      // DIRFILE as the user typed it, for messages
  std::string BakPath;                    // DirPath + ".BAK"
  std::string TmpPath;                    // DirPath + ".BAK.TMP"
  std::string BakTarget;                  // the DOS path the .TMP is renamed to (HostBak)
  std::string HostDir, HostBak, HostTmp;  // absolute host paths
  RecordFile Records;                     // the directory, locked while the run lasts
  SharedFiles Shared;                     // InitRecordFiles before SafeRewriteOpen, which keeps it
  bool InOneStep = false;                 // between the copy and its removal (stop signals wait)
};

// Steps before the plan: refuses a present .BAK (status 1, with the restore
// advice), removes a stale .BAK.TMP, opens and locks the directory (status 2
// when it cannot be opened, 1 when a node holds the lock). False with
// *status set when the run ends here; SafeRewriteFinish is then already done.
// `shown` is how messages name the file (empty: `path`).
bool SafeRewriteOpen(SafeRewrite& run, const std::string& path, const SafeRewriteTexts& texts,
                     int* status, const std::string& shown = std::string());

// Step 1: the whole file through the locked handle into `bytes`, scanned into
// `report`; *scanStatus as ScanExitStatus (0 or 3 here). Refuses damage (1)
// and an unreadable file (2); false with *status set when the run ends here.
bool SafeRewriteRead(SafeRewrite& run, std::vector<uint8_t>& bytes, ScanReport& report,
                     int* scanStatus, int* status);

// Steps 3-5 for `current` (the file as read) with `writes` applied in order,
// which must give `expected`. True when the directory holds `expected`, the
// backup is gone and the lock released; the caller then says so and calls
// SafeRewriteFinish(run, 0). False with *status 1 when refused or not
// verified, 2 when a read or write failed (the messages said, the run
// finished; the backup stays where the directory may have changed).
bool SafeRewriteApply(SafeRewrite& run, const std::vector<uint8_t>& current,
                      const std::vector<PlannedWrite>& writes, const std::vector<uint8_t>& expected,
                      int* status);

// Puts NAME.SL2.BAK back into the directory file, in place (nodes keep the
// file open), under the directory's lock. Both are opened without following
// a link and must be regular files of the same owner, the copy a sound
// directory file; then the copy's bytes are written, the file cut to its
// size, committed, read back and compared, and the copy erased. A cut
// restore leaves the copy for another. Answers the exit status: 0
// restored, 1 refused or not verified (nothing changed, or the copy kept),
// 2 a read or write failed (the copy kept).
int SafeRewriteRestore(SafeRewrite& run, const std::string& path, const SafeRewriteTexts& texts,
                       const std::string& shown = std::string());

// Closes the directory (releasing the lock), flushes the console and leaves
// the one-step region; answers `status`.
int SafeRewriteFinish(SafeRewrite& run, int status);
