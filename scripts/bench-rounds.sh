#!/usr/bin/env bash
# Rounds of the figures that vary most on a shared machine: per round and package, the in-process
# rows of apply_bench (ceiling, test mode, apply into the archive, both verified updates), then,
# as whole processes, `patch /test`, `7z x` of a zip of the same files and `patch` in an
# installation holding only Data/Data.qlp, each after a sync. One line per row; the medians are
# the reader's (doc/performance.md). Builds and packs like scripts/bench.sh (run that once first
# for its dependencies).
#
#   ROUNDS=4 BUILD=build/native TMPDIR=/tmp/pb scripts/bench-rounds.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build/bench}
rounds=${ROUNDS:-3}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target updater mkpatch qlp apply_bench bench_gendata >&2
bin=$PWD/$build/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/updater-rounds-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config  # the installation folder setting stays away from the user's
export XDG_STATE_HOME=$work/state  # the patcher's log, away from the user's own
cd "$work"

measure() { /usr/bin/time -f '%e s, %M KiB' -o time "$@" >/dev/null 2>&1; cat time; }

"$bin/bench_gendata" mixed "${MIB:-300}"
"$bin/bench_gendata" many "${SMALL_FILES:-10000}" --small
for p in mixed many; do
  "$bin/mkpatch" --stub "$bin/updater" --new 503 --min 502 -o "patch-$p" "$p" >/dev/null
  (cd "$p" && 7z a -tzip -mm=Deflate -mx=9 "../$p.zip" . >/dev/null)
done
rm -rf mixed many
sync

for round in $(seq 1 "$rounds"); do
  for p in mixed many; do
    echo "round $round, $p, $(date -u +%H:%M:%S) UTC, load $(cut -d' ' -f1 /proc/loadavg)"
    "$bin/apply_bench" "patch-$p" apply --benchmark_min_warmup_time=0 \
      --benchmark_filter='ceiling: zlib inflate|test mode|apply into the archive|verified update' |
      grep -E '^(ceiling|apply|verified)' | sed 's/^/  /'
    rm -rf unpack && mkdir unpack && sync
    echo "  whole process, patch /test: $(cd unpack && measure "../patch-$p" /test)"
    rm -rf unpack && mkdir unpack && sync
    echo "  whole process, 7z x: $(measure 7z x -y -ounpack "$p.zip")"
    rm -rf unpack game && mkdir -p game/Data
    "$bin/qlp" create game/Data/Data.qlp 502 >/dev/null
    cp "patch-$p" game/patch && sync
    echo "  whole process, patch in an installation: $(cd game && measure ./patch)"
    rm -rf game && sync
  done
done
