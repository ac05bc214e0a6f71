#!/usr/bin/env bash
# A fleet of machines watched by Prometheus, all on this one: N agents (20
# unless given), each its own hardware monitor and snmpd with the agent on
# its own port of 127.0.0.1, some of other layouts (machine 4 with 32
# temperatures, machine 5 without fans, machine 6 with a fan header that has
# no fan), scraped through one SNMP exporter (Debian's) by one Prometheus
# server (Debian's) with the shipped scrape job and alert rules. Machine 1
# then runs hot and machine 2's hardware monitor stops, so that the alerts
# have something to show; each minute of the rules' "for:" (and of what
# they look back on) is two seconds here, their thresholds are as shipped.
# Prints the addresses, a query to paste and the alerts page, and runs until
# Ctrl-C, which stops everything it started.
#   scripts/fleet.sh [N]          run until Ctrl-C
#   scripts/fleet.sh [N] --once   print the fleet's readings and alerts once, and stop
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/packages.sh
source scripts/script_helpers.sh

once=false
machines=20
for argument in "$@"; do
  case "$argument" in
  --once) once=true ;;
  -h | --help)
    print_help "$0"
    exit 0
    ;;
  *)
    if ! [[ "$argument" =~ ^[0-9]+$ ]] || [ "$argument" -lt 2 ] || [ "$argument" -gt 200 ]; then
      echo "fleet: '$argument' is neither --once nor a number of machines from 2 to 200 (try --help)" >&2
      exit 2
    fi
    machines=$argument
    ;;
  esac
done

ensure_packages cmake ninja-build g++ snmpd snmp libsnmp-dev prometheus prometheus-snmp-exporter \
  curl jq

echo "== building"
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRALVO_TESTS=OFF >/dev/null
cmake --build build/demo --target DralvoDLL dralvo-publish dralvo_host >/dev/null
BIN=$root/build/demo/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/dralvo-fleet.XXXXXX")
source scripts/stack.sh
source scripts/prometheus_stack.sh
finish() {
  stop_all
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 0' INT TERM

# The module and the rules as this build serves them: under its own
# enterprise number (the build's copies).
contrib=$root/build/demo/contrib/prometheus
shorten_rules "$contrib/dralvo-alerts.yml" "$work/alerts.yml" 2

echo "== starting $machines machines"
start_fleet "$machines"
start_exporter prometheus-snmp-exporter "$contrib/snmp-legacy.yml"
write_prometheus_config "$work/prometheus.yml" "$contrib/dralvo-scrape-job.yml" "$work/alerts.yml" 2
start_prometheus "$work/prometheus.yml"

# Bounded: the first scrapes of every machine, then the alerts' 10 seconds.
all_scraped() {
  [ "$(prometheus_query 'count(dralvo_temperature_sensors)' | jq -r '.data.result[0].value[1]')" = "$machines" ]
}
wait_for 60 "every machine's first scrape" all_scraped
two_firing() { [ "$(fleet_alerts firing | wc -l)" -ge 3 ]; }
set_machine_reading 1 temp 1 95
stop_machine_publisher 2
echo "machine 1 (127.0.0.1:${machine_port[1]}) now runs at 95 °C;" \
  "machine 2 (127.0.0.1:${machine_port[2]}) has no hardware monitor any more"

# The fleet's readings, one machine a line, and the alerts.
show_fleet() {
  local series target
  series=$(fleet_series)
  echo "readings of each machine, as Prometheus holds them:"
  for target in "${fleet_targets[@]}"; do
    printf '  %-16s %s\n' "$target" "$(awk -v target="$target" '
      $1 == target && $2 ~ /^dralvo_temperature_celsius/ { t = t " " $3 }
      $1 == target && $2 ~ /^dralvo_fan_rpm/ { f = f " " $3 }
      $1 == target && $2 ~ /^dralvo_voltage_volts/ { v = v " " $3 }
      END { if (t f v == "") print "no readings"; else print "°C" t ";  RPM" f ";  V" v }' <<<"$series")"
  done
  echo "alerts:"
  fleet_alerts | sed 's/^/  /'
}

if $once; then
  wait_for 60 "the two machines' alerts" two_firing
  show_fleet
  exit 0
fi

cat <<TEXT

Prometheus:  http://$prometheus/   (its alerts: $prometheus_alerts_page)
exporter:    http://$exporter/snmp?module=dralvo&target=127.0.0.1:${machine_port[3]}
a query to paste into Prometheus (the hottest temperature of each machine):
  max by (instance) (dralvo_temperature_celsius)
or through its API:
  curl -s http://$prometheus/api/v1/query --data-urlencode 'query=max by (instance) (dralvo_temperature_celsius)'
  curl -s http://$prometheus/api/v1/alerts

The alerts fire 4 to 10 seconds after the change (each minute of the rules'
"for:" is two seconds here). Ctrl-C stops everything.
TEXT
while true; do sleep 1; done
