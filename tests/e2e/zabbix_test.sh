#!/usr/bin/env bash
# The readings in Zabbix: Debian's Zabbix server on a PostgreSQL cluster of
# this test's own, with the frontend's JSON-RPC API under PHP's built-in web
# server, imports the template in contrib/zabbix/, discovers the agent's
# readings behind a real snmpd, and opens the template's problems as the
# readings change and when the hardware monitor stops.
#   zabbix_test.sh BIN TEMPLATE
# with SNMPD, ZABBIX_SERVER, PHP and POSTGRES_BIN (PostgreSQL's programs'
# folder) in the environment.
# Everything it starts listens on 127.0.0.1 or a socket in its own folder and
# is stopped at the end; as root, the database, the server and the frontend
# run as nobody, since PostgreSQL refuses to run as root.
set -u
BIN=$(cd "$1" && pwd)
template=$2
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/zabbix_lib.sh"
trap 'stop_zabbix; stop_all; rm -rf "$work"' EXIT
# The publisher's block in a folder of this test's own (the stand-in's
# mappings are files there), apart from any other test's.
export DRALVO_SHARED_MEMORY_DIR="$work/shared-memory"
mkdir -p "$DRALVO_SHARED_MEMORY_DIR"

# The readings, as a hwmon folder that the publisher reads anew every second:
# temperatures in millidegrees, voltages in millivolts, fans in RPM.
hwmon="$work/hwmon/hwmon0"
mkdir -p "$hwmon"
echo board >"$hwmon/name"
set_input() { echo "$2" >"$hwmon/$1_input.new" && mv "$hwmon/$1_input.new" "$hwmon/$1_input"; }
set_input temp1 45500
set_input temp2 -3250
set_input fan1 980
set_input fan2 1200
set_input in1 12100
set_input in2 -1250
set_input in3 3300

start_publisher --hwmon "$work/hwmon" || exit 1
start_snmpd || exit 1
step "the agent: publisher and snmpd"

start_database || exit 1
step "the database: a cluster of its own and Zabbix's schema"

start_zabbix_server || exit 1
step "the Zabbix server"

start_frontend || exit 1
api_login || exit 1
step "the frontend's API"

imported=$(api configuration.import "$(jq -n --rawfile source "$template" '{
  format: "yaml", source: $source,
  rules: {
    groups: {createMissing: true},
    templates: {createMissing: true, updateExisting: true},
    items: {createMissing: true, updateExisting: true},
    discoveryRules: {createMissing: true, updateExisting: true},
    triggers: {createMissing: true, updateExisting: true}}}')")
same "the template imports" "true" "$imported"
template_id=$(api template.get '{"output": ["templateid"], "filter": {"host": "Dralvo by SNMP"}}' |
  jq -r '.[0].templateid // empty')
check "the imported template is there" test -n "$template_id"
step "the template through configuration.import"
[ -n "$template_id" ] || exit 1

# A host for the agent, with intervals short enough for a test: values every
# 2 s, discovery every 5 s, thresholds held for 6 s, and the shortest no-data
# period Zabbix evaluates, 30 s; and temperature 1 with a warning threshold of
# its own.
group_id=$(api hostgroup.create '{"name": "Dralvo test"}' | jq -r '.groupids[0]')
host_id=$(api host.create "$(jq -n --arg port "$port" --arg group "$group_id" \
  --arg template "$template_id" '{
  host: "dralvo-test", groups: [{groupid: $group}], templates: [{templateid: $template}],
  interfaces: [{type: 2, main: 1, useip: 1, ip: "127.0.0.1", dns: "", port: $port,
                details: {version: 2, community: "public", bulk: 1}}],
  macros: [
    {macro: "{$DRALVO.INTERVAL}", value: "2s"},
    {macro: "{$DRALVO.DISCOVERY.INTERVAL}", value: "5s"},
    {macro: "{$DRALVO.TEMP.TIME}", value: "6s"},
    {macro: "{$DRALVO.FAN.TIME}", value: "6s"},
    {macro: "{$DRALVO.NODATA.TIME}", value: "30s"},
    {macro: "{$DRALVO.TEMP.WARN:\"1\"}", value: "60"}]}')" | jq -r '.hostids[0]')
check "the host is added" test -n "$host_id"
step "a host at the test's snmpd"
[ -n "$host_id" ] || exit 1

# Every item with its last value, rounded to the hundredth the agent serves
# (a 0.01 multiplier gives -3.2500000000000004 and the like).
items_now() {
  api item.get "$(jq -n --arg host "$host_id" '{hostids: $host,
    output: ["key_", "lastvalue", "lastclock", "state", "error"]}')"
}
item_values() {
  jq -r '.[] | select(.lastclock != "0")
    | "\(.key_) \((.lastvalue | tonumber) * 100 | round / 100)"' <<<"$1" | LC_ALL=C sort
}
open_problems() {
  api problem.get "$(jq -n --arg host "$host_id" '{hostids: $host,
    output: ["name", "severity", "clock"], sortfield: ["eventid"]}')"
}
problem_names() { jq -r '.[].name' <<<"$1" | LC_ALL=C sort; }
lines() { printf '%s\n' "$@" | LC_ALL=C sort; }
values_are() { [ "$(item_values "$(items_now)")" = "$1" ]; }
problems_are() { [ "$(problem_names "$(open_problems)")" = "$1" ]; }

readings='dralvo.count[fan] 2
dralvo.count[temperature] 2
dralvo.count[voltage] 3
dralvo.fan[1] 980
dralvo.fan[2] 1200
dralvo.temperature[1] 45.5
dralvo.temperature[2] -3.25
dralvo.voltage[1] 12.1
dralvo.voltage[2] -1.25
dralvo.voltage[3] 3.3'

wait_for 180 "every reading discovered with its value" values_are "$readings"
same "each discovered item holds what the publisher publishes, in °C, RPM and V" \
  "$readings" "$(item_values "$(items_now)")"
same "no problem while the readings are normal" "" "$(problem_names "$(open_problems)")"
step "discovery and the first values"

set_input temp1 65000
set_input fan2 0
high='Temperature 1 is high: above 60 °C for 6s'
stopped='Fan 2 stopped: below 1 RPM for 6s'
expected=$(lines "$high" "$stopped")
wait_for 90 "the problems open" problems_are "$expected"
problems=$(open_problems)
same "exactly those two problems open" "$expected" "$(problem_names "$problems")"
echo "the first problem, as the API gives it: $(jq -c '.[0]' <<<"$problems")"
step "a temperature above its own warning threshold, a fan stopped"

set_input temp2 95000
critical='Temperature 2 is critical: above 85 °C for 6s'
expected=$(lines "$high" "$stopped" "$critical")
wait_for 90 "the critical problem opens" problems_are "$expected"
same "the critical one opens, and not the high one it outranks" \
  "$expected" "$(problem_names "$(open_problems)")"
step "a temperature above the critical threshold"

stop_process "$publisher_pid"
expected=$(lines "$high" "$stopped" "$critical" \
  'No sensor readings for 30s: the hardware monitor stopped')
wait_for 150 "the no-data problem opens" problems_are "$expected"
same "the no-data problem opens beside the others" "$expected" "$(problem_names "$(open_problems)")"
items=$(items_now)
echo "an item, as the API gives it: $(jq -c '.[] | select(.key_ == "dralvo.temperature[1]")
  | {key_, state, error}' <<<"$items")"
same "every item is unsupported, with the agent's resourceUnavailable as the reason" "" \
  "$(jq -r '.[] | select(.state != "1" or (.error | test("resourceUnavailable") | not)) | .key_' \
    <<<"$items")"
available=$(api host.get "$(jq -n --arg host "$host_id" '{hostids: $host, output: ["hostid"],
  selectInterfaces: ["available"]}')" | jq -r '.[0].interfaces[0].available')
same "the SNMP interface stays available: the agent still answers" "1" "$available"
step "the hardware monitor stopped"

echo "the test took ${SECONDS} s"
stop_zabbix
finish
