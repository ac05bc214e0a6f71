#!/usr/bin/env bash
# A fleet, for real: Debian's Prometheus server, with the shipped alert rules
# (their "for:" shortened, thresholds as shipped), scrapes N machines on this
# one through one SNMP exporter (Debian's, with the module for its format).
# One machine runs hot and another's hardware monitor stops; Prometheus's
# HTTP API must show exactly those two firing exactly their alerts, and hold
# every machine's readings as its publisher published them.
#   prometheus_fleet_test.sh BIN SNMP_YML ALERT_RULES [N]
# with SNMP_EXPORTER, PROMETHEUS and PROMTOOL, the programs, in the
# environment.
set -u
: "${SNMP_EXPORTER:?}" "${PROMETHEUS:?}" "${PROMTOOL:?}"
BIN=$(cd "$1" && pwd)
module=$2
rules=$3
machines=${4:-20}
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/../../scripts/prometheus_stack.sh"

start_fleet "$machines" || exit 1
step "$machines machines started (publisher and snmpd each)"
start_exporter "$SNMP_EXPORTER" "$module" || exit 1
shorten_rules "$rules" "$work/alerts.yml" 5
write_prometheus_config "$work/prometheus.yml" "$work/alerts.yml" 1
check "promtool accepts the configuration" "$PROMTOOL" check config "$work/prometheus.yml"
start_prometheus "$work/prometheus.yml" || exit 1
step "the exporter and Prometheus started"

expected_all() {
  local i
  for i in $(seq "$machines"); do
    fleet_expected "$i" | sed "s/^/127.0.0.1:${machine_port[i]} /"
  done | sort
}
expected=$(expected_all)
every_machine_stored() { [ "$(fleet_series)" = "$expected" ]; }
wait_for 60 "every machine's readings are stored" every_machine_stored
same "Prometheus holds every machine's readings as published" "$expected" "$(fleet_series)"
same "every target is up" "$machines" \
  "$(prometheus_query 'count(up{job="dralvo"} == 1)' | jq -r '.data.result[0].value[1]')"
same "no alert while all is well" "" "$(fleet_alerts)"
step "every machine's readings stored"

hot=3 stopped=7
restart_machine_publisher "$hot" 95 || exit 1
stop_machine_publisher "$stopped"
hot_instance="127.0.0.1:${machine_port[hot]}"
stopped_instance="127.0.0.1:${machine_port[stopped]}"
expected_alerts=$(sort <<ALERTS
$hot_instance DralvoTemperatureCritical firing
$hot_instance DralvoTemperatureHigh firing
$stopped_instance DralvoMonitorNotPublishing firing
ALERTS
)
all_fired() { [ "$(fleet_alerts firing)" = "$expected_alerts" ]; }
wait_for 90 "the expected alerts fire" all_fired
step "machine $hot raised to 95 °C, machine $stopped's monitor stopped: alerts firing"
echo "first alert, as the API printed it:"
curl -sf "http://$prometheus/api/v1/alerts" |
  jq -c '[.data.alerts[] | select(.state == "firing")] | sort_by(.activeAt) | .[0]'

# A few more evaluations: still those, and nothing else pending or firing.
sleep 3
same "exactly those two machines fire exactly those alerts, no other" "$expected_alerts" \
  "$(fleet_alerts)"
# The readings now: the hot machine's new temperature, the stopped one's none.
after=$(for i in $(seq "$machines"); do
  if [ "$i" -eq "$hot" ]; then
    fleet_expected "$i" 95
  elif [ "$i" -ne "$stopped" ]; then
    fleet_expected "$i"
  fi | sed "s/^/127.0.0.1:${machine_port[i]} /"
done | sort)
same "the readings stored now follow what each publisher publishes" "$after" "$(fleet_series)"
same "the stopped machine still answers SNMP" 1 \
  "$(prometheus_query "up{instance=\"$stopped_instance\"}" | jq -r '.data.result[0].value[1]')"
step "checked"

finish
