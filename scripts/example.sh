#!/usr/bin/env bash
# The main job on a built-in example: builds the programs, makes an example game installation
# (a base archive of data version 502), packs an update 502 -> 503 into a patch, unpacks the patch
# once with /test, then runs it in the installation the way a player would and shows the result;
# then a delta patch 503 -> 504, and one patch from the releases 501 and 502 to 503 that updates
# an installation of each and removes a file.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native --target updater mkpatch qlp

bin=$PWD/build/native/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/updater-example-XXXXXX")
# The installation folder setting is read from here; keep the example away from the user's own.
export XDG_CONFIG_HOME=$work/config
export XDG_STATE_HOME=$work/state  # the patcher's log, away from the user's own

echo "== the example installation, data version 502"
mkdir -p "$work/game/Data"
"$bin/qlp" create "$work/game/Data/Data.qlp" 502
printf 'old client settings\n' > "$work/game/client.ini"

echo "== the update 502 -> 503"
mkdir -p "$work/update/Data/Item" "$work/update/Client/ui" "$work/update/Docs"
head -c 288658 /dev/urandom > "$work/update/Data/Item/Item.dat"
head -c 40000 /dev/urandom | base64 > "$work/update/Data/Item/Names.txt"
head -c 120000 /dev/urandom > "$work/update/Client/ui/skin.dat"
printf 'new client settings\nversion=503\n' > "$work/update/client.ini"
printf 'Changes in version 503: new items and a new skin.\n' > "$work/update/Docs/readme.txt"
(cd "$work/update" && find . -type f -printf '%8s  %P\n' | sort -k2)
"$bin/mkpatch" --stub "$bin/updater" --new 503 --min 502 -o "$work/patch-503" "$work/update"

echo
echo "== /test: unpack the patch into an empty folder"
mkdir -p "$work/unpack"
(cd "$work/unpack" && ../patch-503 /test)
diff -r "$work/update" "$work/unpack" >/dev/null && echo "unpacked: every file matches the one packed"

echo
echo "== the update, run from the installation folder as a player would"
cp "$work/patch-503" "$work/game/"
status=0
(cd "$work/game" && ./patch-503) || status=$?
echo "exit code $status"

echo
echo "== the patch archive afterwards"
"$bin/qlp" list "$work/game/Data/Patch0.qlp"
"$bin/qlp" check "$work/game/Data/Patch0.qlp"
echo
echo "== plain files written"
(cd "$work/game" && find . -type f ! -name '*.qlp' ! -name 'patch-503' -printf '%8s  %P\n' | sort -k2)
cmp "$work/update/client.ini" "$work/game/client.ini" && echo "client.ini replaced"
mkdir -p "$work/check"
"$bin/qlp" extract "$work/game/Data/Patch0.qlp" --all "$work/check" >/dev/null
diff -r "$work/update/Data" "$work/check/Data" && diff -r "$work/update/Client" "$work/check/Client" &&
  echo "every file in the archive matches the one packed"

echo
echo "== running the same patch again"
(cd "$work/game" && ./patch-503) || echo "exit code $? (refused: the installation is at 503 now)"

echo
echo "== the next update 503 -> 504: a whole-file patch beside a delta patch"
# Release 504 rewrites a few scattered blocks of the item table and changes client.ini.
cp -r "$work/update" "$work/update-504"
for at in 1000 70000 150000 260000; do
  head -c 512 /dev/urandom | dd of="$work/update-504/Data/Item/Item.dat" bs=512 seek="$at" \
    oflag=seek_bytes conv=notrunc status=none
done
printf 'new client settings\nversion=504\n' > "$work/update-504/client.ini"
"$bin/mkpatch" --stub "$bin/updater" --new 504 --min 503 -o "$work/patch-504-whole" \
  "$work/update-504" >/dev/null
"$bin/mkpatch" --stub "$bin/updater" --new 504 --min 503 -o "$work/patch-504-delta" \
  --from "$work/update" "$work/update-504" 2>/dev/null
stub=$(stat -c %s "$bin/updater")
echo "package of the whole-file patch: $(($(stat -c %s "$work/patch-504-whole") - stub)) bytes"
echo "package of the delta patch:      $(($(stat -c %s "$work/patch-504-delta") - stub)) bytes"
cp "$work/patch-504-delta" "$work/game/"
status=0
(cd "$work/game" && ./patch-504-delta) || status=$?
echo "exit code $status"
"$bin/qlp" extract "$work/game/Data/Patch0.qlp" Data/Item/Item.dat "$work/check/Item-504.dat" >/dev/null
cmp "$work/update-504/Data/Item/Item.dat" "$work/check/Item-504.dat" &&
  cmp "$work/update-504/client.ini" "$work/game/client.ini" &&
  echo "the delta patch made exactly release 504's files"

echo
echo "== one patch for two releases: 501 and 502 -> 503, which also removes a file"
# Release 502 is 503 with two blocks of the item table as they were, an older client.ini and
# readme, and notes that 503 drops; release 501 is 502 with two more blocks as they were. Each
# installation holds its release's archive files in its base archive, and the others as plain files.
rewrite_blocks() {
  local file=$1 at
  shift
  for at in "$@"; do
    head -c 512 /dev/urandom | dd of="$file" bs=512 seek="$at" oflag=seek_bytes conv=notrunc \
      status=none
  done
}
cp -r "$work/update" "$work/release-502"
rewrite_blocks "$work/release-502/Data/Item/Item.dat" 20000 90000
cp -r "$work/release-502" "$work/release-501"
rewrite_blocks "$work/release-501/Data/Item/Item.dat" 5000 200000
for v in 501 502; do
  printf 'old client settings\nversion=%s\n' "$v" > "$work/release-$v/client.ini"
  printf 'Changes in version %s.\n' "$v" > "$work/release-$v/Docs/readme.txt"
  printf 'Notes of release %s.\n' "$v" > "$work/release-$v/Docs/notes.txt"
  mkdir -p "$work/game-$v/Data"
  "$bin/qlp" create "$work/game-$v/Data/Data.qlp" "$v" >/dev/null
  (cd "$work/release-$v" && "$bin/qlp" add "$work/game-$v/Data/Data.qlp" \
    $(find Data Client -type f -printf '%p=%p ') >/dev/null)
  (cd "$work/release-$v" && find . -type f ! -path './Data/*' ! -path './Client/*' \
    -exec cp --parents {} "$work/game-$v/" \;)
done
"$bin/mkpatch" --stub "$bin/updater" --new 503 --min 501 -o "$work/patch-503-releases" \
  --from 501="$work/release-501" --from 502="$work/release-502" "$work/update" 2>/dev/null
for v in 501 502; do
  cp "$work/patch-503-releases" "$work/game-$v/"
  status=0
  (cd "$work/game-$v" && ./patch-503-releases >/dev/null) || status=$?
  # What the game reads: the patch archive's files over the base archive's.
  mkdir -p "$work/check-$v"
  "$bin/qlp" extract "$work/game-$v/Data/Data.qlp" --all "$work/check-$v" >/dev/null
  "$bin/qlp" extract "$work/game-$v/Data/Patch0.qlp" --all "$work/check-$v" >/dev/null
  diff -r "$work/update/Data" "$work/check-$v/Data" &&
    diff -r "$work/update/Client" "$work/check-$v/Client" &&
    cmp "$work/update/client.ini" "$work/game-$v/client.ini" &&
    cmp "$work/update/Docs/readme.txt" "$work/game-$v/Docs/readme.txt" &&
    [ ! -e "$work/game-$v/Docs/notes.txt" ] &&
    echo "installation $v: exit code $status, every file is release 503's, Docs/notes.txt removed"
done
echo "example left in $work"
