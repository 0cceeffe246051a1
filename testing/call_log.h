// A log of the host calls of an in-process run, written when the program
// ends, and read back by the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"
#include "testing/fault_host.h"

namespace live {

// One line per call of the logged operations, in call order, with the DOS
// path of the handle (as the program opened it), the position and size of
// transfers and, for locks, the mode.
struct LoggedCall {
  HostOp Op = HostOp::Open;
  bool Unlock = false;
  int64_t Position = -1;  // positioned transfers, locks
  uint32_t Count = 0;     // transfers: bytes asked for; locks: their length
  std::string Path;
};

// Puts the logger on top of the host table as it stands (fault injection
// included, so refused calls are logged too); the log is written to
// `logFile` when the program ends through Host.Exit.
void InstallCallLog(const std::string& logFile);

std::vector<LoggedCall> ReadCallLog(const std::string& logFile);

// The calls of one operation, in order.
std::vector<LoggedCall> CallsOf(const std::vector<LoggedCall>& log, HostOp op);

}  // namespace live
