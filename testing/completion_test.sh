#!/usr/bin/env bash
# The bash completion of quillon-tool, driven as bash drives it: it offers
# every subcommand the program dispatches (the Tool* entry points of
# tools/tool_commands.h, an independent list) and nothing else, a
# subcommand's own options, and the values of --format.
#   completion_test.sh BUILD_DIR
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "$1" && pwd)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

complete_words() {
  # The words offered for the command line "$@", the last word being typed.
  PATH=$bin:$PATH bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _quillon_tool
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' sh "$src/tools/completion/quillon-tool" "$@"
}

expected=$(sed -n 's/^int Tool\([A-Za-z]*\)(.*/\1/p' "$src/tools/tool_commands.h" | tr 'A-Z' 'a-z' |
  LC_ALL=C sort)
[ -n "$expected" ] || fail "no Tool* entry points in tools/tool_commands.h"
offered=$(complete_words quillon-tool "" | grep -v '^--')
[ "$offered" = "$expected" ] ||
  fail "subcommands offered [$(echo $offered)], dispatched [$(echo $expected)]"

# name typed   words offered
cases=(
  "re|rebalance remove repair restore"
  "purge --ol|--older-than"
  "import --dry|--dry-run"
  "export --format |bbs files-bbs html json text"
  "--ver|--version"
)
for c in "${cases[@]}"; do
  line=${c%%|*}
  want=${c#*|}
  read -ra words <<<"$line"
  [[ $line == *" " ]] && words+=("")
  got=$(complete_words quillon-tool "${words[@]}" | tr '\n' ' ' | sed 's/ $//')
  [ "$got" = "$want" ] || fail "'quillon-tool $line' offers [$got], expected [$want]"
done

[ $failures -eq 0 ] && { echo "completion checks passed"; exit 0; }
echo "$failures completion check(s) failed"
exit 1
