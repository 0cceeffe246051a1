#include "platform/program_exit.h"

#include <vector>

#include "platform/console.h"
#include "platform/host.h"

// Start of this executable's text as the linker places it; fault addresses
// are shown relative to it, so they can be looked up in the binary with
// addr2line whatever address the loader chose.
extern "C" char __executable_start;

int ExitCode = 0;
bool FaultPending = false;

namespace {

uintptr_t FaultAddress = 0;

struct ExitHandlerEntry {
  ExitHandler Handler;
  void* Context;
  bool operator==(const ExitHandlerEntry&) const = default;
};
// The head of the chain is the back.
std::vector<ExitHandlerEntry> ExitChain;

void RunExitChain() {
  // A handler may itself end the program (a failed write while closing); the
  // nested Halt then runs the rest of the chain and never returns here.
  while (!ExitChain.empty()) {
    const ExitHandlerEntry entry = ExitChain.back();
    ExitChain.pop_back();
    entry.Handler(entry.Context);
  }
}

char HexDigit(unsigned v) { return "0123456789ABCDEF"[v & 15]; }

}  // namespace

void AddExitHandler(ExitHandler handler, void* context) {
  std::erase(ExitChain, ExitHandlerEntry{handler, context});
  ExitChain.push_back({handler, context});
}

void RemoveExitHandlers(void* context) {
  std::erase_if(ExitChain, [context](const ExitHandlerEntry& e) { return e.Context == context; });
}

void ClearExitHandlers() { ExitChain.clear(); }

// Only plain stores into `out`: the fault signal handlers use this too.
void FormatFaultLine(int code, uintptr_t codeAddress, char* out, int outSize) {
  char line[64];
  int n = 0;
  for (const char* s = "Runtime error "; *s; ++s) line[n++] = *s;
  unsigned value = static_cast<unsigned>(code < 0 ? -code : code);
  if (code < 0) line[n++] = '-';
  char digits[12];
  int d = 0;
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (d < 3) digits[d++] = '0';
  while (d > 0) line[n++] = digits[--d];
  for (const char* s = " at "; *s; ++s) line[n++] = *s;
  const uintptr_t base = reinterpret_cast<uintptr_t>(&__executable_start);
  const uintptr_t offset = codeAddress >= base ? codeAddress - base : 0;
  const unsigned segment = static_cast<unsigned>((offset >> 16) & 0xFFFF);
  const unsigned within = static_cast<unsigned>(offset & 0xFFFF);
  for (int shift = 12; shift >= 0; shift -= 4) line[n++] = HexDigit(segment >> shift);
  line[n++] = ':';
  for (int shift = 12; shift >= 0; shift -= 4) line[n++] = HexDigit(within >> shift);
  line[n++] = '.';
  int i = 0;
  for (; i < n && i < outSize - 1; ++i) out[i] = line[i];
  if (outSize > 0) out[i] = '\0';
}

int EndProgram(int code) {
  ExitCode = code;
  RunExitChain();
  ConsoleFlush();
  if (FaultPending) {
    char line[64];
    FormatFaultLine(ExitCode, FaultAddress, line, sizeof line);
    std::string text = std::string(line) + "\n";
    Host.WriteOut(text.data(), text.size());
  }
  // The terminal's colour back to its own, as the host's exit does, for a
  // command that returns to main.
  ConsoleShutdown();
  return ExitCode;
}

void Halt(int code) { Host.Exit(EndProgram(code)); }

void MarkFault(uintptr_t codeAddress) {
  if (!FaultPending) {
    FaultPending = true;
    FaultAddress = codeAddress;
  }
}

void RunErrorAt(int code, uintptr_t codeAddress) {
  MarkFault(codeAddress);
  Halt(code);
}

__attribute__((noinline)) void RunError(int code) {
  RunErrorAt(code, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}
