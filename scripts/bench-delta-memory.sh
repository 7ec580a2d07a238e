#!/usr/bin/env bash
# The memory of applying one large delta: for each size, a data file and a copy with 128 scattered
# 4 KiB blocks rewritten, packed by mkpatch --from, then applied as an update (the base in the base
# archive) and in the test mode (the base a plain file). The updater's /proc/PID/status is sampled
# every 10 ms: the peaks of RssAnon (private memory: what the program itself holds), RssFile
# (pages of mapped files, which the system may drop and read again) and VmHWM (all resident
# memory). Last, when LIMIT_MIB is below the largest size, that update once more with its address
# space limited to LIMIT_MIB (ulimit -v), which must fail clearly and change nothing.
# doc/performance.md keeps the latest table.
#
#   scripts/bench-delta-memory.sh       # MEMORY_MIB="256 1024" (default); about 4 GB free per GiB
#
# Environment: BUILD (build folder, default build/native), BIN (a folder of updater, mkpatch, qlp
# and bench_gendata already built, e.g. of an earlier version: then nothing is built), MEMORY_MIB
# (sizes in MiB), LIMIT_MIB (the address-space limit of the last run, default 700; 0 skips it),
# LEVEL (zstd level, default mkpatch's), TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build/native}
sizes=${MEMORY_MIB:-256 1024}
limit_mib=${LIMIT_MIB:-700}
bash scripts/install-deps.sh python3 >&2
if [ -n "${BIN:-}" ]; then
  bin=$(cd "$BIN" && pwd)
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target updater mkpatch qlp bench_gendata >&2
  bin=$PWD/$build/bin
fi
level=${LEVEL:-$(sed -n 's/.*kDefaultDeltaLevel = \([0-9]*\);.*/\1/p' package/delta/DeltaEncoder.h)}

work=$(mktemp -d "${TMPDIR:-/tmp}/updater-delta-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
export XDG_STATE_HOME=$work/state  # the patcher's log, away from the user's own
log() { echo "== $*" >&2; }

# Runs a command in folder $1 and prints "EXIT SECONDS RSSANON_KIB RSSFILE_KIB VMHWM_KIB", the
# peaks seen while it ran.
peak_memory() {
  python3 - "$@" <<'PY'
import subprocess, sys, time
folder, command = sys.argv[1], sys.argv[2:]
peak = {"RssAnon": 0, "RssFile": 0, "VmHWM": 0}
start = time.monotonic()
process = subprocess.Popen(command, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
while process.poll() is None:
    try:
        with open(f"/proc/{process.pid}/status") as status:
            for line in status:
                key, _, value = line.partition(":")
                if key in peak:
                    peak[key] = max(peak[key], int(value.split()[0]))
    except (FileNotFoundError, ProcessLookupError, ValueError):
        pass
    time.sleep(0.01)
seconds = time.monotonic() - start
sys.stderr.write(process.stderr.read().decode("utf-8", "replace"))
print(process.returncode, f"{seconds:.2f}", peak["RssAnon"], peak["RssFile"], peak["VmHWM"])
PY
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

largest=0
for s in $sizes; do if ((s > largest)); then largest=$s; fi; done
log "data: $largest MiB of the generator's mixed data"
"$bin/bench_gendata" "$work/gen" "$largest" >/dev/null
# (cat stops early, when head has its bytes)
(set +o pipefail; find "$work/gen" -type f | sort | xargs cat 2>/dev/null | head -c $((largest << 20)) \
  >"$work/data.bin")
rm -rf "$work/gen"

rows=""
last=""
for s in $sizes; do
  log "$s MiB: the file, the changed copy, the patch"
  dir=$work/m$s
  mkdir -p "$dir/old/Data" "$dir/new/Data"
  head -c $((s << 20)) "$work/data.bin" >"$dir/old/Data/big.dat"
  cp "$dir/old/Data/big.dat" "$dir/new/Data/big.dat"
  rewrite_blocks "$dir/new/Data/big.dat" 128 4096 "$s"
  "$bin/mkpatch" --stub "$bin/updater" --new 504 --min 503 --from "$dir/old" --level "$level" \
    --delta-max "$s" -o "$dir/patch" "$dir/new" >"$dir/report.txt" 2>/dev/null
  grep -q '^delta' "$dir/report.txt" || { echo "no delta made for $s MiB" >&2; exit 1; }

  log "$s MiB: the update, base in the base archive"
  mkdir -p "$dir/game/Data"
  "$bin/qlp" create "$dir/game/Data/Data.qlp" 503 >/dev/null
  "$bin/qlp" add "$dir/game/Data/Data.qlp" Data/big.dat="$dir/old/Data/big.dat" >/dev/null
  cp "$dir/patch" "$dir/game/patch"
  sync
  read -r code secs anon file hwm < <(peak_memory "$dir/game" ./patch)
  [ "$code" = 0 ] || { echo "the $s MiB update failed ($code)" >&2; exit 1; }
  "$bin/qlp" extract "$dir/game/Data/Patch0.qlp" Data/big.dat "$dir/result.dat" >/dev/null
  cmp "$dir/result.dat" "$dir/new/Data/big.dat"
  rm -f "$dir/result.dat"
  rows+=$(printf '%5s MiB  update, base in Data.qlp   %7s s %10s %10s %10s\n' "$s" "$secs" "$anon" "$file" "$hwm")$'\n'

  log "$s MiB: the test mode, base a plain file"
  mkdir -p "$dir/unpack/Data"
  cp "$dir/old/Data/big.dat" "$dir/unpack/Data/big.dat"
  cp "$dir/patch" "$dir/unpack/patch"
  sync
  read -r code secs anon file hwm < <(peak_memory "$dir/unpack" ./patch /test)
  [ "$code" = 0 ] || { echo "the $s MiB unpack failed ($code)" >&2; exit 1; }
  cmp "$dir/unpack/Data/big.dat" "$dir/new/Data/big.dat"
  rows+=$(printf '%5s MiB  /test, base a plain file    %7s s %10s %10s %10s\n' "$s" "$secs" "$anon" "$file" "$hwm")$'\n'
  rm -rf "$dir/unpack" "$dir/old"
  last=$s
done

limit_line="(skipped: LIMIT_MIB is 0 or not below the size)"
if ((limit_mib > 0 && limit_mib < largest)) && [ "$last" = "$largest" ]; then
  log "$last MiB: the update again, its address space limited to $limit_mib MiB"
  dir=$work/m$last
  # Back at release 503: an empty patch archive beside the base archive.
  rm -f "$dir/game/Data/Patch0.qlp"
  "$bin/qlp" create "$dir/game/Data/Patch0.qlp" 503 >/dev/null
  before=$(cd "$dir/game" && find . -type f | sort | xargs sha256sum | sha256sum)
  code=0
  (cd "$dir/game" && ulimit -v $((limit_mib << 10)) && ./patch) >"$dir/limited.txt" 2>&1 || code=$?
  after=$(cd "$dir/game" && find . -type f | sort | xargs sha256sum | sha256sum)
  same=$([ "$before" = "$after" ] && echo "nothing changed" || echo "THE INSTALLATION CHANGED")
  limit_line="exit $code, $same; said: $(tr '\n' ' ' <"$dir/limited.txt" | cut -c1-200)"
fi

cat <<TABLE

Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); load $(cut -d' ' -f1-3 /proc/loadavg); $(date -u '+%Y-%m-%d %H:%M UTC')
128 scattered 4 KiB blocks rewritten; level $level; peaks in KiB, sampled every 10 ms
  size    run                               time     RssAnon    RssFile      VmHWM
${rows}
$last MiB update under ulimit -v $limit_mib MiB: $limit_line
TABLE
