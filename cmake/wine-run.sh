#!/bin/sh
# Runs a Windows program of the cross build under Wine, quietly. CMake uses it as the emulator for
# test discovery and for every test; scripts/test-windows.sh sets WINEPREFIX and DISPLAY. Wine's
# debugger is kept from starting on a crash, where it would wait for a user and stall the test
# until its timeout: the crash is reported and the program ends at once.
#
# Now and then Wine fails to start a program at all: it ends at once, with a failing status and
# not a line printed (every test program prints its first line before anything else). That one
# case is started once more, and said so; a program that printed anything is never run again,
# so a failing test still fails. The output goes through files rather than pipes: the Wine
# services the first program starts would hold a pipe open after the program has ended.
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winedbg.exe=d"

out=$(mktemp "${TMPDIR:-/tmp}/wine-run-out-XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/wine-run-err-XXXXXX")
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
  status=0
  wine "$@" >"$out" 2>"$err" || status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -eq 2 ]; then break; fi
  echo "wine-run: $1 ended with status $status before printing anything; starting it again" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
