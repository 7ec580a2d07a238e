#!/usr/bin/env bash
# Builds LazyFS, the FUSE file system that the power-loss sweep (scripts/test-powerloss.sh) runs
# the patcher on, from the sources kept beside the repository in ../shared/third_party/lazyfs
# (read-only: everything is extracted and built in build/lazyfs/). LazyFS keeps its own page cache
# and drops every byte not synced when told to, as a power loss does.
#
# Its CMake files fetch toml11 and spdlog from the internet; they are pointed at Debian's packages
# instead. A second run with the same source archive builds nothing.
#
# When the sources or /dev/fuse are missing, or the user is not root (mounting needs it), says so in
# one line and exits 0, so that the sweep is skipped rather than failed. Otherwise the file system
# is at build/lazyfs/bin/lazyfs afterwards (the build's output in build/lazyfs/build.log).
set -euo pipefail
cd "$(dirname "$0")/.."

source_folder=../shared/third_party/lazyfs
archive=$source_folder/lazyfs-src.tar.gz
out=$PWD/build/lazyfs

skip() {
  echo "power-loss sweep skipped: $1"
  exit 0
}
[[ -d $source_folder ]] || skip "$source_folder is not there"
[[ -f $archive ]] || skip "$archive is not there"
[[ -c /dev/fuse ]] || skip "there is no /dev/fuse"
(($(id -u) == 0)) || skip "mounting LazyFS needs root"

# The stamp names the source archive and this script, so a change of either builds again.
stamp="$(sha256sum "$archive" | cut -d' ' -f1) $(sha256sum "${BASH_SOURCE[0]}" | cut -d' ' -f1)"
if [[ -x $out/bin/lazyfs && -f $out/stamp && $(cat "$out/stamp") == "$stamp" ]]; then
  exit 0
fi

bash scripts/install-deps.sh libfuse3-dev fuse3 libspdlog-dev libtoml11-dev

echo "== building LazyFS from $archive into build/lazyfs"
rm -rf "$out"
mkdir -p "$out/src" "$out/bin"
tar xzf "$archive" -C "$out/src"
src=$(find "$out/src" -mindepth 1 -maxdepth 1 -type d | head -n 1)
[[ -f $src/libs/libpcache/CMakeLists.txt && -f $src/lazyfs/CMakeLists.txt ]] ||
  { echo "build-lazyfs: $archive does not hold libs/libpcache and lazyfs" >&2; exit 1; }

# The cache library: Debian's toml11 and spdlog instead of the fetched ones.
pcache_cmake=$src/libs/libpcache/CMakeLists.txt
perl -0pi -e 's/include\(FetchContent\).*?FetchContent_MakeAvailable\(spdlog\)\s*\n/find_package(toml11 REQUIRED)\nfind_package(spdlog REQUIRED)\n/s;
              s/^set_target_properties\(spdlog [^\n]*\n//m;
              s/target_link_libraries\(pcache toml11::toml11 spdlog\)/target_link_libraries(pcache toml11::toml11 spdlog::spdlog)/' \
  "$pcache_cmake"
# LazyFS itself: the same packages, and the cache library by its full path, so that the program
# finds it at run time without LD_LIBRARY_PATH.
lazyfs_cmake=$src/lazyfs/CMakeLists.txt
perl -0pi -e 's/find_package\(Threads REQUIRED\)/find_package(Threads REQUIRED)\nfind_package(spdlog REQUIRED)\nfind_package(toml11 REQUIRED)/;
              s/target_link_libraries\(\$\{CMAKE_PROJECT_NAME\} fuse3 Threads::Threads libpcache.so\)/target_link_libraries(\${CMAKE_PROJECT_NAME} fuse3 Threads::Threads \${CMAKE_CURRENT_SOURCE_DIR}\/..\/libs\/libpcache\/build\/libpcache.so spdlog::spdlog toml11::toml11)/' \
  "$lazyfs_cmake"
if grep -q FetchContent_MakeAvailable "$pcache_cmake" || ! grep -q 'spdlog::spdlog toml11::toml11' "$lazyfs_cmake"; then
  echo "build-lazyfs: the CMake files of $archive are not the expected ones; cannot point them at Debian's packages" >&2
  exit 1
fi

# Its sources warn a lot; the build's output goes to a log, shown when the build fails.
log=$out/build.log
if ! {
  cmake -S "$src/libs/libpcache" -B "$src/libs/libpcache/build" -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$src/libs/libpcache/build" -j2 &&
    cmake -S "$src/lazyfs" -B "$src/lazyfs/build" -DCMAKE_BUILD_TYPE=Release \
      -DLAZYFS_BUILD_TESTS=OFF &&
    cmake --build "$src/lazyfs/build" -j2
} >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "build-lazyfs: the build failed; its whole output is in ${log#"$PWD"/}" >&2
  exit 1
fi
ln -sf "$src/lazyfs/build/lazyfs" "$out/bin/lazyfs"
echo "$stamp" >"$out/stamp"
echo "== LazyFS built: build/lazyfs/bin/lazyfs"
