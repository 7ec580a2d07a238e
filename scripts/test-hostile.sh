#!/usr/bin/env bash
# The hostile-input checks: the whole test suite built with the address and undefined-behaviour
# sanitizers (preset "sanitize", build/sanitize) and run, then a short run of every fuzz target
# (scripts/fuzz.sh; HOSTILE_FUZZ_SECONDS per target, 20 by default). Installs what it needs on
# Debian 12 (run as root).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset sanitize -DUPDATER_WERROR=ON
cmake --build --preset sanitize
# A sanitizer's finding ends the test that made it, with the report on its output.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
ctest --preset sanitize -j2
bash scripts/fuzz.sh "${HOSTILE_FUZZ_SECONDS:-20}"
