#!/usr/bin/env bash
# The readings as Nagios and Icinga 2 see them, through check_snmp from the
# monitoring plugins, against the agent behind a real snmpd:
# - the Nagios services of contrib/nagios, their command lines expanded from
#   the shipped files as Nagios expands them, run as Nagios runs them;
# - a real Nagios 4 with the shipped files, its checks forced through its
#   command pipe and read from its status file;
# - a real Icinga 2, started here with the shipped CheckCommands and apply
#   rules, its checks forced and read through its API.
# Each must go OK, WARNING, CRITICAL as the readings change, and UNKNOWN
# once the hardware monitor stops.
#   nagios_icinga_test.sh BIN COMMANDS_CFG SERVICES_CFG ICINGA_CONF
# with CHECK_SNMP, NAGIOS4 and ICINGA2, the programs, in the environment.
set -u
: "${CHECK_SNMP:?}" "${NAGIOS4:?}" "${ICINGA2:?}"
BIN=$(cd "$1" && pwd)
commands_cfg=$2
services_cfg=$3
icinga_conf=$4
source "$(dirname "$0")/lib.sh"

plugin_dir=$(dirname "$CHECK_SNMP")

# The readings of each phase, and the states the services must show, in
# the order of the services: Temperature 1 and 2, Fan 1, Voltage 1 (+12 V)
# and 2 (-12 V). The second temperature, below zero, stays OK throughout.
phases=(normal warm hot)
declare -A readings=(
  [normal]="--temp 45.5 --temp -3.25 --fan 980 --volt 12.1 --volt -12.05"
  [warm]="--temp 65 --temp -3.25 --fan 400 --volt 11.2 --volt -12.05"
  [hot]="--temp 85.5 --temp -3.25 --fan 0 --volt 13.5 --volt -13.5"
)
declare -A expected=(
  [normal]="0 0 0 0 0"
  [warm]="1 0 1 1 0"
  [hot]="2 0 2 2 2"
  [stopped]="3 3 3 3 3"
)

stop_publisher() { # the hardware monitor stops
  [ -z "${publisher_pid:-}" ] || stop_one "$publisher_pid"
  publisher_pid=""
}

publish() { # publish PHASE: the publisher of the phase, in place of the last
  stop_publisher
  # shellcheck disable=SC2086
  start_publisher ${readings[$1]}
}

publish normal || exit 1
start_snmpd || exit 1
step "publisher and snmpd"

# --- Nagios: the shipped services' command lines ---------------------------

# Prints "NAME<TAB>VALUE" for the given directive pair of every define block
# of the given kind: define_pairs FILE KIND KEY VALUE.
define_pairs() {
  awk -v kind="$2" -v key="$3" -v value="$4" '
    $1 == "define" { inside = ($2 == kind || $2 == kind "{"); k = ""; v = ""; next }
    inside && $1 == "}" { if (k != "" && v != "") print k "\t" v; inside = 0; next }
    inside && $1 == key { sub(/^[ \t]*[^ \t]+[ \t]+/, ""); k = $0 }
    inside && $1 == value { sub(/^[ \t]*[^ \t]+[ \t]+/, ""); v = $0 }
  ' "$1"
}

declare -A command_lines
while IFS=$'\t' read -r name line; do
  command_lines[$name]=$line
done < <(define_pairs "$commands_cfg" command command_name command_line)
# The host template's SNMP settings, as a host that uses it inherits them.
community=$(awk '$1 == "_SNMP_COMMUNITY" { print $2; exit }' "$services_cfg")

service_names=()
service_commands=()
while IFS=$'\t' read -r name check; do
  service_names+=("$name")
  service_commands+=("$check")
done < <(define_pairs "$services_cfg" service service_description check_command)
same "the shipped services, one for each reading" \
  "Temperature 1,Temperature 2,Fan 1,Voltage 1,Voltage 2" \
  "$(IFS=,; echo "${service_names[*]}")"

# What Nagios runs for a service's check_command: its command's line with the
# $ARGn$ of the check_command, the user and host macros in place.
expand() {
  local check=$1 args line n
  IFS='!' read -r -a args <<<"$check"
  line=${command_lines[${args[0]}]-}
  [ -n "$line" ] || { echo "no command ${args[0]}" >&2; return 1; }
  for ((n = ${#args[@]} - 1; n >= 1; n--)); do
    line=${line//\$ARG$n\$/${args[$n]}}
  done
  line=${line//\$USER1\$/$plugin_dir}
  line=${line//\$HOSTADDRESS\$/127.0.0.1}
  line=${line//\$_HOSTSNMP_PORT\$/$port}
  line=${line//\$_HOSTSNMP_COMMUNITY\$/$community}
  if [[ $line =~ \$[A-Z0-9_]+\$ ]]; then
    echo "a macro is left unexpanded in: $line" >&2
    return 1
  fi
  printf '%s\n' "$line"
}

# Runs every service's check as Nagios does (through the shell, for the
# quotes) and checks the exit codes against the phase's.
nagios_checks() {
  local phase=$1 codes=() outputs="" i line output
  for i in "${!service_commands[@]}"; do
    line=$(expand "${service_commands[$i]}") || { codes+=(x); continue; }
    output=$(/bin/sh -c "$line" 2>&1)
    codes+=($?)
    output=${output//$'\n'/ / }
    echo "   check_snmp $phase, ${service_names[$i]}: $output"
    outputs+="$output"$'\n'
  done
  same "check_snmp: each shipped command line's exit code, $phase" "${expected[$phase]}" \
    "${codes[*]}"
  [ "$phase" != stopped ] ||
    same "check_snmp: each shipped command line says why it knows nothing" 5 \
    "$(grep -c 'Reason: resourceUnavailable' <<<"$outputs")"
}

for phase in "${phases[@]}"; do
  [ "$phase" = normal ] || publish "$phase" || exit 1
  nagios_checks "$phase"
done
stop_publisher
nagios_checks stopped
step "Nagios's command lines through check_snmp"

# --- Nagios 4 ----------------------------------------------------------------

# Both servers, started as root, run as the user the packages made; that
# user needs to reach their folders.
if [ "$(id -u)" -eq 0 ]; then
  run_user=nagios
  run_group=nagios
  chmod 711 "$work"
else
  run_user=$(id -un)
  run_group=$(id -gn)
fi

# Each server gets its own copies of the shipped files, which its user can
# read wherever the source tree is.
nagios=$work/nagios
mkdir -p "$nagios"/{checkresults,archives}
cp "$commands_cfg" "$services_cfg" "$nagios/"
cat >"$nagios/nagios.cfg" <<CONF
cfg_file=$nagios/$(basename "$commands_cfg")
cfg_file=$nagios/$(basename "$services_cfg")
cfg_file=$nagios/objects.cfg
resource_file=$nagios/resource.cfg
log_file=$nagios/nagios.log
log_archive_path=$nagios/archives
use_syslog=0
status_file=$nagios/status.dat
status_update_interval=1
object_cache_file=$nagios/objects.cache
precached_object_file=$nagios/objects.precache
temp_file=$nagios/nagios.tmp
temp_path=$nagios
lock_file=$nagios/nagios.lock
command_file=$nagios/nagios.cmd
query_socket=$nagios/nagios.qh
debug_file=$nagios/nagios.debug
check_external_commands=1
check_result_path=$nagios/checkresults
check_result_reaper_frequency=1
retain_state_information=0
state_retention_file=$nagios/retention.dat
interval_length=1
enable_notifications=0
nagios_user=$run_user
nagios_group=$run_group
CONF
# What no plugin output may carry into a command line, as usual.
printf '%s\n' 'illegal_macro_output_chars=`~$&|'"'"'"<>' >>"$nagios/nagios.cfg"
# shellcheck disable=SC2016 # Nagios's own macro, as it is written
printf '$USER1$=%s\n' "$plugin_dir" >"$nagios/resource.cfg"
# The templates every Nagios set-up has, and the machine.
cat >"$nagios/objects.cfg" <<CONF
define timeperiod {
    timeperiod_name     24x7
    alias               Always
    sunday              00:00-24:00
    monday              00:00-24:00
    tuesday             00:00-24:00
    wednesday           00:00-24:00
    thursday            00:00-24:00
    friday              00:00-24:00
    saturday            00:00-24:00
}
define command {
    command_name        notify-nobody
    command_line        /bin/true
}
define contact {
    contact_name                    nobody
    host_notifications_enabled      0
    service_notifications_enabled   0
    host_notification_period        24x7
    service_notification_period     24x7
    host_notification_options       n
    service_notification_options    n
    host_notification_commands      notify-nobody
    service_notification_commands   notify-nobody
}
define host {
    name                    generic-host
    max_check_attempts      3
    check_period            24x7
    notification_interval   0
    notification_period     24x7
    contacts                nobody
    register                0
}
define service {
    name                    generic-service
    max_check_attempts      3
    check_interval          3600
    retry_interval          3600
    check_period            24x7
    notification_interval   0
    notification_period     24x7
    contacts                nobody
    register                0
}
define host {
    use                     dralvo-host,generic-host
    host_name               pc-01
    address                 127.0.0.1
    _SNMP_PORT              $port
}
CONF
[ "$(id -u)" -ne 0 ] || chown -R nagios:nagios "$nagios"

verified=$("$NAGIOS4" -v "$nagios/nagios.cfg" 2>&1)
same "Nagios 4 reads the shipped files, with no warning and no error" \
  "Total Warnings: 0,Total Errors:   0" "$(grep '^Total' <<<"$verified" | paste -sd,)"
grep -i '^warning\|^error' <<<"$verified"

publish normal || exit 1
"$NAGIOS4" "$nagios/nagios.cfg" >"$nagios/out.log" 2>&1 &
nagios_pid=$!
pids+=("$nagios_pid")
nagios_ready() { [ -p "$nagios/nagios.cmd" ] && [ -s "$nagios/status.dat" ]; }
if ! wait_for --while "$nagios_pid" 30 "Nagios 4's command pipe and status file" nagios_ready; then
  echo "Nagios 4 did not start:"
  cat "$nagios/out.log" "$nagios/nagios.log"
  finish
  exit 1
fi
step "Nagios 4"

# The services of status.dat, each "NAME<TAB>STATE<TAB>LAST CHECK<TAB>OUTPUT",
# in the order of the services above.
nagios_status() {
  local all name
  all=$(awk -F= '
    /^servicestatus \{/ { inside = 1; name = ""; long = ""; next }
    inside && /^\t}/ { print name "\t" state "\t" last "\t" output (long == "" ? "" : " / " long); inside = 0 }
    inside { key = $1; sub(/^\t/, "", key); value = $0; sub(/^[^=]*=/, "", value) }
    inside && key == "service_description" { name = value }
    inside && key == "current_state" { state = value }
    inside && key == "last_check" { last = value }
    inside && key == "plugin_output" { output = value }
    inside && key == "long_plugin_output" { long = value; gsub(/\\n/, " / ", long); sub(/ \/ $/, "", long) }
  ' "$nagios/status.dat")
  for name in "${service_names[@]}"; do
    awk -F'\t' -v name="$name" '$1 == name' <<<"$all"
  done
}

# Waits, at most 30 s, until RESULTS (a command printing a line a service:
# name, state, when it was checked, output; tabs between) has all five
# services checked at or after SINCE, then checks their states for PHASE
# and, with the monitor stopped, that each says why it knows nothing.
#   check_states SERVER PHASE SINCE RESULTS
check_states() {
  local server=$1 phase=$2 since=$3 results=""
  wait_for 30 "$server's results of the checks, $phase" all_checked "$4" "$since"
  awk -F'\t' '{ print "   " server " " phase ", " $1 ": " $4 }' server="$server" phase="$phase" \
    <<<"$results"
  same "$server: each service's state, $phase" "${expected[$phase]}" \
    "$(awk -F'\t' -v t="$since" '{ print ($3 >= t) ? $2 : "not checked" }' <<<"$results" |
      paste -sd' ')"
  [ "$phase" != stopped ] || same "$server: each service says why it knows nothing" 5 \
    "$(cut -f4 <<<"$results" | grep -c 'Reason: resourceUnavailable')"
}

# all_checked RESULTS SINCE: whether RESULTS (as above) has all five services
# checked at or after SINCE; what it printed is in results.
all_checked() {
  results=$($1)
  [ "$(awk -F'\t' -v t="$2" '$3 >= t' <<<"$results" | wc -l)" -eq 5 ]
}
second_reached() { [ "$(date +%s)" -ge "$1" ]; }

# Forces the checks in the next whole second (status.dat keeps seconds) and
# waits, at most 30 s, for their results.
nagios_server_checks() {
  local phase=$1 since
  since=$(($(date +%s) + 1))
  wait_for 2 "the next whole second" second_reached "$since"
  # shellcheck disable=SC2016 # expanded by the inner shell
  check "Nagios 4 takes the forced checks, $phase" timeout 5 \
    sh -c 'printf "[%s] SCHEDULE_FORCED_HOST_SVC_CHECKS;pc-01;%s\n" "$1" "$1" >"$2"' sh \
    "$since" "$nagios/nagios.cmd"
  check_states "Nagios 4" "$phase" "$since" nagios_status
}

nagios_server_checks normal
for phase in warm hot; do
  publish "$phase" || exit 1
  nagios_server_checks "$phase"
done
stop_publisher
nagios_server_checks stopped
step "Nagios 4, every state"
stop_one "$nagios_pid"

# --- Icinga 2 ----------------------------------------------------------------

icinga=$work/icinga
mkdir -p "$icinga"/{data/certs,run,cache,log,spool}
cp "$icinga_conf" "$icinga/"
export ICINGA2_USER=$run_user ICINGA2_GROUP=$run_group
[ "$(id -u)" -ne 0 ] || chown -R nagios:nagios "$icinga"
node=dralvo-test
defines=(-DNodeName="$node" -DZoneName="$node" -DDataDir="$icinga/data" -DCacheDir="$icinga/cache"
  -DLogDir="$icinga/log" -DSpoolDir="$icinga/spool" -DInitRunDir="$icinga/run"
  -DPidPath="$icinga/run/icinga2.pid" -DStatePath="$icinga/data/icinga2.state"
  -DModAttrPath="$icinga/data/modified-attributes.conf" -DObjectsPath="$icinga/cache/icinga2.debug"
  -DVarsPath="$icinga/cache/icinga2.vars" -DConfigDir="$icinga" -DZonesDir="$icinga/zones.d")
# The API's certificate, which curl is told to trust.
"$ICINGA2" pki new-cert --cn $node --key "$icinga/data/certs/$node.key" \
  --cert "$icinga/data/certs/$node.crt" >"$icinga/pki.log" 2>&1 ||
  { cat "$icinga/pki.log"; exit 1; }
cp "$icinga/data/certs/$node.crt" "$icinga/data/certs/ca.crt"
# The API user's password, made here and kept out of command lines.
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
: >"$icinga/netrc"
chmod 600 "$icinga/netrc"
printf 'machine %s login dralvo password %s\n' $node "$password" >"$icinga/netrc"

# The API's port is the constant ApiPort, given on the command line.
cat >"$icinga/icinga2.conf" <<CONF
const PluginDir = "$plugin_dir"
include <itl>
include <plugins>
include "$icinga/$(basename "$icinga_conf")"

object ApiListener "api" {
  bind_host = "127.0.0.1"
  bind_port = ApiPort
}
object ApiUser "dralvo" {
  password = "$password"
  permissions = [ "objects/query/*", "actions/reschedule-check" ]
}
object CheckerComponent "checker" { }
object Endpoint NodeName { }
object Zone ZoneName { endpoints = [ NodeName ] }

object Host "pc-01" {
  check_command = "dummy"
  address = "127.0.0.1"
  vars.snmp_port = $port
  vars.snmp_timeout = 5
  vars.dralvo_temperatures["1"] = { sensor = 1 }
  vars.dralvo_temperatures["2"] = { sensor = 2 }
  vars.dralvo_fans["1"] = { sensor = 1 }
  vars.dralvo_voltages["1"] = { sensor = 1, warn = "11.40:12.60", crit = "10.80:13.20" }
  vars.dralvo_voltages["2"] = { sensor = 2, warn = "-12.60:-11.40", crit = "-13.20:-10.80" }
}
CONF
[ "$(id -u)" -ne 0 ] || chown nagios:nagios "$icinga/icinga2.conf"

api() { # api METHOD PATH [JSON [CURL_OPTION...]]: the API's answer on stdout
  local method=$1 path=$2 options=()
  shift 2
  if [ $# -gt 0 ]; then
    options=(-H 'Content-Type: application/json' -d "$1")
    shift
  fi
  curl -sSf --max-time 10 --netrc-file "$icinga/netrc" --cacert "$icinga/data/certs/ca.crt" \
    --resolve "$node:$api_port:127.0.0.1" -H 'Accept: application/json' -X "$method" \
    "${options[@]}" "$@" "https://$node:$api_port/v1/$path"
}

icinga_ready() {
  api_port=$started_port
  api GET objects/hosts/pc-01 >/dev/null 2>&1
}
start_on_free_port 60 "Icinga 2 and its API" "$icinga/out.log" icinga_ready 'Cannot bind|Could not bind' \
  "$ICINGA2" daemon -c "$icinga/icinga2.conf" "${defines[@]}" "-DApiPort={port}" || { finish; exit 1; }
api_port=$started_port
step "Icinga 2 and its API"

query='{"filter": "host.name == \"pc-01\"", "attrs": ["name", "last_check_result"]}'
# The host's services, each "NAME<TAB>EXIT<TAB>START<TAB>OUTPUT", in the
# order of the Nagios services above.
icinga_results() {
  local all name
  all=$(api POST objects/services "$query" -H 'X-HTTP-Method-Override: GET' |
    jq -r '.results[].attrs | [.name, (.last_check_result.exit_status // -1),
      (.last_check_result.execution_start // 0),
      (.last_check_result.output // "" | rtrimstr("\n") | gsub("\n"; " / "))] | @tsv')
  for name in "${service_names[@]}"; do
    awk -F'\t' -v name="$name" '$1 == name' <<<"$all"
  done
  awk -F'\t' -v known="$(printf '%s\n' "${service_names[@]}")" '
    BEGIN { split(known, names, "\n"); for (n in names) want[names[n]] = 1 }
    !($1 in want)' <<<"$all"
}
same "Icinga 2: the apply rules give every reading its service, and no other" \
  "Temperature 1,Temperature 2,Fan 1,Voltage 1,Voltage 2" \
  "$(icinga_results | cut -f1 | paste -sd,)"

# Forces the checks now and waits (at most 30 s) for results taken after $1.
icinga_checks() {
  local phase=$1 since=$2
  check "Icinga 2 takes the forced checks, $phase" api POST actions/reschedule-check \
    '{"type": "Service", "filter": "host.name == \"pc-01\"", "force": true}' -o /dev/null
  check_states "Icinga 2" "$phase" "$since" icinga_results
}

for phase in "${phases[@]}"; do
  publish "$phase" || exit 1
  icinga_checks "$phase" "$(date +%s.%N)"
  step "Icinga 2, $phase"
done
stop_publisher
icinga_checks stopped "$(date +%s.%N)"
step "Icinga 2, stopped"

finish
