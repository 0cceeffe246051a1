/*
 * Puts a counting, rule-driven layer over the host table. Each forwarded call goes through
 * BeforeCall, where Decide counts it and picks a rule, then to the saved table unless the rule
 * fails it, and AfterCall applies what must follow the transfer. The fake clocks, DOS version and
 * muted releases sit below that layer, so they are still counted. The plan, its match counts and
 * the saved table are globals, so one plan is in force at a time and RemoveFaults must follow to
 * restore the host.
 */
#include "testing/fault_host.h"

#include <unistd.h>

#include <array>

#include "platform/host_forward.h"
#include "platform/multitasker.h"

namespace {

constexpr int kOps = kHostOpCount;

struct FaultLayer {};
using Forward = HostForward<FaultLayer>;

bool Installed = false;
HostServices Saved;  // the table as it was before installation
FaultPlan Plan;
std::vector<int> RuleMatches;  // matching calls seen per rule
std::array<int, kOps> Calls{};
std::array<int, kOps> Hits{};
uint32_t FakeTicks = 0;

int Index(HostOp op) { return static_cast<int>(op); }

// The rule that decides this call, or null: pass the call on unchanged.
const FaultRule* Decide(HostOp op, HostHandle h, const std::string* path) {
  ++Calls[Index(op)];
  // Rules appended through CurrentFaultPlan have no counter yet; growing the vector starts theirs
  // at 0 and keeps the earlier counts.
  if (RuleMatches.size() < Plan.Rules.size()) RuleMatches.resize(Plan.Rules.size(), 0);
  const FaultRule* rule = nullptr;
  for (size_t i = 0; i < Plan.Rules.size(); ++i) {
    const FaultRule& r = Plan.Rules[i];
    if (r.Op != op) continue;
    if (r.Handle != kNoHandle && r.Handle != h) continue;
    // A rule with a path filter does not match a call that carries no path, and such a call does
    // not advance its count.
    if (!r.PathContains.empty() &&
        (path == nullptr || path->find(r.PathContains) == std::string::npos))
      continue;
    // The count advances even when an earlier rule has decided the call. With two rules both set
    // to hit call 1 once, the first takes call 1 and the second sees call 2 as its number 2, so it
    // hits nothing.
    const int nth = ++RuleMatches[i];
    if (rule != nullptr) continue;  // counted for later rules, decided by the first
    if (nth < r.FromCall) continue;
    // The end is exclusive: FromCall 3 with Times 2 hits calls 3 and 4, and call 5 passes.
    // kForever is tested first because, being -1, it would put the end before the start.
    if (r.Times != kForever && nth >= r.FromCall + r.Times) continue;
    rule = &r;
  }
  if (rule != nullptr) ++Hits[Index(op)];
  if (rule != nullptr && rule->Action == FaultAction::StopBefore) _exit(StopExitCode);
  return rule;
}

// Bytes to hand to the host for a transfer of `count` under `rule`.
uint32_t Limit(const FaultRule* rule, uint32_t count) {
  // ShortTo can only lower the count: with 5, a transfer of 12 becomes 5 and one of 3 stays 3. A
  // negative ShortTo leaves the count whole.
  if (rule == nullptr || rule->ShortTo < 0) return count;
  if (rule->Action != FaultAction::Short && rule->Action != FaultAction::StopAfter) return count;
  return rule->ShortTo < static_cast<int64_t>(count) ? static_cast<uint32_t>(rule->ShortTo) : count;
}

bool BeforeCall(HostCall& call) {
  const FaultRule* rule = Decide(call.Op, call.Handle, call.Path);
  // Carries the decision to AfterCall, which must not run Decide again or the call would count
  // twice. It points into Plan.Rules, so the rules must stay unchanged while the call is under
  // way.
  call.Mark = rule;
  if (rule != nullptr && rule->Action == FaultAction::Fail) {
    // A failed transfer reports nothing moved, so the caller cannot take an old value for a byte
    // count.
    if (call.Done != nullptr) *call.Done = 0;
    call.Result = rule->Code;
    return true;
  }
  if (call.Count != nullptr) *call.Count = Limit(rule, *call.Count);
  return false;
}

void AfterCall(HostCall& call) {
  const FaultRule* rule = static_cast<const FaultRule*>(call.Mark);
  if (rule == nullptr) return;
  // A transfer made short answers the rule's code when it has one.
  if (rule->Action == FaultAction::Short && rule->Code != 0 && call.Count != nullptr)
    call.Result = rule->Code;
  if (rule->Action == FaultAction::StopAfter) _exit(StopExitCode);
}

// The plan's machine, below the counting: a DOS version, a clock, releases.
void FGetDosVersion(int* major, int* minor) {
  if (Plan.FakeDosMajor >= 0) {
    *major = Plan.FakeDosMajor;
    *minor = Plan.FakeDosMinor;
    return;
  }
  Saved.GetDosVersion(major, minor);
}

uint32_t FReadTickCount() {
  if (Plan.TickStep != 0) {
    // Restart below the wrap so a wait never sees the midnight restart.
    if (FakeTicks > 0x7FFFFFFFu) FakeTicks = 0;
    // FakeTicks is shared with FReadClockCounter, so reading either clock moves both on.
    FakeTicks += Plan.TickStep;
    return FakeTicks;
  }
  return Saved.ReadTickCount();
}

// The BIOS clock counter moves with the same step (modulo 65536, which a
// wait counts in), never past midnight.
uint16_t FReadClockCounter(bool* midnight) {
  if (Plan.TickStep != 0) {
    if (midnight != nullptr) *midnight = false;
    FakeTicks += Plan.TickStep;
    // The cast wraps: from 65000, a step of 1000 gives 66000, returned as 464, and the 16-bit
    // difference is still 1000.
    return static_cast<uint16_t>(FakeTicks);
  }
  return Saved.ReadClockCounter(midnight);
}

void FDesqViewRelease() {
  if (!Plan.MuteReleases) Saved.DesqViewRelease();
}

void FDoubleDosRelease() {
  if (!Plan.MuteReleases) Saved.DoubleDosRelease();
}

uint8_t FVmRelease() {
  if (Plan.MuteReleases) return 0;
  return Saved.VmRelease();
}

void FDosIdle() {
  if (!Plan.MuteReleases) Saved.DosIdle();
}

}  // namespace

FaultRule FailCalls(HostOp op, int code, int fromCall, int times) {
  FaultRule r;
  r.Op = op;
  r.Code = code;
  r.FromCall = fromCall;
  r.Times = times;
  r.Action = FaultAction::Fail;
  return r;
}

FaultRule ShortTransfer(HostOp op, int64_t bytes, int fromCall, int times) {
  FaultRule r;
  r.Op = op;
  r.FromCall = fromCall;
  r.Times = times;
  r.Action = FaultAction::Short;
  r.ShortTo = bytes;
  return r;
}

FaultRule StopBeforeCall(HostOp op, int callNumber) {
  FaultRule r;
  r.Op = op;
  r.FromCall = callNumber;
  r.Times = 1;
  r.Action = FaultAction::StopBefore;
  return r;
}

FaultRule StopAfterCall(HostOp op, int callNumber, int64_t bytesWritten) {
  FaultRule r;
  r.Op = op;
  r.FromCall = callNumber;
  r.Times = 1;
  r.Action = FaultAction::StopAfter;
  r.ShortTo = bytesWritten;
  return r;
}

void InstallFaults(const FaultPlan& plan) {
  // Only the first installation saves the table. Saving again while installed would store the
  // forwarding table as its own base, and a passed-on call would come back here without end.
  if (!Installed) {
    Saved = Host;
    Installed = true;
  }
  Plan = plan;
  RuleMatches.assign(Plan.Rules.size(), 0);
  ResetCallCounts();
  const HostServices planned = {.GetDosVersion = FGetDosVersion,
                                .ReadClockCounter = FReadClockCounter,
                                .ReadTickCount = FReadTickCount,
                                .DesqViewRelease = FDesqViewRelease,
                                .DoubleDosRelease = FDoubleDosRelease,
                                .VmRelease = FVmRelease,
                                .DosIdle = FDosIdle};
  Host = Forward::Over(Saved, planned, {.Before = BeforeCall, .After = AfterCall});
}

void RemoveFaults() {
  if (!Installed) return;
  Host = Saved;
  Installed = false;
  // Calls and Hits are left alone, so a test can still read the counts after its FaultGuard has
  // gone.
  Plan = FaultPlan{};
  RuleMatches.clear();
}

bool FaultsInstalled() { return Installed; }

FaultPlan& CurrentFaultPlan() { return Plan; }

int CallCount(HostOp op) { return Calls[Index(op)]; }
int FaultHits(HostOp op) { return Hits[Index(op)]; }

void ResetCallCounts() {
  Calls.fill(0);
  Hits.fill(0);
}

// The old settings and the starting count are taken before the body changes anything.
// ResetCallCounts or a new InstallFaults during this object's life would zero the counter that
// Start was read from and make Waits wrong.
CountedWaits::CountedWaits()
    : SavedKind(MultitaskerKind),
      SavedStep(Plan.TickStep),
      SavedMute(Plan.MuteReleases),
      Start(CallCount(HostOp::DesqViewRelease)) {
  MultitaskerKind = DesqView;
  Plan.TickStep = 1000;  // far more than any wait asks for: one pass each
  Plan.MuteReleases = true;
}

CountedWaits::~CountedWaits() {
  MultitaskerKind = SavedKind;
  Plan.TickStep = SavedStep;
  Plan.MuteReleases = SavedMute;
}

int CountedWaits::Waits() const { return CallCount(HostOp::DesqViewRelease) - Start; }
