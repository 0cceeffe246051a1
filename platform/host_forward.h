// Forwarding host tables: an interposer written once.
//
// HostForward<Layer>::Over(below, overrides, hooks) makes a table for `Host`
// whose every entry calls on to `below`, the entries set in `overrides`
// taking the place of below's, with `hooks` called around each call and told
// its operation. Test and bench layers (fault injection, the memory host,
// the bench trace, a crash simulation) are written as the few entries they
// change and a hook or two, never as a copy of the table:
//
//   struct TraceLayer {};
//   bool CountCall(HostCall& call) { ++Calls[static_cast<int>(call.Op)]; return false; }
//   Host = HostForward<TraceLayer>::Over(Host, {.LockRange = TimedLockRange}, {.Before =
//   CountCall});
//
// An entry is a plain function pointer with no room for state, so each
// layer names its own `Layer` type and gets its own entries and below table.
// An override calls on through HostForward<Layer>::Below (or a table it kept
// itself). One layer type holds one table at a time: building it again
// replaces what the previous one forwards to.
#pragma once

#include <string>
#include <type_traits>

#include "platform/host.h"

// One call through a forwarding table, as the hooks see it. The fields are
// taken from the call's arguments by type.
struct HostCall {
  HostOp Op = HostOp::Count_;
  HostHandle Handle = kNoHandle;        // the handle worked on, if any
  const std::string* Path = nullptr;    // the DOS path or pattern (Rename: the old name)
  const std::string* ToPath = nullptr;  // Rename: the new name
  uint32_t* Count = nullptr;            // a transfer's byte count; Before may lower it
  uint32_t* Done = nullptr;             // a transfer's bytes moved
  int Result = 0;                       // the answer of an entry that answers int
  const void* Mark = nullptr;           // the hooks' own, from Before to After
};

struct HostForwardHooks {
  // Before the call. True: the call is not made and answers call.Result;
  // honoured only by the entries that answer int (the others are made).
  bool (*Before)(HostCall& call) = nullptr;
  // After the call returned; may change call.Result. Never reached when the
  // call ends the process or throws.
  void (*After)(HostCall& call) = nullptr;
};

namespace host_forward_detail {

inline void Note(HostCall& c, HostHandle& h) {
  if (c.Op != HostOp::Exit) c.Handle = h;  // Exit's int is its code
}
inline void Note(HostCall& c, const std::string& s) {
  (c.Path == nullptr ? c.Path : c.ToPath) = &s;
}
inline void Note(HostCall& c, uint32_t& count) { c.Count = &count; }
inline void Note(HostCall& c, uint32_t*& done) { c.Done = done; }
template <class T>
void Note(HostCall&, T&) {}

}  // namespace host_forward_detail

#define QUILLON_FORWARD_ARGS(...) __VA_OPT__(, ) __VA_ARGS__

template <class Layer>
struct HostForward {
  static inline HostServices Below{};  // what the table forwards to
  static inline HostServices Impl{};   // Below with the overrides in
  static inline HostForwardHooks Hooks{};

  // Without hooks the answer is Impl itself: no extra call per entry.
  static HostServices Over(const HostServices& below, const HostServices& overrides = {},
                           HostForwardHooks hooks = {}) {
    Below = below;
    Hooks = hooks;
    HostServices table{};
#define QUILLON_FORWARD_BUILD(ret, name, params, args, attr)           \
  Impl.name = overrides.name != nullptr ? overrides.name : below.name; \
  table.name = name;
    QUILLON_HOST_ENTRIES(QUILLON_FORWARD_BUILD)
#undef QUILLON_FORWARD_BUILD
    if (hooks.Before == nullptr && hooks.After == nullptr) return Impl;
    return table;
  }

  // The entries, each with the name and parameters of its member. (Exit is
  // no [[noreturn]] function here: it returns only if Impl.Exit does.)
#define QUILLON_FORWARD_ENTRY(ret, name, params, args, attr) \
  static ret name params { return Run(HostOp::name, Impl.name QUILLON_FORWARD_ARGS args); }
  QUILLON_HOST_ENTRIES(QUILLON_FORWARD_ENTRY)
#undef QUILLON_FORWARD_ENTRY

 private:
  template <class Fn, class... A>
  static auto Run(HostOp op, Fn fn, A&... a) -> decltype(fn(a...)) {
    using R = decltype(fn(a...));
    HostCall call;
    call.Op = op;
    (host_forward_detail::Note(call, a), ...);
    const bool skip = Hooks.Before != nullptr && Hooks.Before(call);
    if constexpr (std::is_same_v<R, int>) {
      if (!skip) call.Result = fn(a...);
      if (Hooks.After != nullptr) Hooks.After(call);
      return call.Result;
    } else if constexpr (std::is_void_v<R>) {
      fn(a...);
      if (Hooks.After != nullptr) Hooks.After(call);
    } else {
      R r = fn(a...);
      if (Hooks.After != nullptr) Hooks.After(call);
      return r;
    }
  }
};
