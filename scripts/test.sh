#!/usr/bin/env bash
# Builds every target and runs the whole suite: natively, under AddressSanitizer
# and UndefinedBehaviorSanitizer, the fuzzers for a minute each, and
# cross-built under Wine (64- and 32-bit); then makes the Windows ZIP and
# takes it through a Windows admin's journey, for both DLLs.
# Installs what it needs from Debian's packages first (scripts/setup.sh), and
# fails if any suite could not run.
#   scripts/test.sh                  everything
#   scripts/test.sh PRESET...        only these builds: native asan fuzz mingw32 mingw64
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

all_presets=(native asan fuzz mingw32 mingw64)
presets=()
for argument in "$@"; do
  case "$argument" in
  -h | --help)
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
  native | asan | fuzz | mingw32 | mingw64) presets+=("$argument") ;;
  *)
    echo "test: unknown build '$argument' (try --help)" >&2
    exit 2
    ;;
  esac
done
# The 32-bit DLL is built before the 64-bit package that carries it.
[ ${#presets[@]} -gt 0 ] || presets=("${all_presets[@]}")

scripts/setup.sh
jobs=$(nproc)

# A Wine prefix of our own for the Windows builds' tests, thrown away at the
# end; its server lasts the whole run, instead of one per program.
source scripts/wine.sh
wine_dir=""
cleanup() {
  if [ -n "$wine_dir" ]; then
    (export WINEPREFIX="$wine_dir/prefix" TMPDIR="$wine_dir/tmp" && end_own_wine)
    rm -rf "$wine_dir"
  fi
}
trap cleanup EXIT

start_wine() {
  wine_dir=$(mktemp -d "${TMPDIR:-/tmp}/dralvo-wine.XXXXXX")
  echo "== preparing a Wine prefix in $wine_dir/prefix"
  # Only the Windows tests see it, not the Linux builds' ones after them.
  (own_wine "$wine_dir")
  export WINEPREFIX="$wine_dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

failed=()
for preset in "${presets[@]}"; do
  echo "== $preset: configure and build"
  # Every suite must run: a missing tool fails the configure.
  cmake --preset "$preset" -DDRALVO_REQUIRE_ALL_SUITES=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test"
  case "$preset" in
  mingw*)
    [ -n "$wine_dir" ] || start_wine
    TMPDIR="$wine_dir/tmp" ctest --preset "$preset" -j "$jobs" || failed+=("$preset")
    ;;
  *) ctest --preset "$preset" -j "$jobs" || failed+=("$preset") ;;
  esac
  if [ "$preset" = mingw64 ]; then
    echo "== package"
    cmake --build --preset mingw64 --target windows_zip || failed+=("package")
  fi
done

# The Windows admin's journey, for both DLLs: the ZIP, install.cmd, snmpd in
# front of the service host under Wine, uninstall.cmd; and the service host
# with an agent that prints what looks like its answers.
ran() { printf '%s\n' "${presets[@]}" | grep -qx "$1"; }
if ran native && ran mingw32 && ran mingw64; then
  E=$(sed -n 's/^AgentEnterpriseNumber:STRING=//p' build/native/CMakeCache.txt)
  zip=$(ls build/mingw64/package/*.zip)
  for arch in x64 x86; do
    tree=mingw64
    [ "$arch" = x86 ] && tree=mingw32
    echo "== the Windows admin's journey, $arch"
    bash tests/e2e/windows_journey_test.sh "$arch" build/native/bin "build/$tree/bin" "$zip" "$E" ||
      failed+=("journey-$arch")
    echo "== the service host under Wine, with an agent that prints, $arch"
    bash tests/e2e/service_host_test.sh "$arch" build/native/bin "build/$tree/bin" ||
      failed+=("service-host-$arch")
  done
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test runs passed: ${presets[*]}"
