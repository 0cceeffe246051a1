#include "testing/fault_host.h"

#include <unistd.h>

#include <array>

#include "platform/multitasker.h"

namespace {

constexpr int kOps = static_cast<int>(HostOp::Count_);

bool Installed = false;
HostServices Saved;  // the table as it was before installation
FaultPlan Plan;
std::vector<int> RuleMatches;  // matching calls seen per rule
std::array<int, kOps> Calls{};
std::array<int, kOps> Hits{};
uint32_t FakeTicks = 0;

int Index(HostOp op) { return static_cast<int>(op); }

// What the rules decided for one call.
struct Decision {
  const FaultRule* Rule = nullptr;  // null: pass the call on unchanged
};

Decision Decide(HostOp op, HostHandle h, const std::string* path) {
  ++Calls[Index(op)];
  if (RuleMatches.size() < Plan.Rules.size()) RuleMatches.resize(Plan.Rules.size(), 0);
  Decision d;
  for (size_t i = 0; i < Plan.Rules.size(); ++i) {
    const FaultRule& r = Plan.Rules[i];
    if (r.Op != op) continue;
    if (r.Handle != kNoHandle && r.Handle != h) continue;
    if (!r.PathContains.empty() && (path == nullptr || path->find(r.PathContains) == std::string::npos))
      continue;
    const int nth = ++RuleMatches[i];
    if (d.Rule != nullptr) continue;  // counted for later rules, decided by the first
    if (nth < r.FromCall) continue;
    if (r.Times != kForever && nth >= r.FromCall + r.Times) continue;
    d.Rule = &r;
  }
  if (d.Rule != nullptr) ++Hits[Index(op)];
  if (d.Rule != nullptr && d.Rule->Action == FaultAction::StopBefore) _exit(StopExitCode);
  return d;
}

void StopIfAfter(const Decision& d) {
  if (d.Rule != nullptr && d.Rule->Action == FaultAction::StopAfter) _exit(StopExitCode);
}

// Bytes to hand to the host for a transfer of `count` under decision `d`.
uint32_t Limit(const Decision& d, uint32_t count) {
  if (d.Rule == nullptr || d.Rule->ShortTo < 0) return count;
  if (d.Rule->Action != FaultAction::Short && d.Rule->Action != FaultAction::StopAfter) return count;
  return d.Rule->ShortTo < static_cast<int64_t>(count) ? static_cast<uint32_t>(d.Rule->ShortTo) : count;
}

bool Fails(const Decision& d) { return d.Rule != nullptr && d.Rule->Action == FaultAction::Fail; }

// The code a transfer answers: the rule's code for Short, else the host's.
int TransferCode(const Decision& d, int hostCode) {
  if (d.Rule != nullptr && d.Rule->Action == FaultAction::Short && d.Rule->Code != 0) return d.Rule->Code;
  return hostCode;
}

int FOpen(const std::string& dosPath, HostOpenMode mode, HostHandle* out) {
  Decision d = Decide(HostOp::Open, kNoHandle, &dosPath);
  if (Fails(d)) return d.Rule->Code;
  int rc = Saved.Open(dosPath, mode, out);
  StopIfAfter(d);
  return rc;
}

int FReadAt(HostHandle h, void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  Decision d = Decide(HostOp::ReadAt, h, nullptr);
  if (Fails(d)) {
    *done = 0;
    return d.Rule->Code;
  }
  int rc = TransferCode(d, Saved.ReadAt(h, buf, pos, Limit(d, count), done));
  StopIfAfter(d);
  return rc;
}

int FWriteAt(HostHandle h, const void* buf, int64_t pos, uint32_t count, uint32_t* done) {
  Decision d = Decide(HostOp::WriteAt, h, nullptr);
  if (Fails(d)) {
    *done = 0;
    return d.Rule->Code;
  }
  int rc = TransferCode(d, Saved.WriteAt(h, buf, pos, Limit(d, count), done));
  StopIfAfter(d);
  return rc;
}

int FWrite(HostHandle h, const void* buf, uint32_t count, uint32_t* done) {
  Decision d = Decide(HostOp::Write, h, nullptr);
  if (Fails(d)) {
    *done = 0;
    return d.Rule->Code;
  }
  int rc = TransferCode(d, Saved.Write(h, buf, Limit(d, count), done));
  StopIfAfter(d);
  return rc;
}

int FSize(HostHandle h, int64_t* size) {
  Decision d = Decide(HostOp::Size, h, nullptr);
  if (Fails(d)) return d.Rule->Code;
  int rc = Saved.Size(h, size);
  StopIfAfter(d);
  return rc;
}

int FTruncate(HostHandle h, int64_t size) {
  Decision d = Decide(HostOp::Truncate, h, nullptr);
  if (Fails(d)) return d.Rule->Code;
  int rc = Saved.Truncate(h, size);
  StopIfAfter(d);
  return rc;
}

int FClose(HostHandle h) {
  Decision d = Decide(HostOp::Close, h, nullptr);
  if (Fails(d)) return d.Rule->Code;
  int rc = Saved.Close(h);
  StopIfAfter(d);
  return rc;
}

int FDuplicate(HostHandle h, HostHandle* out) {
  Decision d = Decide(HostOp::Duplicate, h, nullptr);
  if (Fails(d)) return d.Rule->Code;
  int rc = Saved.Duplicate(h, out);
  StopIfAfter(d);
  return rc;
}

int FCommit(HostHandle h) {
  Decision d = Decide(HostOp::Commit, h, nullptr);
  if (Fails(d)) return d.Rule->Code;
  int rc = Saved.Commit(h);
  StopIfAfter(d);
  return rc;
}

int FErase(const std::string& dosPath) {
  Decision d = Decide(HostOp::Erase, kNoHandle, &dosPath);
  if (Fails(d)) return d.Rule->Code;
  int rc = Saved.Erase(dosPath);
  StopIfAfter(d);
  return rc;
}

int FLockRange(HostHandle h, HostLockMode mode, int64_t pos, int64_t len) {
  Decision d = Decide(HostOp::LockRange, h, nullptr);
  if (Fails(d)) return d.Rule->Code;
  int rc = Saved.LockRange(h, mode, pos, len);
  StopIfAfter(d);
  return rc;
}

int FFindFirst(const std::string& dosPattern, HostFoundEntry* found) {
  Decision d = Decide(HostOp::FindFirst, kNoHandle, &dosPattern);
  if (Fails(d)) return d.Rule->Code;
  int rc = Saved.FindFirst(dosPattern, found);
  StopIfAfter(d);
  return rc;
}

void FGetDosVersion(int* major, int* minor) {
  Decide(HostOp::GetDosVersion, kNoHandle, nullptr);
  if (Plan.FakeDosMajor >= 0) {
    *major = Plan.FakeDosMajor;
    *minor = Plan.FakeDosMinor;
    return;
  }
  Saved.GetDosVersion(major, minor);
}

uint16_t FReadClockCounter(bool* midnight) {
  Decide(HostOp::ReadClockCounter, kNoHandle, nullptr);
  return Saved.ReadClockCounter(midnight);
}

uint8_t FReadDosHundredths() {
  Decide(HostOp::ReadDosHundredths, kNoHandle, nullptr);
  return Saved.ReadDosHundredths();
}

uint32_t FReadTickCount() {
  Decide(HostOp::ReadTickCount, kNoHandle, nullptr);
  if (Plan.TickStep != 0) {
    // Restart below the wrap so a wait never sees the midnight restart.
    if (FakeTicks > 0x7FFFFFFFu) FakeTicks = 0;
    FakeTicks += Plan.TickStep;
    return FakeTicks;
  }
  return Saved.ReadTickCount();
}

void FDesqViewRelease() {
  Decide(HostOp::DesqViewRelease, kNoHandle, nullptr);
  if (!Plan.MuteReleases) Saved.DesqViewRelease();
}

void FDoubleDosRelease() {
  Decide(HostOp::DoubleDosRelease, kNoHandle, nullptr);
  if (!Plan.MuteReleases) Saved.DoubleDosRelease();
}

uint8_t FVmRelease() {
  Decide(HostOp::VmRelease, kNoHandle, nullptr);
  if (Plan.MuteReleases) return 0;
  return Saved.VmRelease();
}

void FDosIdle() {
  Decide(HostOp::DosIdle, kNoHandle, nullptr);
  if (!Plan.MuteReleases) Saved.DosIdle();
}

}  // namespace

const char* HostOpName(HostOp op) {
  static const char* const kNames[kOps] = {
      "Open",          "ReadAt",          "WriteAt",          "Write",           "Size",
      "Truncate",      "Close",           "Duplicate",        "Commit",          "Erase",
      "LockRange",     "FindFirst",       "GetDosVersion",    "ReadClockCounter", "ReadDosHundredths",
      "ReadTickCount", "DesqViewRelease", "DoubleDosRelease", "VmRelease",       "DosIdle"};
  const int i = Index(op);
  return i >= 0 && i < kOps ? kNames[i] : "?";
}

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
  if (!Installed) {
    Saved = Host;
    Installed = true;
  }
  Plan = plan;
  RuleMatches.assign(Plan.Rules.size(), 0);
  ResetCallCounts();
  Host.Open = FOpen;
  Host.ReadAt = FReadAt;
  Host.WriteAt = FWriteAt;
  Host.Write = FWrite;
  Host.Size = FSize;
  Host.Truncate = FTruncate;
  Host.Close = FClose;
  Host.Duplicate = FDuplicate;
  Host.Commit = FCommit;
  Host.Erase = FErase;
  Host.LockRange = FLockRange;
  Host.FindFirst = FFindFirst;
  Host.GetDosVersion = FGetDosVersion;
  Host.ReadClockCounter = FReadClockCounter;
  Host.ReadDosHundredths = FReadDosHundredths;
  Host.ReadTickCount = FReadTickCount;
  Host.DesqViewRelease = FDesqViewRelease;
  Host.DoubleDosRelease = FDoubleDosRelease;
  Host.VmRelease = FVmRelease;
  Host.DosIdle = FDosIdle;
}

void RemoveFaults() {
  if (!Installed) return;
  Host = Saved;
  Installed = false;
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

CountedWaits::CountedWaits()
    : SavedWaitMethod(WaitMethod),
      SavedKind(MultitaskerKind),
      SavedStep(Plan.TickStep),
      SavedMute(Plan.MuteReleases),
      Start(CallCount(HostOp::DesqViewRelease)) {
  WaitMethod = WaitByTickCount;
  MultitaskerKind = DesqView;
  Plan.TickStep = 1000;  // far more than any wait asks for: one pass each
  Plan.MuteReleases = true;
}

CountedWaits::~CountedWaits() {
  WaitMethod = SavedWaitMethod;
  MultitaskerKind = SavedKind;
  Plan.TickStep = SavedStep;
  Plan.MuteReleases = SavedMute;
}

int CountedWaits::Waits() const { return CallCount(HostOp::DesqViewRelease) - Start; }
