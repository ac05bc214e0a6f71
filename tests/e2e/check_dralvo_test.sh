#!/usr/bin/env bash
# The Nagios and Icinga 2 plugin check_dralvo alone, as the build copies it:
# - through a real snmpd with the agent, a table of readings and states: its
#   thresholds, its hysteresis, the voltage bands, its options long and
#   short, its version, its refusals;
# - its community: from a file that it checks on the descriptor it reads
#   (every way a file may let another user at it or be swapped under it), or
#   from the environment; in the argv of no snmpget it runs, nor its own;
# - an agent of the test's own that lies in every way an answer can: text
#   that would add performance data or a line, counts that no hardware
#   monitor can have, a binding more, fewer or other than asked. Each is
#   UNKNOWN, on one line with no "|", and ends.
#   check_dralvo_test.sh BIN CONTRIB ENTERPRISE_NUMBER VERSION
# CONTRIB is the build's copy of contrib/; PYTHON3 and SETFACL, the
# programs, are in the environment.
set -u
: "${PYTHON3:?}" "${SETFACL:?}"
BIN=$(cd "$1" && pwd)
contrib=$(cd "$2" && pwd)
E=$3
version=$4
source "$(dirname "$0")/lib.sh"

plugin=$contrib/nagios/check_dralvo

# The machine's community, which its snmpd alone accepts.
community=dralvo-$(head -c 12 /dev/urandom | base64 | tr -d '/+=')

# snmpget as the plugin finds it first on its PATH, recording every run's
# arguments and those of the plugin that ran it in argv.log.
recording_snmpget "$work/argv" || exit 1
# Its private folders go to a folder of the test's, which it must leave empty.
plugin_tmp=$work/plugin-tmp
mkdir "$plugin_tmp"
plugin_alone() { PATH=$work/argv:$PATH TMPDIR=$plugin_tmp "$plugin" "$@"; }

# A machine of its own, with a shared-memory folder of its own; its snmpd
# also accepts a community that snmpget's settings must quote.
odd_community='a "b c'
on_machine bench start_publisher \
  --temp 70 --temp 70.01 --temp 85.01 --temp 68 --temp 67 --temp 83 \
  --temp 82 --temp 66 --temp -3.25 --fan 0 --fan 99 --fan 100 --fan 1180 \
  --volt 12.6 --volt 12.61 --volt 13.2 --volt 13.21 --volt -12.61 --volt 3.46 --volt 3.47 &&
  on_machine bench start_snmpd --community "$community" --conf "rocommunity '$odd_community' 127.0.0.1" ||
  exit 1
bench_port=$port
step "a machine for the plugin"

# table RUN: each line of stdin, "CODE|ARGUMENTS|SAYS", is a case: RUN with
# the ARGUMENTS (as a shell would split them) exits with CODE, and what it
# prints holds SAYS.
table() {
  local run=$1 code arguments says output actual
  while IFS='|' read -r code arguments says; do
    output=$(eval "$run $arguments" 2>&1)
    actual=$?
    [[ $output != *"$says"* ]] || output=$says
    same "${run:+$run }$arguments" "$code $says" "$actual $output"
  done
}

# The defaults, as the shipped configurations give them.
temperature="--warn 70 --crit 85 --hysteresis 3"
voltage="--warn-percent 5 --crit-percent 10"
# The community in a file that only its owner may read.
community_file=$work/community
(umask 077 && printf '%s\n' "$community" >"$community_file")
# run_plugin MODE [OPTION...]: the plugin, asking the machine with the
# community from that file.
run_plugin() {
  local mode=$1
  shift
  plugin_alone "$mode" --host 127.0.0.1 --port "$bench_port" --community-file "$community_file" "$@"
}
table run_plugin <<TABLE
0|temperature --sensor 1 $temperature|OK: Temperature 1 70.00 °C | 'Temperature 1'=70.00C;70;85
1|temperature --sensor 2 $temperature|WARNING: Temperature 2 70.01 °C, above 70 °C
2|temperature --sensor 3 $temperature|CRITICAL: Temperature 3 85.01 °C, above 85 °C
1|temperature --sensor 4 $temperature --state 1 --state-type HARD|WARNING: Temperature 4 68.00 °C, not yet at or below 67 °C
0|temperature --sensor 5 $temperature --state 1 --state-type HARD|OK: Temperature 5 67.00 °C
0|temperature --sensor 4 $temperature --state 1 --state-type SOFT|OK: Temperature 4 68.00 °C
2|temperature --sensor 6 $temperature --state 2 --state-type HARD|CRITICAL: Temperature 6 83.00 °C, not yet at or below 82 °C
1|temperature --sensor 7 $temperature --state 2 --state-type HARD|WARNING: Temperature 7 82.00 °C, above 70 °C
0|temperature --sensor 8 $temperature --state 2 --state-type HARD|OK: Temperature 8 66.00 °C
0|temperature --sensor 9 $temperature|OK: Temperature 9 -3.25 °C
1|temperature --sensor 2 --warn 70 --label "Case's=front"|WARNING: Case's=front 70.01 °C, above 70 °C | 'Casesfront'=70.01C;70;
3|temperature --sensor 10 $temperature|UNKNOWN: Temperature 10: the hardware monitor publishes no such sensor
2|fan --sensor 1 --min 100|CRITICAL: Fan 1 0 RPM, below 100 RPM | 'Fan 1'=0;;100:
2|fan --sensor 2 --min 100|CRITICAL: Fan 2 99 RPM, below 100 RPM
0|fan --sensor 3 --min 100|OK: Fan 3 100 RPM
0|fan --sensor 1 --min ''|OK: Fan 1 0 RPM | 'Fan 1'=0;;
0|voltage --sensor 4 $voltage|OK: Voltage 4 13.21 V | 'Voltage 4'=13.21V
0|voltage --sensor 1 --nominal 12 $voltage|OK: Voltage 1 12.60 V, 5.0 % above its nominal 12 V | 'Voltage 1'=12.60V;11.4:12.6;10.8:13.2
1|voltage --sensor 2 --nominal 12 $voltage|WARNING: Voltage 2 12.61 V, 5.1 % above its nominal 12 V
1|voltage --sensor 3 --nominal 12 $voltage|WARNING: Voltage 3 13.20 V, 10.0 % above its nominal 12 V
2|voltage --sensor 4 --nominal 12 $voltage|CRITICAL: Voltage 4 13.21 V, 10.1 % above its nominal 12 V
1|voltage --sensor 5 --nominal -12 $voltage|WARNING: Voltage 5 -12.61 V, 5.1 % below its nominal -12 V | 'Voltage 5'=-12.61V;-12.6:-11.4;-13.2:-10.8
0|voltage --sensor 6 --nominal 3.3 $voltage|OK: Voltage 6 3.46 V
1|voltage --sensor 7 --nominal 3.3 $voltage|WARNING: Voltage 7 3.47 V
0|monitor|OK: the hardware monitor publishes 9 temperatures, 4 fans and 7 voltages | temperatures=9 fans=4 voltages=7
0|agent|OK: the SNMP agent answers
2|temperature --sensor 3 -w 70 -c 85|CRITICAL: Temperature 3 85.01 °C, above 85 °C | 'Temperature 3'=85.01C;70;85
3|agent -H '-oops'|UNKNOWN: --host takes an address, not '-oops'
3|agent -t 0|UNKNOWN: --timeout takes whole seconds, not '0'
0|--version|check_dralvo $version, for agents of enterprise number $E (readings at 1.3.6.1.4.1.$E.1)
0|-V|check_dralvo $version, for agents of enterprise number $E
3|temperature --sensor 0|UNKNOWN: --sensor takes a sensor's number, not '0'
3|temperature --sensor 18446744073709551615|UNKNOWN: --sensor takes a sensor's number, not '18446744073709551615'
3|temperature --sensor 1 --warn 7O|UNKNOWN: --warn takes a number, not '7O'
3|fan --sensor 1 --min|UNKNOWN: --min needs a value
3|voltage --sensor 1 --nominal 0.0|UNKNOWN: --nominal takes a voltage other than 0
3|monitor --port 70000|UNKNOWN: --port takes a port number, not '70000'
3|agent --host '-oops'|UNKNOWN: --host takes an address, not '-oops'
3|agent --colour red|UNKNOWN: unknown option '--colour'
3|boil|UNKNOWN: unknown mode 'boil'
TABLE
step "the readings, every case of the table"

# The community: from a file of root's or the plugin's own user that no
# other user may get at, or from the environment, never from the command
# line; and a snmp.conf of the user's (another version, an address that
# cannot be bound) changes nothing.
files=$work/community-files
mkdir "$files"
(umask 077 && printf '%s\n' "$odd_community" >"$files/odd")
for mode in 0644 0602 0620; do install -m "$mode" "$community_file" "$files/mode-$mode"; done
install -m 0600 "$community_file" "$files/acl"
"$SETFACL" -m u:nobody:r "$files/acl"
install -m 0600 "$community_file" "$files/first-name"
ln "$files/first-name" "$files/second-name"
ln -s "$community_file" "$files/link"
mkfifo -m 0600 "$files/fifo"
mkdir "$work/user-snmp"
printf 'defVersion 3\nclientaddr 192.0.2.1\n' >"$work/user-snmp/snmp.conf"
publishes="OK: the hardware monitor publishes 9 temperatures, 4 fans and 7 voltages"
refused="may be read or written by other users: make it the monitoring system's alone"
# Each line's command is its own: some run the plugin with an environment.
table '' <<TABLE
0|DRALVO_SNMP_COMMUNITY=$community run_plugin monitor --community-file ''|$publishes
0|run_plugin monitor --community-file $files/odd|$publishes
0|SNMPCONFPATH=$work/user-snmp run_plugin monitor|$publishes
3|DRALVO_SNMP_COMMUNITY=$community run_plugin agent --community $community|UNKNOWN: --community is not taken (a community on a command line shows to every local user): give --community-file FILE, or DRALVO_SNMP_COMMUNITY in the environment
3|run_plugin agent --community-file $files/mode-0644|UNKNOWN: the community file $files/mode-0644 $refused
3|run_plugin agent --community-file $files/mode-0602|UNKNOWN: the community file $files/mode-0602 $refused
3|run_plugin agent --community-file $files/mode-0620|UNKNOWN: the community file $files/mode-0620 $refused
3|run_plugin agent --community-file $files/acl|UNKNOWN: the community file $files/acl has an ACL, which may let other users read it: remove it (setfacl -b)
3|run_plugin agent --community-file $files/second-name|UNKNOWN: the community file $files/second-name has other names (hard links)
3|run_plugin agent --community-file $files/link|UNKNOWN: the community file $files/link is a link
3|run_plugin agent --community-file $files/fifo|UNKNOWN: the community file $files/fifo is not a file
3|run_plugin agent --community-file $files/missing|UNKNOWN: no community file $files/missing
3|run_plugin agent --community-file ''|UNKNOWN: no SNMP community
TABLE
# Only root can give a file to another user.
if [ "$(id -u)" -eq 0 ]; then
  install -m 0600 -o nobody "$community_file" "$files/nobody"
  table run_plugin <<TABLE
3|agent --community-file $files/nobody|UNKNOWN: the community file $files/nobody is user $(id -u nobody)'s: make it root's or the monitoring system's (chown)
TABLE
else
  echo "   (a community file of another user's: not run, giving a file away takes root)"
fi
same "the plugin leaves none of its private folders behind" "" "$(ls -A "$plugin_tmp")"
step "the community, every case of the table"

# --- an agent that lies --------------------------------------------------------

# The test's own agent: each community names a case (hostile_snmp_agent.py);
# any other, a healthy agent's answers. It logs every community asked with.
agent_ready() { grep -qs '^listening' "$work/hostile.log"; }
start_on_free_port 10 "the lying agent" "$work/hostile.log" agent_ready 'Address already in use' \
  "$PYTHON3" "$(dirname "$0")/hostile_snmp_agent.py" "{port}" "$E" "$work/communities.log" || exit 1
liar_port=$started_port
# lied_to CASE MODE [OPTION...]: the plugin asking the lying agent, within a
# bound of its own (124: it did not end), with its text on one line and no
# "|" in it, else what it printed, as it printed it.
lied_to() {
  local case=$1 output status
  shift
  output=$(DRALVO_SNMP_COMMUNITY=$case timeout 30 "$plugin" "$@" --host 127.0.0.1 --port "$liar_port" \
    --timeout 2 2>&1)
  status=$?
  [ "$(wc -l <<<"$output")" -eq 1 ] && [[ $output != *"|"* ]] || output="NOT ONE LINE WITHOUT |: $output"
  printf '%s\n' "$output"
  return "$status"
}
readings=".1.3.6.1.4.1.$E.1"
no_count="the SNMP agent's count of temperatures is no whole number from 0 to 32"
not_asked="the SNMP agent answers other bindings than the"
# (snmpget itself writes a "\" of the agent's text as "\\".)
table lied_to <<TABLE
3|pipe temperature --sensor 1|UNKNOWN: Temperature 1: an answer that is no reading: STRING: "x \\x7c 'injected'=99;1;2;0;100 'tail'="
3|newline temperature --sensor 1|UNKNOWN: Temperature 1: no reading, $not_asked 1 asked for: $readings.2.1 = STRING: "70\\x0aOK: all is well \\x7c 'forged'=1"
3|escape voltage --sensor 1|UNKNOWN: Voltage 1: an answer that is no reading: STRING: "\\x5c\\x5cx7c\\x09tab\\x0dreturn"
3|pipe list-nagios --name pc-01|check_dralvo: cannot list pc-01's sensors: answers that are no readings; temperature 1: STRING: "x \\x7c 'injected'
3|counter64 monitor|UNKNOWN: $no_count: Counter64: 18446744073709551615
3|huge monitor|UNKNOWN: $no_count: 2147483647
3|huge list-icinga --name pc-01|check_dralvo: cannot list pc-01's sensors: $no_count: 2147483647
3|forty monitor|UNKNOWN: $no_count: 40
3|negative monitor|UNKNOWN: $no_count: -1
3|count-text monitor|UNKNOWN: $no_count: STRING: "3"
3|extra monitor|UNKNOWN: $not_asked 3 asked for: $readings.1.1 = INTEGER: 2\\x0a$readings.1.2 = INTEGER: 1\\x0a
3|extra temperature --sensor 1|UNKNOWN: Temperature 1: no reading, $not_asked 1 asked for: $readings.2.1 = INTEGER: 4550\\x0a$readings.1.9 = INTEGER: 9
3|missing monitor|UNKNOWN: $not_asked 3 asked for: $readings.1.1 = INTEGER: 2\\x0a$readings.1.2 = INTEGER: 1
3|other-oid monitor|UNKNOWN: $not_asked 3 asked for: $readings.9.1 = INTEGER: 2
TABLE
step "the lying agent, every case of the table"

# The community file's name pointed, over and over, at the file and at a
# link to another file of the same owner: the plugin sends the file's
# community or refuses, never the other file's first line.
race=$work/race
mkdir "$race"
(umask 077 && printf 'healthy\n' >"$race/file" && printf 'another-secret\n' >"$race/other" &&
  cp -p "$race/file" "$race/community")
swap() {
  while :; do
    cp -p "$race/file" "$race/new" && mv -fT "$race/new" "$race/community"
    ln -sfn "$race/other" "$race/link" && mv -fT "$race/link" "$race/community"
  done
}
swap &
swapper=$!
pids+=("$swapper")
: >"$work/communities.log"
declare -A outcomes=()
for ((run = 0; run < 200; run++)); do
  output=$(timeout 30 "$plugin" monitor --host 127.0.0.1 --port "$liar_port" --timeout 2 \
    --community-file "$race/community" 2>&1)
  output=${output%% |*}
  outcomes[${output//$race/RACE}]=$((${outcomes[${output//$race/RACE}]:-0} + 1))
done
stop_one "$swapper"
for output in "${!outcomes[@]}"; do printf '   %3d: %s\n' "${outcomes[$output]}" "$output"; done
same "200 runs while the file is swapped: another file's line sent in none" 0 \
  "$(grep -c another-secret "$work/communities.log")"
same "200 runs while the file is swapped: each one sent the community, or none" \
  "$(grep -c . "$work/communities.log")" "$(grep -c '^healthy$' "$work/communities.log")"
step "the community file swapped under the plugin"

# Every snmpget the plugin ran was the wrapper's, and none of them, nor the
# plugin that ran it, had a community on its command line.
runs=$(grep -c '^snmpget:' "$work/argv/argv.log")
echo "   ${runs:-0} snmpget runs recorded"
check "the plugin runs snmpget, found first on its PATH" test "${runs:-0}" -gt 0
same "the community is in no argv of snmpget or of the plugin" "" \
  "$(grep -F -e "$community" -e "$odd_community" "$work/argv/argv.log" | cut -d: -f1 | sort | uniq -c)"
step "the community on no command line"

finish
