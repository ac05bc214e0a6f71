#!/usr/bin/env bash
# The Windows release as a user downloads it, made anew from a 64-bit build
# tree (the 32-bit tree beside it): the checksums verify; the ZIP holds
# exactly its files with no top folder; the DLLs are stripped, carry the
# version and the license in their resource and the version in their PE
# headers, export and import what they always did, and resolve a crash
# address to our source with the symbols ZIP unpacked beside them; the guide
# and the MIB name the build's enterprise number and the guide its version
# and the packages' codes; the changelog and the license are the source's;
# each Windows Installer package is for its architecture, of this version
# and product, and holds the ZIP's files (its DLL and sensor service those
# of its architecture).
#   package_test.sh BUILD_DIR SOURCE_DIR ENTERPRISE_NUMBER VERSION
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
E=$3
version=$4
source "$(dirname "$0")/../support/checks.sh"
objdump=x86_64-w64-mingw32-objdump
addr2line=x86_64-w64-mingw32-addr2line
export TZ=UTC LC_ALL=C
work=$(mktemp -d "${TMPDIR:-/tmp}/dralvo-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! cmake --build "$build" --target windows_release >"$work/build.log" 2>&1; then
  cat "$work/build.log"
  echo "FAIL: the target windows_release failed"
  exit 1
fi
package=$build/package
name=Dralvo-$version-windows
same "the release's files" "$(printf '%s\n' "$name-symbols.zip" "$name.zip" "Dralvo-$version-x64.msi" \
  "Dralvo-$version-x86.msi" SHA256SUMS)" "$(ls "$package")"
out=$(cd "$package" && sha256sum -c SHA256SUMS 2>&1)
status=$?
echo "$out"
check "sha256sum -c SHA256SUMS passes ($status)" test "$status" -eq 0
check "SHA256SUMS names both ZIPs and both packages" test "$(grep -c ': OK$' <<<"$out")" -eq 4

same "the ZIP's files, in this order, with no top folder" \
  "$(printf '%s\n' CHANGELOG.md LICENSE.txt README-Windows.txt dll-machine.js install.cmd \
    mibs/DRALVO-MIB.txt uninstall.cmd x64/DralvoDLL.dll x64/dralvo-sensors.exe x86/DralvoDLL.dll \
    x86/dralvo-sensors.exe)" \
  "$(unzip -Z1 "$package/$name.zip")"
same "the symbols ZIP's files" "$(printf '%s\n' x64/DralvoDLL.dll.debug x86/DralvoDLL.dll.debug)" \
  "$(unzip -Z1 "$package/$name-symbols.zip")"
# Unpacked as a user would, with the symbols beside the DLLs.
mkdir "$work/u"
unzip -q -d "$work/u" "$package/$name.zip"
unzip -q -d "$work/u" "$package/$name-symbols.zip"
check "the ZIP carries the changelog" cmp -s "$work/u/CHANGELOG.md" "$src/CHANGELOG.md"
check "the ZIP carries the license" cmp -s "$work/u/LICENSE.txt" "$src/LICENSE"
check "the ZIP carries the build's MIB" cmp -s "$work/u/mibs/DRALVO-MIB.txt" "$build/mibs/DRALVO-MIB.txt"

# The value after KEY in the version resource's strings.
resource_value() { awk -v key="$2" 'previous == key { print; exit } { previous = $0 }' <<<"$1"; }
# FILEVERSION from the resource's fixed part, after its signature FEEF04BD.
fixed_version() {
  local hex
  hex=$(wrestool -x --raw --type=16 "$1" | od -An -tx1 -v | tr -d ' \n')
  hex=${hex#*bd04effe}
  # The structure's version, then the file version's high and low words,
  # each 32-bit little-endian word as two 16-bit ones.
  local ms=${hex:8:8} ls=${hex:16:8}
  printf '%d.%d.%d.%d' "0x${ms:6:2}${ms:4:2}" "0x${ms:2:2}${ms:0:2}" "0x${ls:6:2}${ls:4:2}" \
    "0x${ls:2:2}${ls:0:2}"
}
for arch in x64 x86; do
  bits=64
  [ "$arch" = x86 ] && bits=32
  dll=$work/u/$arch/DralvoDLL.dll
  sections=$("$objdump" -h "$dll")
  check "$arch: the DLL has no debug information" not grep -q " \.debug_" <<<"$sections"
  check "$arch: the DLL names its debug file (.gnu_debuglink)" grep -q ' \.gnu_debuglink ' <<<"$sections"
  headers=$("$objdump" -p "$dll")
  same "$arch: the PE image version" "${version%.*}" \
    "$(awk '/^MajorImageVersion/ { major = $2 } /^MinorImageVersion/ { print major "." $2 }' <<<"$headers")"
  check "$arch: no link time in the PE header" grep -q "^Time/Date[[:space:]]*Thu Jan  1 00:00:00 1970$" <<<"$headers"
  strings=$(wrestool -x --raw --type=16 "$dll" | strings -el)
  echo "$arch: FILEVERSION $(fixed_version "$dll")"
  same "$arch: the resource's FILEVERSION" "$version.0" "$(fixed_version "$dll")"
  while IFS='|' read -r key expected; do
    value=$(resource_value "$strings" "$key")
    echo "$arch: $key = $value"
    same "$arch: the resource's $key" "$expected" "$value"
  done <<EOF_FIELDS
CompanyName|Tellwyn
FileDescription|Dralvo SNMP extension agent for hardware sensors ($bits-bit)
FileVersion|$version
InternalName|DralvoDLL
LegalCopyright|$(grep -m 1 '^Copyright ' "$src/LICENSE"), MIT license
OriginalFilename|DralvoDLL.dll
ProductName|Dralvo
ProductVersion|$version
Comments|Serves 1.3.6.1.4.1.$E
EOF_FIELDS
  out=$(cmake -DMODULE="$dll" -DOBJDUMP="$objdump" -DOBJDUMP_ARGS=-p -DKIND=dll \
    -P "$src/tests/check_exports.cmake" 2>&1)
  check "$arch: the stripped DLL exports and imports what it did: $out" grep -q 'exports ' <<<"$out"
  # A crash in SnmpExtensionInit, as a user would report its address.
  base=$(awk '/^ImageBase/ { print $2 }' <<<"$headers")
  rva=$(sed -n 's/^[[:space:]]*\[ *0\] +base\[ *1\] \([0-9a-f]*\) Export RVA$/\1/p' <<<"$headers")
  address=$(printf '0x%x' $((0x$base + 0x$rva)))
  out=$(cd "$work/u/$arch" && "$addr2line" -f -e DralvoDLL.dll "$address")
  echo "$arch: addr2line -f -e DralvoDLL.dll $address: $(tr '\n' ' ' <<<"$out")"
  check "$arch: addr2line finds the function through the debug link: $out" \
    grep -qE '^SnmpExtensionInit(@[0-9]+)?$' <<<"$out"
  check "$arch: ... and its line in our source, by no build folder: $out" \
    grep -qE '^(\./)?agent/entry_points\.cc:[0-9]+$' <<<"$out"
done

guide=$work/u/README-Windows.txt
check "the guide names its version under its title" grep -qx $'Version '"$version, enterprise number $E"$'\r' "$guide"
same "every identifier in the guide is under the build's enterprise number" "1.3.6.1.4.1.$E" \
  "$(grep -o '1\.3\.6\.1\.4\.1\.[0-9]*' "$guide" | sort -u)"
if [ "$E" != 32473 ]; then
  check "the guide names no 32473" not grep -n 32473 "$guide"
fi
check "the guide's lines end in CRLF" not grep -qv $'\r$' "$guide"
check "the guide keeps its steps" grep -q '^      sc create DralvoSensors ' "$guide"
check "... without the marks the tests find them by" not grep -q '<!-- steps:' "$guide"
check "the guide says how to see the installed version" grep -q 'VersionInfo' "$guide"

# How Dralvo.wxs says each of its DLL actions runs, "ACTION EXECUTE" a line;
# and how a package runs them, read from each one's type: wixl writes a
# rollback action as an immediate one, and the release patches each after it.
declared_actions=$(tr '\n' ' ' <"$src/install/msi/Dralvo.wxs" | grep -o '<CustomAction [^>]*>' |
  grep 'BinaryKey=' | while read -r element; do
    execute=$(grep -o 'Execute="[a-z]*"' <<<"$element" | cut -d '"' -f 2)
    echo "$(sed -E 's/.* Id="([^"]*)".*/\1/' <<<"$element") ${execute:-immediate}"
  done | sort)
packaged_actions() {
  msiinfo export "$1" CustomAction | tr -d '\r' | tail -n +4 | while IFS=$'\t' read -r id type _; do
    [ $((type & 63)) = 1 ] || continue # a DLL's entry point
    if [ $((type & 0x400)) = 0 ]; then echo "$id immediate"
    elif [ $((type & 0x100)) != 0 ]; then echo "$id rollback"
    elif [ $((type & 0x200)) != 0 ]; then echo "$id commit"
    else echo "$id deferred"; fi
  done | sort
}
check "Dralvo.wxs declares rollback actions ($(grep -c ' rollback$' <<<"$declared_actions"))" \
  grep -q ' rollback$' <<<"$declared_actions"

# The packages: the value of NAME in a table of one.
msi_value() { msiinfo export "$1" "$2" | tr -d '\r' | awk -v name="$3" '$1 == name { print $2 }'; }
for arch in x64 x86; do
  msi=$package/Dralvo-$version-$arch.msi
  platform=Intel
  [ "$arch" = x64 ] && platform=x64
  same "$arch: the package's platform" "Template: $platform;1033" \
    "$(msiinfo suminfo "$msi" | grep '^Template:')"
  same "$arch: the package's version" "$version" "$(msi_value "$msi" Property ProductVersion)"
  same "$arch: the package's UpgradeCode, as the guide names it" \
    "$(grep -o 'UpgradeCode *{[0-9A-F-]*}' "$guide" | grep -o '{.*}')" \
    "$(msi_value "$msi" Property UpgradeCode)"
  same "$arch: the package's ProductCode, as the guide names it" \
    "$(grep -o "ProductCode, $arch *{[0-9A-F-]*}" "$guide" | grep -o '{.*}')" \
    "$(msi_value "$msi" Property ProductCode)"
  same "$arch: each custom action runs as Dralvo.wxs declares it" "$declared_actions" \
    "$(packaged_actions "$msi")"
  same "$arch: the File table knows the DLL's version" "$version.0" \
    "$(msiinfo export "$msi" File | tr -d '\r' | awk '$1 == "DralvoDLL.dll" { print $5 }')"
  mkdir "$work/msi-$arch"
  (cd "$work/msi-$arch" && msiextract "$msi" >/dev/null)
  # (msiextract names the folders after the Directory table's names.)
  files=$(dirname "$(find "$work/msi-$arch" -name DralvoDLL.dll)")
  same "$arch: the package's files" "$(printf '%s\n' CHANGELOG.md DralvoDLL.dll LICENSE.txt \
    README-Windows.txt dralvo-relay.exe dralvo-sensors.exe mibs/DRALVO-MIB.txt)" "$(cd "$files" && find . -type f | sed 's|^\./||' | sort)"
  for file in CHANGELOG.md LICENSE.txt README-Windows.txt mibs/DRALVO-MIB.txt; do
    check "$arch: the package's $file is the ZIP's" cmp -s "$files/$file" "$work/u/$file"
  done
  check "$arch: the package's DLL is the ZIP's" cmp -s "$files/DralvoDLL.dll" "$work/u/$arch/DralvoDLL.dll"
  check "$arch: the package's sensor service is the ZIP's" \
    cmp -s "$files/dralvo-sensors.exe" "$work/u/$arch/dralvo-sensors.exe"
done
check "the packages' ProductCodes differ" test "$(msi_value "$package/Dralvo-$version-x64.msi" Property \
  ProductCode)" != "$(msi_value "$package/Dralvo-$version-x86.msi" Property ProductCode)"

report
