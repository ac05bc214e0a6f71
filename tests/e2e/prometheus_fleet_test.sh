#!/usr/bin/env bash
# A fleet, for real, on the configurations as a user installs them: Debian's
# Prometheus, SNMP exporter and Alertmanager each run on the file its
# package installed, with the guide's steps applied as the guide writes
# them (their checks pass first), and watch N machines on this one, of
# different layouts (32 temperatures, no fans, a fan header with no fan).
# Alertmanager mails a real SMTP server of the test's own, through the
# stock file's own mail settings pointed at it, as a user points them at a
# mail server. Then the cases of the table of verdicts (verdicts.txt),
# each with a Prometheus row, side by side on machines
# of their own, in five phases (causes, outage, worse, better, undone),
# the outage one of Prometheus itself: after each,
# Prometheus must fire exactly the alerts the table gives, each for its
# sensor, and the mails received must be exactly the ones it gives, no
# more: one page per fault, the warnings held back while their criticals
# fire, no all-clear before the alert that says why the readings are gone,
# and one resolved mail for each page once its cause is undone. The
# dashboard's queries run against the same Prometheus.
#   prometheus_fleet_test.sh BIN CONTRIB GUIDE [N]
# CONTRIB is the build's copy of contrib/, GUIDE the guide whose steps are
# run (they run the programs from PATH, as a user would); N (20 unless given)
# is at least 15. With SNMP_EXPORTER, PROMETHEUS, PROMTOOL and ALERTMANAGER,
# the programs, in the environment.
set -u
: "${SNMP_EXPORTER:?}" "${PROMETHEUS:?}" "${PROMTOOL:?}" "${ALERTMANAGER:?}"
BIN=$(cd "$1" && pwd)
contrib=$(cd "$2" && pwd)
guide=$3
machines=${4:-20}
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/verdicts.sh"
source "$here/mail.sh"
source "$here/../../scripts/prometheus_stack.sh"
source "$here/prometheus_dashboard_queries.sh"
# A paused snmpd takes its stop signal only once it runs again.
trap 'stop_all; rm -rf "$work"' EXIT
[ "$machines" -ge 15 ] || {
  echo "the fleet needs at least 15 machines"
  exit 2
}
# Each minute of the rules' "for:", of their groups' "interval:" and of the
# ranges they look back on is this many seconds here; so are the 5 minutes
# Prometheus looks back for a reading's last sample.
per_minute=2
prometheus_options=(--query.lookback-delta=$((5 * per_minute))s)

# The stock files, exactly as Debian's packages installed them.
etc=$work/etc/prometheus
mkdir -p "$etc"
copy_stock_file prometheus /etc/prometheus/prometheus.yml "$etc" || exit 1
copy_stock_file prometheus-snmp-exporter /etc/prometheus/snmp.yml "$etc" || exit 1
copy_stock_file prometheus-alertmanager /etc/prometheus/alertmanager.yml "$etc" || exit 1
# The guide's steps, as it writes them, on those files: the same commands,
# on this folder instead of /etc/prometheus, from the build's copies.
for steps in prometheus alertmanager; do
  guide_steps "$guide" "$steps" | sed -e 's/^sudo //' -e "s|/etc/prometheus|$etc|g" >"$work/$steps.sh"
  check "the guide has its $steps steps" test -s "$work/$steps.sh"
  (cd "$contrib/.." && bash -e "$work/$steps.sh") >"$work/$steps.out" 2>&1
  check "the guide's $steps steps run on Debian's stock files and their checks pass" test $? -eq 0
  echo "the guide's $steps steps on Debian's stock files:"
  sed "s|$etc|/etc/prometheus|g; s/^/  /" "$work/$steps.out"
done
check "the merged alertmanager.yml keeps the stock file's mail settings" \
  grep -q "^  smtp_smarthost: 'localhost:25'" "$etc/alertmanager.yml"
step "the guide's steps applied to the stock configuration and checked"

start_fleet "$machines" || exit 1
step "$machines machines started (publisher and snmpd each)"

# The machines of the cases; the others stay as they are, and silent.
swapped=$fleet_unconnected_fan hot=$fleet_many_temperatures hot_sensor=32 stopped=7 fan=8
no_sensors=9 silent=10 volt=11 ladder=12 monitor_then_agent=13 fan_left_out=14
hot_alone=15
instance() { echo "127.0.0.1:${machine_port[$1]}"; }

# Each case of the table of verdicts (verdicts.txt) on its machine; the
# table gives what each must give, phase by phase:
#   causes  each case's fault starts
#   outage  Prometheus itself is down for longer than it looks back for a
#           sample, once the stopped fans have been dead for longer than
#           their readings are looked back on: the memory of their turning
#           brings their alerts back, and nothing mails meanwhile
#   worse   the ladder's sensor goes critical, the monitor-stopped machine's
#           agent stops answering too, the sensor that dips goes to 84 °C
#           (above where its critical clears), the swapped machine's
#           turning fan (now fan 2) stops
#   better  the ladder at 80 °C and the sensor that dips at 81.5, then
#           82.5 °C: warm, no longer critical
#   undone  every cause undone (the stopped fan's monitor back with one
#           fan fewer, the swapped machine's fans both turning)
declare -A machine_of=([hot]=$hot_alone [dips]=$hot [ladder]=$ladder [fan]=$fan [monitor]=$stopped
  [no-sensors]=$no_sensors [agent]=$silent [voltage]=$volt [monitor-then-agent]=$monitor_then_agent
  [swapped]=$swapped)
verdicts=$(verdicts Prometheus) || exit 1
phases=(causes outage worse better undone)
# The table's rows, "MACHINE|PHASE|FIRING|MAILS".
rows=$(while IFS='|' read -r case phase verdict; do
  [ -n "${machine_of[$case]:-}" ] || { echo "FAIL: the fleet has no machine for the case $case" >&2; exit 1; }
  firing=${verdict#fires } firing=${firing%%, mails *}
  echo "${machine_of[$case]}|$phase|$firing|${verdict##*, mails }"
done <<<"$verdicts") || exit 1
# expected_firing PHASE: the alerts firing after it, "INSTANCE ALERTNAME
# sensor=N firing" a line, as fleet_alerts prints them; a case without a
# row for the phase is as it was after the last phase it has a row for.
expected_firing() {
  local phase machine row_phase firing item
  local -A firing_of=()
  for phase in "${phases[@]}"; do
    while IFS='|' read -r machine row_phase firing _; do
      [ "$row_phase" != "$phase" ] || firing_of[$machine]=$firing
    done <<<"$rows"
    [ "$phase" != "$1" ] || break
  done
  for machine in "${!firing_of[@]}"; do
    for item in ${firing_of[$machine]}; do
      [ "$item" = - ] || echo "$(instance "$machine") Dralvo${item%%:*} sensor=$(sed -n 's/^[^:]*://p' <<<"$item") firing"
    done
  done | sort
}
# expected_mails PHASE: the mails received by the end of PHASE, "STATUS
# ALERTNAME INSTANCE sensor=N" a line, as mails prints them, sorted.
expected_mails() {
  local phase machine row_phase mails item status alert sensor
  for phase in "${phases[@]}"; do
    while IFS='|' read -r machine row_phase _ mails; do
      [ "$row_phase" = "$phase" ] || continue
      for item in $mails; do
        [ "$item" != - ] || continue
        IFS=: read -r status alert sensor <<<"$item"
        echo "$status Dralvo$alert $(instance "$machine") sensor=$sensor"
      done
    done <<<"$rows"
    [ "$phase" != "$1" ] || break
  done | sort
}

# mails: the mails received, "STATUS ALERTNAME INSTANCE sensor=N" a line, in
# the order received, from their subjects: "[STATUS] ALERTNAME: SUMMARY",
# where the summary names the sensor and the machine ("Temperature 32 of
# INSTANCE read 95 °C") or the machine ("INSTANCE: the SNMP agent does not
# answer").
mails() {
  mail_lines "$work/mail" | sed -E \
    -e 's/^[^|]*\| \[([A-Z]+)\] (Dralvo[A-Za-z]+): (Temperature|Fan|Voltage) ([0-9]+) of ([^ ]+) .*/\1 \2 \5 sensor=\4/' \
    -e 's/^[^|]*\| \[([A-Z]+)\] (Dralvo[A-Za-z]+): ([^ ]+): .*/\1 \2 \3 sensor=/'
}

# What only this test changes, past the guide: its own addresses, the
# rules' "for:" shortened, every second instead of every 15, Alertmanager's
# waits a second, its mail to the test's server (which, like a relay on
# the same machine, offers no STARTTLS: the guide's smtp_require_tls), and
# a nominal for one machine's first voltage and one fan left out, as the
# rules' file says to give them.
shorten_rules "$contrib/prometheus/dralvo-alerts.yml" "$etc/dralvo-alerts.yml" "$per_minute"
cat >>"$etc/dralvo-alerts.yml" <<RULE
  - record: dralvo:voltage_volts:nominal
    expr: vector(12)
    labels: {instance: "$(instance "$volt")", sensor: "1"}
  - record: dralvo:fan_rpm:left_out
    expr: vector(1)
    labels: {instance: "$(instance "$fan_left_out")", sensor: "1"}
RULE
start_exporter "$SNMP_EXPORTER" "$etc/snmp.yml" || exit 1
start_mail_sink "$work/mail" || exit 1
quick_alertmanager "$etc/alertmanager.yml" || exit 1
check "amtool still accepts the merged alertmanager.yml with the test's mail server" \
  amtool check-config "$etc/alertmanager.yml" >/dev/null
start_alertmanager "$etc/alertmanager.yml" || exit 1
fill_scrape_job "$etc/prometheus.yml" && quick_prometheus "$etc/prometheus.yml" || exit 1
check "promtool still accepts the configuration with the fleet in it" \
  "$PROMTOOL" check config "$etc/prometheus.yml" >/dev/null
start_prometheus "$etc/prometheus.yml" "${prometheus_options[@]}" || exit 1
step "the exporter, the mail server, Alertmanager and Prometheus started"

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
same "no mail while all is well" 0 "$(mail_count "$work/mail")"
# The dashboard's slowest fans are the ones the alerts watch: not an empty
# header (machine $fleet_unconnected_fan's fan 2, at 0), not a fan left out
# (machine $fan_left_out's fan 1, the slower of its two).
slowest_fan() {
  prometheus_query "$(jq -r '.panels[] | select(.title == "Slowest fan of each machine") |
    .targets[0].expr' "$contrib/grafana/dralvo-dashboard.json")" |
    jq -r --arg instance "$(instance "$1")" '.data.result[] | select(.metric.instance == $instance) | .value[1]'
}
same "the dashboard's slowest fans leave out the empty header and the fan left out" \
  "$(fleet_layout "$fleet_unconnected_fan" | sed -n 's/^fan //p' | head -n 1) 1500" \
  "$(slowest_fan "$fleet_unconnected_fan") $(slowest_fan "$fan_left_out")"
step "silence checked"

# checked_phase PHASE: the alerts firing and the mails received are, within a
# bound, the table's for PHASE, and stay so for a few more rounds of
# Prometheus's rules and Alertmanager's groups (in which a mail too many
# would come). What they were is kept for the report of the verdicts.
declare -A firing_after mails_after
checked_phase() {
  local want_firing want_mails
  want_firing=$(expected_firing "$1") want_mails=$(expected_mails "$1")
  firing_as_expected() { [ "$(fleet_alerts firing)" = "$want_firing" ]; }
  mails_as_expected() { [ "$(mails | sort)" = "$want_mails" ]; }
  kept() { firing_after[$1]=$(fleet_alerts) mails_after[$1]=$(mails | sort); }
  wait_for 90 "the alerts the table gives after \"$1\"" firing_as_expected ||
    { kept "$1"; same "the alerts firing after \"$1\"" "$want_firing" "$(fleet_alerts firing)"; return 1; }
  wait_for 60 "the mails the table gives after \"$1\"" mails_as_expected ||
    { kept "$1"; same "the mails received after \"$1\"" "$want_mails" "$(mails | sort)"; return 1; }
  sleep 3
  kept "$1"
  same "after \"$1\", exactly the table's alerts fire, each for its sensor, and nothing is pending" \
    "$want_firing" "${firing_after[$1]}"
  same "after \"$1\", exactly the table's mails, one a page, no more" "$want_mails" "${mails_after[$1]}"
}
# ordered_like WANT GOT: GOT's words, those WANT has first and in its
# order; "-" for none.
ordered_like() {
  local word out=()
  local -A got=()
  for word in $2; do got[$word]=1; done
  for word in $1; do
    [ -z "${got[$word]:-}" ] || { out+=("$word") && unset "got[$word]"; }
  done
  out+=("${!got[@]}")
  echo "${out[*]:--}"
}
# actual_verdict SYSTEM CASE PHASE VERDICT: what the case's machine gave
# after PHASE, in the table's words: the alerts firing (pending ones so
# marked) and the mails the phase added.
actual_verdict() {
  local phase previous="" firing mails want_firing=${4#fires }
  want_firing=${want_firing%%, mails *}
  [ -n "${firing_after[$3]+set}" ] || { echo "not reached"; return; }
  for phase in "${phases[@]}"; do
    [ "$phase" != "$3" ] || break
    previous=${mails_after[$phase]-$previous}
  done
  firing=$(awk -v instance="$(instance "${machine_of[$2]}")" '$1 == instance {
    sub(/^Dralvo/, "", $2); sub(/^sensor=/, "", $3)
    print $2 ($3 == "" ? "" : ":" $3) ($4 == "firing" ? "" : "(" $4 ")") }' <<<"${firing_after[$3]}")
  mails=$(comm -13 <(printf '%s\n' "$previous") <(printf '%s\n' "${mails_after[$3]}") |
    awk -v instance="$(instance "${machine_of[$2]}")" '$3 == instance {
      sub(/^Dralvo/, "", $2); sub(/^sensor=/, "", $4); print $1 ":" $2 ($4 == "" ? "" : ":" $4) }')
  echo "fires $(ordered_like "$want_firing" "$firing"), mails $(ordered_like "${4##*, mails }" "$mails")"
}
phase_done() { # the checks above, and the verdicts so far reported if they fail
  checked_phase "$1" || { verdicts_report Prometheus actual_verdict; return 1; }
}

hot_reading() {
  prometheus_query "dralvo_temperature_celsius{instance=\"$(instance "$hot")\", sensor=\"$hot_sensor\"}" |
    jq -r '.data.result[0].value[1]'
}
hot_reads() { [ "$(hot_reading)" = "$1" ]; }
active_since() {
  curl -sf "http://$prometheus/api/v1/alerts" | jq -r --arg name "$1" --arg instance "$2" \
    '.data.alerts[] | select(.labels.alertname == $name and .labels.instance == $instance) | .activeAt'
}
# restart_swapped FAN1 FAN2: the swapped machine's monitor starts again
# with those fan readings.
restart_swapped() {
  stop_machine_publisher "$swapped"
  set_machine_reading "$swapped" fan 1 "$1"
  set_machine_reading "$swapped" fan 2 "$2"
  start_machine_publisher "$swapped"
}

# causes
set_machine_reading "$hot" temp "$hot_sensor" 95
set_machine_reading "$hot_alone" temp 1 95
set_machine_reading "$ladder" temp 1 75
set_machine_reading "$fan" fan 2 0
stop_machine_publisher "$stopped"
stop_machine_publisher "$monitor_then_agent"
stop_machine_publisher "$no_sensors"
start_machine_publisher "$no_sensors" --no-sensors || exit 1
pause_machine_agent "$silent"
set_machine_reading "$volt" volt 1 10.5
restart_swapped 0 1180 || exit 1
phase_done causes || exit 1
step "causes: every case's first alerts and mails"
echo "the alerts, as Prometheus's API gives them:"
curl -sf "http://$prometheus/api/v1/alerts" | jq -r '.data.alerts | sort_by(.labels.instance)[] |
  "  \(.labels.alertname) \(.labels.instance) \(.labels.sensor // "") \(.labels.severity): \(.annotations.summary)"'
same "the paused machine is the only target down" "$(instance "$silent")" \
  "$(prometheus_query 'up{job="dralvo"} == 0' | jq -r '.data.result[].metric.instance')"
code=$(curl -s -o "$work/alerts.html" -w '%{http_code}' "$prometheus_alerts_page")
same "the alerts page the guide names answers" 200 "$code"
check "the alerts page shows the hot machine's critical alert" \
  grep -q "DralvoTemperatureHighCritical" "$work/alerts.html"
# Each alert's runbook is a section of the guide.
while read -r url; do
  check "the runbook $url is a section of the guide" grep -q "<a id=\"${url#*#}\"></a>" "$guide"
done < <(curl -sf "http://$prometheus/api/v1/rules?type=alert" |
  jq -r '.data.groups[].rules[].annotations.runbook_url' | sort -u)
# held_back: the alerts Alertmanager holds back, and by how many.
held_back() {
  curl -sf "http://$alertmanager/api/v2/alerts?inhibited=true" |
    jq -r '.[] | select(.status.state == "suppressed") |
      "\(.labels.instance) \(.labels.alertname) sensor=\(.labels.sensor // "") inhibited by \(.status.inhibitedBy | length)"' |
    sort
}
same "Alertmanager holds back the warnings of the sensors whose critical fires" "$(sort <<HELD
$(instance "$hot") DralvoTemperatureHigh sensor=$hot_sensor inhibited by 1
$(instance "$hot_alone") DralvoTemperatureHigh sensor=1 inhibited by 1
$(instance "$volt") DralvoVoltageOffNominal sensor=1 inhibited by 1
HELD
)" "$(held_back)"

# The dashboard's queries, its machine the one with 32 temperatures: each
# returns the series its panel shows. The fleet's fans: each machine's that
# has turned (not machine 5's, which has none); the swapped machine's too,
# by its fan that turns now.
shows() { # shows TITLE MACHINE...: TITLE's legend, the machine, for each
  local i
  for i in "${@:2}"; do echo "$1: $(instance "$i")"; done
}
answering=() with_fans=()
for i in $(seq "$machines"); do
  case "$i" in "$stopped" | "$no_sensors" | "$silent" | "$monitor_then_agent") continue ;; esac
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
Machines without readings: instance=$(instance "$monitor_then_agent") value=2
Machines without readings: instance=$(instance "$no_sensors") value=3
$machine_panels
PANELS
)
same "every query of the dashboard returns the series its panel shows" "$expected_panels" \
  "$(dashboard_series "$contrib/grafana/dralvo-dashboard.json" "$(instance "$hot")" | sort)"

# outage
fan_dead_past_window() {
  [ "$(prometheus_query "max_over_time(dralvo_fan_rpm{instance=\"$(instance "$fan")\", sensor=\"2\"}[$((60 * per_minute))s])" |
    jq -r '.data.result[0].value[1]')" = 0 ]
}
wait_for $((60 * per_minute + 60)) "machine $fan's fan 2 dead for longer than the readings are looked back on" \
  fan_dead_past_window || exit 1
down=$((3 * 5 * per_minute / 2))
restart_prometheus "$down" "$etc/prometheus.yml" "${prometheus_options[@]}" || exit 1
phase_done outage || exit 1
step "outage: Prometheus down for $down s (it looks back $((5 * per_minute)) s): the dead fans alarm again, no mail"

# worse
critical_since=$(active_since DralvoTemperatureHighCritical "$(instance "$hot")")
set_machine_reading "$ladder" temp 1 95
pause_machine_agent "$monitor_then_agent"
set_machine_reading "$hot" temp "$hot_sensor" 84
set_machine_reading "$swapped" fan 2 0
wait_for 30 "Prometheus reads 84 °C" hot_reads 84 || exit 1
phase_done worse || exit 1
same "at 84 °C, the dipping sensor's critical alert is still the one that fired" "$critical_since" \
  "$(active_since DralvoTemperatureHighCritical "$(instance "$hot")")"
step "worse: the ladder critical, the agent after the monitor, the swapped machine's turning fan stopped"

# better
set_machine_reading "$ladder" temp 1 80
set_machine_reading "$hot" temp "$hot_sensor" 81.5
wait_for 30 "Prometheus reads 81.5 °C" hot_reads 81.5 || exit 1
hot_critical_gone() { [ -z "$(active_since DralvoTemperatureHighCritical "$(instance "$hot")")" ]; }
wait_for 30 "the dipping sensor's critical alert clears at 81.5 °C" hot_critical_gone || exit 1
set_machine_reading "$hot" temp "$hot_sensor" 82.5
wait_for 30 "Prometheus reads 82.5 °C" hot_reads 82.5 || exit 1
phase_done better || exit 1
step "better: the criticals cleared at their first reading at or below 82 °C, not re-armed at 82.5"

# undone. The stopped fan's monitor comes back with one fan fewer.
stop_machine_publisher "$fan"
remove_machine_reading "$fan" fan 2
start_machine_publisher "$fan" || exit 1
set_machine_reading "$hot" temp "$hot_sensor" "$(fleet_layout "$hot" | sed -n "${hot_sensor}s/^temp //p")"
set_machine_reading "$hot_alone" temp 1 "$(fleet_layout "$hot_alone" | sed -n "1s/^temp //p")"
set_machine_reading "$ladder" temp 1 40
start_machine_publisher "$stopped" || exit 1
start_machine_publisher "$monitor_then_agent" || exit 1
resume_machine_agent "$monitor_then_agent"
stop_machine_publisher "$no_sensors"
start_machine_publisher "$no_sensors" || exit 1
resume_machine_agent "$silent"
set_machine_reading "$volt" volt 1 12.1
restart_swapped 1180 1300 || exit 1
phase_done undone || exit 1
step "undone: every alert resolved, a resolved mail for each page"

echo "the mails received, in order (To | Subject):"
mail_lines "$work/mail" | sed 's/^/  /'
for case in monitor agent hot; do
  machine=${machine_of[$case]}
  grep "$(instance "$machine")[: ]" <(mail_lines "$work/mail") >"$work/case.mails"
  echo "$case (machine $machine, $(instance "$machine")): $(wc -l <"$work/case.mails") mails"
  sed 's/^/  /' "$work/case.mails"
done
verdicts_report Prometheus actual_verdict
finish
