#!/usr/bin/env bash
# Delta patches against this machine's zstd: patch size, the time to make them, apply speed and
# peak memory, printed as one table (doc/performance.md keeps the latest). Last, one patch made
# from three older releases (500, 501, 502 -> 503) of a tree against three single-release patches
# and the whole files: sizes, mkpatch's time and memory, and the update of an installation of
# each release with it.
#
#   scripts/bench-delta.sh      # about 6 minutes; about 8 GB free in $TMPDIR with the default trees
#
# Environment: BUILD (build folder, default build/native), LEVEL (zstd level, default mkpatch's),
# TREE_MIB (the tree that mkpatch --from packs for the time figure, default 1024; 0 skips it),
# CHANGE_EVERY (every how many files of the tree change, default 10), RELEASES_MIB (the tree of
# the releases, default TREE_MIB; 0 skips them), RELEASE_CHANGE_EVERY (the releases' groups of
# files, below; default 10, at least 5), TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build/native}
tree_mib=${TREE_MIB:-1024}
change_every=${CHANGE_EVERY:-10}  # every how many files of the tree change
releases_mib=${RELEASES_MIB:-$tree_mib}
release_every=${RELEASE_CHANGE_EVERY:-10}  # the same for the releases
if ((releases_mib > 0 && release_every < 5)); then
  echo "RELEASE_CHANGE_EVERY must be at least 5" >&2
  exit 2
fi
bash scripts/install-deps.sh zstd python3 time >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target updater mkpatch qlp bench_gendata >&2
bin=$PWD/$build/bin
level=${LEVEL:-$(sed -n 's/.*kDefaultDeltaLevel = \([0-9]*\);.*/\1/p' package/delta/DeltaEncoder.h)}

work=$(mktemp -d "${TMPDIR:-/tmp}/updater-delta-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
export XDG_STATE_HOME=$work/state  # the patcher's log, away from the user's own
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
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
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

# One patch for releases 500, 501 and 502 -> 503 of a tree, against a patch per release and the
# whole files. Release 500 is the generator's tree; from there, of the files of 64 KiB or more
# (numbered in sorted order), number N gets 8 scattered 4 KiB blocks rewritten in every release
# when N % RELEASE_CHANGE_EVERY is 0, in 501 only when it is 1, in 502 only when 2, in 503 only
# when 3.
# 502 adds a data file (the generator's small files, one after the other), which 503 keeps as it
# is; 503 removes a plain file that no release changed.
releases_lines="releases: (skipped: RELEASES_MIB=0)"
release_check_failed=0
if ((releases_mib > 0)); then
  rm -rf "$work/old" "$work/new" "$work/unpack" "$work/game" "$work/game2" "$work/tree-old" \
    "$work/tree-new" "$work/patch-"*
  log "releases 500 to 503 of a $releases_mib MiB tree"
  "$bin/bench_gendata" "$work/r500" "$releases_mib" >/dev/null
  "$bin/bench_gendata" "$work/gen-added" 256 --small >/dev/null
  mapfile -t release_files < <(cd "$work/r500" && find . -type f -printf '%P\n' | sort)
  added=Data/Map/added-in-502.dat
  removed=""
  n=0
  for f in "${release_files[@]}"; do
    n=$((n + 1))
    case $f in Data/* | Client/*) continue ;; esac
    ((n % release_every > 3)) && { removed=$f; break; }
  done
  [ -n "$removed" ] || { echo "no plain file to remove in the $releases_mib MiB tree" >&2; exit 1; }
  for r in 501 502 503; do
    cp -r "$work/r$((r - 1))" "$work/r$r"
    n=0
    for f in "${release_files[@]}"; do
      n=$((n + 1))
      group=$((n % release_every))
      ((group == 0 || group == r - 500)) || continue
      (($(stat -c %s "$work/r$r/$f") > 65536)) &&
        rewrite_blocks "$work/r$r/$f" 8 4096 $((r * 100000 + n))
    done
    if ((r == 502)); then
      mkdir -p "$work/r502/$(dirname "$added")"
      find "$work/gen-added" -type f | sort | xargs cat >"$work/r502/$added"
    fi
    ((r == 503)) && rm "$work/r503/$removed"
  done
  rm -rf "$work/gen-added"
  sync

  # Makes the patch $work/rp-NAME of release 503 with the options given, RUNS times, and prints
  # the row of the run of median wall time; that run's time, as /usr/bin/time reports it, stays
  # in $work/rp-NAME.time. The load average is the 1-minute one before the first run and after
  # the last.
  release_patch() {
    local name=$1 title=$2 runs=$3 load_before load_after wholes i wall user sys kib
    shift 3
    load_before=$(cut -d' ' -f1 /proc/loadavg)
    for ((i = 0; i < runs; i++)); do
      /usr/bin/time -f '%e %U %S %M' -o "$work/rp-$name.time$i" "$bin/mkpatch" --stub \
        "$bin/updater" --new 503 -o "$work/rp-$name" "$@" "$work/r503" >"$work/rp-$name.txt" \
        2>"$work/stderr" || { cat "$work/stderr" >&2; echo "failed: mkpatch $*" >&2; exit 1; }
    done
    load_after=$(cut -d' ' -f1 /proc/loadavg)
    sort -n "$work/rp-$name.time"[0-9]* | sed -n "$((runs / 2 + 1))p" >"$work/rp-$name.time"
    rm "$work/rp-$name.time"[0-9]*
    wholes=$(grep -c '^whole' "$work/rp-$name.txt")
    # Without --from mkpatch reports no entries: every file is whole.
    grep -q $'\t' "$work/rp-$name.txt" || wholes=$(find "$work/r503" -type f | wc -l)
    read -r wall user sys kib <"$work/rp-$name.time"
    printf '%-34s %11s %6s %6s %6s %6s %7s %7s %6s %9s %6s -> %s\n' "$title" \
      $(($(stat -c %s "$work/rp-$name") - stub)) "$(grep -c '^delta' "$work/rp-$name.txt")" \
      "$wholes" "$(grep -c '^fallback' "$work/rp-$name.txt")" \
      "$(grep -c '^remove' "$work/rp-$name.txt")" "$wall" "$user" "$sys" "$kib" "$load_before" \
      "$load_after"
  }
  log "mkpatch: the whole files, a patch per release, one for the three, one with --fallback"
  rows=$(
    # One run of the whole files (minutes of zlib at level 9 on one thread), three of the others.
    release_patch whole "whole files (no --from; 1 run)" 1 --min 500
    for r in 500 501 502; do
      release_patch "single-$r" "$r -> 503 (--from $r, --min $r)" 3 --min "$r" \
        --from "$r=$work/r$r" --level "$level"
    done
    release_patch releases "500, 501, 502 -> 503 (--min 500)" 3 --min 500 --from "500=$work/r500" \
      --from "501=$work/r501" --from "502=$work/r502" --level "$level"
    release_patch fallback "the same with --fallback" 3 --min 500 --from "500=$work/r500" \
      --from "501=$work/r501" --from "502=$work/r502" --level "$level" --fallback
  )
  package_bytes() { echo $(($(stat -c %s "$work/rp-$1") - stub)); }
  singles=$(($(package_bytes single-500) + $(package_bytes single-501) + $(package_bytes single-502)))
  singles_time=$(cat "$work"/rp-single-50[012].time |
    awk '{ wall += $1; user += $2; sys += $3 } END { printf "%7.2f %7.2f %6.2f", wall, user, sys }')
  three=$(package_bytes releases)
  whole_tree=$(package_bytes whole)
  fallback=$(package_bytes fallback)
  rm "$work/rp-whole" "$work/rp-fallback" "$work"/rp-single-50[012]

  # An installation of release $1 in folder $2: the release's Data/ and Client/ files in the base
  # archive of data version $1, every other file plain, and the three-release patch beside them.
  install_release() {
    local tree=$work/r$1 dir=$2 f
    local stored=()
    rm -rf "$dir"
    mkdir -p "$dir/Data"
    "$bin/qlp" create "$dir/Data/Data.qlp" "$1" >/dev/null
    while read -r f; do
      case $f in
        Data/* | Client/*) stored+=("$f=$tree/$f") ;;
        *) mkdir -p "$dir/$(dirname "$f")" && cp "$tree/$f" "$dir/$f" ;;
      esac
    done < <(cd "$tree" && find . -type f -printf '%P\n' | sort)
    "$bin/qlp" add "$dir/Data/Data.qlp" "${stored[@]}" >/dev/null
    cp "$work/rp-releases" "$dir/patch"
    sync
  }
  # Whether the installation in folder $1 holds exactly the files of tree $2, byte for byte: its
  # plain files (the patch and the archives aside) and its archive names as the game reads them
  # (the patch archive's record, else the base archive's), no file more or less. Prints the first
  # differences.
  holds_release() {
    local view=$work/view f
    rm -rf "$view"
    mkdir -p "$view"
    "$bin/qlp" extract "$1/Data/Data.qlp" --all "$view" >/dev/null
    [ ! -f "$1/Data/Patch0.qlp" ] || "$bin/qlp" extract "$1/Data/Patch0.qlp" --all "$view" >/dev/null
    rm "$view/Quillmarks"  # every archive's own first record (doc/archive-format.md)
    while read -r f; do
      mkdir -p "$view/$(dirname "$f")" && cp "$1/$f" "$view/$f"
    done < <(cd "$1" && find . -type f ! -path ./patch ! -path ./Data/Data.qlp \
      ! -path ./Data/Patch0.qlp -printf '%P\n')
    diff -r -q "$2" "$view" >"$work/diff" && return 0
    head -5 "$work/diff" >&2
    return 1
  }
  log "the three-release patch applied to an installation of each release"
  apply_lines=""
  for r in 500 501 502; do
    install_release "$r" "$work/game-$r"
    status=0
    (cd "$work/game-$r" && ./patch) >"$work/update.out" 2>"$work/update.err" </dev/null || status=$?
    if ((status == 0)) && holds_release "$work/game-$r" "$work/r503" &&
      "$bin/qlp" list "$work/game-$r/Data/Patch0.qlp" | grep -x 'version *503' >/dev/null; then
      line="updated to data version 503, every file byte for byte release 503's"
    elif ((status == 0)); then
      line="FAILED: exit 0, but not release 503's files or data version"
      release_check_failed=1
    elif holds_release "$work/game-$r" "$work/r$r"; then
      line="refused (exit $status: $(head -1 "$work/update.err")); every file as before"
    else
      line="FAILED: refused (exit $status: $(head -1 "$work/update.err")) and files changed"
      release_check_failed=1
    fi
    apply_lines+="  installation of $r: $line"$'\n'
    rm -rf "$work/game-$r" "$work/view"
  done
  releases_lines="releases 500, 501, 502 -> 503: $releases_mib MiB tree, ${#release_files[@]} files in 500; level $level, mkpatch on $(nproc) threads
of the files of 64 KiB or more, number N changed in 8 blocks of 4 KiB: in each release when N % $release_every = 0, in 501, 502, 503 only when 1, 2, 3
$added ($(stat -c %s "$work/r503/$added") bytes) added in 502, $removed ($(stat -c %s "$work/r502/$removed") bytes) removed in 503
patch of release 503 (median of 3) package bytes  delta  whole fallbk remove  wall s  user s  sys s  peak KiB  load 1 min
$rows
$(printf '%-34s %11s %27s %s' "the three single-release patches" "$singles" "" "$singles_time")
three-release patch: $(ratio "$three" "$singles") x the sum of the three, $(ratio "$three" "$whole_tree") x the whole files; with --fallback $(ratio "$fallback" "$whole_tree") x the whole files
the three-release patch applied:
${apply_lines%$'\n'}"
fi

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
updater /test (base checked, decoded, placed) $(printf '%6s %8s KiB %12s' "$unpack_s" "$unpack_kib" "$(ratio "$zstd_s" "$unpack_s")")   >= 1.0
updater, update, base in the base archive $(printf '%9s %8s KiB %12s' "$update_s" "$update_kib" "$(ratio "$zstd_s" "$update_s")")   >= 1.0
updater, update, base in the patch archive $(printf '%8s %8s KiB %12s' "$inplace_s" "$inplace_kib" "$(ratio "$zstd_s" "$inplace_s")")   >= 1.0
largest base 51200 KiB; result 51200 KiB

tree: $tree_line

$releases_lines
TABLE
exit "$release_check_failed"
