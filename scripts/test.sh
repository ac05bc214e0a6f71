#!/usr/bin/env bash
# Builds every target and runs the whole suite: natively, under AddressSanitizer
# and UndefinedBehaviorSanitizer, and cross-built under Wine; then packages
# the Windows build. Installs what it needs from Debian's packages first.
#   scripts/test.sh            everything
#   scripts/test.sh native     only the named presets (native asan mingw64 mingw32)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=scripts/packages.sh
source scripts/packages.sh

ensure_packages cmake ninja-build g++ googletest valgrind \
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-x86-64-dev wine64 \
  snmpd snmp libsnmp-dev smitools

presets=("$@")
# The 32-bit DLL is built before the 64-bit package that carries it.
[ ${#presets[@]} -gt 0 ] || presets=(native asan mingw32 mingw64)
jobs=$(nproc)

# A Wine prefix of our own for this run, thrown away at the end.
wine_dir=""
cleanup() {
  if [ -n "$wine_dir" ]; then
    WINEPREFIX="$wine_dir/prefix" TMPDIR="$wine_dir" /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$wine_dir"
  fi
}
trap cleanup EXIT

start_wine() {
  wine_dir=$(mktemp -d "${TMPDIR:-/tmp}/dralvo-wine.XXXXXX")
  export WINEPREFIX="$wine_dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  echo "== preparing a Wine prefix in $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # One server for the whole run, instead of one per program.
  TMPDIR="$wine_dir" /usr/lib/wine/wineserver -p
  TMPDIR="$wine_dir" /usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1
}

# The ZIP for Windows users, which must hold both DLLs and the scripts.
package_windows() {
  local tree=$1 zip listing entry
  rm -rf "$tree/package"
  cpack --config "$tree/CPackConfig.cmake" -B "$tree/package" >/dev/null || return 1
  zip=$(ls "$tree/package"/*.zip)
  listing=$(cmake -E tar tf "$zip")
  for entry in x64/DralvoDLL.dll x86/DralvoDLL.dll install.cmd uninstall.cmd README-Windows.txt \
    mibs/DRALVO-MIB.txt; do
    grep -q "/$entry\$" <<<"$listing" || { echo "package: $zip lacks $entry"; return 1; }
  done
  echo "== package: $zip"
}

failed=()
for preset in "${presets[@]}"; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test"
  if [ "$preset" = mingw64 ]; then
    [ -n "$wine_dir" ] || start_wine
    TMPDIR="$wine_dir" ctest --preset "$preset" -j "$jobs" || failed+=("$preset")
    package_windows "build/$preset" || failed+=("package")
  else
    ctest --preset "$preset" -j "$jobs" || failed+=("$preset")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test runs passed: ${presets[*]}"
