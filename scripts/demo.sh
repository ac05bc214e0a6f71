#!/usr/bin/env bash
# The agent at work: builds it, starts the sensor publisher with sample
# readings that drift, starts snmpd on 127.0.0.1 with the agent loaded, and
# shows the readings through snmpwalk with the MIB's names, refreshed until
# Ctrl-C, which stops everything it started.
#   scripts/demo.sh            refresh every 2 seconds until Ctrl-C
#   scripts/demo.sh --once     show one walk and stop
#   scripts/demo.sh --hwmon    this machine's own sensors instead of samples
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/packages.sh

once=false
readings=(--temp 45.5 --temp 52.25 --temp 38 --fan 1180 --fan 860
  --volt 1.2 --volt 3.34 --volt 12.1 --volt -5.02 --drift)
for argument in "$@"; do
  case "$argument" in
  --once) once=true ;;
  --hwmon) readings=(--hwmon) ;;
  -h | --help)
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
  *)
    echo "demo: unknown option '$argument' (try --help)" >&2
    exit 2
    ;;
  esac
done

ensure_packages cmake ninja-build g++ snmpd snmp libsnmp-dev

echo "== building"
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRALVO_TESTS=OFF >/dev/null
cmake --build build/demo --target DralvoDLL dralvo-publish dralvo_host >/dev/null
BIN=$root/build/demo/bin
E=$(sed -n 's/^AgentEnterpriseNumber:STRING=//p' build/demo/CMakeCache.txt)
mibs="$root/mib-files/base:$root/build/demo/mibs"

work=$(mktemp -d "${TMPDIR:-/tmp}/dralvo-demo.XXXXXX")
source scripts/stack.sh
finish() {
  stop_all
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 0' INT TERM

start_publisher "${readings[@]}"
start_snmpd
walk=(snmpwalk -v2c -c public -M "+$mibs" -m DRALVO-MIB "$peer" ".1.3.6.1.4.1.$E")

while true; do
  output=$("${walk[@]}" 2>&1 || true)
  if ! $once && [ -t 1 ]; then clear; fi
  echo "snmpd with the agent on udp:$peer; readings from dralvo-publish."
  echo "\$ ${walk[*]}"
  echo "$output"
  $once && break
  echo
  echo "(refreshed every 2 seconds; Ctrl-C stops the publisher and snmpd)"
  sleep 2
done
