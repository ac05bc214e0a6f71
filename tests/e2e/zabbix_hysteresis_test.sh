#!/usr/bin/env bash
# Temperatures that cross their threshold and fall back below its
# hysteresis, again and again, in Zabbix: each crossing is one problem and
# its one recovery, never a problem reopened after its recovery. Eight
# temperatures of one machine go up and down together, so that the server
# takes in the readings and the counts of the eight in every order its
# history syncers may take them; the test then counts each trigger's events.
#   zabbix_hysteresis_test.sh BIN TEMPLATE GUIDE              Debian 12's Zabbix 6.0
#   zabbix_hysteresis_test.sh BIN TEMPLATE GUIDE ROOT_CACHE   Zabbix 7.0, in the Debian 13 root
# SNMPD, and for 6.0 ZABBIX_SERVER, PHP and POSTGRES_BIN, come in the
# environment, as for zabbix_test.sh.
# shellcheck disable=SC2016 # Zabbix writes its user macros {$NAME}: in single quotes, as they are
set -u
BIN=$(cd "$1" && pwd)
template=$2
guide=$3
zabbix_root_cache=${4:-}
source "$(dirname "$0")/lib.sh"
# A new host's items polled at once.
zabbix_server_settings='CacheUpdateFrequency=1'
source "$(dirname "$0")/zabbix_lib.sh"
trap 'stop_zabbix; stop_all; rm -rf "$work"' EXIT
export DRALVO_SHARED_MEMORY_DIR="$work/shared-memory"
mkdir -p "$DRALVO_SHARED_MEMORY_DIR"

sensors=(1 2 3 4 5 6 7 8)
crossings=6
hwmon="$work/hwmon/hwmon0"
mkdir -p "$hwmon"
echo board >"$hwmon/name"
# every_temperature MILLIDEGREES: all eight read it, from the publisher's
# next read on.
every_temperature() {
  local n
  for n in "${sensors[@]}"; do
    echo "$1" >"$hwmon/temp${n}_input.new" && mv "$hwmon/temp${n}_input.new" "$hwmon/temp${n}_input"
  done
}
every_temperature 40000

start_publisher --hwmon "$work/hwmon" || exit 1
start_snmpd || exit 1
start_database || exit 1
start_zabbix_server || exit 1
start_frontend || exit 1
api_login || exit 1
check "the template imports with the guide's configuration.import parameters" import_template "$template" "$guide"
[ -n "$template_id" ] || exit 1
step "Zabbix $zabbix_version with the template, and the agent"

# Values every 2 s, discovery every 5 s, a threshold of 60 °C held for 6 s.
host_id=$(add_host dralvo-hysteresis "$port" '{$DRALVO.INTERVAL}' 2s '{$DRALVO.DISCOVERY.INTERVAL}' 5s \
  '{$DRALVO.TEMP.WARN}' 60 '{$DRALVO.TEMP.TIME}' 6s)
[ -n "$host_id" ] || exit 1
discovered() {
  [ "$(jq '[.[] | select((.key_ | startswith("dralvo.temperature[")) and .lastvalue == "40")] | length' \
    <<<"$(items_of "$host_id")")" -eq ${#sensors[@]} ]
}
wait_for 180 "the eight temperatures discovered at 40 °C" discovered || exit 1
step "the eight temperatures discovered"

high_problems() { problem_names "$(problems_of "$host_id")" | grep -c ' is high: above 60 °C for 6s$'; }
high_open() { [ "$(high_problems)" -eq "$1" ]; }
since=$(date +%s)
for crossing in $(seq 1 "$crossings"); do
  every_temperature 61000
  wait_for 60 "crossing $crossing: the eight problems open" high_open ${#sensors[@]} || exit 1
  every_temperature 56000
  wait_for 60 "crossing $crossing: the eight problems closed" high_open 0 || exit 1
done
step "$crossings crossings of 60 °C, down to 56 °C each time"

# Settled: each temperature and the count polled after the last recovery are
# in, so every value polled before it has been taken in, in whatever order.
triggers=$(api trigger.get "$(jq -n --arg h "$host_id" '{hostids: $h, search: {description: " is high"},
  output: ["triggerid", "description"], expandDescription: true}')")
event_query=$(jq -n --argjson t "$(jq -c '[.[].triggerid]' <<<"$triggers")" --argjson from "$since" '{objectids: $t,
  source: 0, object: 0, time_from: $from, output: ["eventid", "objectid", "value", "clock", "ns"], sortfield: ["eventid"]}')
last_recovery=$(api event.get "$event_query" | jq '[.[] | select(.value == "0") | .clock | tonumber] | max')
keys=('dralvo.count[temperature]')
for n in "${sensors[@]}"; do keys+=("dralvo.temperature[$n]"); done
wait_for 30 "every temperature and the count polled after the last recovery" \
  polled_since "$host_id" $((last_recovery + 2)) "${keys[@]}"
events=$(api event.get "$event_query")

# Each trigger's problems and recoveries; a problem reopened by an older
# value has a clock before the recovery it follows.
expected=$(for n in "${sensors[@]}"; do echo "Temperature $n is high: $crossings problems, $crossings recoveries"; done |
  LC_ALL=C sort)
same "each crossing is one problem and one recovery, for each of the eight temperatures" "$expected" \
  "$(jq -r --argjson t "$triggers" '($t | map({(.triggerid): .description}) | add) as $name
    | group_by(.objectid)[] | "\($name[.[0].objectid]): \([.[] | select(.value == "1")] | length) problems, \([.[] | select(.value == "0")] | length) recoveries"' \
    <<<"$events" | LC_ALL=C sort)"
reopened=$(jq -r --argjson t "$triggers" '($t | map({(.triggerid): .description}) | add) as $name
  | group_by(.objectid)[] | . as $e | range(1; length) | select($e[.].value == "1" and $e[. - 1].value == "0"
    and ([$e[.].clock, $e[.].ns | tonumber] < [$e[. - 1].clock, $e[. - 1].ns | tonumber]))
  | "\($name[$e[.].objectid]): problem \($e[.].clock).\($e[.].ns) after its recovery \($e[. - 1].clock).\($e[. - 1].ns)"' \
  <<<"$events")
same "no problem reopened by a value older than its recovery" "" "$reopened"
step "each trigger's events"

stop_zabbix
finish
