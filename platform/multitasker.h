// Multitasker detection and cooperative waiting.
#pragma once

#include <cstdint>

enum MultitaskerKindValue : uint8_t {
  NoMultitasker = 0,
  DoubleDos = 1,
  DesqView = 2,
  WindowsStandard = 3,
  WindowsEnhanced = 4,
  Os2Box = 5,
};

// How a wait reads the time (CONFIG.SL2's WaitMethod byte, kept by the run
// in SharedFiles, bbsdata/record_file.h); 3 and up: no clock, waits return
// at once.
enum WaitMethodValue : uint8_t {
  WaitByClockCounter = 0,
  WaitByDosTime = 1,
  WaitByTickCount = 2,
};

extern uint8_t MultitaskerKind;
extern bool UseVmRelease;
extern uint8_t DoubleDosStatus;
extern const int16_t DaysInMonth[12];  // February of a common year

void DetectMultitasker();
void ReleaseTimeSlice();
void WaitTicks(uint8_t method, int16_t ticks);
void AdvanceDosDate();
