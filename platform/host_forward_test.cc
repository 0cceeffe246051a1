/*
 * Checks that the operation ids, their names and the forwarding tables agree. The entries below
 * throw their own ids, so catching the exception shows where a call ended up. One test runs the
 * whole entry list through a hooked and an unhooked table; another combines an override, a
 * refusing Before and a recording After. The hooks report through globals, and LastAfter holds
 * just the latest call that got as far as After, so the order of those checks matters.
 */
#include "platform/host_forward.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

namespace {

TEST(HostOps, EveryOperationHasItsEntrysName) {
  std::set<std::string> names;
  for (int i = 0; i < kHostOpCount; ++i) {
    const std::string name = HostOpName(static_cast<HostOp>(i));
    EXPECT_NE(name, "?") << i;
    EXPECT_TRUE(names.insert(name).second) << name << " twice";
  }
  EXPECT_STREQ(HostOpName(HostOp::Open), "Open");
  EXPECT_STREQ(HostOpName(HostOp::Rename), "Rename");
  EXPECT_STREQ(HostOpName(HostOp::Exit), "Exit");
  EXPECT_STREQ(HostOpName(HostOp::Count_), "?");
  // Holds only while the table is one function pointer per listed entry; a member added outside
  // the list would fail here.
  EXPECT_EQ(sizeof(HostServices), sizeof(void (*)()) * kHostOpCount);
}

// A table below whose every entry throws its own operation id, so a call
// that reaches it tells which entry it reached (Exit included).
#define THROWING_ENTRY(ret, name, params, args, attr) \
  ret Throw##name params { throw HostOp::name; }
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
QUILLON_HOST_ENTRIES(THROWING_ENTRY)
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#undef THROWING_ENTRY

constexpr HostServices kThrowing = {
#define THROWING_MEMBER(ret, name, params, args, attr) .name = Throw##name,
    QUILLON_HOST_ENTRIES(THROWING_MEMBER)
#undef THROWING_MEMBER
};

// Calls `fn` with value-initialised arguments; answers the id it threw.
// (Exit's entry is handed in without its noreturn.)
template <class R, class... A>
HostOp Reached(R (*fn)(A...)) {
  try {
    fn(std::remove_cvref_t<A>{}...);
  } catch (HostOp op) {
    return op;
  }
  // Nothing was thrown; Count_ equals no entry's id, so the caller's comparison fails.
  return HostOp::Count_;
}

HostOp SeenBefore = HostOp::Count_;
int HookCalls = 0;
// Must answer false: true would skip the entries that answer int, and their ids would never be
// thrown.
bool NoteBefore(HostCall& call) {
  SeenBefore = call.Op;
  ++HookCalls;
  return false;
}

// Two layer types, because the second Over on a shared one would replace the hooks of the first
// table.
struct ForwardLayer {};
struct PlainLayer {};

TEST(HostForward, EveryEntryReachesItsEntryBelowThroughTheHooks) {
  const HostServices table = HostForward<ForwardLayer>::Over(kThrowing, {}, {.Before = NoteBefore});
  // Without hooks Over hands back the merged table itself, so these are the throwing entries
  // directly.
  const HostServices plain = HostForward<PlainLayer>::Over(kThrowing);
  int entries = 0;
#define CHECK_ENTRY(ret, name, params, args, attr)                                   \
  SeenBefore = HostOp::Count_;                                                       \
  EXPECT_EQ(Reached(static_cast<ret(*) params>(table.name)), HostOp::name) << #name; \
  EXPECT_EQ(SeenBefore, HostOp::name) << #name << ": hook told";                     \
  EXPECT_NE(table.name, kThrowing.name) << #name << ": not wrapped";                 \
  EXPECT_EQ(Reached(static_cast<ret(*) params>(plain.name)), HostOp::name) << #name; \
  ++entries;
  QUILLON_HOST_ENTRIES(CHECK_ENTRY)
#undef CHECK_ENTRY
  EXPECT_EQ(entries, kHostOpCount);
}

int OverriddenErase(const std::string&) { return 77; }
// Writes 5 so that a size still at -1 proves this was not called.
int BelowSize(HostHandle, int64_t* size) {
  *size = 5;
  return 0;
}
int RefusedCalls = 0;
bool RefuseSize(HostCall& call) {
  if (call.Op != HostOp::Size) return false;
  ++RefusedCalls;
  call.Result = kDosAccessDenied;
  return true;
}
HostCall LastAfter;
// Copies the record, but Path still points at the caller's string, which must outlive the checks.
void NoteAfter(HostCall& call) { LastAfter = call; }

struct OverrideLayer {};

TEST(HostForward, OverridesTakeTheirEntryAndHooksSeeTheArguments) {
  HostServices below = kThrowing;
  below.Size = BelowSize;
  const HostServices table = HostForward<OverrideLayer>::Over(
      below, {.Erase = OverriddenErase}, {.Before = RefuseSize, .After = NoteAfter});
  // Below keeps the table as passed in, so an override can still call the entry it replaced.
  EXPECT_EQ(HostForward<OverrideLayer>::Below.Erase, kThrowing.Erase);

  const std::string path = "C:\\X.DAT";
  EXPECT_EQ(table.Erase(path), 77);
  EXPECT_EQ(LastAfter.Op, HostOp::Erase);
  EXPECT_EQ(LastAfter.Path, &path);
  EXPECT_EQ(LastAfter.Result, 77);

  // Before answers for the entry: the call below is not made.
  int64_t size = -1;
  EXPECT_EQ(table.Size(7, &size), kDosAccessDenied);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(RefusedCalls, 1);
  // After runs for a refused call too, with the handle noted before Before was asked.
  EXPECT_EQ(LastAfter.Handle, 7);

  const std::string to = "C:\\Y.DAT";
  try {
    table.Rename(path, to);
    ADD_FAILURE() << "Rename did not reach the table below";
  } catch (HostOp op) {
    EXPECT_EQ(op, HostOp::Rename);
  }
  EXPECT_EQ(LastAfter.Op, HostOp::Size);  // After is not reached by a throw
}

}  // namespace
