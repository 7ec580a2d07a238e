#!/usr/bin/env bash
# Builds the Windows cross build (preset "windows") and runs every Windows test under Wine: the
# unit and contract tests through ctest, then the end-to-end scenarios of tests/windows/ against
# the real dialog under Xvfb. Installs what it needs on Debian 12 (run as root).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64
          xvfb fonts-wqy-microhei x11-apps imagemagick)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake --preset windows -DUPDATER_WERROR=ON
cmake --build --preset windows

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
cleanup() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

bash tests/windows/setup-wine-prefix.sh
# One server for every test process, so each start costs little.
wineserver -p

# Scratch folders live in the Unix /tmp, which Wine reaches through drive Z:.
export TMPDIR=/tmp
skipped=$(grep -v '^\s*\(#\|$\)' tests/windows/skipped-tests.txt | paste -sd'|' -)
ctest --preset windows -j2 ${skipped:+-E "$skipped"}
