#!/usr/bin/env bash
# The power-loss sweep: real updates on LazyFS (a FUSE file system that keeps every byte not synced
# in a cache of its own and drops it on command, as a power loss does), cut at every point.
#
#   bash scripts/test-powerloss.sh            every point of every scenario (about 35 minutes on
#                                             a busy 2-core machine)
#   bash scripts/test-powerloss.sh --subset   the first and last point of each phase of an update
#                                             and every journal header write, whose recoveries
#                                             alone are cut again, at their first and last call,
#                                             and only its header writes torn, one way (what
#                                             test.sh runs; 3 to 6 minutes there)
#
# Scenarios: a whole-file update 502 -> 503 (archive files that shrink, grow, keep their size and
# are new; plain files replaced, and new ones in new folders), a delta update 503 -> 504, and a
# first update into an installation without Data/Patch0.qlp (the patcher makes it). For each:
#
#   cut:      the patch runs in the installation on LazyFS and is killed right after its K-th
#             file-changing call (tests/powerloss/CutAfter.cpp counts them), K = 1, 2, ... until
#             it completes; LazyFS then drops every byte not synced (its clear-cache command).
#             Recovery (qlp check, which recovers the archive first) runs, the power goes again,
#             and the whole installation must be byte for byte the one before the update or the
#             one after it (snapshots made on the plain disk), with no file ending in .updating,
#             .journal or .creating left. The patch then runs again and must end exactly at the
#             one after (the power goes once more when it has ended).
#   cut again: the recovery of each cut state is itself cut after each of its calls, the power
#             goes, recovery runs once more and the same comparison follows.
#   torn:     each write to Data/Patch0.qlp.journal is torn in two by LazyFS (one part reaches the
#             disk, the other never does) and LazyFS stops there (a power loss); recovery and the
#             same comparison follow. Both halves are tried. The tearing LazyFS is mounted over
#             the main one, so that the recovery runs at the path where the update ran.
#
# SCENARIOS="whole delta first archive" picks scenarios; "archive" (the whole-file update without
# its plain files, every byte into the archive) runs only when named: the control that passes
# wherever the archive's journal and flushes hold.
#
# Every planned fault is checked in LazyFS's log: a fault that did not fire fails its point.
# Prints a line per point that fails, saying what differs, a summary line per scenario and part,
# and ends with "N passed, M failed"; exits 1 when anything failed.
#
# Needs root, /dev/fuse and ../shared/third_party/lazyfs (scripts/build-lazyfs.sh builds it into
# build/lazyfs/); without them it says so in one line and exits 0. Works in build/powerloss/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

subset=0
case "${1:-}" in
  --subset) subset=1 ;;
  "") ;;
  *)
    echo "usage: bash scripts/test-powerloss.sh [--subset]" >&2
    exit 2
    ;;
esac
[[ ${SUBSET:-0} == 1 ]] && subset=1

bash scripts/build-lazyfs.sh
[[ -x build/lazyfs/bin/lazyfs ]] || exit 0  # build-lazyfs.sh said why the sweep is skipped
bash scripts/install-deps.sh fuse3 >/dev/null

started=$SECONDS
if [[ ! -f build/native/build.ninja ]]; then cmake --preset native >/dev/null; fi
cmake --build --preset native --target updater mkpatch qlp >/dev/null
bin=$repo/build/native/bin
lazyfs=$repo/build/lazyfs/bin/lazyfs
cut_after=$repo/build/powerloss/cut-after
mkdir -p build/powerloss
if [[ ! -x $cut_after || tests/powerloss/CutAfter.cpp -nt $cut_after ]]; then
  g++ -std=c++17 -O2 -Wall -Wextra -Werror -o "$cut_after" tests/powerloss/CutAfter.cpp
fi

work=$repo/build/powerloss/run
if [[ -d $work ]]; then
  for m in "$work"/mnt* "$work"/mnt*; do  # twice: a tearing LazyFS may sit over the main one
    mountpoint -q "$m" 2>/dev/null && fusermount3 -u -z "$m"
  done
  rm -rf "$work"
fi
mkdir -p "$work/disk" "$work/mnt" "$work/snap" "$work/logs"
disk=$(realpath "$work/disk")  # the file system below LazyFS: what survives a power loss
mnt=$work/mnt
export XDG_CONFIG_HOME=$work/config  # no installation folder setting: the patch finds "./"
export XDG_STATE_HOME=$work/state  # the patcher's log, away from the user's own
mkdir -p "$XDG_CONFIG_HOME"

passed=0
failed=0
lazyfs_pid=
torn_pid=

cleanup() {
  local m
  for m in "$mnt" "$mnt"; do  # a tearing LazyFS may be mounted over the main one
    mountpoint -q "$m" 2>/dev/null && fusermount3 -u -z "$m" 2>/dev/null
  done
  for pid in $lazyfs_pid $torn_pid; do kill "$pid" 2>/dev/null || true; done
  return 0
}
trap cleanup EXIT

# --- LazyFS --------------------------------------------------------------------------------

# write_config FILE FIFO DONE_FIFO [INJECTION_LINES...]: a LazyFS configuration, 64 MiB cache.
write_config() {
  local file=$1 fifo=$2 done_fifo=$3
  shift 3
  {
    echo '[faults]'
    echo "fifo_path=\"$fifo\""
    [[ -n $done_fifo ]] && echo "fifo_path_completed=\"$done_fifo\""
    echo '[cache]'
    echo 'apply_eviction=false'
    echo '[cache.simple]'
    echo 'custom_size="64mb"'
    echo 'blocks_per_page=1'
    echo '[filesystem]'
    echo "log_all_operations=${LOG_ALL:-false}"
    echo 'logfile=""'
    local line
    for line in "$@"; do echo "$line"; done
  } >"$file"
}

# start_lazyfs MOUNT CONFIG LOG: mounts LazyFS over $disk at MOUNT; sets started_pid. A LazyFS
# that tears a write is mounted over the main one at $mnt, so that an update and its recovery run
# at the same path (an installation stays where it is); unmounting it shows the main one again,
# which never saw the torn update's folder.
start_lazyfs() {
  local mount=$1 config=$2 log=$3
  local below
  below=$(stat -c %d "$mount")
  # Single-threaded (-s): with several FUSE threads, LazyFS now and then deadlocked on a write
  # and an open that arrived at once from the update's lanes, and the update hung for good in
  # the kernel, past any kill. One thread answers the requests one after the other.
  "$lazyfs" "$mount" --config-path "$config" -o modules=subdir -o "subdir=$disk" -f -s >"$log" 2>&1 &
  started_pid=$!
  disown "$started_pid"  # its end (LazyFS kills itself after a torn write) is no news
  local tries=0
  until mountpoint -q "$mount" && [[ $(stat -c %d "$mount" 2>/dev/null) != "$below" ]]; do
    if ! kill -0 "$started_pid" 2>/dev/null || ((++tries > 600)); then
      echo "LazyFS did not mount at $mount; its log:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.05
  done
}

stop_lazyfs() {
  local mount=$1 pid=$2
  # A LazyFS mounted over the main one that has gone already leaves the main one in view, which
  # stays.
  if [[ $pid == "${lazyfs_pid:-}" || $(stat -c %d "$mount" 2>/dev/null) != "${main_dev:-}" ]]; then
    mountpoint -q "$mount" 2>/dev/null && fusermount3 -u "$mount" 2>/dev/null ||
      fusermount3 -u -z "$mount" 2>/dev/null || true
  fi
  local tries=0
  while kill -0 "$pid" 2>/dev/null && ((++tries < 600)); do sleep 0.05; done
}

# The main session: one LazyFS for every cut, each point in a folder of its own on it.
main_log=$work/logs/lazyfs.log
main_fifo=$work/faults.fifo
main_done=$work/faults-done.fifo
clears_planned=0
open_main_session() {
  write_config "$work/lazyfs.toml" "$main_fifo" "$main_done"
  rm -f "$main_fifo" "$main_done"
  start_lazyfs "$mnt" "$work/lazyfs.toml" "$main_log"
  lazyfs_pid=$started_pid
  main_dev=$(stat -c %d "$mnt")
  # LazyFS opens the completion fifo for writing when it mounts; it answers every clear-cache there.
  exec {done_fd}<"$main_done"
}


# power_loss: every byte not synced is gone. The program that wrote them has ended (or was
# killed and waited for), so nothing is on its way to LazyFS.
power_loss() {
  echo "lazyfs::clear-cache" >"$main_fifo"
  local answer=
  if ! read -r -t 60 -u "$done_fd" answer || [[ $answer != finished::clear-cache ]]; then
    echo "LazyFS did not clear its cache (answer '$answer'); its log ends:" >&2
    tail -n 20 "$main_log" >&2
    exit 1
  fi
  clears_planned=$((clears_planned + 1))
}

# Every clear-cache asked for must be in the log, or some power loss did not happen.
check_clears_fired() {
  local fired
  fired=$(grep -c 'lazyfs.cmds\]: cache is cleared' "$main_log" || true)
  if ((fired != clears_planned)); then
    echo "FAIL LazyFS cleared its cache $fired times, $clears_planned power losses were planned"
    failed=$((failed + 1))
  fi
}

# --- installations and their comparison ----------------------------------------------------

# manifest DIR: one line per file or link below DIR ("PATH SIZE MD5", "PATH link TARGET"),
# sorted; folders only by the files in them (an update that did not commit may leave the folders
# it made, empty). The fixtures' names hold no blanks.
manifest() {
  (cd "$1" && {
    find . -mindepth 1 -type l -printf 'L %P %l\n'
    find . -type f -printf 'S %P %s\n'
    find . -type f -exec md5sum {} + | sed 's|^\([0-9a-f]*\)  \./|H \1 |'
  } | awk '$1 == "L" { print $2 " link " $3 } $1 == "S" { size[$2] = $3 } $1 == "H" { sum[$3] = $2 }
           END { for (name in size) print name " " size[name] " " sum[name] }' | LC_ALL=C sort)
}

# describe EXPECTED_MANIFEST ACTUAL_MANIFEST: what differs, one phrase per file, on one line.
describe() {
  awk '
    NR == FNR { size[$1] = $2; sum[$1] = $3; next }
    {
      seen[$1] = 1
      if (!($1 in size)) extra = extra " " $1 " (" $2 " bytes)"
      else if (size[$1] != $2) changed = changed " " $1 " (" $2 " bytes, expected " size[$1] ")"
      else if (sum[$1] != $3) changed = changed " " $1 " (other bytes, same size " $2 ")"
    }
    END {
      for (name in size) if (!(name in seen)) missing = missing " " name
      text = ""
      if (missing != "") text = text "missing:" missing "; "
      if (changed != "") text = text "differs:" changed "; "
      if (extra != "") text = text "left over:" extra "; "
      sub(/; $/, "", text)
      print text
    }' "$1" "$2"
}

# classify DIR SCENARIO: "before", "after" or "neither: WHAT DIFFERS (from the nearer one)".
classify() {
  local dir=$1 scenario=$2 state
  state=$(manifest "$dir")
  local snap=$work/snap/$scenario
  if [[ $state == "$(<"$snap/before.manifest")" ]]; then
    echo before
  elif [[ -f $snap/before-empty.manifest && $state == "$(<"$snap/before-empty.manifest")" ]]; then
    echo before  # the empty patch archive the patcher makes first, nothing else
  elif [[ $state == "$(<"$snap/after.manifest")" ]]; then
    echo after
  else
    local to_before to_after to_empty
    to_before=$(describe "$snap/before.manifest" <(echo "$state"))
    if [[ -f $snap/before-empty.manifest ]]; then
      to_empty=$(describe "$snap/before-empty.manifest" <(echo "$state"))
      ((${#to_empty} < ${#to_before})) && to_before=$to_empty
    fi
    to_after=$(describe "$snap/after.manifest" <(echo "$state"))
    if ((${#to_after} <= ${#to_before})); then
      echo "neither: against after: $to_after"
    else
      echo "neither: against before: $to_before"
    fi
  fi
}

# run_traced K FOLDER REPORT LOG PROGRAM...: runs PROGRAM in FOLDER (on LazyFS), cut after call K
# (0: never); prints the report's last line ("cut K" or "ended STATUS CALLS").
run_traced() {
  local k=$1 folder=$2 report=$3 log=$4
  shift 4
  (cd "$folder" && timeout -s KILL 300 "$cut_after" "$k" . "$report" -- "$@") >"$log" 2>&1 || true
  tail -n 1 "$report" 2>/dev/null || echo "no report"
}

# The k-th line of a report: what call K was.
call_of() { sed -n "${2}p" "$1" | cut -d' ' -f2-; }
# A journal header write: a whole 512-byte sector in the journal's first 4 KiB.
is_header_write() {
  [[ $(call_of "$1" "$2") =~ \.journal\ @([0-9]+)\+512$ ]] &&
    ((BASH_REMATCH[1] % 512 == 0 && BASH_REMATCH[1] < 4096))
}

# --- the scenarios' installations and patches ----------------------------------------------

fixtures=$work/fixtures
mkdir -p "$fixtures"
make_bytes() { head -c "$2" /dev/urandom >"$1"; }

make_fixtures() {
  local f=$fixtures
  # Release 502: what the base and patch archives hold.
  mkdir -p "$f/r502/Data/Item" "$f/r502/Client/ui"
  make_bytes "$f/r502/Data/Item/Shrink.dat" 150000
  make_bytes "$f/r502/Data/Item/Grow.dat" 40000
  make_bytes "$f/r502/Data/Item/Same.dat" 60000
  make_bytes "$f/r502/Client/ui/skin.dat" 30000
  # Release 503: one archive file shrinks, one grows, one keeps its size with new bytes, one is new;
  # plain files replaced and new, some in folders the installation lacks.
  mkdir -p "$f/r503/Data/Item" "$f/r503/Client/ui" "$f/r503/Docs" "$f/r503/Manual/Guide" \
    "$f/r503/Tools/Extra/Deep"
  make_bytes "$f/r503/Data/Item/Shrink.dat" 20000
  make_bytes "$f/r503/Data/Item/Grow.dat" 180000
  make_bytes "$f/r503/Data/Item/Same.dat" 60000
  make_bytes "$f/r503/Data/Item/New.dat" 50000
  cp "$f/r502/Client/ui/skin.dat" "$f/r503/Client/ui/skin.dat"
  printf 'client settings\nversion=503\n' >"$f/r503/client.ini"
  head -c 30000 /dev/urandom | base64 >"$f/r503/Docs/readme.txt"
  printf 'getting started with 503\n' >"$f/r503/Manual/Guide/intro.txt"
  make_bytes "$f/r503/Tools/Extra/Deep/helper.bin" 70000
  # Release 504: a few blocks of archive and plain files rewritten (packed as deltas), one new file.
  cp -r "$f/r503" "$f/r504"
  local at
  for at in 1000 90000 170000; do
    head -c 512 /dev/urandom | dd of="$f/r504/Data/Item/Grow.dat" bs=512 seek="$at" \
      oflag=seek_bytes conv=notrunc status=none
  done
  head -c 400 /dev/urandom | dd of="$f/r504/Tools/Extra/Deep/helper.bin" bs=400 seek=30000 \
    oflag=seek_bytes conv=notrunc status=none
  printf 'client settings\nversion=504\n' >"$f/r504/client.ini"
  printf 'what is new in 504\n' >"$f/r504/Docs/changes.txt"

  "$bin/mkpatch" --stub "$bin/updater" --new 503 --min 502 -o "$f/patch-503" "$f/r503" >/dev/null
  # The same release without plain files: an update whose every byte goes into the archive.
  mkdir -p "$f/r503-archive"
  cp -r "$f/r503/Data" "$f/r503/Client" "$f/r503-archive/"
  "$bin/mkpatch" --stub "$bin/updater" --new 503 --min 502 -o "$f/patch-503-archive" \
    "$f/r503-archive" >/dev/null
  "$bin/mkpatch" --stub "$bin/updater" --new 504 --min 503 --from "$f/r503" -o "$f/patch-504" \
    "$f/r504" >"$f/patch-504.txt" 2>&1
  grep -qi delta "$f/patch-504.txt" || {
    echo "mkpatch --from packed no delta:" >&2
    cat "$f/patch-504.txt" >&2
    exit 1
  }
}

# The installation at 502: base and patch archive, plain files in folders.
make_installation_502() {
  local game=$1 with_patch_archive=$2 f=$fixtures
  mkdir -p "$game/Data" "$game/Docs"
  "$bin/qlp" create "$game/Data/Data.qlp" 502 >/dev/null
  "$bin/qlp" add "$game/Data/Data.qlp" "Client/ui/skin.dat=$f/r502/Client/ui/skin.dat" >/dev/null
  if ((with_patch_archive)); then
    "$bin/qlp" create "$game/Data/Patch0.qlp" 502 >/dev/null
    "$bin/qlp" add "$game/Data/Patch0.qlp" "Data/Item/Shrink.dat=$f/r502/Data/Item/Shrink.dat" \
      "Data/Item/Grow.dat=$f/r502/Data/Item/Grow.dat" \
      "Data/Item/Same.dat=$f/r502/Data/Item/Same.dat" >/dev/null
  fi
  printf 'client settings\nversion=502\n' >"$game/client.ini"
  printf 'readme of 502\n' >"$game/Docs/readme.txt"
}

# snapshot NAME PATCH SETUP...: the installation before (made by SETUP...) and after an
# uninterrupted run of PATCH, both on the plain disk.
snapshot() {
  local name=$1 patch=$2
  shift 2
  local snap=$work/snap/$name
  mkdir -p "$snap"
  "$@" "$snap/before"
  cp -a "$snap/before" "$snap/after"
  local status=0
  (cd "$snap/after" && "$patch" >"$snap/after.log" 2>&1) || status=$?
  if ((status != 0)); then
    echo "the patch of scenario $name failed on the plain disk (exit $status):" >&2
    cat "$snap/after.log" >&2
    exit 1
  fi
  manifest "$snap/before" >"$snap/before.manifest"
  manifest "$snap/after" >"$snap/after.manifest"
  if cmp -s "$snap/before.manifest" "$snap/after.manifest"; then
    echo "the patch of scenario $name changed nothing on the plain disk" >&2
    exit 1
  fi
  if [[ ! -f $snap/before/Data/Patch0.qlp ]]; then
    # Before the update proper, the patcher makes an empty patch archive of the base archive's
    # version, complete and synced before it gets its name: an installation with it is the old one.
    cp -a "$snap/before" "$snap/before-empty"
    "$bin/qlp" create "$snap/before-empty/Data/Patch0.qlp" 502 >/dev/null
    manifest "$snap/before-empty" >"$snap/before-empty.manifest"
  fi
}

installation_502() { make_installation_502 "$1" 1; }
installation_502_base_only() { make_installation_502 "$1" 0; }
installation_503() { cp -a "$work/snap/whole/after" "$1"; }

# --- points --------------------------------------------------------------------------------

# phase_points REPORT: the points of the subset: the first and last call of each phase (a run of
# calls of one kind: making the patch archive, the journal, the archive, staging plain files,
# folder flushes, renames) and every journal header write.
phase_points() {
  awk '
    # A whole 512-byte sector in the first 4 KiB of the journal: a header (or a copy of it).
    function header_at(call,   at) {
      at = call; sub(/.*@/, "", at); sub(/\+.*/, "", at)
      return at % 512 == 0 && at < 4096
    }
    /^ended / || /^cut / { next }
    {
      call = $0; sub(/^[0-9]+ /, "", call)
      kind = "other"
      if (call ~ /\.creating/) kind = "create"
      else if (call ~ /\.journal @[0-9]+\+512$/ && header_at(call)) kind = "header"
      else if (call ~ /\.journal/) kind = "journal"
      else if (call ~ /^rename .*\.updating ->/) kind = "rename"
      else if (call ~ /\.updating/ || call ~ /^mkdir/) kind = "stage"
      else if (call ~ /^fsync [^ ]*$/ && call !~ /\.[a-z]+$/) kind = "folder"
      else if (call ~ /Patch0\.qlp/) kind = "archive"
      if (kind != last) { if (NR > 1) print prev; print $1 }
      if (kind == "header") print $1
      last = kind; prev = $1
    }
    END { print prev }' "$1" | sort -n -u
}

# check_point SCENARIO NAME LABEL FOLDER EXPECT PATCH: recovery, a power loss, the comparison; then
# (when $rerun is 1) the patch once more, a power loss, and the comparison with the after state.
# NAME names the logs, LABEL the point in messages; EXPECT is "any" or the state the recovery must
# reach. Sets point_state; counts the point as passed or failed.
#
# What recovery and a rerun do depends only on the bytes and names on the disk, so a state met
# before (many cuts leave the same durable state: a write that was never synced is simply lost)
# gets the verdict found then, naming the point it was found at, without running again.
declare -A verdict_of=()
check_point() {
  local scenario=$1 name=$2 label=$3 folder=$4 expect=$5 patch=$6
  local logs=$work/logs/$scenario
  local key
  key="$(disk_key "$disk/$folder") $expect $rerun"
  if [[ -n ${verdict_of[$key]:-} ]]; then
    local seen=${verdict_of[$key]}
    point_state=${seen%%|*}
    seen=${seen#*|}
    local first_label=${seen%%|*}
    report_point "$logs" "$label" "${seen#*|}" " (the same bytes on disk as $first_label)"
    point_repeated=1
    return
  fi
  point_repeated=0
  local recovered
  recovered=$(run_traced 0 "$mnt/$folder" "$logs/$name.recover.report" "$logs/$name.recover.log" \
    "$bin/qlp" check Data/Patch0.qlp)
  power_loss
  point_state=$(classify "$disk/$folder" "$scenario")
  local problem=
  if [[ $recovered != ended* ]]; then
    problem="recovery did not end ($recovered)"
  elif [[ $point_state == neither* ]]; then
    problem="after recovery ${point_state#neither: }"
  elif [[ $expect != any && $point_state != "$expect" ]]; then
    problem="recovery made the $point_state state, the uncut recovery the $expect state"
  fi
  if [[ -z $problem && $rerun == 1 ]]; then
    local rerun_end
    rerun_end=$(run_traced 0 "$mnt/$folder" "$logs/$name.rerun.report" "$logs/$name.rerun.log" \
      "$patch")
    power_loss
    local final
    final=$(classify "$disk/$folder" "$scenario")
    if [[ $final != after ]]; then
      problem="recovery made the $point_state state, but the patch run again then left"
      problem+=" ${final/neither: /}"
    fi
  fi
  verdict_of[$key]="$point_state|$label|$problem"
  report_point "$logs" "$label" "$problem" ""
}

# restore_state FROM TO: the folder FROM put in the place of TO, through LazyFS and flushed file by
# file and folder by folder, so that nothing LazyFS or the kernel still holds of TO's earlier
# contents is read afterwards.
restore_state() {
  rm -rf "${mnt:?}/$2"
  cp -a "$mnt/$1" "$mnt/$2"
  find "$mnt/$2" -exec sync -- {} +
}

# report_point LOGS LABEL PROBLEM NOTE: counts a point as passed (no PROBLEM) or failed.
report_point() {
  local logs=$1 label=$2 problem=$3 note=$4
  if [[ -n $problem ]]; then
    echo "FAIL $scenario $label$note: $problem"
    printf '%s\t%s\n' "$label" "$problem" >>"$logs/failures.tsv"
    failed=$((failed + 1))
    point_failed=$((point_failed + 1))
  else
    passed=$((passed + 1))
  fi
}

# disk_key DIR: names every folder, file and byte below DIR in one checksum.
disk_key() {
  { find "$1" -mindepth 1 -type d -printf '%P/\n' | LC_ALL=C sort; manifest "$1"; } | md5sum | cut -c1-32
}

# sweep_cuts SCENARIO PATCH: every point (or the subset) of the update, and of each recovery.
sweep_cuts() {
  local scenario=$1 patch=$2
  local logs=$work/logs/$scenario
  mkdir -p "$logs"
  # The uninterrupted run on LazyFS counts the calls; then the power goes once it has ended.
  local folder=$scenario-ref
  cp -a "$work/snap/$scenario/before" "$disk/$folder"
  local end
  end=$(run_traced 0 "$mnt/$folder" "$logs/ref.report" "$logs/ref.log" "$patch")
  power_loss
  local calls=${end##* }
  local points
  if ((subset)); then
    points=$(phase_points "$logs/ref.report")
  else
    points=$(seq 1 "$calls")
  fi
  local count
  count=$(echo "$points" | wc -w)
  local state
  state=$(classify "$disk/$folder" "$scenario")
  point_failed=0
  rerun=0
  if [[ $end != "ended 0 "* ]]; then
    echo "FAIL $scenario uninterrupted run on LazyFS: $end (log: ${logs#"$repo"/}/ref.log)"
    failed=$((failed + 1))
  elif [[ $state != after ]]; then
    echo "FAIL $scenario uninterrupted run, then a power loss: ${state/neither: /}"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi

  local k again_points=0 again_failed=0 cut_failed=0 t0=$SECONDS
  local -a states=()
  for k in $points; do
    folder=$scenario-k$k
    cp -a "$work/snap/$scenario/before" "$disk/$folder"
    end=$(run_traced "$k" "$mnt/$folder" "$logs/k$k.report" "$logs/k$k.log" "$patch")
    if [[ $end != "cut $k" ]]; then
      # The update completed before call k: the sweep of this scenario is through.
      [[ $end == ended* ]] && break
      echo "FAIL $scenario point $k: the cut did not happen ($end)"
      failed=$((failed + 1))
      cut_failed=$((cut_failed + 1))
      continue
    fi
    power_loss
    cp -a "$disk/$folder" "$disk/$folder.cut"
    rerun=1
    point_failed=0
    check_point "$scenario" "k$k" "point $k (after $(call_of "$logs/ref.report" "$k"))" "$folder" \
      any "$patch"
    cut_failed=$((cut_failed + point_failed))
    states+=("$k:${point_state%%:*}")
    if ((point_repeated)); then
      # The recovery of this state has been cut already at every call.
      rm -rf "${disk:?}/$folder" "${disk:?}/$folder.cut"
      continue
    fi
    local first_state=$point_state
    [[ $first_state == before || $first_state == after ]] || first_state=any
    # Cut again: the recovery of this cut state, cut after each of its calls.
    local recovery_calls
    recovery_calls=$(tail -n 1 "$logs/k$k.recover.report" | awk '$1 == "ended" { print $3 }')
    local j
    for ((j = 1; j <= ${recovery_calls:-0}; j++)); do
      # The subset cuts again only the recoveries of journal header writes, first and last call.
      if ((subset)) && { ! is_header_write "$logs/ref.report" "$k" ||
        ((j != 1 && j != recovery_calls)); }; then
        continue
      fi
      # The recovery runs where the update ran: an installation does not move between a power
      # loss and the next start, and a committed journal is finished only where its
      # installation stands. The cut state is put back in the update's folder (a new folder of
      # the same path, as a file system that numbers its folders anew once mounted again gives).
      restore_state "$folder.cut" "$folder"
      end=$(run_traced "$j" "$mnt/$folder" "$logs/k$k-r$j.report" "$logs/k$k-r$j.log" \
        "$bin/qlp" check Data/Patch0.qlp)
      again_points=$((again_points + 1))
      if [[ $end != "cut $j" ]]; then
        [[ $end == ended* ]] && break
        echo "FAIL $scenario point $k, recovery cut $j: the cut did not happen ($end)"
        failed=$((failed + 1))
        again_failed=$((again_failed + 1))
        continue
      fi
      power_loss
      rerun=0
      point_failed=0
      check_point "$scenario" "k$k-r$j" \
        "point $k, recovery cut after its call $j ($(call_of "$logs/k$k.recover.report" "$j"))" \
        "$folder" "$first_state" "$patch"
      again_failed=$((again_failed + point_failed))
    done
    rm -rf "${disk:?}/$folder" "${disk:?}/$folder.cut"
  done
  local n_points=${#states[@]}
  local commit_at
  commit_at=$(printf '%s\n' "${states[@]}" | awk -F: '$2 == "after" { print $1; exit }')
  echo "$scenario: cut at $n_points of $calls points: $((n_points - cut_failed)) passed," \
    "$cut_failed failed; recovery cut again at $again_points points: $((again_points - again_failed))" \
    "passed, $again_failed failed; first point recovered forward: ${commit_at:-none}" \
    "($((SECONDS - t0)) s)"
  # Which points ended where: a compact map for the report.
  printf '%s\n' "${states[@]}" | awk -F: '{ printf "%s%s=%s", (NR > 1 ? " " : "  states: "), $1, substr($2, 1, 1) } END { print "" }'
}

# --- torn journal writes -------------------------------------------------------------------

# sweep_torn SCENARIO PATCH: each write LazyFS receives for the journal, torn in two.
sweep_torn() {
  local scenario=$1 patch=$2
  local logs=$work/logs/$scenario
  # A run with every operation logged tells the journal's writes as LazyFS receives them (the
  # kernel may split one call into several).
  local folder=$scenario-torn-ref
  cp -a "$work/snap/$scenario/before" "$disk/$folder"
  LOG_ALL=true write_config "$work/torn.toml" "$work/torn.fifo" ""
  start_lazyfs "$mnt" "$work/torn.toml" "$logs/torn-ref.lazyfs.log"
  torn_pid=$started_pid
  run_traced 0 "$mnt/$folder" "$logs/torn-ref.report" "$logs/torn-ref.log" "$patch" >/dev/null
  stop_lazyfs "$mnt" "$torn_pid"
  torn_pid=
  local journal=$disk/$folder/Data/Patch0.qlp.journal
  local writes
  writes=$(grep -F "lfs_write(path=$journal," "$logs/torn-ref.lazyfs.log" |
    sed -E 's/.*,size=([0-9]+),off=([0-9]+)\).*/\1 \2/')
  rm -rf "${disk:?}/$folder"

  local occurrence=0 tried=0 torn_failed=0 t0=$SECONDS size offset
  while read -r size offset; do
    occurrence=$((occurrence + 1))
    [[ -n $size ]] || continue
    ((size >= 2)) || continue
    # A header sector is torn between its state and its checksum (offsets 164 and 168): either
    # part alone leaves a record count or state that the checksum does not cover. Any other write
    # is torn in the middle.
    local first=$((size / 2)) header=0
    ((size == 512 && offset % 512 == 0 && offset < 4096)) && header=1 first=168
    if ((subset)) && ((!header)); then continue; fi
    # The subset writes only the first part: a header with the new record count and state and
    # the old checksum.
    local part parts="1 2"
    ((subset)) && parts=1
    for part in $parts; do
      folder=$scenario-torn$occurrence-$part
      local where="torn journal write $occurrence (@$offset+$size), only part $part of [$first, $((size - first))] written"
      local target=$disk/$folder/Data/Patch0.qlp.journal
      cp -a "$work/snap/$scenario/before" "$disk/$folder"
      write_config "$work/torn.toml" "$work/torn.fifo" "" '[[injection]]' 'type="torn-op"' \
        "file=\"$target\"" "occurrence=$occurrence" "parts_bytes=[$first,$((size - first))]" \
        "persist=[$part]"
      start_lazyfs "$mnt" "$work/torn.toml" "$logs/torn$occurrence-$part.lazyfs.log"
      torn_pid=$started_pid
      run_traced 0 "$mnt/$folder" "$logs/torn$occurrence-$part.report" \
        "$logs/torn$occurrence-$part.log" "$patch" >/dev/null
      stop_lazyfs "$mnt" "$torn_pid"
      torn_pid=
      tried=$((tried + 1))
      local flog=$logs/torn$occurrence-$part.lazyfs.log
      if ! grep -q "Write to path $target: will persist" "$flog" || ! grep -q 'Killing LazyFS' "$flog"; then
        echo "FAIL $scenario $where: the torn write did not happen (LazyFS log: ${flog#"$repo"/})"
        failed=$((failed + 1))
        torn_failed=$((torn_failed + 1))
        continue
      fi
      rerun=1
      point_failed=0
      check_point "$scenario" "torn$occurrence-$part" "$where" "$folder" any "$patch"
      torn_failed=$((torn_failed + point_failed))
      rm -rf "${disk:?}/$folder"
    done
  done <<<"$writes"
  echo "$scenario: torn journal writes ($occurrence writes, $tried tears): $((tried - torn_failed))" \
    "passed, $torn_failed failed ($((SECONDS - t0)) s)"
}

# summarize_failures SCENARIO: the failed points grouped by what differed, the first few named.
summarize_failures() {
  local file=$work/logs/$1/failures.tsv
  [[ -s $file ]] || return 0
  echo "$1: failed points by what differed:"
  awk -F'\t' '
    { if (!($2 in n)) order[++kinds] = $2; n[$2]++; if (n[$2] <= 4) at[$2] = at[$2] "\n      " $1 }
    END {
      for (i = 1; i <= kinds; i++) {
        p = order[i]
        printf "  %d x %s%s%s\n", n[p], p, at[p], (n[p] > 4 ? "\n      ..." : "")
      }
    }' "$file"
}

# --- the sweep -----------------------------------------------------------------------------

# SCENARIOS picks some of them; "archive" (502 -> 503 without plain files, every byte into the
# archive) is run only when named there.
scenarios=${SCENARIOS:-whole delta first}
make_fixtures
snapshot whole "$fixtures/patch-503" installation_502
[[ " $scenarios " == *" delta "* ]] && snapshot delta "$fixtures/patch-504" installation_503
[[ " $scenarios " == *" first "* ]] &&
  snapshot first "$fixtures/patch-503" installation_502_base_only
[[ " $scenarios " == *" archive "* ]] &&
  snapshot archive "$fixtures/patch-503-archive" installation_502
open_main_session

((subset)) && echo "power-loss sweep (subset: first and last point of each phase, journal headers)"
((subset)) || echo "power-loss sweep (every point)"
for scenario in $scenarios; do
  case $scenario in
    whole | first) patch=$fixtures/patch-503 ;;
    delta) patch=$fixtures/patch-504 ;;
    archive) patch=$fixtures/patch-503-archive ;;
    *)
      echo "unknown scenario $scenario (whole, delta, first, archive)" >&2
      exit 2
      ;;
  esac
  sweep_cuts "$scenario" "$patch"
  sweep_torn "$scenario" "$patch"
  summarize_failures "$scenario"
done
check_clears_fired
stop_lazyfs "$mnt" "$lazyfs_pid"
lazyfs_pid=
echo "power-loss sweep took $((SECONDS - started)) s; logs in ${work#"$repo"/}/logs"
echo "$passed passed, $failed failed"
((failed == 0))
