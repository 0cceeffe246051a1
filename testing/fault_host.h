// Fault injection over the host table, for tests of the I/O error paths.
//
// Installing a plan puts a forwarding table (platform/host_forward.h) over
// every entry of `Host` (the table as it stood is kept and called through,
// so fakes that a test installed before keep working). Every call is counted per operation;
// rules of the plan make chosen calls fail with a DOS code, move fewer bytes
// than asked, or stop the process before or after the call.
//
//   FaultGuard faults({{HostOp::ReadAt, /*from*/ 1, /*times*/ 5, kDosLockViolation}});
//   ReadRecord(rf, 3, buf);              // refused five times, then served
//   EXPECT_EQ(CallCount(HostOp::ReadAt), 6);
//
//   FaultGuard counting;                 // no rules: counters only
//   FaultGuard stop({StopAfterCall(HostOp::WriteAt, 3)});  // dies after write 3
//
// A rule counts the calls that match its filters (operation, handle, path);
// calls FromCall .. FromCall + Times - 1 of those are hit (Times kForever: all
// from FromCall on). The first rule that hits a call decides it. The process
// stop is `_exit(StopExitCode)`: no exit handlers, no flush of the console,
// as if the machine lost power; locks and descriptors go with the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"  // HostOp, HostOpName

enum class FaultAction {
  Fail,        // return Code without calling the host
  Short,       // call the host with at most ShortTo bytes; return Code (0 normally)
  StopBefore,  // end the process before the call
  StopAfter,   // make the call (with at most ShortTo bytes if ShortTo >= 0), then end
};

constexpr int kForever = -1;

struct FaultRule {
  HostOp Op = HostOp::ReadAt;
  int FromCall = 1;  // 1 = the first matching call after installation
  int Times = 1;     // kForever for every call from FromCall on
  int Code = 0;      // DOS code answered (Fail, Short)
  FaultAction Action = FaultAction::Fail;
  int64_t ShortTo = -1;           // bytes really moved (Short, StopAfter); -1 = all
  HostHandle Handle = kNoHandle;  // only calls on this handle (kNoHandle: any)
  std::string PathContains;       // calls with a path (Open, Erase, FindFirst, Rename's old
                                  // name, SyncFolder): only paths containing this
};

// Shorthands for the common rules.
FaultRule FailCalls(HostOp op, int code, int fromCall = 1, int times = 1);
FaultRule ShortTransfer(HostOp op, int64_t bytes, int fromCall = 1, int times = 1);
FaultRule StopBeforeCall(HostOp op, int callNumber);
FaultRule StopAfterCall(HostOp op, int callNumber, int64_t bytesWritten = -1);

struct FaultPlan {
  std::vector<FaultRule> Rules;
  // GetDosVersion answers this version when FakeDosMajor >= 0.
  int FakeDosMajor = -1;
  int FakeDosMinor = 0;
  // ReadTickCount and ReadClockCounter answer a clock that moves on by
  // TickStep ticks at every read (0: the host's clocks), so every WaitTicks
  // under WaitMethod 0 or 2 ends after one release pass.
  uint32_t TickStep = 0;
  // The release calls (DesqViewRelease, DoubleDosRelease, DosIdle) are
  // counted but not passed on, and VmRelease answers 0 (supported), so waits
  // do not sleep.
  bool MuteReleases = false;
};

constexpr int StopExitCode = 9;

// Installs (or replaces) the plan and zeroes the counters.
void InstallFaults(const FaultPlan& plan);
// Puts the host table back as it was before the first InstallFaults.
void RemoveFaults();
bool FaultsInstalled();
// The installed plan, for changes that keep the counters (clock, releases,
// rules appended later).
FaultPlan& CurrentFaultPlan();

// Calls of `op` since installation or the last ResetCallCounts, hit or not.
int CallCount(HostOp op);
// Calls of `op` that a rule decided.
int FaultHits(HostOp op);
void ResetCallCounts();

struct FaultGuard {
  FaultGuard() { InstallFaults(FaultPlan{}); }
  explicit FaultGuard(const FaultPlan& plan) { InstallFaults(plan); }
  explicit FaultGuard(std::vector<FaultRule> rules) {
    FaultPlan plan;
    plan.Rules = std::move(rules);
    InstallFaults(plan);
  }
  ~FaultGuard() { RemoveFaults(); }
  FaultGuard(const FaultGuard&) = delete;
  FaultGuard& operator=(const FaultGuard&) = delete;
};

// Sets MultitaskerKind and the plan's clocks so that every WaitTicks under
// WaitMethod 0 or 2 (the run's, SharedFiles) makes exactly one release pass
// that is counted as one DesqViewRelease call, without sleeping; restores
// both when it goes. Needs an installed plan; it adds TickStep and
// MuteReleases to it.
struct CountedWaits {
  CountedWaits();
  ~CountedWaits();
  CountedWaits(const CountedWaits&) = delete;
  CountedWaits& operator=(const CountedWaits&) = delete;
  int Waits() const;  // WaitTicks calls since construction

  uint8_t SavedKind = 0;
  uint32_t SavedStep = 0;
  bool SavedMute = false;
  int Start = 0;
};
