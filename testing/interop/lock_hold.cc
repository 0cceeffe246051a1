// quillon-interop-lock PATH: takes the directory lock (bytes 0-11) through
// the platform's own lock call, as quillon takes it during an addition,
// prints "locked" (or "refused N" with the DOS error and exits 1), then
// holds it until a line or the end of standard input, lets go and prints
// "released". The interop test holds Quillon's lock with it at a moment of
// its choosing.
#include <cstdio>
#include <string>

#include "testing/lock_holder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: quillon-interop-lock PATH\n", stderr);
    return 64;
  }
  const std::string path = argv[1];
  LockHolder holder;
  if (!holder.Start(path)) {
    std::printf("refused %d\n", LockCodeInOtherProcess(path));
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
  holder.Stop();
  std::printf("released\n");
  std::fflush(stdout);
  return 0;
}
