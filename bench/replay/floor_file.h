// The floor of a whole run as a file: what the floor replayer
// (floor_replay.cc) reads, and process_timing.cc writes from a FloorProgram.
//
//   FloorFileHeader
//   int32_t  text handles [TextHandleCount]   (NewFiles.Txt)
//   FloorFileStep        [StepCount]
//   char     paths       [PathBytes]          (host paths of the Open steps, each ended by NUL)
//   char     file data   [FileDataBytes]      (bytes of the WriteAt and Write steps, in order)
//   char     console     [ConsoleBytes]       (bytes of the console steps, in order)
#pragma once

#include <cstdint>

// The step codes are TraceOp's (bench/host_trace.h); the replayer cannot
// include that header, since it links nothing of the program.
enum FloorFileOp : uint8_t {
  kFloorOpen = 0,
  kFloorReadAt = 1,
  kFloorWriteAt = 2,
  kFloorWrite = 3,
  kFloorClose = 6,
  kFloorCommit = 8,
  kFloorLock = 10,
  kFloorUnlock = 11,
  kFloorWriteOut = 13,
  kFloorFstat = 14,
  kFloorLstat = 15,
};

// ReadOnly in HostOpenMode; every other open of the floor is read/write.
constexpr uint8_t kFloorReadOnlyMode = 1;

struct FloorFileStep {  // the layout of TraceEntry
  uint8_t Op;
  uint8_t Mode;
  int16_t Handle;
  uint32_t Count;
  int64_t Pos;
};
static_assert(sizeof(FloorFileStep) == 16, "one step is 16 bytes");

struct FloorFileHeader {
  char Magic[8];  // "QLFLOOR1"
  uint32_t StepCount;
  uint32_t TextHandleCount;
  uint64_t PathBytes;
  uint64_t FileDataBytes;
  uint64_t ConsoleBytes;
  int32_t DirectoryHandle;
  uint32_t Reserved;
};
