#!/usr/bin/env bash
# The readings as Nagios and Icinga 2 see them, through check_snmp from the
# monitoring plugins, against the agent behind a real snmpd:
# - the Nagios services of contrib/nagios, their command lines expanded from
#   the shipped files as Nagios expands them, run as Nagios runs them;
# - a real Icinga 2, started here with the shipped CheckCommands and apply
#   rules, its checks forced through its API.
# Both must go OK, WARNING, CRITICAL as the readings change, and UNKNOWN
# once the hardware monitor stops.
#   nagios_icinga_test.sh BIN COMMANDS_CFG SERVICES_CFG ICINGA_CONF
set -u
BIN=$(cd "$1" && pwd)
commands_cfg=$2
services_cfg=$3
icinga_conf=$4
source "$(dirname "$0")/lib.sh"

plugin_dir=/usr/lib/nagios/plugins
started=$(date +%s.%N)
last=$started
step() { # prints how long the last step took, and the whole test so far
  local now
  now=$(date +%s.%N)
  awk -v what="$1" -v now="$now" -v last="$last" -v started="$started" \
    'BEGIN { printf "== %s (step %.1f s, total %.1f s)\n", what, now - last, now - started }'
  last=$now
}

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

publish() { # publish PHASE: the publisher of the phase, in place of the last
  if [ -n "${publisher_pid:-}" ]; then
    stop_process "$publisher_pid"
    local kept=() pid
    for pid in "${pids[@]}"; do [ "$pid" = "$publisher_pid" ] || kept+=("$pid"); done
    pids=("${kept[@]}")
  fi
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
    echo "   nagios $phase, ${service_names[$i]}: $output"
    outputs+="$output"$'\n'
  done
  same "Nagios: each service's exit code, $phase" "${expected[$phase]}" "${codes[*]}"
  [ "$phase" != stopped ] || same "Nagios: each service says why it knows nothing" 5 \
    "$(grep -c 'Reason: resourceUnavailable' <<<"$outputs")"
}

for phase in "${phases[@]}"; do
  [ "$phase" = normal ] || publish "$phase" || exit 1
  nagios_checks "$phase"
done
stop_process "$publisher_pid"
nagios_checks stopped
step "Nagios's command lines through check_snmp"

# --- Icinga 2 ----------------------------------------------------------------

icinga=$work/icinga
mkdir -p "$icinga"/{data/certs,run,cache,log,spool}
# Icinga 2 started as root drops to its own user, which needs its folders.
if [ "$(id -u)" -eq 0 ]; then
  export ICINGA2_USER=nagios ICINGA2_GROUP=nagios
  chmod 711 "$work"
  chown -R nagios:nagios "$icinga"
else
  ICINGA2_USER=$(id -un)
  ICINGA2_GROUP=$(id -gn)
  export ICINGA2_USER ICINGA2_GROUP
fi
node=dralvo-test
defines=(-DNodeName=$node -DZoneName=$node -DDataDir="$icinga/data" -DCacheDir="$icinga/cache"
  -DLogDir="$icinga/log" -DSpoolDir="$icinga/spool" -DInitRunDir="$icinga/run"
  -DPidPath="$icinga/run/icinga2.pid" -DStatePath="$icinga/data/icinga2.state"
  -DModAttrPath="$icinga/data/modified-attributes.conf" -DObjectsPath="$icinga/cache/icinga2.debug"
  -DVarsPath="$icinga/cache/icinga2.vars" -DConfigDir="$icinga" -DZonesDir="$icinga/zones.d")
# The API's certificate, which curl is told to trust.
icinga2 pki new-cert --cn $node --key "$icinga/data/certs/$node.key" \
  --cert "$icinga/data/certs/$node.crt" >"$icinga/pki.log" 2>&1 ||
  { cat "$icinga/pki.log"; exit 1; }
cp "$icinga/data/certs/$node.crt" "$icinga/data/certs/ca.crt"
# The API user's password, made here and kept out of command lines.
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
: >"$icinga/netrc"
chmod 600 "$icinga/netrc"
printf 'machine %s login dralvo password %s\n' $node "$password" >"$icinga/netrc"

write_icinga_conf() {
  cat >"$icinga/icinga2.conf" <<CONF
const PluginDir = "$plugin_dir"
include <itl>
include <plugins>
include "$icinga_conf"

object ApiListener "api" {
  bind_host = "127.0.0.1"
  bind_port = $api_port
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
}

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

# On a free port: one that is taken shows in the log as a failed bind.
icinga_ready=false
for attempt in $(seq 5); do
  api_port=$((20000 + RANDOM % 40000))
  write_icinga_conf
  icinga2 daemon -c "$icinga/icinga2.conf" "${defines[@]}" >"$icinga/out.log" 2>&1 &
  icinga_pid=$!
  pids+=("$icinga_pid")
  for i in $(seq 600); do # at most a minute
    kill -0 "$icinga_pid" 2>/dev/null || break
    grep -q 'Cannot bind\|Could not bind' "$icinga/out.log" && break
    if api GET objects/hosts/pc-01 >/dev/null 2>&1; then
      icinga_ready=true
      break 2
    fi
    sleep 0.1
  done
  stop_process "$icinga_pid"
  unset 'pids[-1]'
done
if [ "$icinga_ready" != true ]; then
  echo "Icinga 2 did not start:"
  cat "$icinga/out.log"
  finish
  exit 1
fi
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
  local phase=$1 since=$2 results="" i
  check "Icinga 2 takes the forced checks, $phase" api POST actions/reschedule-check \
    '{"type": "Service", "filter": "host.name == \"pc-01\"", "force": true}' -o /dev/null
  for i in $(seq 300); do
    results=$(icinga_results)
    [ "$(awk -F'\t' -v t="$since" '$3 > t' <<<"$results" | wc -l)" -eq 5 ] && break
    sleep 0.1
  done
  awk -F'\t' '{ print "   icinga " phase ", " $1 ": " $4 }' phase="$phase" <<<"$results"
  same "Icinga 2: each service's state, $phase" "${expected[$phase]}" \
    "$(awk -F'\t' -v t="$since" '{ print ($3 > t) ? $2 : "not checked" }' <<<"$results" |
      paste -sd' ')"
  [ "$phase" != stopped ] || same "Icinga 2: each service says why it knows nothing" 5 \
    "$(cut -f4 <<<"$results" | grep -c 'Reason: resourceUnavailable')"
}

for phase in "${phases[@]}"; do
  publish "$phase" || exit 1
  icinga_checks "$phase" "$(date +%s.%N)"
  step "Icinga 2, $phase"
done
stop_process "$publisher_pid"
icinga_checks stopped "$(date +%s.%N)"
step "Icinga 2, stopped"

finish
