/*
 * Caps the process's address space for one step by lowering the soft RLIMIT_AS, then puts the
 * saved limits back. BeginMemoryBound measures the present size, adds the allowance and records
 * the old limits in the caller's MemoryBound; EndMemoryBound acts on that record, so the two calls
 * go in pairs on the same object.
 */
#include "platform/memory_bound.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define QUILLON_NO_MEMORY_BOUND 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLON_NO_MEMORY_BOUND 1
#endif
#endif

namespace {

// The process's address space now, from /proc/self/statm (its first field,
// in pages); 0 when it cannot be read.
uint64_t AddressSpaceBytes() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  const unsigned long long pages = std::strtoull(text, nullptr, 10);
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? pages * static_cast<uint64_t>(page) : 0;
}

}  // namespace

bool BeginMemoryBound(MemoryBound& bound, int64_t allowanceBytes) {
  // Cleared before the first return, so EndMemoryBound does nothing after a failed begin.
  bound = MemoryBound{};
#if defined(QUILLON_NO_MEMORY_BOUND)
  (void)allowanceBytes;
  return false;
#else
  struct rlimit now;
  if (getrlimit(RLIMIT_AS, &now) != 0) return false;
  const uint64_t held = AddressSpaceBytes();
  if (held == 0 || allowanceBytes <= 0) return false;
  const uint64_t want = held + static_cast<uint64_t>(allowanceBytes);
  if (now.rlim_cur != RLIM_INFINITY && now.rlim_cur <= want) return false;  // already tighter
  struct rlimit bounded = now;
  // 100 MiB held and 64 MiB allowed give 164 MiB. The check above leaves this below a finite soft
  // limit, hence within the hard one.
  bounded.rlim_cur = want;
  if (setrlimit(RLIMIT_AS, &bounded) != 0) return false;
  bound.Set = true;
  bound.SavedSoft = now.rlim_cur;
  bound.SavedHard = now.rlim_max;
  return true;
#endif
}

void EndMemoryBound(MemoryBound& bound) {
  if (!bound.Set) return;
  struct rlimit saved;
  saved.rlim_cur = bound.SavedSoft;
  saved.rlim_max = bound.SavedHard;
  setrlimit(RLIMIT_AS, &saved);  // raising the soft limit back never exceeds the hard one
  bound.Set = false;
}
