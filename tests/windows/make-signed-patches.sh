#!/usr/bin/env bash
# Makes the signed patches of the Windows scenarios in OUT (usage: make-signed-patches.sh BIN OUT,
# BIN holding the Windows build's updater.exe and mkpatch.exe): the publisher's steps with a
# code-signing certificate made here, each signature checked by osslsigncode, and the damaged and
# unsigned variants. Needs wine (WINEPREFIX set), openssl and osslsigncode.
#
#   payload/               the files every patch brings (versions 1 to 2)
#   signed.exe             made by mkpatch, then signed
#   nested.exe             signed.exe with a second, nested signature
#   removed.exe            signed.exe with its signature removed again
#   flipped-footer.exe     signed.exe with its minimum version changed from 1 to 0 after signing
#                          (the package still checks: only the signature can tell)
#   flipped-stream.exe     signed.exe with one byte of its first zlib stream inverted
set -euo pipefail
bin=$(cd "$1" && pwd)
out=$2
rm -rf "$out"
mkdir -p "$out/payload/Data/Item" "$out/payload/Docs"
cd "$out"

# The certificate a publisher would buy, made here and trusted by no one.
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 7 \
  -subj "/CN=Scenario Publisher" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" 2>/dev/null

head -c 200000 /dev/urandom >payload/Data/Item/signed.dat
printf 'signed update\r\n' >payload/Docs/signed.txt

sign() {  # sign IN OUT [more osslsigncode options]
  local in=$1 to=$2
  shift 2
  osslsigncode sign -certs cert.pem -key key.pem -h sha256 "$@" -in "$in" -out "$to" >/dev/null
}
verify() {
  osslsigncode verify -CAfile cert.pem -in "$1" >/dev/null 2>&1
}
byte_at() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
put_byte() { printf "\\x$(printf %02x "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

# The publisher's steps: make the patch, then sign it, last.
WINEDEBUG=-all wine "$bin/mkpatch.exe" --stub "$bin/updater.exe" --new 2 --min 1 -o unsigned.exe \
  payload >/dev/null
length=$(stat -c %s unsigned.exe)
((length % 8 == 0)) || { echo "mkpatch left a patch of $length bytes, not a multiple of 8" >&2; exit 1; }
sign unsigned.exe signed.exe
verify signed.exe || { echo "osslsigncode does not accept the signed patch" >&2; exit 1; }

# Signing a signed stub is refused: a package behind a signature would break it.
if WINEDEBUG=-all wine "$bin/mkpatch.exe" --stub signed.exe --new 3 --min 2 -o twice.exe payload \
  >/dev/null 2>mkpatch-refusal.txt; then
  echo "mkpatch packed behind a signed stub" >&2
  exit 1
fi
grep -q "is signed" mkpatch-refusal.txt || { cat mkpatch-refusal.txt >&2; exit 1; }

sign signed.exe nested.exe -nest
verify nested.exe || { echo "osslsigncode does not accept the nested signature" >&2; exit 1; }

osslsigncode remove-signature -in signed.exe -out removed.exe >/dev/null

# The footer ends where the certificate table starts: its minimum version is 8 bytes before that.
cp signed.exe flipped-footer.exe
[ "$(byte_at flipped-footer.exe $((length - 8)))" = 1 ] || { echo "no footer at $length" >&2; exit 1; }
put_byte flipped-footer.exe $((length - 8)) 0
# The first stream starts right after the stub.
cp signed.exe flipped-stream.exe
at=$(($(stat -c %s "$bin/updater.exe") + 100))
put_byte flipped-stream.exe "$at" $((255 - $(byte_at flipped-stream.exe "$at")))
for damaged in flipped-footer.exe flipped-stream.exe; do
  if verify "$damaged"; then echo "osslsigncode accepts $damaged" >&2; exit 1; fi
done
echo "signed patches in $out"
