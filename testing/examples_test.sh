#!/usr/bin/env bash
# The shipped examples run against a BBS laid out by quillon-tool init: the
# nightly job (check, export, NewFiles.Txt trim, purge plan) ends 0 and
# writes its page; the hook changes into the home, logs every line with the
# list's name and passes quillon's exit code on, also a failing one.
#   examples_test.sh BUILD_DIR
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
export QUILLON_STAY_ROOT=1 NO_COLOR=1
unset DIZER
home=$scratch/bbs
"$bin/quillon-tool" init "$home" --dir SL200 --nodes 2 >/dev/null || fail "quillon-tool init"

# The hook, started elsewhere (as a mailer starts it), with a good list.
echo data >"$home/FILES/SL200/GOOD.ZIP"
printf 'GOOD.ZIP/A good file\r\n' >"$home/FILES/SL200/FILES.BBS"
log=$scratch/hook.log
out=$(cd / && QUILLON_HOME=$home QUILLON=$bin/quillon QUILLON_HOOK_LOG=$log \
  "$src/examples/quillon-hook" SL200 FILES.BBS 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "hook with a good list: exit code $rc: $out"
grep -q '^[0-9-]* [0-9:]* FILES.BBS:  Added$' "$log" || fail "hook log lacks ' Added': $(cat "$log")"
grep -q 'FILES.BBS: quillon SL200 FILES.BBS ended with exit code 0$' "$log" ||
  fail "hook log lacks the exit code: $(cat "$log")"
[ ! -e "$home/FILES/SL200/FILES.BBS" ] || fail "hook left the list"

# quillon's failure is the hook's: a directory that does not exist.
: >"$log"
printf 'GOOD.ZIP/A good file\r\n' >"$scratch/OTHER.BBS"
(cd / && QUILLON_HOME=$home QUILLON=$bin/quillon QUILLON_HOOK_LOG=$log \
  "$src/examples/quillon-hook" NOSUCH "$scratch/OTHER.BBS" >/dev/null 2>&1)
rc=$?
[ $rc -ne 0 ] || fail "hook with an unknown directory: exit code 0"
grep -q "OTHER.BBS: quillon NOSUCH OTHER.BBS ended with exit code $rc\$" "$log" ||
  fail "hook log does not give exit code $rc: $(cat "$log")"
# Without a home it says so and ends 2.
: >"$log"
(cd / && env -u QUILLON_HOME QUILLON_HOOK_LOG=$log "$src/examples/quillon-hook" SL200 FILES.BBS \
  >/dev/null 2>&1)
rc=$?
[ $rc -eq 2 ] || fail "hook without QUILLON_HOME: exit code $rc"
grep -q 'QUILLON_HOME is not set' "$log" || fail "hook without QUILLON_HOME logs nothing: $(cat "$log")"

# The nightly job.
page=$scratch/files.html
out=$(cd / && QUILLON_HOME=$home QUILLON_DIRS=SL200 QUILLON_EXPORT=$page QUILLON_NEWFILES_DAYS=30 \
  QUILLON_TOOL=$bin/quillon-tool "$src/examples/quillon-nightly" 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "quillon-nightly: exit code $rc: $out"
grep -q 'GOOD.ZIP' "$page" 2>/dev/null || fail "quillon-nightly wrote no page naming GOOD.ZIP"
grep -q 'NewFiles.Txt: no block older than 30 days' <<<"$out" ||
  fail "quillon-nightly did not trim NewFiles.Txt: $out"
# A check that fails is the job's failure.
printf 'damage' >>"$home/DATA/SL200.SL2"
(cd / && QUILLON_HOME=$home QUILLON_DIRS=SL200 QUILLON_EXPORT=$page \
  QUILLON_TOOL=$bin/quillon-tool "$src/examples/quillon-nightly" >/dev/null 2>&1)
rc=$?
[ $rc -ne 0 ] || fail "quillon-nightly on a damaged directory: exit code 0"

[ $failures -eq 0 ] && { echo "example checks passed"; exit 0; }
echo "$failures example check(s) failed"
exit 1
