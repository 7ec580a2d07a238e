#!/usr/bin/env bash
# Delta patches against this machine's zstd: patch size, the time to make them, apply speed and
# peak memory, printed as one table (doc/performance.md keeps the latest).
#
#   scripts/bench-delta.sh      # a few minutes; about 3 GB free in $TMPDIR with the default tree
#
# Environment: BUILD (build folder, default build/native), LEVEL (zstd level, default mkpatch's),
# TREE_MIB (the tree that mkpatch --from packs for the time figure, default 1024; 0 skips it),
# CHANGE_EVERY (every how many files of the tree change, default 10), TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build/native}
tree_mib=${TREE_MIB:-1024}
change_every=${CHANGE_EVERY:-10}  # every how many files of the tree change
bash scripts/install-deps.sh zstd python3 >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target updater mkpatch qlp bench_gendata >&2
bin=$PWD/$build/bin
level=${LEVEL:-$(sed -n 's/.*kDefaultDeltaLevel = \([0-9]*\);.*/\1/p' package/delta/DeltaEncoder.h)}

work=$(mktemp -d "${TMPDIR:-/tmp}/updater-delta-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
log() { echo "== $*" >&2; }
measure() {  # prints "SECONDS PEAK_KIB"
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; echo "failed: $*" >&2; exit 1; }
  cat "$work/time"
}
# Rewrites COUNT blocks of SIZE bytes of FILE, spread over it, with other bytes.
rewrite_blocks() {
  python3 - "$1" "$2" "$3" "$4" <<'PY'
import random, sys
path, count, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
r = random.Random(seed)
with open(path, 'r+b') as f:
    f.seek(0, 2); length = f.tell()
    for i in range(count):
        f.seek(r.randrange(0, length - size)); f.write(r.randbytes(size))
PY
}
# The fastest of three runs of a command that first runs SETUP (a shell command, not timed).
best_of_3() {
  local setup=$1 best="" line
  shift
  for _ in 1 2 3; do
    eval "$setup"
    line=$(measure "$@")
    if [[ -z $best ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then
      best=$line
    fi
  done
  echo "$best"
}
delta_size() { awk -F'\t' -v name="$2" '$1 == "delta" && $2 == name { split($3, s, " -> "); print s[2] }' "$1"; }

log "data: a 50 MiB data file, then the same with 128 scattered 4 KiB blocks rewritten"
"$bin/bench_gendata" "$work/gen" 64 >/dev/null
mkdir -p "$work/old/Data" "$work/new/Data"
# (cat stops early, when head has its bytes)
(set +o pipefail; find "$work/gen" -type f | sort | xargs cat 2>/dev/null | head -c $((50 << 20)) \
  >"$work/old/Data/big.dat")
cp "$work/old/Data/big.dat" "$work/new/Data/big.dat"
rewrite_blocks "$work/new/Data/big.dat" 128 4096 1
printf 'readme of 503\n' >"$work/old/readme.txt"
printf 'readme of 504, longer\n' >"$work/new/readme.txt"
rm -rf "$work/gen"

log "zstd --patch-from (the reference) and the whole file at zlib level 9"
zstd -q -f -19 --long=27 --patch-from="$work/old/Data/big.dat" "$work/new/Data/big.dat" -o "$work/ref19.zst"
zstd -q -f -"$level" --long=27 --patch-from="$work/old/Data/big.dat" "$work/new/Data/big.dat" \
  -o "$work/ref.zst"
ref19=$(stat -c %s "$work/ref19.zst")
ref=$(stat -c %s "$work/ref.zst")
whole=$("$bin/mkpatch" --stub "$bin/updater" --new 504 --min 503 -o "$work/patch-whole" "$work/new" \
  >/dev/null && stat -c %s "$work/patch-whole")

log "mkpatch --from at level $level"
read -r make_s make_kib < <(measure "$bin/mkpatch" --stub "$bin/updater" --new 504 --min 503 \
  --from "$work/old" --level "$level" -o "$work/patch-delta" "$work/new")
"$bin/mkpatch" --stub "$bin/updater" --new 504 --min 503 --from "$work/old" --level "$level" \
  -o "$work/patch-delta" "$work/new" >"$work/report.txt" 2>/dev/null
ours=$(delta_size "$work/report.txt" Data/big.dat)
patch_total=$(stat -c %s "$work/patch-delta")
stub=$(stat -c %s "$bin/updater")

log "apply: zstd -d --patch-from and writing the result (flushed) against the updater"
cat "$work/old/Data/big.dat" "$work/ref.zst" >/dev/null
read -r zstd_s zstd_kib < <(best_of_3 "rm -f '$work/out.dat'; sync" sh -c "zstd -q -d -f --long=31 --patch-from='$work/old/Data/big.dat' \
  '$work/ref.zst' -o '$work/out.dat' && sync '$work/out.dat'")
mkdir -p "$work/unpack/Data"
cp "$work/patch-delta" "$work/unpack/patch"
unpack_setup="cp '$work/old/Data/big.dat' '$work/unpack/Data/big.dat';
  cp '$work/old/readme.txt' '$work/unpack/readme.txt'; sync"
read -r unpack_s unpack_kib < <(cd "$work/unpack" && best_of_3 "$unpack_setup" ./patch /test)
cmp "$work/unpack/Data/big.dat" "$work/new/Data/big.dat"
# An installation in folder $1 at release 503 whose base lies in archive $2 (Data.qlp or
# Patch0.qlp), with the patch beside it.
install_with_base_in() {
  rm -rf "${work:?}/$1"
  mkdir -p "$work/$1/Data"
  "$bin/qlp" create "$work/$1/Data/Data.qlp" 503 >/dev/null
  [ "$2" = Data.qlp ] || "$bin/qlp" create "$work/$1/Data/$2" 503 >/dev/null
  "$bin/qlp" add "$work/$1/Data/$2" Data/big.dat="$work/old/Data/big.dat" >/dev/null
  cp "$work/old/readme.txt" "$work/$1/readme.txt"
  cp "$work/patch-delta" "$work/$1/patch"
  sync
}
# The update in folder $1 stored release 504's big.dat.
check_update() {
  "$bin/qlp" extract "$work/$1/Data/Patch0.qlp" Data/big.dat "$work/$1.dat" >/dev/null
  cmp "$work/$1.dat" "$work/new/Data/big.dat"
}
# The base in the base archive, which the update reads but never writes.
read -r update_s update_kib < <(best_of_3 "install_with_base_in game Data.qlp" \
  sh -c "cd '$work/game' && ./patch")
check_update game
# The base in the patch archive itself: the result goes behind the archive's end, not over its
# base, so the journal saves nothing of the 50 MiB.
read -r inplace_s inplace_kib < <(best_of_3 "install_with_base_in game2 Patch0.qlp" \
  sh -c "cd '$work/game2' && ./patch")
check_update game2

tree_line="(skipped: TREE_MIB=0)"
if ((tree_mib > 0)); then
  log "mkpatch --from on a $tree_mib MiB tree (every ${change_every}. file changed in scattered blocks)"
  rm -rf "$work/old" "$work/new" "$work/unpack" "$work/game" "$work/game2"
  "$bin/bench_gendata" "$work/tree-old" "$tree_mib" >/dev/null
  cp -r "$work/tree-old" "$work/tree-new"
  n=0
  while read -r f; do
    n=$((n + 1))
    ((n % change_every == 0)) || continue
    size=$(stat -c %s "$f")
    ((size > 65536)) && rewrite_blocks "$f" 8 4096 "$n"
  done < <(find "$work/tree-new" -type f | sort)
  read -r tree_s tree_kib < <(measure "$bin/mkpatch" --stub "$bin/updater" --new 504 --min 503 \
    --from "$work/tree-old" --level "$level" -o "$work/patch-tree" "$work/tree-new")
  tree_line="$tree_mib MiB tree, $(find "$work/tree-new" -type f | wc -l) files, every ${change_every}. changed: $tree_s s, peak $tree_kib KiB, patch $(stat -c %s "$work/patch-tree") bytes"
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
cat <<TABLE

Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); load $(cut -d' ' -f1-3 /proc/loadavg); $(date -u '+%Y-%m-%d %H:%M UTC')
50 MiB data file, 128 scattered 4 KiB blocks rewritten; level $level
                                               bytes        x zstd --patch-from
whole file, zlib level 9 (patch less stub)  $(printf '%10s' $((whole - stub)))
zstd -19 --long=27 --patch-from              $(printf '%10s' "$ref19")
zstd -$level --long=27 --patch-from              $(printf '%10s' "$ref")        1.00
mkpatch --from: the delta entry              $(printf '%10s %12s' "$ours" "$(ratio "$ours" "$ref")")   goal <= 1.10
mkpatch --from: the patch less stub          $(printf '%10s' $((patch_total - stub)))
making the delta patch: $make_s s, peak $make_kib KiB

apply (best of 3 runs)                       seconds   peak RSS      speed x zstd   goal
zstd -d --patch-from + write + flush       $(printf '%9s %8s KiB' "$zstd_s" "$zstd_kib")       1.00
updater /test (base checked, decoded, placed) $(printf '%6s %8s KiB %12s' "$unpack_s" "$unpack_kib" "$(ratio "$zstd_s" "$unpack_s")")   >= 0.8
updater, update, base in the base archive $(printf '%9s %8s KiB %12s' "$update_s" "$update_kib" "$(ratio "$zstd_s" "$update_s")")
updater, update, base in the patch archive $(printf '%8s %8s KiB %12s' "$inplace_s" "$inplace_kib" "$(ratio "$zstd_s" "$inplace_s")")
largest base 51200 KiB; result 51200 KiB

tree: $tree_line
TABLE
