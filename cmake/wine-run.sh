#!/bin/sh
# Runs a Windows program of the cross build under Wine, quietly. CMake uses it as the emulator for
# test discovery and for every test; scripts/test-windows.sh sets WINEPREFIX and DISPLAY. Wine's
# debugger is kept from starting on a crash, where it would wait for a user and stall the test
# until its timeout: the crash is reported and the program ends at once.
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winedbg.exe=d"
exec wine "$@"
