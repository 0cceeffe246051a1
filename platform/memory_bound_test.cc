#include "platform/memory_bound.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Within the bound an allocation beyond the allowance fails and is
// answered null; once the bound ends the same allocation succeeds.
TEST(MemoryBound, AnAllocationBeyondTheAllowanceFailsUntilTheEnd) {
  MemoryBound bound;
  if (!BeginMemoryBound(bound, int64_t{64} << 20))
    GTEST_SKIP() << "no bound can be set here (the address sanitizer, or a lower limit)";
  void* within = std::malloc(size_t{8} << 20);
  void* beyond = std::malloc(size_t{512} << 20);
  EndMemoryBound(bound);
  EXPECT_NE(within, nullptr);
  EXPECT_EQ(beyond, nullptr);
  std::free(within);
  std::free(beyond);
  void* after = std::malloc(size_t{512} << 20);
  EXPECT_NE(after, nullptr);
  std::free(after);
}

}  // namespace
