#!/usr/bin/env bash
# The main job on a built-in example: builds the updater, packs an example update into a patch,
# runs the patch in test mode in a scratch folder and shows what it unpacked.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native --target updater mkpatch

bin=build/native/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/updater-example-XXXXXX")
mkdir -p "$work/update/Data/Item" "$work/update/Client" "$work/unpack"
head -c 288658 /dev/urandom | base64 > "$work/update/Data/Item/Item.dat"
printf 'client settings\nversion=503\n' > "$work/update/Client/client.ini"
printf 'Changes in version 503: new items.\n' > "$work/update/readme.txt"

echo "== making the patch"
"$bin/mkpatch" --stub "$bin/updater" --new 503 --min 502 -o "$work/patch" "$work/update"

echo "== running it with /test in $work/unpack"
(cd "$work/unpack" && ../patch /test)
echo "exit code $?"

echo "== what it unpacked"
(cd "$work/unpack" && find . -type f -printf '%8s  %p\n' | sort -k2)
if diff -r "$work/update" "$work/unpack" >/dev/null; then
  echo "every file matches the one packed"
else
  echo "MISMATCH between packed and unpacked files" >&2
  exit 1
fi
