// Signals on Linux.
//
// Stop signals (SIGINT, SIGTERM, SIGHUP) only raise a flag; the program ends
// with exit code 255 and the line "stopped by signal SIGINT" (or the signal
// that came) through its exit handlers at the next host call
// (CheckPendingStop), or, inside a one-step region, when the outermost region
// is left. The handlers go in without SA_RESTART, so a blocking call returns
// EINTR and the host checks the flag at once.
//
// Fault signals end the program on the spot with the exit code of the fault:
//   SIGFPE            200  division by zero
//   SIGSEGV           202  stack overflow, when the faulting address lies
//                          next to the stack pointer (the guard page)
//   SIGSEGV, SIGBUS   204  invalid pointer operation
//   SIGILL            204  invalid pointer operation (a jump into data)
// The handler runs on its own stack (sigaltstack), so a stack overflow can
// still be reported, and makes only async-signal-safe calls: it writes the
// reporter's line for the code (texts prepared at installation) and the fault
// line "Runtime error NNN at SSSS:OOOO." to standard output, then _exit()s.
// The exit handlers are NOT run: the program's state is not to be trusted
// after a fault. Nothing is left locked by that: the kernel releases the
// locks and closes the files of a dying process.
#include <errno.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/error_report.h"
#include "platform/host.h"
#include "platform/host_linux.h"
#include "platform/program_exit.h"

namespace {

volatile sig_atomic_t StopRequested = 0;
int OneStepDepth = 0;
bool Stopping = false;  // the stop's Halt is under way: a second signal waits for nothing

constexpr int kDivisionByZero = 200;
constexpr int kStackOverflow = 202;
constexpr int kInvalidPointer = 204;
// A fault this close to the stack pointer is taken for the stack's guard
// page (the compiler probes large frames page by page).
constexpr uintptr_t kStackGuardReach = 64 * 1024;

struct FaultReport {
  int Code;
  char Line[300];  // the reporter's line, "\n" included
  size_t Length;
};
FaultReport Reports[] = {
    {kDivisionByZero, {}, 0}, {kStackOverflow, {}, 0}, {kInvalidPointer, {}, 0}};

alignas(16) char AltStack[64 * 1024];

void OnStopSignal(int sig) { StopRequested = sig; }

void WriteAllRaw(const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(1, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

size_t RawLength(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// The program counter, or with `stack` the stack pointer, of a signal's context.
uintptr_t ContextRegister(void* context, bool stack) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  if (uc == nullptr) return 0;
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[stack ? REG_RSP : REG_RIP]);
#elif defined(__i386__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[stack ? REG_ESP : REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(stack ? uc->uc_mcontext.sp : uc->uc_mcontext.pc);
#else
  (void)stack;
  return 0;
#endif
}

void OnFaultSignal(int sig, siginfo_t* info, void* context) {
  int code = kInvalidPointer;
  if (sig == SIGFPE) {
    code = kDivisionByZero;
  } else if (sig == SIGSEGV && info != nullptr) {
    const uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
    const uintptr_t sp = ContextRegister(context, true);
    const uintptr_t distance = addr > sp ? addr - sp : sp - addr;
    if (sp != 0 && addr != 0 && distance <= kStackGuardReach) code = kStackOverflow;
  }
  uintptr_t pc = ContextRegister(context, false);
  if (pc == 0 && info != nullptr && (sig == SIGFPE || sig == SIGILL)) {
    pc = reinterpret_cast<uintptr_t>(info->si_addr);  // the faulting instruction
  }
  if (ConsoleColorEmitted) WriteAllRaw("\x1b[0m", 4);
  for (const FaultReport& r : Reports) {
    if (r.Code == code) WriteAllRaw(r.Line, r.Length);
  }
  char line[80];
  FormatFaultLine(code, pc, line, sizeof line - 1);
  size_t n = RawLength(line);
  line[n++] = '\n';
  WriteAllRaw(line, n);
  _exit(code);
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: blocking calls return EINTR
  sigaction(sig, &sa, nullptr);
}

void InstallFault(int sig) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = OnFaultSignal;
  sigfillset(&sa.sa_mask);
  // SA_RESETHAND: a fault inside the handler ends the process the default way.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  for (FaultReport& r : Reports) {
    std::string text = ErrorText(r.Code) + "\n";
    if (text.size() > sizeof r.Line) text.resize(sizeof r.Line);
    std::memcpy(r.Line, text.data(), text.size());
    r.Length = text.size();
  }
  stack_t ss;
  std::memset(&ss, 0, sizeof ss);
  ss.ss_sp = AltStack;
  ss.ss_size = sizeof AltStack;
  sigaltstack(&ss, nullptr);

  // A reader gone (NewFiles.Txt a FIFO, output into a closed pipe) makes a
  // write fail with EPIPE, a failure like any other, never the end.
  signal(SIGPIPE, SIG_IGN);
  Install(SIGINT, OnStopSignal);
  Install(SIGTERM, OnStopSignal);
  Install(SIGHUP, OnStopSignal);
  InstallFault(SIGFPE);
  InstallFault(SIGSEGV);
  InstallFault(SIGBUS);
  InstallFault(SIGILL);
}

void BeginOneStep() { ++OneStepDepth; }

void EndOneStep() {
  if (OneStepDepth > 0) --OneStepDepth;
  if (OneStepDepth == 0) CheckPendingStop();
}

static const char* StopSignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "SIG?";
  }
}

void CheckPendingStop() {
  if (StopRequested == 0 || OneStepDepth > 0) return;
  const int sig = StopRequested;
  StopRequested = 0;
  // Already on the way out (a stop, or a fault whose exit handlers are
  // running): the end under way is not to be replaced by another.
  if (Stopping || FaultPending) return;
  Stopping = true;
  ReportStopWith(std::string("stopped by signal ") + StopSignalName(sig));
  Halt(255);
}
