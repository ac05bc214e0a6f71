#!/usr/bin/env bash
# Signs Windows files in place (DLLs, programs, Windows Installer packages)
# with an Authenticode signature, by osslsigncode (Debian's osslsigncode),
# with the maintainer's own certificate, which only the environment names:
# no certificate, key or password is in the repository or in the build's
# settings. The release signs its DLLs, before it packs them, and its
# packages with it whenever DRALVO_SIGN_PKCS12 or DRALVO_SIGN_PKCS11_MODULE
# is set:
#   DRALVO_SIGN_PKCS12=~/keys/dralvo.pfx DRALVO_SIGN_PASSWORD_FILE=~/keys/dralvo.pass \
#     cmake --build --preset mingw64 --target windows_release
#   scripts/sign.sh FILE...    signs other files (unsigned ones) the same way,
#                              such as build/mingw64/bin/dralvo-service-host.exe
# The certificate and its key, in a PFX (PKCS#12) file:
#   DRALVO_SIGN_PKCS12         the PFX file
# or with the key on a PKCS#11 token (a smart card, a hardware security
# module):
#   DRALVO_SIGN_PKCS11_MODULE  the token's PKCS#11 module (OpenSC's is
#                              /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so)
#   DRALVO_SIGN_KEY            the key's PKCS#11 URI, pkcs11:token=...;object=...
#   DRALVO_SIGN_CERTS          the certificate and its chain, in a PEM file
#   DRALVO_SIGN_PKCS11_ENGINE  OpenSSL's PKCS#11 engine, if not the one of
#                              Debian's libengine-pkcs11-openssl
# The PFX's password or the token's PIN, if it has one: it reaches
# osslsigncode through a pipe, never on a command line (where ps shows it),
# and is never printed:
#   DRALVO_SIGN_PASSWORD_FILE  a file that holds it, or
#   DRALVO_SIGN_PASSWORD       the password itself
# And for either:
#   DRALVO_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping server: its
#                              countersignature keeps the signature valid
#                              after the certificate expires
# Each file is signed with SHA-256 and named "Dralvo SNMP extension agent".
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/script_helpers.sh"

fail() {
  echo "sign: $*" >&2
  exit 2
}
[ $# -gt 0 ] || fail "name the files to sign (try --help)"
case "$1" in
-h | --help)
  print_help "$0"
  exit 0
  ;;
esac
command -v osslsigncode >/dev/null || fail "osslsigncode is missing (Debian's osslsigncode)"

options=(-h sha256 -n "Dralvo SNMP extension agent")
pkcs12=${DRALVO_SIGN_PKCS12:-}
module=${DRALVO_SIGN_PKCS11_MODULE:-}
if [ -n "$pkcs12" ] && [ -n "$module" ]; then
  fail "DRALVO_SIGN_PKCS12 and DRALVO_SIGN_PKCS11_MODULE are both set: name one certificate"
elif [ -n "$pkcs12" ]; then
  [ -r "$pkcs12" ] || fail "cannot read the PFX file DRALVO_SIGN_PKCS12 names, $pkcs12"
  options+=(-pkcs12 "$pkcs12")
elif [ -n "$module" ]; then
  key=${DRALVO_SIGN_KEY:-}
  certs=${DRALVO_SIGN_CERTS:-}
  [ -r "$module" ] || fail "cannot read the PKCS#11 module DRALVO_SIGN_PKCS11_MODULE names, $module"
  [ -n "$key" ] || fail "DRALVO_SIGN_KEY must name the key on the token (pkcs11:token=...;object=...)"
  # A PIN in the URI would be on osslsigncode's command line.
  case "$key" in
  *pin-value=* | *pin-source=*)
    fail "DRALVO_SIGN_KEY holds the PIN: give it in DRALVO_SIGN_PASSWORD_FILE instead"
    ;;
  esac
  [ -r "$certs" ] || fail "DRALVO_SIGN_CERTS must name the certificate's PEM file"
  options+=(-pkcs11module "$module" -key "$key" -certs "$certs")
  [ -z "${DRALVO_SIGN_PKCS11_ENGINE:-}" ] || options+=(-pkcs11engine "$DRALVO_SIGN_PKCS11_ENGINE")
else
  fail "no certificate: set DRALVO_SIGN_PKCS12, or DRALVO_SIGN_PKCS11_MODULE (try --help)"
fi
[ -z "${DRALVO_SIGN_TIMESTAMP_URL:-}" ] || options+=(-ts "$DRALVO_SIGN_TIMESTAMP_URL")

password_file=${DRALVO_SIGN_PASSWORD_FILE:-}
[ -z "$password_file" ] || [ -r "$password_file" ] ||
  fail "cannot read the password file DRALVO_SIGN_PASSWORD_FILE names, $password_file"

# osslsigncode SIGNING_OPTION...: with the password from its file or, from
# the environment, through a pipe; the environment it runs in has no
# password.
osslsigncode_sign() {
  if [ -n "$password_file" ]; then
    env -u DRALVO_SIGN_PASSWORD osslsigncode sign "${options[@]}" -readpass "$password_file" "$@"
  elif [ -n "${DRALVO_SIGN_PASSWORD+set}" ]; then
    env -u DRALVO_SIGN_PASSWORD osslsigncode sign "${options[@]}" \
      -readpass <(printf '%s' "$DRALVO_SIGN_PASSWORD") "$@"
  else
    osslsigncode sign "${options[@]}" "$@"
  fi
}

for file in "$@"; do
  [ -f "$file" ] || fail "no file $file"
  signed="$file.signed"
  rm -f "$signed"
  if ! out=$(osslsigncode_sign -in "$file" -out "$signed" 2>&1); then
    rm -f "$signed"
    printf '%s\n' "$out" >&2
    fail "could not sign $file"
  fi
  chmod --reference="$file" "$signed"
  mv "$signed" "$file"
  echo "signed $file"
done
