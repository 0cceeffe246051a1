/*
 * Looks up an operation's name in a table generated from the entry list; ids out of range give
 * "?".
 */
#include "platform/host_forward.h"

const char* HostOpName(HostOp op) {
  static const char* const kNames[kHostOpCount] = {
#define QUILLON_HOST_OP_NAME(ret, name, params, args, attr) #name,
      QUILLON_HOST_ENTRIES(QUILLON_HOST_OP_NAME)
#undef QUILLON_HOST_OP_NAME
  };
  const int i = static_cast<int>(op);
  return i >= 0 && i < kHostOpCount ? kNames[i] : "?";
}
