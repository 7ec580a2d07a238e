#!/usr/bin/env bash
# Checks that every tracked C and C++ file is formatted as the project's .clang-format says; lists
# each difference and fails when there is one. Changes nothing: `clang-format -i FILE` fixes a file.
set -euo pipefail
cd "$(dirname "$0")/.."

{ command -v clang-format && command -v git; } >/dev/null || bash scripts/install-deps.sh
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
else
  # A copy of the sources without its git history: every such file outside the build folders.
  mapfile -d '' files < <(find . -path ./build -prune -o -path ./scratch -prune -o -type f \
    \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print0)
fi
((${#files[@]})) || { echo "check-format: no C or C++ files are tracked here" >&2; exit 1; }
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "check-format: the files above differ from .clang-format; clang-format -i FILE fixes one" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files as .clang-format says"
