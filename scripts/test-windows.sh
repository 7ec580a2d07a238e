#!/usr/bin/env bash
# Builds the Windows cross build (preset "windows") and runs every Windows test under Wine: the
# unit and contract tests through ctest, then the end-to-end scenarios of tests/windows/ against
# the real dialog under Xvfb. Installs what it needs on Debian 12 (run as root).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64 \
  xvfb fonts-wqy-microhei x11-apps imagemagick openssl osslsigncode locales
# Wine takes its ANSI code page from the locale: a Western one (1252) and a Chinese one (936).
code_page_locales=(en_US.UTF-8 zh_CN.UTF-8)
for l in "${code_page_locales[@]}"; do
  locale -a 2>/dev/null | grep -qix "${l/UTF-8/utf8}" || localedef -i "${l%%.*}" -f UTF-8 "$l"
done

bash scripts/build-zstd-mingw.sh
cmake --preset windows -DUPDATER_WERROR=ON
# The programs and every test executable of the Windows build.
cmake --build --preset windows
programs=(updater mkpatch qlp)

# Each program runs alone: it may import the system's DLLs only.
for p in "${programs[@]}"; do
  for dll in $(x86_64-w64-mingw32-objdump -p "build/windows/bin/$p.exe" | awk '/DLL Name/ {print $3}'); do
    case "${dll,,}" in
      kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | comctl32.dll | msvcrt.dll | wintrust.dll | \
        shell32.dll | ole32.dll | rstrtmgr.dll) ;;
      *) echo "$p.exe needs $dll, which Windows does not bring" >&2; exit 1 ;;
    esac
  done
done

# A display of our own for every window the tests open.
display=""
for n in $(seq 91 120); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
export WINEPREFIX="${WINEPREFIX:-$PWD/build/windows-wine}"
export WINEDEBUG=-all
# A crashing program ends at once instead of waiting in Wine's debugger (see cmake/wine-run.sh).
export WINEDLLOVERRIDES="winedbg.exe=d"
# A drive of its own, 8 MiB small, for the scenario of an update the disk cannot hold: a Windows
# program cannot make a small disk, so a tmpfs is mounted and linked as drive S: in the prefix
# (once the prefix exists, below). Without the right to mount one (not root), the scenario is
# skipped.
small_drive=$(mktemp -d "${TMPDIR:-/tmp}/updater-small-drive-XXXXXX")
small_drive_mounted=""
if mount -t tmpfs -o size=8m tmpfs "$small_drive" 2>/dev/null; then
  small_drive_mounted=yes
fi
cleanup() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  if [ -n "$small_drive_mounted" ]; then
    rm -f "$WINEPREFIX/dosdevices/s:"
    umount "$small_drive" 2>/dev/null || true
  fi
  rm -rf "$small_drive"
}
trap cleanup EXIT

bash tests/windows/setup-wine-prefix.sh
if [ -n "$small_drive_mounted" ]; then
  ln -sfn "$small_drive" "$WINEPREFIX/dosdevices/s:"
  export UPDATER_SMALL_DRIVE=S:
fi
# One persistent server for every test process, so each start costs little. The Wine services it
# starts with the first program must not inherit a test's output pipe (the test would not end
# until they do), so that first program runs here, output to /dev/null. The first start in a new
# prefix is also the slow one: it must not fall inside ctest's test discovery, which allows 5 s.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p
for t in build/windows/bin/*_tests.exe; do
  wine "$t" --gtest_list_tests >/dev/null 2>&1
done

# Patches signed the way a publisher signs them, and damaged after signing, for the scenarios of
# signed patches.
bash tests/windows/make-signed-patches.sh build/windows/bin build/windows/signed-patches
export UPDATER_SIGNED_PATCHES="$PWD/build/windows/signed-patches"

# Scratch folders live in the Unix /tmp, which Wine reaches through drive Z:.
export TMPDIR=/tmp
# The end-to-end driver leaves a picture of the dialog at work here, and one of the box that
# refuses an update the small drive cannot hold.
export UPDATER_SCREENSHOT="$PWD/build/windows/update-dialog.bmp"
export UPDATER_BOX_SCREENSHOT="$PWD/build/windows/no-room-box.bmp"
export UPDATER_DAMAGED_BOX_SCREENSHOT="$PWD/build/windows/damaged-archive-box.bmp"
rm -f "$UPDATER_SCREENSHOT" "$UPDATER_BOX_SCREENSHOT" "$UPDATER_DAMAGED_BOX_SCREENSHOT"
# Every test of the build, chosen by its ctest labels (cmake/UpdaterTest.cmake): first the unit
# and contract tests, two at a time, then the end-to-end tests that start the built programs. A
# shared test that cannot hold under Wine skips itself and says why.
status=0
echo "== unit and contract tests"
ctest --preset windows -j2 -LE '^e2e$' || status=1
echo "== end-to-end tests"
ctest --preset windows -j2 -L '^e2e$' || status=1
# What a path means depends on the ANSI code page (a trail byte 0x5C, names it cannot spell, the
# program's title): those tests once more under each code page.
for l in "${code_page_locales[@]}"; do
  echo "== code page of $l"
  LANG=$l LC_ALL=$l bash cmake/wine-run.sh build/windows/bin/platform_tests.exe \
    --gtest_filter='SeparatorsInACodePage.*:Win32Paths.*:Win32Process.*:Win32ShareModes.*:Win32FileErrors.*' ||
    status=1
done
if [ -f "$UPDATER_SCREENSHOT" ]; then
  convert "$UPDATER_SCREENSHOT" build/windows/update-dialog.png
  echo "picture of the dialog: build/windows/update-dialog.png"
fi
if [ -f "$UPDATER_BOX_SCREENSHOT" ]; then
  convert "$UPDATER_BOX_SCREENSHOT" build/windows/no-room-box.png
  echo "picture of the box refusing an update the drive cannot hold: build/windows/no-room-box.png"
fi
if [ -f "$UPDATER_DAMAGED_BOX_SCREENSHOT" ]; then
  convert "$UPDATER_DAMAGED_BOX_SCREENSHOT" build/windows/damaged-archive-box.png
  echo "picture of the box naming a damaged patch archive: build/windows/damaged-archive-box.png"
fi
exit $status
