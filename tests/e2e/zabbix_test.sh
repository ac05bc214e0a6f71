#!/usr/bin/env bash
# The readings in Zabbix: a real Zabbix server on a PostgreSQL cluster of
# this test's own, with the frontend's JSON-RPC API under PHP's built-in web
# server, imports the template in contrib/zabbix/, discovers the agent's
# readings behind a real snmpd, and opens and closes the template's problems
# as the readings change, as sensors come and go, and as the hardware
# monitor and the agent stop. A host named from a sensor table by the
# guide's step has its problems and triggers under the names.
#   zabbix_test.sh BIN TEMPLATE GUIDE              Debian 12's Zabbix 6.0, this machine's
#   zabbix_test.sh BIN TEMPLATE GUIDE ROOT_CACHE   Zabbix 7.0, in the Debian 13 root that
#                                                  debian13_zabbix_root.sh keeps in ROOT_CACHE
# GUIDE is contrib/README.md, whose configuration.import parameters the test
# imports the template with, as they are written there. SNMPD, and for 6.0
# ZABBIX_SERVER, PHP and POSTGRES_BIN (PostgreSQL's programs' folder), come in
# the environment.
# Everything it starts listens on 127.0.0.1 or a socket in its own folder and
# is stopped at the end; as root, the database, the server and the frontend
# run as nobody, since PostgreSQL refuses to run as root. The agent (the
# publisher and snmpd) always runs on this machine, outside the root. The
# root needs root to be made and entered: without it, that run is skipped.
# shellcheck disable=SC2016 # Zabbix writes its user macros {$NAME}: in single quotes, as they are
set -u
BIN=$(cd "$1" && pwd)
template=$2
guide=$3
zabbix_root_cache=${4:-}
source "$(dirname "$0")/lib.sh"
# The server's configuration cache refreshed every second, so that a new
# host and its discovered items are polled at once, and a host that stops
# answering taken as unavailable after 5 s instead of 45: the shipped times
# are proven by zabbix_pages_test.sh.
zabbix_server_settings='CacheUpdateFrequency=1
Timeout=4
UnreachablePeriod=5
UnreachableDelay=1
UnavailableDelay=2'
source "$(dirname "$0")/zabbix_lib.sh"
trap 'stop_zabbix; stop_all; rm -rf "$work"' EXIT
# The publisher's block in a folder of this test's own (the stand-in's
# mappings are files there), apart from any other test's.
export DRALVO_SHARED_MEMORY_DIR="$work/shared-memory"
mkdir -p "$DRALVO_SHARED_MEMORY_DIR"

# The readings, as a hwmon folder that the publisher reads anew every second:
# temperatures in millidegrees, voltages in millivolts, fans in RPM. Fan 3
# reads 0 from the start: a header with no fan.
hwmon="$work/hwmon/hwmon0"
mkdir -p "$hwmon"
echo board >"$hwmon/name"
set_input() { echo "$2" >"$hwmon/$1_input.new" && mv "$hwmon/$1_input.new" "$hwmon/$1_input"; }
layout=(temp1 45500 temp2 -3250 fan1 980 fan2 1200 fan3 0 in1 12100 in2 -1250 in3 3300)
set_inputs() { while [ $# -gt 0 ]; do set_input "$1" "$2" && shift 2; done; }
set_inputs "${layout[@]}"

# The monitor stopped, and started again on the inputs there are then (its
# sensors are found when it starts), or on none at all.
restart_monitor() {
  stop_one "$publisher_pid"
  if [ "${1:-}" = none ]; then start_publisher; else start_publisher --hwmon "$work/hwmon"; fi
}

start_publisher --hwmon "$work/hwmon" || exit 1
start_snmpd || exit 1
step "the agent: publisher and snmpd"

start_database || exit 1
step "the database: a cluster of its own and Zabbix's schema"

start_zabbix_server || exit 1
step "the Zabbix server"

start_frontend || exit 1
api_login || exit 1
step "the frontend's API (Zabbix $zabbix_version)"

# The import as the guide gives it.
check "the template imports with the guide's configuration.import parameters" import_template "$template" "$guide"
step "the template through configuration.import"
[ -n "$template_id" ] || exit 1

# Hosts for the agent, with intervals short enough for a test: values every
# 2 s, discovery every 5 s, thresholds held for 6 s, and a no-data period of
# 10 s; temperature 1 with a warning threshold of its own, and voltage 1
# with a nominal of 12 V. The second host monitors every fan, the unfitted
# one too. Their SNMP interface is as the guide has it: without bulk
# requests.
test_macros=('{$DRALVO.INTERVAL}' 2s '{$DRALVO.DISCOVERY.INTERVAL}' 5s
  '{$DRALVO.TEMP.TIME}' 6s '{$DRALVO.TEMP.CRIT.TIME}' 6s '{$DRALVO.FAN.TIME}' 6s
  '{$DRALVO.VOLT.TIME}' 6s '{$DRALVO.VOLT.CRIT.TIME}' 6s '{$DRALVO.NODATA.TIME}' 10s
  '{$DRALVO.NOSENSORS.TIME}' 6s '{$DRALVO.AGENT.TIME}' 6s)
host_id=$(add_host dralvo-test "$port" "${test_macros[@]}" \
  '{$DRALVO.TEMP.WARN:"1"}' 60 '{$DRALVO.VOLT.NOMINAL:"1"}' 12)
every_fan_host=$(add_host dralvo-every-fan "$port" "${test_macros[@]}" '{$DRALVO.FAN.UNCONNECTED.MATCHES}' '^$')
# A third host, named from its sensor service's table by the guide's step
# (temperature 2 and fan 2; the others keep their numbers), the macros it
# makes created through the API as the guide says.
named_host=$(add_host dralvo-named "$port" "${test_macros[@]}")
sed 's/$/\r/' >"$work/pc-01.table" <<'TABLE'
temperature 2: Case "front" (HWiNFO "Board"), key "hwinfo 0xE0002000.1 Case"
(fan speed Chassis 4 (HWiNFO "Board") is left out while it has no reading)
fan speed 2: Rear (HWiNFO "Board"), key "hwinfo 0xE0002000.1 Rear"
TABLE
guide_steps "$guide" zabbix-names | sed -e "s|10084|$named_host|" -e "s| pc-01.table| $work/pc-01.table|" \
  -e "s|>pc-01-macros.json|>$work/pc-01-macros.json|" | (cd "$(dirname "$template")/../.." && bash -e)
check "the guide's step makes the named host's macros" test -s "$work/pc-01-macros.json"
same "the named host's macros are created" 2 \
  "$(api usermacro.create "$(cat "$work/pc-01-macros.json")" | jq -r '.hostmacroids | length')"
same "the hosts are added" "yes yes" \
  "$([ -n "$host_id" ] && echo yes) $([ -n "$every_fan_host" ] && echo yes)"
step "two hosts at the test's snmpd"
[ -n "$host_id" ] || exit 1

# Every monitored item with its last value, as the API gives it: the
# hundredths the agent serves must come out as they are, with no float
# artefact such as -3.2500000000000004.
# (The agent's uptime aside, which changes with every value.)
item_values() {
  jq -r '.[] | select(.status == "0" and .lastclock != "0" and .key_ != "dralvo.agent.uptime")
    | "\(.key_) \(.lastvalue)"' <<<"$1" |
    LC_ALL=C sort
}
values_are() { [ "$(item_values "$(items_of "$1")")" = "$2" ]; }
problems_are() { [ "$(problem_names "$(problems_of "$host_id")")" = "$1" ]; }
lines() { [ $# -eq 0 ] || printf '%s\n' "$@" | LC_ALL=C sort; }
# Each problem as an operator sees it: its severity and name.
show_problems() {
  jq -r '.[] | "  [\(["not classified", "information", "warning", "average", "high", "disaster"][.severity | tonumber])] \(.name)"' \
    <<<"$(problems_of "$host_id")"
}

readings='dralvo.count.changed[fan] 3
dralvo.count.changed[temperature] 2
dralvo.count.changed[voltage] 3
dralvo.count[fan] 3
dralvo.count[temperature] 2
dralvo.count[voltage] 3
dralvo.fan[1] 980
dralvo.fan[2] 1200
dralvo.temperature[1] 45.5
dralvo.temperature[2] -3.25
dralvo.voltage[1] 12.1
dralvo.voltage[2] -1.25
dralvo.voltage[3] 3.3
zabbix[host,snmp,available] 1'
wait_for 180 "every reading discovered with its value" values_are "$host_id" "$readings"
same "each discovered item holds what the publisher publishes, in °C, RPM and V, to the hundredth" \
  "$readings" "$(item_values "$(items_of "$host_id")")"
fan3=$(jq -c '.[] | select(.key_ == "dralvo.fan[3]") | {key_, status, lastvalue}' <<<"$(items_of "$host_id")")
echo "the fan that read 0 when discovered, as the API gives it: $fan3"
same "the fan that read 0 when discovered is created disabled" "1" "$(jq -r .status <<<"$fan3")"
wait_for 60 "the second host's fans discovered" values_are "$every_fan_host" \
  "$(lines "$readings" 'dralvo.fan[3] 0')"
same "with {\$DRALVO.FAN.UNCONNECTED.MATCHES} set to ^\$, that fan is monitored too" \
  "$(lines "$readings" 'dralvo.fan[3] 0')" "$(item_values "$(items_of "$every_fan_host")")"
api host.delete "[\"$every_fan_host\"]" >/dev/null
same "no problem while the readings are normal" "" "$(problem_names "$(problems_of "$host_id")")"
step "discovery and the first values"

# One graph per discovered sensor, and the template's dashboard of them.
graphs=$(api graph.get "$(jq -n --arg host "$host_id" '{hostids: $host, output: ["graphid", "name"]}')")
same "a graph for each discovered sensor" "$(lines 'Fan 1' 'Fan 2' 'Fan 3' 'Temperature 1' \
  'Temperature 2' 'Voltage 1' 'Voltage 2' 'Voltage 3')" "$(jq -r '.[].name' <<<"$graphs" | LC_ALL=C sort)"
dashboard=$(api templatedashboard.get "$(jq -n --arg t "$template_id" '{templateids: $t,
  output: ["name"], selectPages: "extend"}')")
graph_prototype_ids=$(jq -c '[.[].pages[].widgets[] | select(.type == "graphprototype")
  | .fields[] | select(.name == "graphid") | .value]' <<<"$dashboard")
same "the template's dashboard shows the graphs of each kind" \
  "$(lines 'Dralvo hardware health: Fan {#SNMPINDEX}' 'Dralvo hardware health: Temperature {#SNMPINDEX}' \
    'Dralvo hardware health: Voltage {#SNMPINDEX}')" \
  "$(api graphprototype.get "$(jq -n --argjson ids "$graph_prototype_ids" '{graphids: $ids,
    output: ["name"]}')" | jq -r --arg d "$(jq -r '.[0].name' <<<"$dashboard")" '.[] | "\($d): \(.name)"' |
    LC_ALL=C sort)"
step "graphs and the dashboard"

# A temperature above its own warning threshold, a fan that turned stops, a
# voltage beyond 5 % of its nominal, and one without a nominal far from
# anything: the fan that never turned and the voltage without a nominal stay
# silent.
set_inputs temp1 65000 fan2 0 in1 11000 in2 -5000
high='Temperature 1 is high: above 60 °C for 6s'
stopped='Fan 2 stopped: below 100 RPM for 6s'
off_nominal='Voltage 1 is off nominal: beyond ±5 % of 12 V for 6s'
expected=$(lines "$high" "$stopped" "$off_nominal")
problems_since=$(date +%s)
wait_for 90 "the problems open" problems_are "$expected"
same "exactly those three problems open" "$expected" "$(problem_names "$(problems_of "$host_id")")"
echo "the stopped fan's problem, as the API gives it: $(jq -c '.[] | select(.name | startswith("Fan"))' \
  <<<"$(problems_of "$host_id")")"
echo "the first problems opened ${SECONDS} s after the test started"
step "a temperature, a fan and a voltage beyond their thresholds"

set_input temp2 95000
critical='Temperature 2 is critical: above 85 °C for 6s'
expected=$(lines "$high" "$stopped" "$off_nominal" "$critical")
wait_for 90 "the critical problem opens" problems_are "$expected"
same "the critical one opens, and not the high one it outranks" \
  "$expected" "$(problem_names "$(problems_of "$host_id")")"
# The named host, at the same readings: its problems and its triggers
# (resolved, as the frontend shows them) under the names; its items keep
# their numbers (6.0 shows a macro in an item's name as it is written).
named=$(lines 'Fan 2: Rear stopped: below 100 RPM for 6s' 'Temperature 2: Case "front" is critical: above 85 °C for 6s')
named_problems_are() { [ "$(problem_names "$(problems_of "$named_host")")" = "$1" ]; }
wait_for 90 "the named host's problems open" named_problems_are "$named"
same "the named host's problems carry the names of its table" "$named" \
  "$(problem_names "$(problems_of "$named_host")")"
named_of() { # named_of METHOD FIELD OPTIONS: the host's names of sensor 2's
  api "$1" "$(jq -n --arg host "$named_host" --arg field "$2" --argjson more "$3" \
    '{hostids: $host, output: [$field]} + $more')" | jq -r --arg field "$2" '.[][$field]' |
    grep -E '^(Fan|Temperature) 2'
}
same "the named host's triggers carry the names; its items keep their numbers" \
  "$(lines 'Fan 2: Rear stopped' 'Temperature 2: Case "front" is critical' \
    'Temperature 2: Case "front" is high' 'Fan 2' 'Temperature 2')" \
  "$({ named_of trigger.get description '{"expandDescription": true}' && named_of item.get name '{}'; } |
    LC_ALL=C sort)"
api host.delete "[\"$named_host\"]" >/dev/null
step "a temperature above the critical threshold"

# Temperature 1 hovers at its threshold, 59 and 61 °C by turns, each for
# longer than the 6 s a problem needs: with 3 °C of hysteresis that is still
# the one problem; at 56 °C it closes.
for reading in 59000 61000 59000 61000; do
  set_input temp1 "$reading"
  sleep 8
done
high_trigger=$(jq -r --arg n "$high" '.[] | select(.name == $n) | .objectid' <<<"$(problems_of "$host_id")")
high_events=$(api event.get "$(jq -n --arg t "$high_trigger" --argjson from "$problems_since" '{
  objectids: $t, source: 0, object: 0, value: 1, time_from: $from, output: ["eventid"]}')")
same "a temperature hovering at its threshold is one problem, still open" \
  "1 $high" "$(jq -r length <<<"$high_events") $(problem_names "$(problems_of "$host_id")" | grep -Fx "$high")"
set_input temp1 56000
expected=$(lines "$stopped" "$off_nominal" "$critical")
wait_for 60 "the high temperature's problem closes" problems_are "$expected"
# Settled: the temperature and the count polled after the recovery are in,
# so any value polled before it has been taken in too (each item's in
# order), whatever order the server took them in. The trigger's events
# since the first problem then are the whole story: a problem reopened by
# an older value, even for a moment, stays among them.
recovered_at=$(api event.get "$(jq -n --arg t "$high_trigger" --argjson from "$problems_since" '{
  objectids: $t, source: 0, object: 0, value: 0, time_from: $from, output: ["clock"]}')" | jq -r '[.[].clock | tonumber] | max')
wait_for 30 "temperature 1 and the count polled after the recovery" \
  polled_since "$host_id" $((recovered_at + 2)) 'dralvo.temperature[1]' 'dralvo.count[temperature]'
same "3 °C below its threshold, the problem closes once: one problem and one recovery, none open" \
  "1 1 $expected" "$(api event.get "$(jq -n --arg t "$high_trigger" --argjson from "$problems_since" '{
    objectids: $t, source: 0, object: 0, time_from: $from, output: ["value"]}')" |
    jq -r '"\([.[] | select(.value == "1")] | length) \([.[] | select(.value == "0")] | length)"') $(problem_names "$(problems_of "$host_id")")"
step "a temperature hovering at its threshold"

# The picture of temperature 1's graph, as the frontend draws it, over the
# minutes the test has run.
graph_id=$(jq -r '.[] | select(.name == "Temperature 1") | .graphid' <<<"$graphs")
frontend_page "chart2.php?graphid=$graph_id&profileIdx=web.graphs.filter&from=now-3m&to=now&width=600&height=200" "$work/graph.png"
read -r png_width png_height < <(od -An -tu4 --endian=big -j16 -N8 "$work/graph.png")
echo "the graph of temperature 1, from chart2.php: $(stat -c %s "$work/graph.png") bytes, ${png_width:-?} x ${png_height:-?} pixels"
same "the frontend draws the graph as a PNG, at least as large as asked (not an error's line of text)" \
  "89504e47 yes" "$(od -An -tx1 -N4 "$work/graph.png" | tr -d ' \n') $([ "${png_width:-0}" -ge 600 ] &&
    [ "${png_height:-0}" -ge 200 ] && echo yes)"
step "a graph's picture"

# Closed by hand: temperature 2 at 84 °C, no longer above 85 but not 3 °C
# below it, keeps its critical problem open until it is closed by hand; the
# high one, which the critical one held back, then opens. (The voltage back
# inside its band closes its own.)
set_inputs temp2 84000 in1 12100
temperature_is() {
  [ "$(jq -r '.[] | select(.key_ == "dralvo.temperature[2]") | .lastvalue' <<<"$(items_of "$host_id")")" = "$1" ]
}
wait_for 30 "temperature 2 at 84 °C" temperature_is 84
sleep 8 # until no reading above 85 °C is left in the trigger's 6 s
close_id=$(jq -r --arg n "$critical" '.[] | select(.name == $n) | .eventid' <<<"$(problems_of "$host_id")")
closed=$(api event.acknowledge "$(jq -n --arg id "$close_id" '{eventids: [$id], action: 1}')")
same "the critical temperature's problem may be closed by hand" \
  "$close_id" "$(jq -r '.eventids[0]' <<<"$closed")"
high2='Temperature 2 is high: above 70 °C for 6s'
expected=$(lines "$stopped" "$high2")
wait_for 30 "the problem closed by hand gone, the high one open" problems_are "$expected"
same "closed by hand, it is gone; the high one it held back opens" "$expected" \
  "$(problem_names "$(problems_of "$host_id")")"
set_input temp2 -3250
wait_for 30 "temperature 2 back to normal" problems_are "$stopped"
step "a problem closed by hand"

# The stopped fan has been through many discoveries since it stopped: it is
# still a sensor of the machine, not a lost one, and its problem stays open.
fan2=$(jq -c '.[] | select(.key_ == "dralvo.fan[2]")' <<<"$(items_of "$host_id")")
same "a fan that stopped after it was discovered stays monitored, and stays a problem" \
  "0 0 $stopped" "$(jq -r '"\(.status) \(.itemDiscovery.ts_delete)"' <<<"$fan2") $(problem_names "$(problems_of "$host_id")")"

# The monitor comes back with one fan fewer (and the unfitted one gone too):
# the stopped fan's problem closes with a recovery, as the fan count no
# longer holds it, and its item is kept as a lost one for
# {$DRALVO.LOST.TIME}.
rm "$hwmon/fan2_input" "$hwmon/fan3_input"
stopped_trigger=$(jq -r --arg n "$stopped" '.[] | select(.name == $n) | .objectid' <<<"$(problems_of "$host_id")")
restart_monitor || exit 1
vanished_at=$(date +%s)
wait_for 120 "the vanished fan's problem closes" problems_are ""
echo "the vanished fan's problem closed $(($(date +%s) - vanished_at)) s after the monitor came back with one fan fewer"
fan_lost() {
  jq -e '.[] | select(.key_ == "dralvo.fan[2]") | .itemDiscovery.ts_delete != "0"' \
    <<<"$(items_of "$host_id")" >/dev/null
}
wait_for 30 "fan 2 found lost by the discovery" fan_lost
same "the vanished fan's problem has its recovery event, and its item is kept, lost" "1 yes" \
  "$(api event.get "$(jq -n --arg t "$stopped_trigger" --argjson from "$vanished_at" '{objectids: $t,
    source: 0, object: 0, value: 0, time_from: $from, countOutput: true}')" | jq -r .) $(fan_lost && echo yes)"
step "a fan that vanished"

# The three ways the readings stop, each blamed on its part.
monitor_stopped='The hardware monitor is stopped: no readings for 10s'
no_sensors='The hardware monitor publishes no sensors: none for 6s'
not_answering='The SNMP agent does not answer: no answer for 6s'

stop_one "$publisher_pid"
wait_for 150 "the monitor's problem opens" problems_are "$monitor_stopped"
same "a stopped monitor: its problem alone" "$monitor_stopped" "$(problem_names "$(problems_of "$host_id")")"
show_problems
items=$(items_of "$host_id")
echo "an item, as the API gives it: $(jq -c '.[] | select(.key_ == "dralvo.temperature[1]")
  | {key_, state, error}' <<<"$items")"
echo "the counts as they change, as the API gives them: $(jq -c '[.[] | select(.key_ | startswith("dralvo.count.changed["))
  | {key_, state, error, lastvalue}]' <<<"$items")"
same "every reading is unsupported, with the agent's resourceUnavailable as the reason" "" \
  "$(jq -r '.[] | select(.key_ | startswith("dralvo.")) | select(.key_ | startswith("dralvo.count.changed[") | not)
    | select(.status == "0" and .key_ != "dralvo.agent.uptime")
    | select(.state != "1" or (.error | test("resourceUnavailable") | not)) | .key_' <<<"$items")"
same "the SNMP interface stays available: the agent still answers" "zabbix[host,snmp,available] 1" \
  "$(item_values "$items" | grep -F 'zabbix[')"
step "the hardware monitor stopped"

restart_monitor none || exit 1
wait_for 90 "the no-sensors problem opens" problems_are "$no_sensors"
same "a monitor that publishes no sensors: its problem alone" "$no_sensors" \
  "$(problem_names "$(problems_of "$host_id")")"
show_problems
step "the hardware monitor publishes no sensors"

set_inputs "${layout[@]}"
restart_monitor || exit 1
wait_for 90 "the readings back" problems_are ""
wait_for 60 "the readings discovered again" values_are "$host_id" "$readings"
kill -STOP "$snmpd_pid"
stopped_at=$(date +%s)
wait_for 90 "the agent's problem opens" problems_are "$not_answering"
# Long enough without readings for the monitor's problem, had it been blamed.
sleep $((stopped_at + 20 - $(date +%s) > 0 ? stopped_at + 20 - $(date +%s) : 0))
same "an agent that does not answer: its problem alone, not the monitor's" "$not_answering" \
  "$(problem_names "$(problems_of "$host_id")")"
show_problems
kill -CONT "$snmpd_pid"
answering_at=$(date +%s)
wait_for 30 "snmpd to answer again" snmpd_answers_at "$peer"
wait_for 90 "the agent's problem closes" problems_are ""
# Once readings have come again: the agent's coming back, when it answers
# before its readings come, did not blame the monitor either.
wait_for 60 "readings again" polled_since "$host_id" $((answering_at + 2)) 'dralvo.count[temperature]'
monitor_trigger=$(api trigger.get "$(jq -n --arg host "$host_id" --arg n "${monitor_stopped%%:*}" '{
  hostids: $host, search: {description: $n}, output: ["triggerid"]}')" | jq -r '.[0].triggerid')
same "the agent answers again: no problem, and none blamed on the monitor meanwhile" "0 " \
  "$(api event.get "$(jq -n --arg t "$monitor_trigger" --argjson from "$stopped_at" '{objectids: $t,
    source: 0, object: 0, value: 1, time_from: $from, countOutput: true}')" | jq -r .) $(problem_names "$(problems_of "$host_id")")"
step "the SNMP agent does not answer"

echo "the test took ${SECONDS} s"
stop_zabbix
if [ "$failures" -gt 0 ]; then
  echo "the Zabbix server's log, its last lines:"
  grep 'dralvo-test' "$work/zabbix/server.log" | grep -v 'supported\|error reason' | tail -n 40
fi
finish
