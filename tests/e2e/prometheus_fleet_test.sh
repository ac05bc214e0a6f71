#!/usr/bin/env bash
# A fleet, for real, on the configurations as a user installs them: Debian's
# Prometheus, SNMP exporter and Alertmanager each run on the file its
# package installed, with the guide's steps applied as the guide writes
# them (their checks pass first), and watch N machines on this one, of
# different layouts (32 temperatures, no fans, a fan header with no fan).
# Then one cause of each alert at once: a hot sensor, a fan that stops, a
# stopped monitor, a monitor with no sensors, an agent that stops
# answering, a voltage off the nominal given for it. Prometheus must fire
# exactly the expected alerts, each with its sensor; Alertmanager must
# deliver to a webhook of the test's own one notification per alert and
# sensor, the warnings held back while their criticals fire; a temperature
# that dips just below its threshold must stay one alert; and once every
# cause is undone (the stopped fan's monitor back with one fan fewer),
# every alert must resolve, with a resolved notification each. The
# dashboard's queries run against the same Prometheus.
#   prometheus_fleet_test.sh BIN CONTRIB GUIDE [N]
# CONTRIB is the build's copy of contrib/, GUIDE the guide whose steps are
# run (they run the programs from PATH, as a user would); N (20 unless given)
# is at least 11. With SNMP_EXPORTER, PROMETHEUS, PROMTOOL, ALERTMANAGER and
# PYTHON3, the programs, in the environment.
set -u
: "${SNMP_EXPORTER:?}" "${PROMETHEUS:?}" "${PROMTOOL:?}" "${ALERTMANAGER:?}" "${PYTHON3:?}"
BIN=$(cd "$1" && pwd)
contrib=$(cd "$2" && pwd)
guide=$3
machines=${4:-20}
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/../../scripts/prometheus_stack.sh"
source "$here/prometheus_dashboard_queries.sh"
# A paused snmpd takes its stop signal only once it runs again.
trap 'stop_all; rm -rf "$work"' EXIT
[ "$machines" -ge 11 ] || {
  echo "the fleet needs at least 11 machines"
  exit 2
}
# Each minute of the rules' "for:" is this many seconds here.
per_minute=2

# The stock files, exactly as Debian's packages installed them.
etc=$work/etc/prometheus
mkdir -p "$etc"
copy_stock_file prometheus /etc/prometheus/prometheus.yml "$etc" || exit 1
copy_stock_file prometheus-snmp-exporter /etc/prometheus/snmp.yml "$etc" || exit 1
copy_stock_file prometheus-alertmanager /etc/prometheus/alertmanager.yml "$etc" || exit 1
# The guide's steps, as it writes them, on those files: the same commands,
# on this folder instead of /etc/prometheus, from the build's copies.
guide_steps "$guide" prometheus | sed -e 's/^sudo //' -e "s|/etc/prometheus|$etc|g" >"$work/steps.sh"
check "the guide has its Prometheus steps" test -s "$work/steps.sh"
(cd "$contrib/.." && bash -e "$work/steps.sh") >"$work/steps.out" 2>&1
check "the guide's steps run on Debian's stock files and their checks pass" test $? -eq 0
echo "the guide's steps on Debian's stock prometheus.yml, snmp.yml and alertmanager.yml:"
sed "s|$etc|/etc/prometheus|g; s/^/  /" "$work/steps.out"
step "the guide's steps applied to the stock configuration and checked"

start_fleet "$machines" || exit 1
step "$machines machines started (publisher and snmpd each)"

hot=$fleet_many_temperatures hot_sensor=32 stopped=7 fan=8 no_sensors=9 silent=10 volt=11
instance() { echo "127.0.0.1:${machine_port[$1]}"; }

# What only this test changes, past the guide: its own addresses, the
# rules' "for:" shortened, every second instead of every 15, and a nominal
# for one machine's first voltage, as the rules' file says to give one.
shorten_rules "$contrib/prometheus/dralvo-alerts.yml" "$etc/dralvo-alerts.yml" "$per_minute"
cat >>"$etc/dralvo-alerts.yml" <<RULE
  - record: dralvo:voltage_volts:nominal
    expr: vector(12)
    labels: {instance: "$(instance "$volt")", sensor: "1"}
RULE
start_exporter "$SNMP_EXPORTER" "$etc/snmp.yml" || exit 1
"$PYTHON3" "$here/prometheus_webhook.py" "$work/notifications" "$work/webhook.port" &
pids+=($!)
wait_for 10 "the webhook receiver listens" test -s "$work/webhook.port" || exit 1
: >>"$work/notifications"
replace_once "$etc/alertmanager.yml" "http://127.0.0.1:5001/" \
  "http://127.0.0.1:$(cat "$work/webhook.port")/" || exit 1
replace_once "$etc/alertmanager.yml" "group_wait: 30s" "group_wait: 1s" || exit 1
replace_once "$etc/alertmanager.yml" "group_interval: 5m" "group_interval: 1s" || exit 1
start_alertmanager "$etc/alertmanager.yml" || exit 1
fill_scrape_job "$etc/prometheus.yml" || exit 1
replace_once "$etc/prometheus.yml" "scrape_interval:     15s" "scrape_interval: 1s" || exit 1
replace_once "$etc/prometheus.yml" "evaluation_interval: 15s" "evaluation_interval: 1s" || exit 1
replace_once "$etc/prometheus.yml" "localhost:9093" "$alertmanager" || exit 1
check "promtool still accepts the configuration with the fleet in it" \
  "$PROMTOOL" check config "$etc/prometheus.yml" >/dev/null
start_prometheus "$etc/prometheus.yml" || exit 1
step "the exporter, Alertmanager, its webhook and Prometheus started"

expected_all() {
  local i
  for i in $(seq "$machines"); do
    fleet_expected "$i" | sed "s/^/$(instance "$i") /"
  done | sort -V
}
expected=$(expected_all)
every_machine_stored() { [ "$(fleet_series)" = "$expected" ]; }
wait_for 60 "every machine's readings are stored" every_machine_stored ||
  { same "the readings stored" "$expected" "$(fleet_series)"; exit 1; }
same "Prometheus holds every machine's readings as published, whatever its layout" \
  "$expected" "$(fleet_series)"
same "every target is up" "$machines" \
  "$(prometheus_query 'count(up{job="dralvo"} == 1)' | jq -r '.data.result[0].value[1]')"
step "every machine's readings stored"
# Silence: nothing pending or firing, at any evaluation, for twice the stop
# of a fan ("for: 2m") and more. The unconnected fan reads 0 all along.
sleep $((2 * 2 * per_minute + 1))
same "no alert was ever pending or firing while all is well (ALERTS since the start)" "" \
  "$(prometheus_query 'count_over_time(ALERTS[1h])' | jq -r '.data.result[].metric | tostring')"
same "machine $fleet_unconnected_fan's unconnected fan reads 0 RPM, silently" 0 \
  "$(prometheus_query "dralvo_fan_rpm{instance=\"$(instance "$fleet_unconnected_fan")\", sensor=\"2\"}" |
    jq -r '.data.result[0].value[1]')"
echo "machine $fleet_unconnected_fan's fan 2, a header with no fan, at 0 RPM from the start:" \
  "no alert, pending or firing, in $((2 * 2 * per_minute + 1)) s (each minute of a \"for:\" $per_minute s)"
step "silence checked"

# One cause of each alert, at once.
set_machine_reading "$hot" temp "$hot_sensor" 95
set_machine_reading "$fan" fan 2 0
stop_machine_publisher "$stopped"
stop_machine_publisher "$no_sensors"
start_machine_publisher "$no_sensors" --no-sensors || exit 1
pause_machine_agent "$silent"
set_machine_reading "$volt" volt 1 10.5
expected_alerts=$(sort <<ALERTS
$(instance "$hot") DralvoTemperatureCritical sensor=$hot_sensor firing
$(instance "$hot") DralvoTemperatureHigh sensor=$hot_sensor firing
$(instance "$fan") DralvoFanStopped sensor=2 firing
$(instance "$stopped") DralvoMonitorStopped sensor= firing
$(instance "$no_sensors") DralvoMonitorPublishesNoSensors sensor= firing
$(instance "$silent") DralvoAgentNotAnswering sensor= firing
$(instance "$volt") DralvoVoltageCritical sensor=1 firing
$(instance "$volt") DralvoVoltageOffNominal sensor=1 firing
ALERTS
)
all_fired() { [ "$(fleet_alerts firing)" = "$expected_alerts" ]; }
wait_for 90 "the expected alerts fire" all_fired ||
  { same "the alerts firing" "$expected_alerts" "$(fleet_alerts firing)"; exit 1; }
step "machine $hot's sensor $hot_sensor at 95 °C, machine $fan's fan 2 stopped, machine\
 $stopped's monitor stopped, machine $no_sensors's without sensors, machine $silent's agent\
 paused, machine $volt's voltage 1 at 10.5 V (nominal 12): every alert firing"
echo "the alerts, as Prometheus's API gives them:"
curl -sf "http://$prometheus/api/v1/alerts" | jq -r '.data.alerts | sort_by(.labels.instance)[] |
  "  \(.labels.alertname) \(.labels.instance) \(.labels.sensor // "") \(.labels.severity): \(.annotations.summary)"'
# A few more evaluations: still those, and nothing else pending or firing.
sleep 3
same "exactly those machines fire exactly those alerts, each for its sensor, no other" \
  "$expected_alerts" "$(fleet_alerts)"
same "the paused machine is the only target down" "$(instance "$silent")" \
  "$(prometheus_query 'up{job="dralvo"} == 0' | jq -r '.data.result[].metric.instance')"
code=$(curl -s -o "$work/alerts.html" -w '%{http_code}' "$prometheus_alerts_page")
same "the alerts page the guide names answers" 200 "$code"
check "the alerts page shows the hot machine's critical alert" \
  grep -q "DralvoTemperatureCritical" "$work/alerts.html"

# notified [STATUS]: what the webhook was sent, "INSTANCE ALERTNAME
# sensor=N STATUS" an alert, in the order sent; each notification holds one.
notified() {
  jq -r --arg status "${1:-}" '.alerts[] | select($status == "" or .status == $status) |
    "\(.labels.instance) \(.labels.alertname) sensor=\(.labels.sensor // "") \(.status)"' \
    "$work/notifications"
}
expected_notified=$(grep -v -e DralvoTemperatureHigh -e DralvoVoltageOffNominal <<<"$expected_alerts")
all_notified() { [ "$(notified firing | sort)" = "$expected_notified" ]; }
wait_for 30 "Alertmanager notifies each critical alert and the warnings of no sensor" all_notified ||
  { same "the alerts notified" "$expected_notified" "$(notified firing | sort)"; exit 1; }
# held_back: the alerts Alertmanager holds back, and by how many.
held_back() {
  curl -sf "http://$alertmanager/api/v2/alerts?inhibited=true" |
    jq -r '.[] | select(.status.state == "suppressed") |
      "\(.labels.instance) \(.labels.alertname) sensor=\(.labels.sensor // "") inhibited by \(.status.inhibitedBy | length)"' |
    sort
}
expected_held_back=$(sort <<HELD
$(instance "$hot") DralvoTemperatureHigh sensor=$hot_sensor inhibited by 1
$(instance "$volt") DralvoVoltageOffNominal sensor=1 inhibited by 1
HELD
)
all_held_back() { [ "$(held_back)" = "$expected_held_back" ]; }
wait_for 30 "Alertmanager holds back the warnings of the sensors whose critical fires" all_held_back ||
  { same "the alerts held back" "$expected_held_back" "$(held_back)"; exit 1; }
echo "held back by Alertmanager:"
held_back | sed 's/^/  /'
sleep 2 # two more rounds of the groups, in which a warning would go out
same "one notification per alert and sensor, the warnings held back" \
  "$expected_notified" "$(notified | sort)"
same "each notification holds one alert" "$(wc -l <"$work/notifications")" "$(notified | wc -l)"
step "Alertmanager's notifications received"

# The dashboard's queries, its machine the one with 32 temperatures: each
# returns the series its panel shows.
shows() { # shows TITLE MACHINE...: TITLE's legend, the machine, for each
  local i
  for i in "${@:2}"; do echo "$1: $(instance "$i")"; done
}
answering=() with_fans=()
for i in $(seq "$machines"); do
  case "$i" in "$stopped" | "$no_sensors" | "$silent") continue ;; esac
  answering+=("$i")
  [ "$i" -eq "$fleet_fanless" ] || with_fans+=("$i")
done
machine_panels=$({
  for i in $(seq 32); do echo "Temperatures of $(instance "$hot"): sensor $i"; done
  echo "Temperatures of $(instance "$hot"): warning"
  echo "Temperatures of $(instance "$hot"): critical"
  echo "Fans of $(instance "$hot"): fan 1"
  echo "Fans of $(instance "$hot"): fan 2"
  echo "Fans of $(instance "$hot"): stopped"
  for i in 1 2 3; do echo "Voltages of $(instance "$hot"): voltage $i"; done
})
expected_panels=$(sort <<PANELS
$(for i in $(seq "$machines"); do echo "variable instance: $(instance "$i")"; done)
$(shows "Hottest sensor of each machine" "${answering[@]}")
$(shows "Slowest fan of each machine" "${with_fans[@]}")
Machines without readings: instance=$(instance "$silent") value=1
Machines without readings: instance=$(instance "$stopped") value=2
Machines without readings: instance=$(instance "$no_sensors") value=3
$machine_panels
PANELS
)
same "every query of the dashboard returns the series its panel shows" "$expected_panels" \
  "$(dashboard_series "$contrib/grafana/dralvo-dashboard.json" "$(instance "$hot")" | sort)"
step "the dashboard's queries run"

# Just below the critical threshold, above where it clears: still one alert,
# for longer than it would be held past its clearing.
active_since() {
  curl -sf "http://$prometheus/api/v1/alerts" | jq -r --arg name "$1" --arg instance "$2" \
    '.data.alerts[] | select(.labels.alertname == $name and .labels.instance == $instance) | .activeAt'
}
critical_since=$(active_since DralvoTemperatureCritical "$(instance "$hot")")
set_machine_reading "$hot" temp "$hot_sensor" 84
hot_reads() {
  [ "$(prometheus_query "dralvo_temperature_celsius{instance=\"$(instance "$hot")\", sensor=\"$hot_sensor\"}" |
    jq -r '.data.result[0].value[1]')" = "$1" ]
}
wait_for 30 "Prometheus reads 84 °C" hot_reads 84 || exit 1
# Longer than the alert would be held ("keep_firing_for: 5m") once cleared.
sleep $((5 * per_minute + 3))
same "at 84 °C, the critical alert is still the one that fired" "$critical_since" \
  "$(active_since DralvoTemperatureCritical "$(instance "$hot")")"
same "nothing resolved or notified again meanwhile" "$expected_notified" "$(notified | sort)"
step "the hot sensor at 84 °C: still one critical alert"

# Undone. The stopped fan first: its monitor comes back with one fan fewer.
stop_machine_publisher "$fan"
remove_machine_reading "$fan" fan 2
start_machine_publisher "$fan" || exit 1
vanished=$(now_us)
fan_resolved() { ! fleet_alerts | grep -q DralvoFanStopped; }
wait_for 30 "the vanished fan's alert resolves" fan_resolved || exit 1
resolved_after=$(in_seconds $(($(now_us) - vanished)))
fan_notified() { notified resolved | grep -q DralvoFanStopped; }
wait_for 30 "the vanished fan's alert is notified resolved" fan_notified || exit 1
echo "machine $fan back with one fan fewer: DralvoFanStopped sensor=2 resolved in" \
  "$resolved_after s, its resolved notification in $(in_seconds $(($(now_us) - vanished))) s"
set_machine_reading "$hot" temp "$hot_sensor" "$(fleet_layout "$hot" | sed -n "${hot_sensor}s/^temp //p")"
start_machine_publisher "$stopped" || exit 1
stop_machine_publisher "$no_sensors"
start_machine_publisher "$no_sensors" || exit 1
resume_machine_agent "$silent"
set_machine_reading "$volt" volt 1 12.1
all_resolved() { [ -z "$(fleet_alerts)" ]; }
wait_for 60 "every alert resolves once its cause is undone" all_resolved ||
  { same "the alerts left" "" "$(fleet_alerts)"; exit 1; }
step "every cause undone: no alert pending or firing"
expected_resolved=${expected_notified// firing/ resolved}
all_resolved_notified() { [ "$(notified resolved | sort)" = "$expected_resolved" ]; }
wait_for 30 "every notified alert is notified resolved" all_resolved_notified || exit 1
same "the webhook received each alert firing, then resolved, and nothing else" \
  "$(sort <<<"$expected_notified"$'\n'"$expected_resolved")" "$(notified | sort)"
same "Prometheus holds every machine's readings as published again" \
  "$(expected_all)" "$(fleet_series)"
echo "the notifications the webhook received, in order:"
jq -r '"  \(.status): " + ([.alerts[] | "\(.labels.alertname) \(.labels.instance) \(.labels.sensor // "")"] | join(", "))' \
  "$work/notifications"
step "resolved notifications received"

finish
