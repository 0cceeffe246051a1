#!/usr/bin/env bash
# What an installation holds: both programs, stripped, running and showing
# one version, both manual pages (compressed), the licence as the package's
# copyright file, the examples and the bash completion, and nothing else.
#
#   install_test.sh BUILD_DIR VERSION     install BUILD_DIR into scratch roots
#                                         (DESTDIR, default and chosen prefix)
#                                         and check each tree
#   install_test.sh --tree PREFIX VERSION check an installed tree (PREFIX/bin, ...)
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

check_tree() {
  local root=$1 version=$2
  local expected actual out rc
  expected=$(printf '%s\n' bin/quillon bin/quillon-tool share/bash-completion/completions/quillon-tool \
    share/doc/quillon/copyright share/doc/quillon/examples/quillon-hook \
    share/doc/quillon/examples/quillon-nightly share/doc/quillon/examples/quillon-nightly.service \
    share/doc/quillon/examples/quillon-nightly.timer share/doc/quillon/examples/quillon.cron \
    share/man/man1/quillon-tool.1.gz share/man/man1/quillon.1.gz | LC_ALL=C sort)
  actual=$(cd "$root" 2>/dev/null && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
  [ "$actual" = "$expected" ] ||
    fail "$root holds [$(echo $actual)], expected [$(echo $expected)]"

  for prog in quillon quillon-tool; do
    [ -x "$root/bin/$prog" ] || fail "$root/bin/$prog is not executable"
    # Stripped: no symbol table left (readelf comes with binutils, as g++).
    if readelf -S -W "$root/bin/$prog" 2>/dev/null | grep -q ' \.symtab '; then
      fail "$root/bin/$prog is not stripped"
    fi
  done
  # The examples as shipped, the scripts runnable; the completion as shipped.
  local example
  for example in quillon-hook quillon-nightly quillon-nightly.service quillon-nightly.timer quillon.cron; do
    cmp -s "$root/share/doc/quillon/examples/$example" "$src/examples/$example" ||
      fail "$root/share/doc/quillon/examples/$example is not examples/$example"
  done
  for example in quillon-hook quillon-nightly; do
    [ -x "$root/share/doc/quillon/examples/$example" ] ||
      fail "$root/share/doc/quillon/examples/$example is not executable"
  done
  cmp -s "$root/share/bash-completion/completions/quillon-tool" "$src/tools/completion/quillon-tool" ||
    fail "$root/share/bash-completion/completions/quillon-tool is not tools/completion/quillon-tool"
  cmp -s "$root/share/doc/quillon/copyright" "$src/LICENSE" ||
    fail "$root/share/doc/quillon/copyright is not LICENSE"
  grep -q '^MIT License' "$root/share/doc/quillon/copyright" 2>/dev/null ||
    fail "$root/share/doc/quillon/copyright is no MIT licence"
  for page in quillon.1 quillon-tool.1; do
    local gz=$root/share/man/man1/$page.gz
    gzip -dc "$gz" 2>/dev/null | cmp -s - "$src/docs/$page" ||
      fail "$gz does not unpack to docs/$page"
    # The whole page is read: with pipefail, a reader that stops after the
    # first line would fail the pipe whenever gzip is still writing (SIGPIPE).
    local title
    title=$(gzip -dc "$gz" 2>/dev/null | sed -n 1p)
    [[ $title == *"\"Quillon $version\""* ]] ||
      fail "$page names another version than $version: $title"
  done

  # Without arguments quillon shows its banner and usage, exit code 1; run
  # where no BBS home can be found.
  local empty
  empty=$(mktemp -d)
  out=$(cd "$empty" && env -u DIZER "$root/bin/quillon" 2>&1)
  rc=$?
  rmdir "$empty"
  [ $rc -eq 1 ] || fail "quillon without arguments: exit code $rc, expected 1"
  grep -qF "Quillon v$version - long description importer" <<<"$out" ||
    fail "quillon's banner lacks version $version: $(head -n 1 <<<"$out")"
  grep -qF "Quillon [dirname] [files.bbs]" <<<"$out" || fail "quillon shows no usage"

  out=$("$root/bin/quillon" --version 2>&1)
  rc=$?
  [ $rc -eq 0 ] || fail "quillon --version: exit code $rc"
  [ "$out" = "quillon (Quillon) $version" ] ||
    fail "quillon --version printed '$out', expected version $version"

  out=$("$root/bin/quillon-tool" --version 2>&1)
  rc=$?
  [ $rc -eq 0 ] || fail "quillon-tool --version: exit code $rc"
  [ "$out" = "quillon-tool (Quillon) $version" ] ||
    fail "quillon-tool --version printed '$out', expected version $version"
}

finish() {
  if [ $failures -eq 0 ]; then
    echo "install tree checks passed"
    exit 0
  fi
  echo "$failures install tree check(s) failed"
  exit 1
}

if [ "${1:-}" = --tree ]; then
  [ $# -eq 3 ] || { echo "usage: $0 --tree PREFIX VERSION" >&2; exit 2; }
  check_tree "$2" "$3"
  finish
fi

[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR VERSION | --tree PREFIX VERSION" >&2; exit 2; }
bin=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The configured prefix (what make install uses, /usr/local unless PREFIX=),
# under DESTDIR.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$bin/CMakeCache.txt")
[ -n "$prefix" ] || fail "no CMAKE_INSTALL_PREFIX in $bin/CMakeCache.txt"
# --strip as make install passes it.
if DESTDIR=$scratch/dest cmake --install "$bin" --strip >"$scratch/install.log" 2>&1; then
  check_tree "$scratch/dest$prefix" "$version"
  # DESTDIR keeps everything inside it.
  [ "$(cd "$scratch/dest" && find . -type f | grep -vc "^\.$prefix/")" = 0 ] ||
    fail "files installed outside DESTDIR$prefix"
else
  fail "cmake --install with DESTDIR: $(cat "$scratch/install.log")"
fi

# A prefix chosen at install time, as make install PREFIX=... passes it.
if DESTDIR=$scratch/opt cmake --install "$bin" --prefix /opt/quillon --strip >"$scratch/install.log" 2>&1; then
  check_tree "$scratch/opt/opt/quillon" "$version"
else
  fail "cmake --install --prefix /opt/quillon: $(cat "$scratch/install.log")"
fi
finish
