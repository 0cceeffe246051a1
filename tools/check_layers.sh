#!/usr/bin/env bash
# The include direction: no file includes a header of a layer above its own
# (platform < bbsdata < app < tools). A test helper of testing/ has the layer
# of its library (testing/libraries.txt), and the tests of a layer may use
# the helpers of that layer and the ones below; the tests of testing/, its
# programs, bench/ and fuzz/ stand above all. Run from anywhere in the tree:
#   bash tools/check_layers.sh
# Exit 1, naming each include that points upward or each helper in no
# library; 0 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A rank=([platform]=0 [bbsdata]=1 [app]=2 [tools]=3)
top=4
declare -A helper  # testing/ stem -> rank of its library
while read -r layer names; do
  layer=${layer%:}
  for n in $names; do helper[$n]=${rank[$layer]}; done
done < <(grep -E '^[a-z]+:' testing/libraries.txt)

# The rank of a file of the tree, or "" for one outside the layers; a
# testing/ helper in no library answers "unlisted".
rank_of() {
  local path=$1 dir=${1%%/*}
  case $path in
    testing/*/*) echo $top ;;
    testing/*_test.cc | testing/node_sim.cc) echo $top ;;
    testing/*.cc | testing/*.h)
      local stem=${path#testing/}
      stem=${stem%.*}
      if [ -n "${helper[$stem]+x}" ]; then echo "${helper[$stem]}"; else echo unlisted; fi
      ;;
    bench/* | fuzz/*) echo $top ;;
    *) if [ -n "${rank[$dir]+x}" ]; then echo "${rank[$dir]}"; fi ;;
  esac
}

failures=0
files=0
while IFS= read -r file; do
  own=$(rank_of "$file")
  [ -z "$own" ] && continue
  if [ "$own" = unlisted ]; then
    echo "FAIL: $file is a test helper in no line of testing/libraries.txt"
    failures=$((failures + 1))
    continue
  fi
  files=$((files + 1))
  while IFS= read -r header; do
    theirs=$(rank_of "$header")
    if [ "$theirs" = unlisted ]; then theirs=$top; fi
    if [ -n "$theirs" ] && [ "$theirs" -gt "$own" ]; then
      echo "FAIL: $file includes $header, a layer above its own"
      failures=$((failures + 1))
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files '*.cc' '*.h' '*.c')

if [ "$failures" -ne 0 ]; then
  echo "FAIL: $failures finding(s) against the layers (platform < bbsdata < app < tools)"
  exit 1
fi
echo "layers: $files files include downward only"
