#!/usr/bin/env bash
# Runs every fuzz target built in build-fuzz/ for SECONDS seconds (default
# 60), all side by side. Each target first runs once over every kept input
# (fuzz/corpus/TARGET/ and fuzz/regressions/TARGET/), then fuzzes from them
# and from what earlier runs found (build-fuzz/corpus/TARGET/, not kept).
# A failing input lands in build-fuzz/artifacts/; once its cause is fixed,
# copy it into fuzz/regressions/TARGET/ so every later run replays it.
set -uo pipefail
seconds=${1:-60}
cd "$(dirname "$0")/.."
build=build-fuzz
mkdir -p "$build/logs" "$build/artifacts"

targets=()
for src in fuzz/*_fuzz.cc; do targets+=("$(basename "$src" .cc)"); done

kept_dirs() {
  for d in "fuzz/corpus/$1" "fuzz/regressions/$1"; do
    [ -d "$d" ] && echo "$d"
  done
}

failed=0
for t in "${targets[@]}"; do
  inputs=()
  for d in $(kept_dirs "$t"); do
    for f in "$d"/*; do [ -f "$f" ] && inputs+=("$f"); done
  done
  if [ ${#inputs[@]} -gt 0 ] && ! "$build/$t" "${inputs[@]}" >"$build/logs/$t.replay" 2>&1; then
    echo "fuzz: $t fails on a kept input:"
    tail -n 30 "$build/logs/$t.replay"
    failed=1
  fi
done
[ $failed -eq 0 ] || exit 1

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  # shellcheck disable=SC2046
  "$build/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" "$build/corpus/$t" $(kept_dirs "$t") \
    >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done

for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log" | tail -n 1)
  echo "fuzz: $t: ${runs:-?} executions in ${seconds}s: $status"
  if [ "$status" = FAILED ]; then
    grep -E "broken promise|ERROR:|SUMMARY:|Test unit written" "$build/logs/$t.log" | head -n 20
  fi
done
exit $failed
