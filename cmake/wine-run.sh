#!/bin/sh
# Runs a Windows program of the cross build under Wine, quietly. CMake uses it as the emulator for
# test discovery and for every test; scripts/test-windows.sh sets WINEPREFIX and DISPLAY.
export WINEDEBUG="${WINEDEBUG:--all}"
exec wine "$@"
