/*
 * Runs detection, time slice release, waits and the date roll-over against a scripted machine,
 * with no real clock or DOS call involved. The fixture saves the Host table, points its entries at
 * fakes and restores it after each test; the fakes find their state through the global M. They
 * count calls and hand out prepared answers, and the clocks move by being read, so a wait's length
 * shows as a number of releases and reads. Loops over cases assign a fresh FakeMachine to the
 * fixture's member, which clears counts and scripts while M stays valid.
 */
#include "platform/multitasker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host.h"

namespace {

// --- fake machine ----------------------------------------------------------
// Probe answers, call counts and scripted clocks. Every clock advances on each
// read, so every wait ends.
struct FakeMachine {
  // The defaults are a machine on which all five probes fail: 0xFF means DESQview is absent, 0x00
  // no enhanced Windows, major 7 is not 20, and a nonzero AX rules out standard mode.
  uint8_t DesqViewAl = 0xFF;
  uint8_t WindowsEnhancedAl = 0x00;
  int DosMajor = 7;
  uint16_t WindowsStandardAx = 0x4680;    // unchanged AX: not answered
  std::vector<uint8_t> DoubleDosAnswers;  // successive AL values; 0 after them
  uint8_t VmReleaseAl = 0x00;

  int DesqViewChecks = 0, WindowsEnhancedChecks = 0, VersionCalls = 0;
  int WindowsStandardChecks = 0, DoubleDosStatusCalls = 0, InvisibleCalls = 0;
  int DesqViewReleases = 0, DoubleDosReleases = 0, VmReleases = 0, DosIdles = 0;
  int InterruptEnables = 0;

  // Clock counter: value, step per read, and the read (1-based) that reports
  // the midnight flag (0 = never).
  uint32_t Counter = 0;
  uint32_t CounterStep = 1;
  int MidnightAtRead = 0;
  int CounterReads = 0;
  std::vector<uint16_t> CounterSeen;

  // Runs on past 99; the fake reduces it modulo 100 at the read.
  uint32_t Hundredths = 0;
  uint32_t HundredthsStep = 1;
  int HundredthsReads = 0;
  std::vector<uint8_t> HundredthsSeen;

  // Tick count: successive values, then the last one plus TickStep per read.
  std::vector<uint32_t> TickScript;
  uint32_t TickStep = 1;
  int TickReads = 0;
  uint32_t LastTick = 0;

  HostDate Date{1993, 6, 15, 2};
  int SetDateCalls = 0;

  // Reads of all three clocks together, so a test can also show that a wait touched no clock.
  int Clocks() const { return CounterReads + HundredthsReads + TickReads; }
  int Releases() const { return DesqViewReleases + DoubleDosReleases + VmReleases + DosIdles; }
};

// The fakes are plain functions without a context argument, so they reach the current test's
// machine here. Set in SetUp and null between tests: a fake must not be called outside a test.
FakeMachine* M = nullptr;

// A broken wait would spin forever; stop the test binary loudly instead.
void GuardReads(int reads) {
  // Far above the longest wait tested, which reads its clock 33002 times (first, edge and 33000
  // passes).
  if (reads > 1000000) {
    std::fprintf(stderr, "fake clock read a million times: the wait does not end\n");
    std::abort();
  }
}

uint8_t FakeDesqViewCheck() { return ++M->DesqViewChecks, M->DesqViewAl; }
uint8_t FakeWindowsEnhancedCheck() { return ++M->WindowsEnhancedChecks, M->WindowsEnhancedAl; }
void FakeGetDosVersion(int* major, int* minor) {
  ++M->VersionCalls;
  *major = M->DosMajor;
  *minor = 10;
}
uint16_t FakeWindowsStandardCheck() { return ++M->WindowsStandardChecks, M->WindowsStandardAx; }
uint8_t FakeDoubleDosStatus() {
  // The index is the count before this call: detection's probe takes answer 0, and the repeated
  // question after a DoubleDOS hit takes answer 1.
  size_t i = static_cast<size_t>(M->DoubleDosStatusCalls++);
  return i < M->DoubleDosAnswers.size() ? M->DoubleDosAnswers[i] : 0;
}
void FakeDoubleDosInvisible() { ++M->InvisibleCalls; }
void FakeDesqViewRelease() { ++M->DesqViewReleases; }
void FakeDoubleDosRelease() { ++M->DoubleDosReleases; }
uint8_t FakeVmRelease() { return ++M->VmReleases, M->VmReleaseAl; }
void FakeDosIdle() { ++M->DosIdles; }
void FakeEnableInterrupts() { ++M->InterruptEnables; }

uint16_t FakeReadClockCounter(bool* midnight) {
  // Counted before the comparison below, which makes MidnightAtRead 1-based and lets 0 match no
  // read.
  GuardReads(++M->CounterReads);
  *midnight = (M->CounterReads == M->MidnightAtRead);
  // The cast supplies the 16-bit wrap: a Counter of 65537 is read as 1.
  uint16_t value = static_cast<uint16_t>(M->Counter);
  M->CounterSeen.push_back(value);
  M->Counter += M->CounterStep;
  return value;
}
uint8_t FakeReadDosHundredths() {
  GuardReads(++M->HundredthsReads);
  uint8_t value = static_cast<uint8_t>(M->Hundredths % 100);
  M->HundredthsSeen.push_back(value);
  M->Hundredths += M->HundredthsStep;
  return value;
}
uint32_t FakeReadTickCount() {
  // Taken before the count goes up, so the first read gets TickScript[0]. With the script {1000,
  // 1000, 1001} the fourth read gives 1002; with an empty one the first read gives 1.
  size_t i = static_cast<size_t>(M->TickReads);
  GuardReads(++M->TickReads);
  M->LastTick = i < M->TickScript.size() ? M->TickScript[i] : M->LastTick + M->TickStep;
  return M->LastTick;
}
HostDate FakeGetDate() { return M->Date; }
void FakeSetDate(const HostDate& d) {
  ++M->SetDateCalls;
  M->Date = d;
}

class MultitaskerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole table is saved before any entry is replaced, so a test may swap in further fakes
    // of its own and TearDown still undoes them.
    saved_ = Host;
    M = &machine_;
    Host.DesqViewCheck = FakeDesqViewCheck;
    Host.WindowsEnhancedCheck = FakeWindowsEnhancedCheck;
    Host.GetDosVersion = FakeGetDosVersion;
    Host.WindowsStandardCheck = FakeWindowsStandardCheck;
    Host.DoubleDosStatus = FakeDoubleDosStatus;
    Host.DoubleDosInvisible = FakeDoubleDosInvisible;
    Host.DesqViewRelease = FakeDesqViewRelease;
    Host.DoubleDosRelease = FakeDoubleDosRelease;
    Host.VmRelease = FakeVmRelease;
    Host.DosIdle = FakeDosIdle;
    Host.EnableInterrupts = FakeEnableInterrupts;
    Host.ReadClockCounter = FakeReadClockCounter;
    Host.ReadDosHundredths = FakeReadDosHundredths;
    Host.ReadTickCount = FakeReadTickCount;
    Host.GetDate = FakeGetDate;
    Host.SetDate = FakeSetDate;
    // Plain DOS with a working VM release unless a test says otherwise.
    MultitaskerKind = NoMultitasker;
    UseVmRelease = true;
    method_ = WaitByClockCounter;
  }
  void TearDown() override {
    Host = saved_;
    M = nullptr;
    // The module's globals outlive the fixture; without this the last kind set would carry over
    // into whatever test runs next in the same process.
    MultitaskerKind = NoMultitasker;
    UseVmRelease = true;
  }
  FakeMachine machine_;
  uint8_t method_ = WaitByClockCounter;  // the run's WaitMethod
  HostServices saved_{};
};

// --- detection -------------------------------------------------------------

struct DetectCase {
  const char* what;
  uint8_t desqView;
  uint8_t windowsEnhanced;
  int dosMajor;
  uint16_t windowsStandard;
  uint8_t doubleDos;
  uint8_t expectedKind;
  // Also the position of the probe that hits, since detection stops there; 5 covers both a hit on
  // the last probe and no hit at all.
  int probesRun;  // how many of the five probes were asked
};

TEST_F(MultitaskerTest, DetectionTakesTheFirstProbeThatAnswers) {
  // Several rows let later probes answer as well, so they fail if the probe order changes: the
  // OS/2 row also has standard Windows and DoubleDOS answering, yet must stop at probe 3.
  const DetectCase cases[] = {
      {"plain DOS", 0xFF, 0x00, 7, 0x4680, 0, NoMultitasker, 5},
      {"every probe answers: DESQview first", 0x02, 0x03, 20, 0x0000, 1, DesqView, 1},
      {"Windows enhanced", 0xFF, 0x03, 20, 0x0000, 1, WindowsEnhanced, 2},
      {"enhanced check AL 80h is no answer", 0xFF, 0x80, 7, 0x4680, 0, NoMultitasker, 5},
      {"OS/2 box, DOS major 20", 0xFF, 0x00, 20, 0x0000, 1, Os2Box, 3},
      {"OS/2 1.x reports 10: not a box", 0xFF, 0x00, 10, 0x4680, 0, NoMultitasker, 5},
      {"Windows standard", 0xFF, 0x00, 7, 0x0000, 1, WindowsStandard, 4},
      {"DoubleDOS", 0xFF, 0x00, 7, 0x4680, 1, DoubleDos, 5},
  };
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.what);
    machine_ = FakeMachine{};
    machine_.DesqViewAl = c.desqView;
    machine_.WindowsEnhancedAl = c.windowsEnhanced;
    machine_.DosMajor = c.dosMajor;
    machine_.WindowsStandardAx = c.windowsStandard;
    // Two equal answers, because a DoubleDOS hit asks for the status a second time.
    machine_.DoubleDosAnswers = {c.doubleDos, c.doubleDos};
    // Stale values that detection must reset itself. If the kind stayed 9, the probe loop would
    // stop before its first probe.
    MultitaskerKind = 9;
    UseVmRelease = false;

    DetectMultitasker();

    EXPECT_EQ(MultitaskerKind, c.expectedKind);
    EXPECT_TRUE(UseVmRelease);
    // In probe order. The DoubleDOS count is cut down to 0 or 1, as a hit there asks twice.
    const int asked[] = {machine_.DesqViewChecks, machine_.WindowsEnhancedChecks,
                         machine_.VersionCalls, machine_.WindowsStandardChecks,
                         machine_.DoubleDosStatusCalls > 0 ? 1 : 0};
    // The first probesRun entries must be 1 and the rest 0: enhanced Windows, at 2, expects 1, 1,
    // 0, 0, 0.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(asked[i], i < c.probesRun ? 1 : 0) << "probe " << i + 1;
  }
}

TEST_F(MultitaskerTest, DoubleDosStatusIsAskedAgainAndTheInvisiblePartitionCalled) {
  struct Case {
    uint8_t second;
    int invisibleCalls;
  } cases[] = {{1, 0}, {2, 1}, {3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.second});
    machine_ = FakeMachine{};
    // The first answer makes the probe hit; only the second is stored and compared with 2, the
    // invisible partition.
    machine_.DoubleDosAnswers = {1, c.second};
    DetectMultitasker();
    EXPECT_EQ(MultitaskerKind, DoubleDos);
    EXPECT_EQ(machine_.DoubleDosStatusCalls, 2);
    EXPECT_EQ(DoubleDosStatus, c.second);
    EXPECT_EQ(machine_.InvisibleCalls, c.invisibleCalls);
  }
}

TEST_F(MultitaskerTest, OtherKindsNeverAskDoubleDosTwice) {
  // Any value but 0xFF counts as DESQview present, 0 included.
  machine_.DesqViewAl = 0;
  DetectMultitasker();
  EXPECT_EQ(machine_.DoubleDosStatusCalls, 0);
  EXPECT_EQ(machine_.InvisibleCalls, 0);
}

// --- release ---------------------------------------------------------------

TEST_F(MultitaskerTest, UnsupportedVmReleaseFallsBackToDosIdleForGood) {
  // The four kinds without a release call of their own, which share the VM release path.
  for (uint8_t kind : {NoMultitasker, WindowsStandard, WindowsEnhanced, Os2Box}) {
    SCOPED_TRACE(int{kind});
    machine_ = FakeMachine{};
    machine_.VmReleaseAl = 0x80;
    MultitaskerKind = kind;
    UseVmRelease = true;

    ReleaseTimeSlice();
    EXPECT_EQ(machine_.VmReleases, 1);
    // The failed VM release is followed by an idle call in the same pass, so that slice is still
    // given up.
    EXPECT_EQ(machine_.DosIdles, 1);
    EXPECT_FALSE(UseVmRelease);

    ReleaseTimeSlice();
    ReleaseTimeSlice();
    EXPECT_EQ(machine_.VmReleases, 1);
    // One idle from the fallback and two from the later releases.
    EXPECT_EQ(machine_.DosIdles, 3);
    EXPECT_EQ(machine_.InterruptEnables, 3);
  }
}

TEST_F(MultitaskerTest, EachKindMakesOnlyItsOwnReleaseCall) {
  struct Case {
    uint8_t kind;
    int desqView, doubleDos, vm, idle;
  } cases[] = {
      {NoMultitasker, 0, 0, 3, 0}, {WindowsStandard, 0, 0, 3, 0}, {WindowsEnhanced, 0, 0, 3, 0},
      {Os2Box, 0, 0, 3, 0},        {DesqView, 3, 0, 0, 0},        {DoubleDos, 0, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.kind});
    machine_ = FakeMachine{};  // VM release supported
    MultitaskerKind = c.kind;
    UseVmRelease = true;
    for (int i = 0; i < 3; ++i) ReleaseTimeSlice();
    EXPECT_EQ(machine_.DesqViewReleases, c.desqView);
    EXPECT_EQ(machine_.DoubleDosReleases, c.doubleDos);
    EXPECT_EQ(machine_.VmReleases, c.vm);
    EXPECT_EQ(machine_.DosIdles, c.idle);
    EXPECT_TRUE(UseVmRelease);
    EXPECT_EQ(machine_.InterruptEnables, 3);
  }
}

// --- waits -----------------------------------------------------------------

TEST_F(MultitaskerTest, ClockCounterWaitCountsOnlyTicksPassedAcrossTheWrap) {
  // Reads: 65528 (first), 65531 (edge), then 65534, 1, 4: three ticks a pass.
  machine_.Counter = 65528;
  machine_.CounterStep = 3;
  // The edge is 65531, and each pass takes off 3: 9, 6, 3, 0. The pass from 65534 to 1 also gives
  // 3, as the difference is taken modulo 65536.
  WaitTicks(method_, 9);
  EXPECT_EQ(machine_.CounterSeen, (std::vector<uint16_t>{65528, 65531, 65534, 1, 4}));
  EXPECT_EQ(machine_.Releases(), 3);
  // A counter wrap alone must not move the date; only the midnight flag does.
  EXPECT_EQ(machine_.SetDateCalls, 0);
}

TEST_F(MultitaskerTest, ClockCounterWaitStartsOnAnEdgeWithoutReleasing) {
  // The counter stands still for three reads before it moves on.
  machine_.Counter = 100;
  machine_.CounterStep = 0;
  struct Stepper {
    static uint16_t Read(bool* midnight) {
      uint16_t v = FakeReadClockCounter(midnight);
      // Set after the third read has already added its step of 0, so the fourth read still sees
      // 100 and the fifth, 101, is the edge.
      if (M->CounterReads == 3) M->CounterStep = 1;
      return v;
    }
  };
  Host.ReadClockCounter = Stepper::Read;
  WaitTicks(method_, 2);
  EXPECT_EQ(machine_.CounterSeen, (std::vector<uint16_t>{100, 100, 100, 100, 101, 102, 103}));
  // Only the passes to 102 and 103 release; the search for the edge spins without releasing.
  EXPECT_EQ(machine_.Releases(), 2);
}

TEST_F(MultitaskerTest, MidnightFlagDuringClockCounterWaitMovesTheDateOn) {
  // A wait of 3 ticks makes five reads here, so each of these falls inside it. The flag is
  // reported once, and whichever read gets it must advance the date.
  for (int read : {1, 2, 4}) {  // the first read, the edge read, a pass
    SCOPED_TRACE(read);
    machine_ = FakeMachine{};
    machine_.Date = {1993, 12, 31, 5};
    machine_.MidnightAtRead = read;
    WaitTicks(method_, 3);
    EXPECT_EQ(machine_.SetDateCalls, 1);
    EXPECT_EQ(machine_.Date.Year, 1994);
    EXPECT_EQ(machine_.Date.Month, 1);
    EXPECT_EQ(machine_.Date.Day, 1);
  }
}

TEST_F(MultitaskerTest, DosTimeWaitOfNineTicksTakes49Hundredths) {
  // Starts at 80 so the count crosses 99 -> 0.
  method_ = WaitByDosTime;
  machine_.Hundredths = 80;
  WaitTicks(method_, 9);
  ASSERT_GE(machine_.HundredthsSeen.size(), 2u);
  EXPECT_EQ(machine_.HundredthsSeen[1], 81);      // the first change
  EXPECT_EQ(machine_.HundredthsSeen.back(), 30);  // 81 + 49, past 99
  // 9 * 5 + 9 / 2 is 45 + 4 = 49 hundredths, and the clock moves one per pass.
  EXPECT_EQ(machine_.Releases(), 49);
  EXPECT_EQ(machine_.CounterReads + machine_.TickReads, 0);
}

TEST_F(MultitaskerTest, DosTimeWaitCountsTheWrapOfTheHundredths) {
  // Steps of 7 from 90: 90, 97 (edge), 4, 11, ... 9 ticks = 49 hundredths.
  method_ = WaitByDosTime;
  machine_.Hundredths = 90;
  machine_.HundredthsStep = 7;
  WaitTicks(method_, 9);
  // The first pass goes from 97 to 4 and counts (100 - 97) + 4 = 7, like the others, so seven
  // passes use up the 49 exactly.
  EXPECT_EQ(machine_.Releases(), 7);  // ceil(49 / 7)
  EXPECT_EQ(machine_.HundredthsSeen.back(), (97 + 49) % 100);
}

TEST_F(MultitaskerTest, TickCountWaitEndsAfterTheTicksOrAtTheMidnightRestart) {
  method_ = WaitByTickCount;
  machine_.TickScript = {1000, 1000, 1001};
  WaitTicks(method_, 9);
  // The repeated 1000 is no edge; 1001 is, so the end is 1001 + 9 = 1010, reached one tick per
  // pass.
  EXPECT_EQ(machine_.LastTick, 1010u);
  EXPECT_EQ(machine_.Releases(), 9);

  machine_ = FakeMachine{};
  // The edge is 0x1800AF. The next reading is short of the end, and the 0 after it lies below the
  // start, which ends the wait early; the final 1 must stay unread.
  machine_.TickScript = {0x1800AE, 0x1800AF, 0x1800B0, 0, 1};
  WaitTicks(method_, 9);
  EXPECT_EQ(machine_.LastTick, 0u);  // the first reading after the restart
  EXPECT_EQ(machine_.Releases(), 2);
}

TEST_F(MultitaskerTest, ZeroAndNegativeTicksMakeOnePassAfterTheEdge) {
  for (uint8_t method : {WaitByClockCounter, WaitByDosTime, WaitByTickCount}) {
    for (int16_t ticks : {int16_t{0}, int16_t{-1}, int16_t{-32768}}) {
      SCOPED_TRACE(std::to_string(method) + " ticks " + std::to_string(ticks));
      machine_ = FakeMachine{};
      method_ = method;
      WaitTicks(method_, ticks);
      // The loops release and read before they test what remains, so even a wait with nothing to
      // count gives up one slice.
      EXPECT_EQ(machine_.Releases(), 1);
      EXPECT_EQ(machine_.Clocks(), 3);  // first, edge, one pass
    }
  }
}

TEST_F(MultitaskerTest, LongDosTimeWaitIsNotCutShort) {
  // 6000 ticks are 33000 hundredths, more than 16 bits can count.
  method_ = WaitByDosTime;
  WaitTicks(method_, 6000);
  // 6000 * 5 + 3000 = 33000. Held in a signed 16-bit count this would be -32536, and the wait
  // would end after one pass.
  EXPECT_EQ(machine_.Releases(), 33000);
}

TEST_F(MultitaskerTest, MethodsAboveTwoReturnWithoutAnyClock) {
  // 3 is the first value past the known methods and 255 the largest a byte holds.
  for (uint8_t method : {uint8_t{3}, uint8_t{4}, uint8_t{255}}) {
    method_ = method;
    WaitTicks(method_, 9);
  }
  EXPECT_EQ(machine_.Clocks(), 0);
  EXPECT_EQ(machine_.Releases(), 0);
}

// --- date roll-over -------------------------------------------------------

TEST_F(MultitaskerTest, AdvanceDosDateRollsDaysMonthsAndYears) {
  struct Case {
    // Year, month, day, weekday. The weekday runs 0 to 6 and wraps independently of the date, as
    // in the rows that go from 6 to 0.
    HostDate from, to;
  } cases[] = {
      {{1992, 2, 28, 5}, {1992, 2, 29, 6}},  // leap year
      {{1993, 2, 28, 0}, {1993, 3, 1, 1}},
      {{1993, 12, 31, 5}, {1994, 1, 1, 6}},
      {{1992, 2, 29, 6}, {1992, 3, 1, 0}},
      {{1993, 4, 30, 5}, {1993, 5, 1, 6}},
      {{1993, 1, 30, 6}, {1993, 1, 31, 0}},
      {{2000, 2, 28, 1}, {2000, 2, 29, 2}},  // no century rule needed before 2100
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from.Year) + "-" + std::to_string(c.from.Month) + "-" +
                 std::to_string(c.from.Day));
    machine_.Date = c.from;
    AdvanceDosDate();
    EXPECT_EQ(machine_.Date.Year, c.to.Year);
    EXPECT_EQ(machine_.Date.Month, c.to.Month);
    EXPECT_EQ(machine_.Date.Day, c.to.Day);
    EXPECT_EQ(machine_.Date.Weekday, c.to.Weekday);
  }
  EXPECT_EQ(DaysInMonth[1], 28);  // a leap year's February never changes the table
}

}  // namespace
