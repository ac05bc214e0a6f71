#!/usr/bin/env bash
# Builds every target and runs the whole suite: natively (once more with
# enterprise number 99999), under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzzers for a minute each, and cross-built
# under Wine (64- and 32-bit), with the Windows release checked, its
# Windows Installer packages taken through msiexec, signed, and built twice
# from fresh clones to the same bytes; then makes the Windows release and
# takes it, signed, through a Windows admin's journey, for both DLLs from the
# ZIP and once from the x64 package.
# Installs what it needs from Debian's packages first (scripts/setup.sh), and
# fails if any suite could not run.
#   scripts/test.sh                  everything
#   scripts/test.sh PRESET...        only these builds: native asan fuzz mingw32 mingw64
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/script_helpers.sh

all_presets=(native asan fuzz mingw32 mingw64)
presets=()
for argument in "$@"; do
  case "$argument" in
  -h | --help)
    print_help "$0"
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

# Each preset's ctest runs its build tree's suite. Nine runs are outside it:
# the native suite once more in a tree of its own with enterprise number
# 99999, which no preset names; and what needs two build trees: the Windows
# ZIP (the DLLs of both Windows trees), for each DLL the Windows admin's
# journey, the service host's test and the sensor service's (the native
# tree's snmpd module in front of a Windows tree's programs under Wine), and
# the journey once more from the x64 package, after all the builds.

failed=()
for preset in "${presets[@]}"; do
  echo "== $preset: configure and build"
  # Every suite must run: a missing tool fails the configure.
  build_preset "$preset" -DDRALVO_REQUIRE_ALL_SUITES=ON
  echo "== $preset: test"
  # (The Windows builds' tests run under Wine in a prefix of their build tree's own.)
  ctest --preset "$preset" -j "$jobs" || failed+=("$preset")
  if [ "$preset" = native ]; then
    # Once more under another enterprise number, so that nothing assumes 32473.
    echo "== native, enterprise number 99999: configure, build and test"
    # (It takes the roots that the native tree's Zabbix 7.0 and Cacti tests made.)
    cmake --preset native -B build/native-99999 -DAgentEnterpriseNumber=99999 \
      -DDRALVO_REQUIRE_ALL_SUITES=ON -DDRALVO_DEBIAN13_ROOT_CACHE="$root/build/native/debian13-zabbix-root" \
      -DDRALVO_CACTI_ROOT_CACHE="$root/build/native/debian12-cacti-root" >/dev/null
    cmake --build build/native-99999 -j "$jobs"
    ctest --test-dir build/native-99999 --output-on-failure -j "$jobs" || failed+=("native-99999")
  fi
  if [ "$preset" = mingw64 ]; then
    echo "== package"
    cmake --build --preset mingw64 --target windows_release || failed+=("package")
  fi
done

# The Windows admin's journey, with the release as a signed one is (the
# test windows_signing signed it, and the service hosts, with a throw-away
# certificate): for both DLLs the ZIP, install.cmd and the guide's steps
# for the sensor service, snmpd in front of the service host under Wine, a
# fake HWiNFO that stops and comes back, uninstall.cmd; once the same from
# the x64 package, with msiexec. And the service host with an agent that prints
# what looks like its answers.
ran() { printf '%s\n' "${presets[@]}" | grep -qx "$1"; }
if ran native && ran mingw32 && ran mingw64; then
  E=$(enterprise_number build/native)
  signed=build/mingw64/signed-test-release
  for journey in x64:windows.zip x86:windows.zip x64:x64.msi; do
    arch=${journey%%:*}
    package=$(ls "$signed"/package/Dralvo-*-"${journey#*:}")
    echo "== the Windows admin's journey, $arch, from $(basename "$package")"
    # The signed service host, and the build's publisher.
    bash tests/e2e/windows_journey_test.sh "$arch" build/native/bin "$signed/$arch" "$package" "$E" ||
      failed+=("journey-$journey")
  done
  for arch in x64 x86; do
    tree=mingw64
    [ "$arch" = x86 ] && tree=mingw32
    echo "== the service host under Wine, with an agent that prints, $arch"
    bash tests/e2e/service_host_test.sh "$arch" build/native/bin "build/$tree/bin" ||
      failed+=("service-host-$arch")
    echo "== the sensor service under Wine, from HWiNFO's and LibreHardwareMonitor's readings, $arch"
    bash tests/e2e/sensor_service_test.sh "$arch" build/native/bin "build/$tree/bin" "$E" ||
      failed+=("sensor-service-$arch")
  done
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test runs passed: ${presets[*]}"
