#!/usr/bin/env bash
# The release signed as a maintainer signs it, with a throw-away CA and
# code-signing certificate made here by openssl (in a PFX with a password
# in a file): every signed file (both DLLs as the ZIP and the packages hold
# them, the ZIP's sensor services, the packages' custom actions, both
# packages) passes osslsigncode
# verify against that CA and fails it against another CA; a DLL and a
# package changed by one byte fail it; SHA256SUMS is of the signed files;
# the signed DLLs export and import what they did; the password is on no
# command line and in no output. Then scripts/sign.sh by itself: the
# service hosts with the password from the environment, and a file with the
# key on a PKCS#11 token (SoftHSM's), the PIN from a file.
#   signing_test.sh BUILD_DIR SOURCE_DIR VERSION X86_BIN [KEEP_DIR]
# BUILD_DIR is the 64-bit tree, X86_BIN the 32-bit tree's bin/; KEEP_DIR, if
# given, is left with the signed release (KEEP_DIR/package), signed service
# hosts, with the publishers and fake HWiNFOs (KEEP_DIR/x64, KEEP_DIR/x86),
# and the CA (KEEP_DIR/ca.pem), for the journey under Wine.
set -uo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
version=$3
x86_bin=$(cd "$4" && pwd)
keep=${5:-}
source "$(dirname "$0")/../support/checks.sh"
export LC_ALL=C
work=$(mktemp -d "${TMPDIR:-/tmp}/dralvo-signing.XXXXXX")
trap 'rm -rf "$work"' EXIT
osslsigncode --version | head -n 1

# A CA and a code-signing certificate it issued, valid for two days; and
# another CA, which signed nothing here.
ca=$work/ca
mkdir -m 700 "$ca"
make_ca() { # make_ca NAME
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$ca/$1.key" -out "$ca/$1.pem" -days 2 \
    -subj "/CN=Dralvo $1" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
if ! make_ca "test CA" || ! make_ca "other CA"; then
  echo "FAIL: openssl could not make the CAs"
  exit 1
fi
openssl req -newkey rsa:2048 -nodes -keyout "$ca/signer.key" -out "$ca/signer.csr" \
  -subj "/CN=Dralvo test signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  >"$ca/signer.ext"
openssl x509 -req -in "$ca/signer.csr" -CA "$ca/test CA.pem" -CAkey "$ca/test CA.key" \
  -CAcreateserial -out "$ca/signer.pem" -days 2 -extfile "$ca/signer.ext" 2>/dev/null
password="pass $(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s\n' "$password" >"$ca/password"
openssl pkcs12 -export -out "$ca/signer.pfx" -inkey "$ca/signer.key" -in "$ca/signer.pem" \
  -certfile "$ca/test CA.pem" -passout "file:$ca/password" ||
  { echo "FAIL: openssl could not make the PFX"; exit 1; }

# osslsigncode, as the signing sees it: each call's command line and
# environment are kept, to look for the password in.
mkdir "$work/path"
real_osslsigncode=$(command -v osslsigncode)
cat >"$work/path/osslsigncode" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/command-lines"
env >>"$work/command-lines"
exec "$real_osslsigncode" "\$@"
EOF
chmod +x "$work/path/osslsigncode"
export PATH="$work/path:$PATH"

verify() { # verify CA FILE: osslsigncode verify's verdict, its last line
  osslsigncode verify -CAfile "$ca/$1.pem" -in "$2" 2>&1 | tail -n 1
}
flip_byte() { # flip_byte FILE OFFSET: changes the byte at OFFSET
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf '%b' "\\$(printf '%03o' $(((byte + 1) % 256)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}

# The release, signed.
cat >"$work/signed.cmake" <<EOF
include($build/package-files/release.cmake)
set(PACKAGE_DIR $work/package)
EOF
out=$(DRALVO_SIGN_PKCS12="$ca/signer.pfx" DRALVO_SIGN_PASSWORD_FILE="$ca/password" \
  cmake -DSETTINGS="$work/signed.cmake" -P "$src/cmake/make_release.cmake" 2>&1)
status=$?
echo "$out"
check "the signed release is made ($status)" test "$status" -eq 0
check "it says it is signed" grep -q 'Signed: the DLLs' <<<"$out"
package=$work/package
mkdir "$work/zip"
unzip -q -d "$work/zip" "$package/Dralvo-$version-windows.zip"
signed=("$work/zip/x64/DralvoDLL.dll" "$work/zip/x86/DralvoDLL.dll" "$work/zip/x64/dralvo-sensors.exe"
  "$work/zip/x86/dralvo-sensors.exe")
for arch in x64 x86; do
  msi=$package/Dralvo-$version-$arch.msi
  mkdir "$work/msi-$arch"
  (cd "$work/msi-$arch" && msiextract "$msi" >/dev/null &&
    msiinfo extract "$msi" Binary.DralvoActions >DralvoMsiActions.dll)
  signed+=("$msi" "$(find "$work/msi-$arch" -name DralvoDLL.dll)" "$work/msi-$arch/DralvoMsiActions.dll")
done
for file in "${signed[@]}"; do
  name=${file#"$work"/}
  same "$name passes osslsigncode verify against the CA" Succeeded "$(verify "test CA" "$file")"
  same "$name fails it against another CA" Failed "$(verify "other CA" "$file")"
done
echo "osslsigncode verify -CAfile ca.pem -in x64/DralvoDLL.dll (signed):"
osslsigncode verify -CAfile "$ca/test CA.pem" -in "$work/zip/x64/DralvoDLL.dll" 2>&1 |
  grep -E 'message digest|Subject|Signature verification|^Succeeded|^Failed'

# One byte changed, in the DLL's code and in the package's cabinet.
cp "$work/zip/x64/DralvoDLL.dll" "$work/tampered.dll"
flip_byte "$work/tampered.dll" 4096
cp "$package/Dralvo-$version-x64.msi" "$work/tampered.msi"
cabinet=$(grep -obUaP 'MSCF\x00\x00\x00\x00' "$work/tampered.msi" | head -n 1 | cut -d: -f1)
flip_byte "$work/tampered.msi" $((cabinet + 1000))
echo "osslsigncode verify -CAfile ca.pem -in x64/DralvoDLL.dll, one byte changed:"
osslsigncode verify -CAfile "$ca/test CA.pem" -in "$work/tampered.dll" 2>&1 |
  grep -E 'message digest|Signature verification|^Succeeded|^Failed'
for pair in "$work/zip/x64/DralvoDLL.dll|$work/tampered.dll" \
  "$package/Dralvo-$version-x64.msi|$work/tampered.msi"; do
  original=${pair%|*}
  tampered=${pair#*|}
  same "$(basename "$tampered") differs from the signed file in one byte" 1 \
    "$(cmp -l "$original" "$tampered" | wc -l)"
  same "$(basename "$tampered"), one byte changed, fails osslsigncode verify" Failed \
    "$(verify "test CA" "$tampered")"
done

out=$(cd "$package" && sha256sum -c SHA256SUMS 2>&1)
check "SHA256SUMS is of the signed files: $out" test "$(grep -c ': OK$' <<<"$out")" -eq 4
check "... which are not the unsigned release's" not cmp -s "$package/SHA256SUMS" "$build/package/SHA256SUMS"
for arch in x64 x86; do
  out=$(cmake -DMODULE="$work/zip/$arch/DralvoDLL.dll" -DOBJDUMP=x86_64-w64-mingw32-objdump \
    -DOBJDUMP_ARGS=-p -DKIND=dll -P "$src/tests/check_exports.cmake" 2>&1)
  check "$arch: the signed DLL exports and imports what it did: $out" grep -q 'exports ' <<<"$out"
done

# scripts/sign.sh by itself: the service hosts (and, for the journey, the
# publishers and fake HWiNFOs beside them), the password from the environment.
for arch in x64 x86; do
  bin=$build/bin
  [ "$arch" = x86 ] && bin=$x86_bin
  mkdir "$work/$arch"
  cp "$bin/dralvo-service-host.exe" "$bin/dralvo-publish.exe" "$bin/fake_hwinfo.exe" "$work/$arch/"
  out=$(DRALVO_SIGN_PKCS12="$ca/signer.pfx" DRALVO_SIGN_PASSWORD="$password" \
    bash "$src/scripts/sign.sh" "$work/$arch/dralvo-service-host.exe" 2>&1)
  check "$arch: sign.sh signs the service host, the password from the environment: $out" \
    test "$?" -eq 0
  same "$arch: the service host passes osslsigncode verify" Succeeded \
    "$(verify "test CA" "$work/$arch/dralvo-service-host.exe")"
done
out=$(DRALVO_SIGN_PKCS12="$ca/signer.pfx" DRALVO_SIGN_PASSWORD="not the password" \
  bash "$src/scripts/sign.sh" "$work/x64/dralvo-publish.exe" 2>&1)
check "a wrong password fails, and says so: $out" grep -q 'could not sign' <<<"$out"
check "... leaving the file unsigned" test "$(verify "test CA" "$work/x64/dralvo-publish.exe")" != Succeeded
check "the password was on no command line and in no environment of osslsigncode" \
  test "$(grep -cF "$password" "$work/command-lines")" -eq 0
check "... (which ran: $(grep -c '^sign ' "$work/command-lines") times)" \
  test "$(grep -c '^sign ' "$work/command-lines")" -ge 8

# A key on a PKCS#11 token (SoftHSM's, in a folder of its own), the PIN in
# a file: the URI names no PIN.
export SOFTHSM2_CONF=$work/softhsm2.conf
mkdir "$work/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\n' "$work/tokens" >"$SOFTHSM2_CONF"
printf '246810\n' >"$ca/pin"
openssl pkcs8 -topk8 -nocrypt -in "$ca/signer.key" -out "$ca/signer.p8"
if ! softhsm2-util --init-token --free --label dralvo-test --so-pin 13579135 --pin 246810 \
  >/dev/null || ! softhsm2-util --import "$ca/signer.p8" --token dralvo-test --label signing \
  --id 01 --pin 246810 >/dev/null; then
  echo "FAIL: SoftHSM could not take the key"
  exit 1
fi
cat "$ca/signer.pem" "$ca/test CA.pem" >"$ca/chain.pem"
cp "$build/release/DralvoDLL.dll" "$work/token-signed.dll"
out=$(DRALVO_SIGN_PKCS11_MODULE=/usr/lib/softhsm/libsofthsm2.so \
  DRALVO_SIGN_KEY='pkcs11:token=dralvo-test;object=signing;type=private' \
  DRALVO_SIGN_CERTS="$ca/chain.pem" DRALVO_SIGN_PASSWORD_FILE="$ca/pin" \
  bash "$src/scripts/sign.sh" "$work/token-signed.dll" 2>&1)
check "sign.sh signs with a key on a PKCS#11 token: $out" test "$?" -eq 0
same "... and the file passes osslsigncode verify" Succeeded "$(verify "test CA" "$work/token-signed.dll")"
out=$(DRALVO_SIGN_PKCS11_MODULE=/usr/lib/softhsm/libsofthsm2.so \
  DRALVO_SIGN_KEY='pkcs11:token=dralvo-test;object=signing;pin-value=246810' \
  DRALVO_SIGN_CERTS="$ca/chain.pem" bash "$src/scripts/sign.sh" "$work/x64/dralvo-publish.exe" 2>&1)
check "a PIN in the key's URI is refused: $out" grep -q 'holds the PIN' <<<"$out"

if [ -n "$keep" ]; then
  rm -rf "$keep"
  mkdir -p "$keep"
  cp -r "$package" "$work/x64" "$work/x86" "$keep/"
  cp "$ca/test CA.pem" "$keep/ca.pem"
fi
report
