#!/usr/bin/env bash
# The readings in Prometheus: Debian's prometheus-snmp-exporter, with the
# module in contrib/prometheus/snmp.yml, scrapes the agent behind a real
# snmpd, and its gauges are the published readings in real units.
#   prometheus_test.sh BIN SNMP_YML
set -u
BIN=$(cd "$1" && pwd)
config=$2
source "$(dirname "$0")/lib.sh"

start_publisher --temp 45.5 --temp -3.25 --fan 980 --fan 1200 --volt 12.1 --volt -1.25 \
  --volt 3.3 || exit 1
start_snmpd || exit 1

# The exporter, on a free port of 127.0.0.1.
for attempt in $(seq 10); do
  exporter_port=$((20000 + RANDOM % 40000))
  prometheus-snmp-exporter --config.file="$config" \
    --web.listen-address="127.0.0.1:$exporter_port" >"$work/exporter.log" 2>&1 &
  exporter_pid=$!
  for i in $(seq 100); do
    grep -q 'Listening on' "$work/exporter.log" && break 2
    kill -0 "$exporter_pid" 2>/dev/null || break
    sleep 0.05
  done
  stop_process "$exporter_pid"
done
pids+=("$exporter_pid")
check "the exporter reads the module and listens" grep -q 'Listening on' "$work/exporter.log"

scrape=$(curl -s "http://127.0.0.1:$exporter_port/snmp?module=dralvo&target=$peer")
same "the scrape has the readings in real units, and the counts" \
  'dralvo_fan_count 2
dralvo_fan_rpm{sensor="1"} 980
dralvo_fan_rpm{sensor="2"} 1200
dralvo_temperature_celsius{sensor="1"} 45.5
dralvo_temperature_celsius{sensor="2"} -3.25
dralvo_temperature_count 2
dralvo_voltage_count 3
dralvo_voltage_volts{sensor="1"} 12.1
dralvo_voltage_volts{sensor="2"} -1.25
dralvo_voltage_volts{sensor="3"} 3.3' "$(grep '^dralvo_' <<<"$scrape" | sort)"
check "each gauge says what it measures" grep -q '^# TYPE dralvo_temperature_celsius gauge' <<<"$scrape"

# The monitor gone: once the last snapshot is a second old, the scrape
# fails rather than show old readings.
stop_process "$publisher_pid"
sleep 1.1
scrape=$(curl -s "http://127.0.0.1:$exporter_port/snmp?module=dralvo&target=$peer")
same "with no monitor, no readings are scraped" "" "$(grep '^dralvo_' <<<"$scrape")"

finish
