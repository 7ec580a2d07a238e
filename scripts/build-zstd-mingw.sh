#!/usr/bin/env bash
# Builds zstd for the Windows cross build from Debian's own zstd source package, as a static
# library (no DLL) installed below build/deps/zstd-mingw, where cmake/mingw-w64-x86_64.cmake finds
# it. Debian ships no MinGW build of zstd.
#
# The sources come from Debian's archive through apt-get source, with the deb-src entries derived
# from this machine's own apt configuration (its deb822 "Types: deb" entries) in a private sources
# list, so the system's apt settings and package lists stay as they are. Does nothing when the
# library is there already.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=$PWD/build/deps/zstd-mingw
[ -f "$prefix/lib/libzstd.a" ] && [ -d "$prefix/lib/cmake/zstd" ] && exit 0

bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix dpkg-dev

work=$PWD/build/deps/zstd-source
rm -rf "$work"
mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/src"
# deb-src twins of the system's deb entries.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  sed -e 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$f" >"$work/apt/sources.list.d/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
  grep -E '^\s*deb\s' /etc/apt/sources.list | sed -E 's/^\s*deb\s/deb-src /' \
    >"$work/apt/sources.list" || true
fi
touch "$work/apt/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$work/apt/sources.list"
             -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
             -o "Dir::State::Lists=$work/apt/lists")
apt-get "${apt_options[@]}" update -qq
# The same release as the native build's libzstd-dev, whose source package this is.
bash scripts/install-deps.sh libzstd-dev
# When the archive no longer serves that release's sources (a security update whose source files
# the mirror lacks), the newest other release of the source package that it serves.
installed=$(dpkg-query -W -f='${source:Version}' libzstd-dev)
versions=("$installed")
while read -r v; do [ "$v" = "$installed" ] || versions+=("$v"); done < <(
  apt-cache "${apt_options[@]}" showsrc libzstd | awk '/^Version:/ {print $2}' | sort -rV)
fetched=""
for v in "${versions[@]}"; do
  rm -rf "$work/src" && mkdir -p "$work/src"
  if (cd "$work/src" && apt-get "${apt_options[@]}" source -qq "libzstd=$v" 2>"$work/source.log"); then
    fetched=$v
    break
  fi
  echo "the sources of libzstd $v cannot be fetched; trying an older release" >&2
done
[ -n "$fetched" ] || { cat "$work/source.log" >&2; exit 1; }
[ "$fetched" = "$installed" ] || echo "note: zstd for Windows is $fetched, the native build uses $installed" >&2
source_dir=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'libzstd-*' | head -1)
[ -n "$source_dir" ] || { echo "apt-get source zstd gave no source folder" >&2; exit 1; }

# zstd's own CMake build of the library alone, with multithreading (Windows threads).
cmake -S "$source_dir/build/cmake" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64-plain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF \
  -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF -DZSTD_MULTITHREAD_SUPPORT=ON \
  -DZSTD_LEGACY_SUPPORT=OFF >/dev/null
cmake --build "$work/build" -j2
cmake --install "$work/build" >/dev/null
echo "zstd for Windows: $prefix (from $(basename "$source_dir"))"
