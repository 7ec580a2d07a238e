#!/usr/bin/env bash
# Measures the patcher against this machine's limits and prints one table, all figures from one
# run (they vary 15-20 % between runs, so compare only within a run).
#
#   scripts/bench.sh            # about 10 minutes; needs about 6 GB free in $TMPDIR
#
# Environment: BUILD (build folder, default build/bench), MIB (size of the mixed package's
# payload, default 300), SMALL_FILES (files of the package of small files, default 10000),
# BULK_MIB (the large package for the memory figure, default 1024), TMPDIR (where the data,
# packages and installations go), KEEP (a folder that receives the benchmarks' own reports and the
# start-up trace), PROFILE=1 (also record where the whole-process updates spend their time, with
# perf, and print the top of each profile).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build/bench}
mib=${MIB:-300}
bulk_mib=${BULK_MIB:-1024}
small_files=${SMALL_FILES:-10000}

# 7-Zip is the peer the table compares with; perf only serves PROFILE=1.
bash scripts/install-deps.sh p7zip-full linux-perf >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target updater mkpatch qlp apply_bench bench_gendata archive_bench \
  journal_bench >&2
bin=$PWD/$build/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/updater-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config  # the installation folder setting stays away from the user's
export XDG_STATE_HOME=$work/state  # the patcher's log, away from the user's own

log() { echo "== $*" >&2; }

# A patch of DIR's files for 502 -> 503.
make_patch() { "$bin/mkpatch" --stub "$bin/updater" --new 503 --min 502 -o "$2" "$1" >/dev/null; }

# A fresh installation of data version 502 in $1 holding the patch $2.
make_installation() {
  rm -rf "$1" && mkdir -p "$1/Data"
  "$bin/qlp" create "$1/Data/Data.qlp" 502 >/dev/null
  cp "$2" "$1/patch"
  sync  # the copy's own write-back is not the patcher's to wait for
}

# Runs a command; prints "SECONDS PEAK_KIB".
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; echo "failed: $*" >&2; exit 1; }
  cat "$work/time"
}

log "data: $mib MiB mixed text, structured binaries and media"
"$bin/bench_gendata" "$work/mixed" "$mib"
make_patch "$work/mixed" "$work/patch-mixed"
files=$(find "$work/mixed" -type f | wc -l)
payload=$(du -sb "$work/mixed" | cut -f1)
packed=$(stat -c %s "$work/patch-mixed")

log "in-process figures (Google Benchmark)"
"$bin/apply_bench" "$work/patch-mixed" "$work/apply" --benchmark_min_warmup_time=0 \
  >"$work/apply_bench.txt"
sync

log "data: $small_files small files (4 to 64 KiB)"
"$bin/bench_gendata" "$work/many" "$small_files" --small
make_patch "$work/many" "$work/patch-many"
many_payload=$(du -sb "$work/many" | cut -f1)
many_packed=$(stat -c %s "$work/patch-many")
"$bin/apply_bench" "$work/patch-many" "$work/apply" --benchmark_min_warmup_time=0 \
  >"$work/apply_bench_many.txt"
sync

# Whole processes on package NAME (mixed or many): `patch /test` in an empty folder, the update in
# an installation, and `7z x` of a zip (deflate, level 9) of the same files. Sets NAME_test,
# NAME_update, NAME_7z ("SECONDS PEAK_KIB" each).
whole_processes() {
  local name=$1
  (cd "$work/$name" && 7z a -tzip -mm=Deflate -mx=9 "$work/$name.zip" . >/dev/null)
  rm -rf "$work/$name"
  cat "$work/patch-$name" "$work/$name.zip" >/dev/null  # both read from the page cache
  mkdir -p "$work/unpack"
  printf -v "${name}_test" '%s' "$(cd "$work/unpack" && measure "../patch-$name" /test)"
  rm -rf "$work/unpack" && mkdir -p "$work/unpack" && sync
  printf -v "${name}_7z" '%s' "$(measure 7z x -y -o"$work/unpack" "$work/$name.zip")"
  rm -rf "$work/unpack"
  make_installation "$work/game" "$work/patch-$name"
  printf -v "${name}_update" '%s' "$(cd "$work/game" && measure ./patch)"
  if [[ -n ${PROFILE:-} ]]; then
    make_installation "$work/game" "$work/patch-$name"
    (cd "$work/game" && perf record -q -g -o "$work/perf-$name.data" ./patch >/dev/null 2>&1)
    # By binary first (zlib's symbols are stripped, so its time spreads over addresses), then
    # the kernel's share by symbol. perf samples the processor only: waits for the disk show as
    # the wall time the samples do not cover.
    { perf report -i "$work/perf-$name.data" --stdio --no-children --sort dso \
        --percent-limit 0.5 2>/dev/null | grep -E '^ +[0-9]'
      echo "  kernel, by symbol:"
      perf report -i "$work/perf-$name.data" --stdio --no-children --sort dso,symbol \
        --percent-limit 1 2>/dev/null | grep -E '^ +[0-9].*\[k\]'
    } >"$work/profile_$name.txt" || true
  fi
  rm -rf "$work/game" "$work/$name.zip"
}

log "whole processes"
whole_processes mixed
whole_processes many

log "memory: 32 MiB package against a $bulk_mib MiB one (highly compressible, to save time and disk)"
# Sixteen files of 2 MiB, as the large one has sixteen of 64 MiB: every lane busy with both of its
# buffers, so that the difference is what grows with the package.
"$bin/bench_gendata" "$work/small" 32 --bulk
make_patch "$work/small" "$work/patch-small"
"$bin/bench_gendata" "$work/bulk" "$bulk_mib" --bulk
make_patch "$work/bulk" "$work/patch-bulk"
rm -rf "$work/bulk"
make_installation "$work/game" "$work/patch-small"
read -r small_s small_kib < <(cd "$work/game" && measure ./patch)
make_installation "$work/game" "$work/patch-bulk"
read -r bulk_s bulk_kib < <(cd "$work/game" && measure ./patch)
rm -rf "$work/game" "$work/patch-bulk"

log "start-up: process start to the first byte written, small patch, /test"
"$bin/bench_gendata" "$work/tiny" 1  # seven files of the mix, 1 MiB
make_patch "$work/tiny" "$work/patch-tiny"
mkdir -p "$work/start"
(cd "$work/start" && strace -f -ttt -e trace=execve,openat,read,write,pwrite64,mmap \
  -o "$work/strace.txt" ../patch-tiny /test >/dev/null)
startup=$(awk -v package="patch-tiny" '
  /execve\(/ && !t0 { t0 = $2 }
  /openat\(/ && !main && !/\.so|ld\.so\.cache/ { main = $2 }
  /openat\(/ && index($0, package) && !pkg { pkg = $2 }
  # The first output is the first temporary file made; the log, opened before, is not one.
  /openat\(.*\.updating".*O_CREAT/ && !out { out = $2; fd = $NF }
  out && !first && ($3 ~ "^(write|pwrite64)\\(" fd ",") { first = $2 }
  END { printf "%.1f %.1f %.1f %.1f %.1f", (first - t0) * 1e3, (main - t0) * 1e3,
        (pkg - main) * 1e3, (out - pkg) * 1e3, (first - out) * 1e3 }' "$work/strace.txt")
read -r start_ms loader_ms init_ms directory_ms inflate_ms <<<"$startup"
read -r small_test_s _ < <(cd "$work/start" && measure ../patch-tiny /test)

log "archive placement and journal (archive/bench)"
"$bin/archive_bench" --benchmark_filter='FillArchive|LoadAndList' >"$work/archive_bench.txt" 2>&1
"$bin/journal_bench" >"$work/journal_bench.txt" 2>&1

# Mean real time in ms of a benchmark line of archive_bench.
ms() { awk -v name="$1" '$1 == name { print $2 }' "$work/archive_bench.txt"; }
fill_1k=$(ms "BM_FillArchive<archive::ArchiveCatalogue>/1024")
fill_16k=$(ms "BM_FillArchive<archive::ArchiveCatalogue>/16384")
walk_16k=$(ms "BM_FillArchive<ReferenceCatalogue>/16384")
load_1k=$(ms "BM_LoadAndListFullIndex/1024")
load_16k=$(ms "BM_LoadAndListFullIndex/16384")
journal=$(grep -o 'takes [0-9.]* times' "$work/journal_bench.txt" | awk '{ print $2 }')
ceiling_of() { awk '/^ceiling: zlib inflate \+ plain files / { print $7 }' "$1"; }
ceiling_s=$(ceiling_of "$work/apply_bench.txt")
many_ceiling_s=$(ceiling_of "$work/apply_bench_many.txt")
if [[ -n ${KEEP:-} ]]; then
  mkdir -p "$KEEP" && cp "$work"/*.txt "$KEEP"/
fi
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

cat <<TABLE

Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), \
$(free -g | awk '/^Mem:/ { print $2 }') GiB memory; $(date -u '+%Y-%m-%d %H:%M UTC')
Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)
Package "mixed": $files files, $payload bytes of payload, $packed bytes packed at level 9 (with the stub)
$(sed -n '/^in process/,$p' "$work/apply_bench.txt")

Package "many": $small_files files, $many_payload bytes of payload, $many_packed bytes packed at level 9
$(sed -n '/^in process/,$p' "$work/apply_bench_many.txt")

whole processes (one run each)            mixed: s   x ceiling    many: s   x ceiling   goal
$(row() {
  local label=$1 a b
  read -r a _ <<<"$2"
  read -r b _ <<<"$3"
  printf '%-38s %9s %11s %10s %11s' "$label" "$a" "$(ratio "$a" "$ceiling_s")" "$b" \
    "$(ratio "$b" "$many_ceiling_s")"
}
row "updater /test (test mode)" "$mixed_test" "$many_test"; echo "   <= 1.11, and below 7z x"
row "7z x of a zip (deflate, level 9)" "$mixed_7z" "$many_7z"; echo
row "updater in an installation (verified)" "$mixed_update" "$many_update"; echo "   <= 1.2, aim 1.1")
peak RSS, KiB: /test $(cut -d' ' -f2 <<<"$mixed_test") / $(cut -d' ' -f2 <<<"$many_test"), \
update $(cut -d' ' -f2 <<<"$mixed_update") / $(cut -d' ' -f2 <<<"$many_update"), \
7z $(cut -d' ' -f2 <<<"$mixed_7z") / $(cut -d' ' -f2 <<<"$many_7z")
$(for name in mixed many; do
  [[ -f $work/profile_$name.txt ]] || continue
  echo; echo "where the update's processor time goes ($name; perf)"
  cat "$work/profile_$name.txt"
done)

memory, verified update in an installation      seconds   peak RSS
32 MiB package                                $(printf '%9s %7s KiB' "$small_s" "$small_kib")
$bulk_mib MiB package (highly compressible)       $(printf '%9s %7s KiB' "$bulk_s" "$bulk_kib")
difference                                              $(printf '%7s KiB' $((bulk_kib - small_kib)))   goal <= 16384 KiB

archive (archive_bench, ms)                    1,024 files  16,384 files   growth (x16 files)
open + list a full index                      $(printf '%12s %13s %10s' "$load_1k" "$load_16k" "$(ratio "$load_16k" "$load_1k")")
place every file of a new archive             $(printf '%12s %13s %10s' "$fill_1k" "$fill_16k" "$(ratio "$fill_16k" "$fill_1k")")
plain list walk, 16,384 files                 $(printf '%12s %13s %10s' "" "$walk_16k" "")   speed-up $(ratio "$walk_16k" "$fill_16k") (goal >= 50)

journal: an in-place update of 256 MiB takes $journal times as long with the rollback journal

start-up, small patch, /test (under strace; without it the whole run takes $small_test_s s)
process start -> first byte written            $start_ms ms
  loading the program and its shared libraries  $loader_ms ms (to the first open of our own)
  command line, settings, to the package open   $init_ms ms
  footer and directory read, first output open  $directory_ms ms
  first chunk read and inflated, first write    $inflate_ms ms
TABLE
