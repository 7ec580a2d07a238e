#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset native -DUPDATER_WERROR=ON
cmake --build --preset native
ctest --preset native -j2
