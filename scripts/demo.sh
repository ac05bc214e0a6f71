#!/usr/bin/env bash
# The agent at work: builds it, starts the sensor publisher with sample
# readings that drift, starts snmpd on 127.0.0.1 with the agent loaded, and
# shows the readings through snmpwalk with the MIB's names, refreshed until
# Ctrl-C, which stops everything it started.
#   scripts/demo.sh            refresh every 2 seconds until Ctrl-C
#   scripts/demo.sh --once     show one walk and stop
#   scripts/demo.sh --hwmon    this machine's own sensors instead of samples
#   scripts/demo.sh --windows  the Windows DLL, installed with install.cmd in a
#                              Wine prefix, behind the service host under Wine
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/packages.sh
source scripts/script_helpers.sh

once=false
windows=false
readings=(--temp 45.5 --temp 52.25 --temp 38 --fan 1180 --fan 860
  --volt 1.2 --volt 3.34 --volt 12.1 --volt -5.02 --drift)
for argument in "$@"; do
  case "$argument" in
  --once) once=true ;;
  --hwmon) readings=(--hwmon) ;;
  --windows) windows=true ;;
  -h | --help)
    print_help "$0"
    exit 0
    ;;
  *)
    echo "demo: unknown option '$argument' (try --help)" >&2
    exit 2
    ;;
  esac
done

if $windows && [ "${readings[0]}" = --hwmon ]; then
  echo "demo: --hwmon reads Linux's sensors; the Windows publisher cannot (try --help)" >&2
  exit 2
fi
ensure_packages cmake ninja-build g++ snmpd snmp libsnmp-dev
if $windows; then
  ensure_packages g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64
fi

echo "== building"
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRALVO_TESTS=OFF >/dev/null
cmake --build build/demo --target DralvoDLL dralvo-publish dralvo_host >/dev/null
if $windows; then
  cmake -S . -B build/demo-windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRALVO_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build build/demo-windows --target DralvoDLL dralvo-publish dralvo-service-host >/dev/null
fi
BIN=$root/build/demo/bin
E=$(enterprise_number build/demo)
mibs="$root/mib-files/base:$root/build/demo/mibs"

work=$(mktemp -d "${TMPDIR:-/tmp}/dralvo-demo.XXXXXX")
source scripts/stack.sh
finish() {
  stop_all
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 0' INT TERM

serving="the agent"
publishing=dralvo-publish
snmpd_options=()
if $windows; then
  # A Windows of its own, where install.cmd registers the DLL for the service
  # host to load, as the Windows SNMP service would.
  windows_bin=$root/build/demo-windows/bin
  source scripts/wine.sh
  own_wine "$work/windows"
  finish() {
    stop_all
    end_own_wine
    rm -rf "$work"
  }
  echo "== installing the x64 DLL in a Wine prefix with install.cmd"
  /usr/lib/wine/wine64 cmd /c "Z:${root//\//\\}\\install\\install.cmd" \
    "Z:${windows_bin//\//\\}\\DralvoDLL.dll" 2>&1 | tr -d '\r' | sed 's/^/   /'
  publisher=(/usr/lib/wine/wine64 "$windows_bin/dralvo-publish.exe")
  snmpd_options=(--agent "dralvoServiceHost /usr/lib/wine/wine64 $WINEPREFIX $windows_bin/dralvo-service-host.exe"
    --seconds 120)
  serving="the x64 DLL behind the service host under Wine"
  publishing=dralvo-publish.exe
fi

start_publisher "${readings[@]}"
# Which index is which sensor, as the publisher found them (--hwmon).
grep -v '^Publishing' "$work"/publisher.*.out | sed 's/^/   /' || true
start_snmpd "${snmpd_options[@]}"
walk=(snmpwalk -v2c -c public -M "+$mibs" -m DRALVO-MIB "$peer" ".1.3.6.1.4.1.$E")

while true; do
  if ! kill -0 "$publisher_pid" 2>/dev/null; then
    echo "demo: the publisher ($publishing) has stopped, so the agent has no readings to serve:"
    sed 's/^/   /' "$work"/publisher.*.out
    exit 1
  fi
  output=$("${walk[@]}" 2>&1 || true)
  if ! $once && [ -t 1 ]; then clear; fi
  echo "snmpd with $serving on udp:$peer; readings from $publishing."
  echo "\$ ${walk[*]}"
  echo "$output"
  $once && break
  echo
  echo "(refreshed every 2 seconds; Ctrl-C stops the publisher and snmpd)"
  sleep 2
done
