#!/usr/bin/env bash
# Fuzzes every target for SECONDS seconds each (default 300): builds the clang build with
# libFuzzer and the address and undefined-behaviour sanitizers in build/fuzz (preset "fuzz",
# without the tests), makes the seed corpora with the project's own writers, and runs each target
# on its corpus, which is kept in build/fuzz/corpus/<target>/ and grows from run to run. Every input that crashes a target (or
# breaks one of its checks, runs out of time or memory) is copied into fuzz/regressions/<target>/,
# where the ordinary tests replay it: commit it with the fix. Exits nonzero when a target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2; }

bash scripts/install-deps.sh
build=build/fuzz
cmake --preset fuzz -DUPDATER_WERROR=ON >/dev/null
cmake --build --preset fuzz
# The targets as fuzz/CMakeLists.txt lists them, one a line.
mapfile -t targets <"$build/fuzz/targets.txt"

rm -rf "$build/seeds"
"$build/bin/fuzz_make_seeds" "$build/seeds" >/dev/null

failed=()
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  crashes=$build/crashes/$target
  mkdir -p "$corpus" "$crashes"
  log=$build/fuzz-$target.log
  echo "== fuzzing $target for ${seconds}s"
  status=0
  "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/" "$corpus" "$build/seeds/$target" "fuzz/regressions/$target" \
    >"$log" 2>&1 || status=$?
  grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs)' "$log" || true
  if ((status != 0)); then
    grep -E 'ERROR|invariant broken|SUMMARY' "$log" | head -5 || true
    for found in "$crashes"/*; do
      [ -f "$found" ] || continue
      cp "$found" "fuzz/regressions/$target/"
      echo "kept fuzz/regressions/$target/$(basename "$found")"
    done
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]} (logs in $build/fuzz-<target>.log)" >&2
  exit 1
fi
echo "fuzzing: every target ran ${seconds}s without a failure"
