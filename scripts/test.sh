#!/usr/bin/env bash
# Checks the formatting of the sources first, then builds everything with warnings as errors and
# runs every test, then the power-loss sweep's subset on LazyFS (skipped, saying so, without root,
# /dev/fuse or ../shared/third_party/lazyfs), then the hostile-input checks: the whole suite again
# under the address and undefined-behaviour sanitizers, and a short run of every fuzz target; last
# the Windows cross build and its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-format.sh
cmake --preset native -DUPDATER_WERROR=ON
cmake --build --preset native
ctest --preset native -j2
bash scripts/test-powerloss.sh --subset
bash scripts/test-hostile.sh
bash scripts/test-windows.sh
