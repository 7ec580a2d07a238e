#!/usr/bin/env bash
# The Windows build under Wine against the same ceiling built for Windows, beside the native build
# against its own, all in one run; then the system calls each makes per file.
#
#   bash scripts/bench-windows.sh     # about 15 minutes on a busy 2-core machine (run as root)
#
# Builds the native programs (folder $BUILD, as scripts/bench.sh) and the Windows ones (preset
# "windows", with UPDATER_BENCH_PROGRAMS for ceiling_unpack.exe and run_timed.exe), makes the two
# packages of scripts/bench.sh ("mixed": bench_gendata DIR MIB; "many": bench_gendata DIR N
# --small) with the native mkpatch, once behind the native stub and once behind updater.exe, and
# times in ROUNDS rounds, each program once a round in turn:
#
#   ceiling_unpack PATCH .        into an empty folder: inflate every stream, write plain files
#   PATCH /test                   in an empty folder: the test mode
#   PATCH (native) or             in a fresh installation (Data/Data.qlp of version 502): the
#   PATCH /Launcher (Windows)     update as the dialog runs it, durable, one transaction; the
#                                 launcher's mode runs the same dialog and closes it itself
#
# The Windows programs are started by run_timed.exe inside one Wine session whose server and
# services run before the first round, so every Windows figure pays the same process start and
# none pays Wine's own start-up; run_timed answers the box the test mode ends on and stops the
# clock when it shows. Native programs are timed by the shell. Each figure is the median of the
# rounds, and its ratio to the ceiling of the same build.
#
# Then (unless SYSCALLS=0) a package of SYSCALL_FILES small files is unpacked and applied once
# more by each program under strace: the Linux system calls per file of the program's process
# (Wine's, for the Windows programs) and of the Wine server, and, through Wine's relay trace, the
# calls per file into ntdll's file functions.
#
# Environment: BUILD (native build folder, default build/bench), MIB (payload of the mixed package,
# default 150), SMALL_FILES (files of the many package, default 10000), ROUNDS (default 5),
# SYSCALLS=0 (skip the system calls), SYSCALL_FILES (default 2000), TMPDIR (where data, packages,
# outputs and installations go; Wine reaches it through drive Z:), WINEPREFIX (default
# build/windows-bench-wine, made on first use).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build/bench}
mib=${MIB:-150}
small_files=${SMALL_FILES:-10000}
rounds=${ROUNDS:-5}
syscall_files=${SYSCALL_FILES:-2000}

bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64 \
  xvfb fonts-wqy-microhei strace >&2
bash scripts/build-zstd-mingw.sh >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j2 --target updater mkpatch qlp bench_gendata ceiling_unpack >&2
cmake --preset windows -DUPDATER_BENCH_PROGRAMS=ON >/dev/null
cmake --build --preset windows -j2 --target updater ceiling_unpack run_timed >&2
bin=$PWD/$build/bin
win=$PWD/build/windows/bin
# Like the patcher, the ceiling and the timer run alone: they may import the system's DLLs only.
for p in ceiling_unpack run_timed; do
  for dll in $(x86_64-w64-mingw32-objdump -p "$win/$p.exe" | awk '/DLL Name/ { print $3 }'); do
    case "${dll,,}" in
      kernel32.dll | user32.dll | advapi32.dll | msvcrt.dll | wintrust.dll) ;;
      *) echo "$p.exe needs $dll, which Windows does not bring" >&2; exit 1 ;;
    esac
  done
done

work=$(mktemp -d "${TMPDIR:-/tmp}/updater-bench-windows-XXXXXX")
export XDG_CONFIG_HOME=$work/config  # the native installation setting stays away from the user's
export XDG_STATE_HOME=$work/state  # the patcher's log, away from the user's own

# A display for the update dialog and the test mode's box, and one Wine session for every run.
display=""
for n in $(seq 91 120); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
export WINEPREFIX=${WINEPREFIX:-$PWD/build/windows-bench-wine}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d"
cleanup() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

log() { echo "== $*" >&2; }
# A Unix path as Wine's drive Z: spells it.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Makes the data, the native patch and the Windows patch of package NAME.
make_package() {
  local name=$1
  shift
  "$bin/bench_gendata" "$work/$name" "$@" >&2
  "$bin/mkpatch" --stub "$bin/updater" --new 503 --min 502 -o "$work/patch-$name" "$work/$name" \
    >/dev/null
  "$bin/mkpatch" --stub "$win/updater.exe" --new 503 --min 502 -o "$work/patch-$name.exe" \
    "$work/$name" >/dev/null
}

# An empty folder $1, with nothing of the previous run left for the disk to write.
fresh_folder() {
  rm -rf "$1" && mkdir -p "$1"
  sync
}

# A fresh installation of data version 502 in $1 holding the patch $2 as $3.
make_installation() {
  fresh_folder "$1"
  mkdir -p "$1/Data"
  "$bin/qlp" create "$1/Data/Data.qlp" 502 >/dev/null
  cp "$2" "$1/$3"
  sync  # the copy's own write-back is not the patcher's to wait for
}

# Runs a native command in folder $1 and prints its wall seconds; $2 is the exit code it must end
# with.
native_run() {
  local folder=$1 expected=$2 start end status=0
  shift 2
  start=$EPOCHREALTIME
  (cd "$folder" && "$@" >/dev/null 2>"$work/stderr") || status=$?
  end=$EPOCHREALTIME
  [ "$status" = "$expected" ] ||
    { cat "$work/stderr" >&2; echo "exit $status, not $expected: $*" >&2; exit 1; }
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

# Runs a Windows program through run_timed in folder $1 and prints the seconds run_timed
# measured; $2 is the exit code it must end with.
wine_run() {
  local folder=$1 expected=$2 out seconds code
  shift 2
  # The last line is run_timed's: a console program it starts writes to the same output.
  out=$(cd "$folder" && wine "$win/run_timed.exe" "$@" 2>"$work/stderr" | tail -n 1) || true
  read -r seconds code <<<"${out//$'\r'/}"  # the line ends as Windows ends it
  [ "${code:-}" = "$expected" ] ||
    { cat "$work/stderr" >&2; echo "exit ${code:-none}, not $expected: $*" >&2; exit 1; }
  printf '%s' "$seconds"
}

# Appends a figure to the list of key $1.
record() {
  [ -n "$2" ] || { echo "a run of $1 failed" >&2; exit 1; }
  echo "$2" >>"$work/figures-$1"
}
median() {
  sort -n "$work/figures-$1" |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

log "starting Wine (prefix $WINEPREFIX) and its services"
bash tests/windows/setup-wine-prefix.sh >&2
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p
# The first programs start Wine's services and its desktop: a console program, then the test
# mode's box of a patch of one small file, so that no timed run pays for either.
mkdir -p "$work/warm/in"
echo warm >"$work/warm/in/file.txt"
"$bin/mkpatch" --stub "$win/updater.exe" --new 503 --min 502 -o "$work/warm/patch.exe" \
  "$work/warm/in" >/dev/null
wine "$win/run_timed.exe" >/dev/null 2>&1 || true
fresh_folder "$work/warm/out"
wine_run "$work/warm/out" 0 "$(winpath "$work/warm/patch.exe")" /test >/dev/null

log "data: $mib MiB mixed, and $small_files small files"
make_package mixed "$mib"
make_package many "$small_files" --small

# One round over package NAME: every program once, in turn.
round() {
  local name=$1 patch=$work/patch-$1 out=$work/out
  cat "$patch" "$patch.exe" >/dev/null  # both read from the page cache
  fresh_folder "$out"
  record "$name-win-ceiling" "$(wine_run "$out" 0 "$(winpath "$win/ceiling_unpack.exe")" \
    "$(winpath "$patch.exe")" .)"
  fresh_folder "$out"
  record "$name-native-ceiling" "$(native_run "$out" 0 "$bin/ceiling_unpack" "$patch" .)"
  fresh_folder "$out"
  record "$name-win-test" "$(wine_run "$out" 0 "$(winpath "$patch.exe")" /test)"
  fresh_folder "$out"
  record "$name-native-test" "$(native_run "$out" 0 "$patch" /test)"
  make_installation "$work/game" "$patch.exe" patch.exe
  record "$name-win-update" "$(wine_run "$work/game" 43981 patch.exe /Launcher)"
  make_installation "$work/game" "$patch" patch
  record "$name-native-update" "$(native_run "$work/game" 0 ./patch)"
  # A process that starts and ends at once (the ceiling's usage error): what starting one costs.
  record "$name-win-start" "$(wine_run "$out" 2 "$(winpath "$win/ceiling_unpack.exe")")"
  record "$name-native-start" "$(native_run "$out" 2 "$bin/ceiling_unpack")"
  rm -rf "$out" "$work/game"
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
loads=()
for ((r = 1; r <= rounds; r++)); do
  loads+=("$(cut -d' ' -f1 /proc/loadavg)")
  log "round $r of $rounds (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  round mixed
  round many
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
files_of() { find "$work/$1" -type f | wc -l; }
row() {
  local label=$1 side=$2 what=$3 m n mc nc
  m=$(median "mixed-$side-$what")
  n=$(median "many-$side-$what")
  mc=$(median "mixed-$side-ceiling")
  nc=$(median "many-$side-ceiling")
  printf '%-44s %8s %9s %9s %9s\n' "$label" "$m" "$(ratio "$m" "$mc")" "$n" "$(ratio "$n" "$nc")"
}

cat <<TABLE

Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), \
$(free -g | awk '/^Mem:/ { print $2 }') GiB memory; $(wine --version); \
$(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)
Load average: $load_start at the start, $load_end at the end; 1-minute load at each round's start: ${loads[*]}
Package "mixed": $(files_of mixed) files, $(du -sb "$work/mixed" | cut -f1) bytes of payload
Package "many": $(files_of many) files, $(du -sb "$work/many" | cut -f1) bytes of payload

median of $rounds rounds                          mixed: s x ceiling   many: s x ceiling
Windows build under Wine (run_timed.exe)
$(row "  ceiling_unpack.exe" win ceiling)
$(row "  updater.exe /test (test mode)" win test)
$(row "  updater.exe /Launcher (the update)" win update)
$(row "  a process that starts and ends" win start)
native build
$(row "  ceiling_unpack" native ceiling)
$(row "  updater /test (test mode)" native test)
$(row "  updater in an installation (the update)" native update)
$(row "  a process that starts and ends" native start)
Wine / native, ceiling: $(ratio "$(median mixed-win-ceiling)" "$(median mixed-native-ceiling)") and \
$(ratio "$(median many-win-ceiling)" "$(median many-native-ceiling)")
TABLE

[ "${SYSCALLS:-1}" = 0 ] && exit 0

log "system calls: a package of $syscall_files small files"
rm -rf "$work/mixed" "$work/many" "$work"/patch-mixed* "$work"/patch-many*
make_package calls "$syscall_files" --small
calls_files=$(files_of calls)

# The ntdll file functions whose calls the relay trace counts.
nt_functions=(NtCreateFile NtOpenFile NtReadFile NtWriteFile NtClose NtSetInformationFile
              NtQueryInformationFile NtQueryAttributesFile NtQueryFullAttributesFile
              NtQueryVolumeInformationFile NtFlushBuffersFile NtFsControlFile NtDeleteFile
              NtQueryDirectoryFile NtCreateSection NtMapViewOfSection)
relay_list=$(printf 'ntdll.%s;' "${nt_functions[@]}")
wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d "${relay_list%;}" /f \
  >/dev/null 2>&1

# The Wine server of this prefix: the one whose environment names it.
server_pid=""
for p in /proc/[0-9]*; do
  case "$(readlink "$p/exe" 2>/dev/null)" in *wineserver*) ;; *) continue ;; esac
  if tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
    server_pid=${p#/proc/}
  fi
done

# Counts of an strace -f log $1 by system call: of every process when $2 is empty,
# otherwise of the process that Wine started for the program $2 (its path as the last part of
# wine64's first argument) and every thread and process it made. Prints "NAME COUNT" lines.
per_file() {
  awk -v target="$2" -v files="$calls_files" '
    function child(line) { return match(line, /= [0-9]+$/) ? substr(line, RSTART + 2) : "" }
    {
      pid = $1
      if (target != "" && !(pid in mine)) {
        # wine64 started with the program as its first argument
        if (match($0, /execve\("[^"]*wine64", \["[^"]*wine64", "[^"]*"/)) {
          program = substr($0, RSTART, RLENGTH)
          if (substr(program, length(program) - length(target)) == target "\"") mine[pid] = 1
        }
        next
      }
      if ($2 ~ /^(clone|clone3|fork|vfork)\(/ || $0 ~ /<\.\.\. (clone|clone3|fork|vfork) resumed>/) {
        c = child($0)
        if (c != "") mine[c] = 1
      }
      if ($2 ~ /^(\+\+\+|---|<\.\.\.)/) next
      name = $2
      sub(/\(.*/, "", name)
      count[name]++
      total++
    }
    END {
      print "total", total
      for (n in count) print n, count[n]
    }' "$1"
}

# Per file: the counts of run $1 less those of a process that starts and ends ($2), divided by
# the files. "total" first, then the others, the most made first.
net_per_file() {
  awk -v files="$calls_files" 'NR == FNR { start[$1] = $2; next }
    { printf "%s %.2f\n", $1, ($2 - start[$1]) / files }' "$work/raw-$2.txt" "$work/raw-$1.txt" |
    sort -k2,2 -rn >"$work/calls-$1.txt"
}

# The top of a per_file list, as one line: "total 12.3: openat 2.00, write 1.50, ..."
summary() {
  awk 'NR == 1 { printf "%.1f:", $2; next } NR <= 11 { printf " %s %s", $1, $2 } END { print "" }' "$1"
}

# One program under strace (and the Wine server under strace -c beside it): $1 its label, $2 the
# folder, $3 "native" or the Windows program's file name to single out, the rest the command.
trace_run() {
  local label=$1 folder=$2 which=$3 strace_server=""
  shift 3
  if [ "$which" != native ] && [ -n "$server_pid" ]; then
    strace -c -f -p "$server_pid" -o "$work/server-$label.txt" 2>/dev/null &
    strace_server=$!
    sleep 1
  fi
  (cd "$folder" && strace -f -s 256 -o "$work/strace-$label.txt" "$@" >/dev/null 2>&1) || true
  if [ -n "$strace_server" ]; then
    kill -INT "$strace_server"
    wait "$strace_server" || true
  fi
  if [ "$which" = native ]; then
    per_file "$work/strace-$label.txt" "" >"$work/raw-$label.txt"
  else
    per_file "$work/strace-$label.txt" "$which" >"$work/raw-$label.txt"
  fi
  rm -f "$work/strace-$label.txt"
}

# One Windows program under Wine's relay trace: $1 its label, $2 the folder, the rest the command
# after run_timed. The process with the most calls to NtCreateFile is the program's. Start-up
# included (a few dozen calls in all).
relay_run() {
  local label=$1 folder=$2
  shift 2
  (cd "$folder" && WINEDEBUG=+pid,+relay wine "$win/run_timed.exe" "$@" >/dev/null \
    2>"$work/relay.txt") || true
  awk -v files="$calls_files" '
    match($0, /^[0-9a-f]+:[0-9a-f]+:Call ntdll\.Nt[A-Za-z]+/) {
      split(substr($0, RSTART, RLENGTH), f, ":")
      fn = substr(f[3], 12)
      n[f[1], fn]++
      if (fn == "NtCreateFile") creates[f[1]]++
    }
    END {
      for (p in creates) if (creates[p] > best) { best = creates[p]; pid = p }
      for (k in n) {
        split(k, key, SUBSEP)
        if (key[1] == pid) printf "%s %.2f\n", key[2], n[k] / files
      }
    }' "$work/relay.txt" | sort -k2,2 -rn >"$work/relay-$label.txt"
  rm -f "$work/relay.txt"
}

patch=$work/patch-calls
out=$work/out
fresh_folder "$out"
trace_run win-start "$out" ceiling_unpack.exe wine "$win/run_timed.exe" \
  "$(winpath "$win/ceiling_unpack.exe")"
fresh_folder "$out"
trace_run win-ceiling "$out" ceiling_unpack.exe wine "$win/run_timed.exe" \
  "$(winpath "$win/ceiling_unpack.exe")" "$(winpath "$patch.exe")" .
fresh_folder "$out"
trace_run win-test "$out" patch-calls.exe wine "$win/run_timed.exe" "$(winpath "$patch.exe")" /test
make_installation "$work/game" "$patch.exe" patch.exe
trace_run win-update "$work/game" patch.exe wine "$win/run_timed.exe" patch.exe /Launcher
fresh_folder "$out"
relay_run win-ceiling "$out" "$(winpath "$win/ceiling_unpack.exe")" "$(winpath "$patch.exe")" .
fresh_folder "$out"
relay_run win-test "$out" "$(winpath "$patch.exe")" /test
make_installation "$work/game" "$patch.exe" patch.exe
relay_run win-update "$work/game" patch.exe /Launcher
wine reg delete 'HKCU\Software\Wine\Debug' /v RelayInclude /f >/dev/null 2>&1 || true
fresh_folder "$out"
trace_run native-ceiling "$out" native "$bin/ceiling_unpack" "$patch" .
fresh_folder "$out"
trace_run native-test "$out" native "$patch" /test
make_installation "$work/game" "$patch" patch
trace_run native-update "$work/game" native ./patch
trace_run native-start "$out" native "$bin/ceiling_unpack"
for run in win-ceiling win-test win-update; do net_per_file "$run" win-start; done
for run in native-ceiling native-test native-update; do net_per_file "$run" native-start; done

# The Wine server's calls per file (strace -c's table: calls in its fourth column), those while a
# process starts and ends subtracted.
server_line() {
  local f=$work/server-$1.txt base=$work/server-win-start.txt
  [ -s "$f" ] && [ -s "$base" ] || { echo "not traced"; return; }
  awk -v files="$calls_files" '$4 ~ /^[0-9]+$/ { n[$NF] += (FILENAME == ARGV[1] ? -1 : 1) * $4 }
    END { for (k in n) printf "%s %.2f\n", k, n[k] / files }' "$base" "$f" | sort -k2,2 -rn |
    awk 'NR == 1 { printf "%s:", $2; next } NR <= 7 { printf " %s %s", $1, $2 } END { print "" }'
}

cat <<CALLS

system calls per file, package of $calls_files small files ($(cut -d' ' -f1-3 /proc/loadavg) load average at the end)
Linux system calls of the program's process (Wine's, for the Windows programs), per file, those of a process that
starts and ends subtracted: total, then the most made
  ceiling_unpack.exe            $(summary "$work/calls-win-ceiling.txt")
  updater.exe /test             $(summary "$work/calls-win-test.txt")
  updater.exe /Launcher         $(summary "$work/calls-win-update.txt")
  native ceiling_unpack         $(summary "$work/calls-native-ceiling.txt")
  native updater /test          $(summary "$work/calls-native-test.txt")
  native update                 $(summary "$work/calls-native-update.txt")
the Wine server's system calls meanwhile, per file, those while a process starts and ends subtracted
  ceiling_unpack.exe            $(server_line win-ceiling)
  updater.exe /test             $(server_line win-test)
  updater.exe /Launcher         $(server_line win-update)
calls into ntdll's file functions per file (Wine's relay trace)
  ceiling_unpack.exe            $(tr '\n' ' ' <"$work/relay-win-ceiling.txt")
  updater.exe /test             $(tr '\n' ' ' <"$work/relay-win-test.txt")
  updater.exe /Launcher         $(tr '\n' ' ' <"$work/relay-win-update.txt")
CALLS
