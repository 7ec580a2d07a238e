#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (run as root), plus any further packages
# named as arguments (scripts/test-windows.sh names the cross compiler and Wine). Does nothing when
# everything is there already, so repeated runs cost nothing.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev libzstd-dev
          util-linux clang libclang-rt-14-dev clang-format git "$@")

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
