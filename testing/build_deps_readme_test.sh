#!/usr/bin/env bash
# The README names the packages tools/build_deps.sh installs: each group's
# list, in backticks after the group's name, and the one install line of
# them all. A package added to one and not the other fails here.
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
deps=$src/tools/build_deps.sh
# The README as one line, runs of blanks as one blank.
readme=$(tr '\n' ' ' <"$src/README.md" | tr -s ' ')
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
for group in build test deb interop browser; do
  want=$(bash "$deps" --list "$group")
  [[ $readme == *"\`$group\` (\`$want\`"* ]] ||
    fail "README does not list group $group as \`$group\` (\`$want\`...)"
done
all=$(bash "$deps" --list build test deb interop browser)
grep -qxF "    apt-get update && apt-get install -y $all" "$src/README.md" ||
  fail "README has no install line 'apt-get update && apt-get install -y $all'"
[ $failures -eq 0 ] && { echo "README and build_deps.sh agree"; exit 0; }
exit 1
