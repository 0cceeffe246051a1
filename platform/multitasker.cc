// Multitasker detection and cooperative waiting.
//
// All machine access goes through `Host`, so the probes, release calls and
// clocks can be faked; the logic here (probe order, release rules, wait
// accounting, the date roll-over) is independent of how they are reached.
#include "platform/multitasker.h"

#include "platform/host.h"

uint8_t MultitaskerKind = NoMultitasker;
bool UseVmRelease = true;
uint8_t DoubleDosStatus = 0;
const int16_t DaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

constexpr uint8_t kDesqViewAbsent = 0xFF;
constexpr uint8_t kOs2MajorVersion = 20;
constexpr uint8_t kDoubleDosInvisiblePartition = 2;

void ProbeDesqView() {
  if (Host.DesqViewCheck() != kDesqViewAbsent) MultitaskerKind = DesqView;
}

void ProbeWindowsEnhanced() {
  uint8_t al = Host.WindowsEnhancedCheck();
  if (al != 0x00 && al != 0x80) MultitaskerKind = WindowsEnhanced;
}

void ProbeOs2Box() {
  int major = 0, minor = 0;
  Host.GetDosVersion(&major, &minor);
  if (major == kOs2MajorVersion) MultitaskerKind = Os2Box;
}

void ProbeWindowsStandard() {
  if (Host.WindowsStandardCheck() == 0x0000) MultitaskerKind = WindowsStandard;
}

void ProbeDoubleDos() {
  if (Host.DoubleDosStatus() != 0x00) MultitaskerKind = DoubleDos;
}

// Every read of the clock counter consumes the midnight flag; the date would
// otherwise stay behind, so the read moves it on itself.
uint16_t ReadCounterKeepingDate() {
  bool midnight = false;
  uint16_t now = Host.ReadClockCounter(&midnight);
  if (midnight) AdvanceDosDate();
  return now;
}

void WaitByClockCounterTicks(int16_t ticks) {
  int32_t remaining = ticks;
  uint16_t first = ReadCounterKeepingDate();
  uint16_t previous;
  do {
    previous = ReadCounterKeepingDate();
  } while (previous == first);
  do {
    ReleaseTimeSlice();
    uint16_t now = ReadCounterKeepingDate();
    remaining -= static_cast<uint16_t>(now - previous);  // modulo 65536
    previous = now;
  } while (remaining > 0);
}

void WaitByDosTimeTicks(int16_t ticks) {
  // 5.5 hundredths per tick. Counted in 32 bits so long waits do not wrap.
  int32_t remaining = int32_t{ticks} * 5 + ticks / 2;
  uint8_t first = Host.ReadDosHundredths();
  uint8_t previous;
  do {
    previous = Host.ReadDosHundredths();
  } while (previous == first);
  do {
    ReleaseTimeSlice();
    uint8_t now = Host.ReadDosHundredths();
    if (now >= previous)
      remaining -= now - previous;
    else
      remaining -= (100 - previous) + now;  // passed 99, started again at 0
    previous = now;
  } while (remaining > 0);
}

void WaitByTickCountTicks(int16_t ticks) {
  uint32_t first = Host.ReadTickCount();
  uint32_t edge;
  do {
    edge = Host.ReadTickCount();
  } while (edge == first);
  // Signed 32-bit comparisons as the count is meant; the sum is taken in 64
  // bits so it cannot overflow.
  const int64_t start = static_cast<int32_t>(edge);
  const int64_t end = start + ticks;
  for (;;) {
    ReleaseTimeSlice();
    const int64_t now = static_cast<int32_t>(Host.ReadTickCount());
    if (now >= end || now < start) return;  // now < start: restarted at midnight
  }
}

}  // namespace

void DetectMultitasker() {
  UseVmRelease = true;
  MultitaskerKind = NoMultitasker;

  // The order decides when several environments would answer.
  void (*const probes[])() = {ProbeDesqView, ProbeWindowsEnhanced, ProbeOs2Box,
                              ProbeWindowsStandard, ProbeDoubleDos};
  for (auto probe : probes) {
    if (MultitaskerKind != NoMultitasker) break;
    probe();
  }

  if (MultitaskerKind == DoubleDos) {
    DoubleDosStatus = Host.DoubleDosStatus();
    if (DoubleDosStatus == kDoubleDosInvisiblePartition) Host.DoubleDosInvisible();
  }
}

void ReleaseTimeSlice() {
  if (MultitaskerKind == DesqView) {
    Host.DesqViewRelease();
  } else if (MultitaskerKind == DoubleDos) {
    Host.DoubleDosRelease();
  } else if (UseVmRelease) {
    // Once the VM release is found unsupported it is never tried again.
    if (Host.VmRelease() != 0x00) {
      UseVmRelease = false;
      Host.DosIdle();
    }
  } else {
    Host.DosIdle();
  }
  Host.EnableInterrupts();
}

void WaitTicks(uint8_t method, int16_t ticks) {
  switch (method) {
    case WaitByClockCounter:
      WaitByClockCounterTicks(ticks);
      break;
    case WaitByDosTime:
      WaitByDosTimeTicks(ticks);
      break;
    case WaitByTickCount:
      WaitByTickCountTicks(ticks);
      break;
    default:
      break;  // no clock: retry loops run without delay
  }
}

void AdvanceDosDate() {
  HostDate date = Host.GetDate();
  if (date.Month < 1 || date.Month > 12) return;  // not a date DOS gives
  // No century rule: DOS dates end in 2099.
  const int days = date.Month == 2 && date.Year % 4 == 0 ? 29 : DaysInMonth[date.Month - 1];
  date.Day += 1;
  if (date.Day > days) {
    date.Day = 1;
    date.Month += 1;
  }
  if (date.Month > 12) {
    date.Month = 1;
    date.Year += 1;
  }
  date.Weekday = (date.Weekday + 1) % 7;
  Host.SetDate(date);
}
