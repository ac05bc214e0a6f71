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

# An agent that does not answer (a port that takes requests and answers
# none): a warning the monitor's service is in holds, since the agent's own
# service reports the silence; any other state is UNKNOWN.
/usr/bin/python3 -c 'import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
time.sleep(600)' >"$work/silent.port" &
pids+=("$!")
wait_for 10 "a port that answers nothing" test -s "$work/silent.port" || exit 1
silent=$(cat "$work/silent.port")
table run_plugin <<TABLE
1|monitor --port $silent -t 1 --state 1|within 1 s, asked twice), so the hardware monitor's warning holds from when the agent last answered
3|monitor --port $silent -t 1 --state 0|UNKNOWN: the SNMP agent does not answer (no response from
3|monitor --port $silent -t 1|UNKNOWN: the SNMP agent does not answer (no response from
TABLE
step "the monitor while its agent is silent"

# --- the sensor service's table names the listing ----------------------------

# The table as dralvo-sensors.exe --table prints it in a Windows console
# (CRLF), a note of what it left out among its lines: names with what Nagios
# refuses in a service name ("(" and ")"), what LibreHardwareMonitor's hold
# ("#"), a letter beyond ASCII and spaces around; a fan named that reads 0.
sed 's/$/\r/' >"$work/bench.table" <<'TABLE'
temperature 1: CPU (Tctl/Tdie) (HWiNFO "CPU [#0]: AMD Ryzen 7 7700X"), key "hwinfo 0xF0000400.0 CPU (Tctl/Tdie)"
temperature 3: CPU Core #1 (LibreHardwareMonitor "AMD Ryzen 7 7700X"), key "lhm /amdcpu/0/temperature/2"
(fan speed Chassis 2 (HWiNFO "Board") is left out while it has no reading)
temperature 9: Température (HWiNFO "Board"), key "hwinfo 0xE0002000.1 T"
fan speed 1: Chassis 1 (HWiNFO "Board"), key "hwinfo 0xE0002000.1 Chassis 1"
fan speed 4: CPU (HWiNFO "Board"), key "hwinfo 0xE0002000.1 CPU"
voltage 7:  +12V  (HWiNFO "Board"), key "hwinfo 0xE0002000.1 +12V"
TABLE
listing() { run_plugin "list-$1" --name pc-01 "${@:2}" 2>&1; }
services_named() {
  sed -n -e 's/^    service_description *//p' -e 's/^  vars.dralvo_\([a-z]*\)s\["\([^"]*\)"\].*/\1 \2/p' | paste -sd,
}
named_nagios="SNMP agent,Hardware monitor,Temperature 1: CPU [Tctl/Tdie],Temperature 1: CPU [Tctl/Tdie] critical,"
named_nagios+="Temperature 2,Temperature 2 critical,Temperature 3: CPU Core #1,Temperature 3: CPU Core #1 critical,"
for n in 4 5 6 7 8; do named_nagios+="Temperature $n,Temperature $n critical,"; done
named_nagios+="Temperature 9: Température,Temperature 9: Température critical,Fan 2,Fan 3,Fan 4: CPU,"
named_nagios+="Voltage 1,Voltage 2,Voltage 3,Voltage 4,Voltage 5,Voltage 6,Voltage 7: +12V"
same "list-nagios --table: the services the table names, and the others by number" \
  "$named_nagios" "$(listing nagios --table "$work/bench.table" | services_named)"
same "list-nagios --table: the named fan that reads 0 is left out under its name" \
  "# Fan 1: Chassis 1 reads 0 RPM: no fan on that header, so it is left out." \
  "$(listing nagios --table "$work/bench.table" | grep '^# Fan')"
same "list-nagios --table: a named service keeps its sensor number" \
  "    service_description     Fan 4: CPU|    _SENSOR                 4    ; 1180 RPM now" \
  "$(listing nagios --table "$work/bench.table" | grep -A1 'Fan 4' | paste -sd'|')"
named_icinga="temperature 1: CPU [Tctl/Tdie],temperature 2,temperature 3: CPU Core #1,temperature 4,"
named_icinga+="temperature 5,temperature 6,temperature 7,temperature 8,temperature 9: Température,fan 2,fan 3,"
named_icinga+="fan 4: CPU,voltage 1,voltage 2,voltage 3,voltage 4,voltage 5,voltage 6,voltage 7: +12V"
same "list-icinga --table on stdin: the readings the table names, and the others by number" \
  "$named_icinga" "$(listing icinga --table - <"$work/bench.table" | services_named)"
same "list-icinga --table: a named reading keeps its sensor number" \
  '  vars.dralvo_fans["4: CPU"] = { sensor = 4 }  // 1180 RPM now' \
  "$(listing icinga --table "$work/bench.table" | grep '"4: CPU"')"
# A named fan that the listing before watched, "[" and "]" in its name,
# keeps its service though it reads 0 now.
printf '  vars.dralvo_fans["1: Chassis [1]"] = { sensor = 1 }  // 1180 RPM now\n' >"$work/previous.conf"
sed 's/^fan speed 1: Chassis 1 /fan speed 1: Chassis (1) /' "$work/bench.table" >"$work/brackets.table"
same "list-icinga --previous: a named fan that turned, and reads 0 now, is kept" \
  '  vars.dralvo_fans["1: Chassis [1]"] = { sensor = 1 }  // 0 RPM now' \
  "$(listing icinga --table "$work/brackets.table" --previous "$work/previous.conf" | grep '"1: Chassis')"

# A table read strictly: each line one case, given on stdin; the listing
# refused (exit 3) with the line and what is wrong with it.
named() { printf '%b\n' "$1" | run_plugin "list-$2" --name pc-01 --table -; }
line=" (HWiNFO \"Board\"), key \"k\""
cannot="which a Nagios or Icinga service name cannot: rename it in the copy of the table, or in the hardware monitor"
at_line="check_dralvo: the sensor table -, line"
table '' <<TABLE
3|named 'temperature 1: CPU; rm -rf /$line' nagios|$at_line 1: temperature 1: its name "CPU; rm -rf /" holds ";" (0x3b), $cannot
3|named 'temperature 1: 12" fan$line' icinga|$at_line 1: temperature 1: its name "12" fan" holds """ (0x22), $cannot
3|named 'temperature 1: Case'\''s$line' nagios|$at_line 1: temperature 1: its name "Case's" holds "'" (0x27), $cannot
3|named 'fan speed 2: a} object Host "x" {$line' icinga|$at_line 1: fan speed 2: its name "a} object Host "x" {" holds "}" (0x7d), $cannot
3|named 'voltage 1: \$USER1\$$line' nagios|$at_line 1: voltage 1: its name "\$USER1\$" holds "\$" (0x24), $cannot
3|named 'temperature 2: A!B$line' icinga|$at_line 1: temperature 2: its name "A!B" holds "!" (0x21), $cannot
3|named 'temperature 2: A\\tB$line' nagios|$at_line 1: temperature 2: its name "A\\x09B" holds "\\x09" (0x09), $cannot
3|named 'temperature 1: CPU\\nPackage$line' nagios|$at_line 1: not a line of the sensor service's table (no monitor and key after its name): temperature 1: CPU
3|named 'humidity 1: Room$line' nagios|$at_line 1: not a line of the sensor service's table ("temperature 3: CPU Package (HWiNFO ...), key ..."): humidity 1: Room
3|named 'temperature 33: Core 33$line' icinga|$at_line 1: temperature 33: the agent numbers a kind's readings from 1 to 32
3|named 'fan speed 0: CPU$line' nagios|$at_line 1: fan speed 0: the agent numbers a kind's readings from 1 to 32
3|named 'temperature 2: A$line\\ntemperature 2: B$line' nagios|$at_line 2: temperature 2 is named twice
3|named 'temperature 10: Core$line' nagios|check_dralvo: cannot list pc-01's sensors: the sensor table names temperature 10, and its agent publishes 9 temperatures: copy the table again from this machine (dralvo-sensors.exe --table)
3|named 'fan speed 5: Rear$line' icinga|check_dralvo: cannot list pc-01's sensors: the sensor table names fan 5, and its agent publishes 4 fans
3|named 'temperature 1: \\xe9t\\xe9$line' nagios|check_dralvo: the sensor table - is not UTF-8 text
3|run_plugin list-nagios --name pc-01 --table $work/missing.table|check_dralvo: cannot read the sensor table $work/missing.table
3|run_plugin temperature --sensor 1 --table $work/bench.table|UNKNOWN: --table names the readings of list-nagios and list-icinga
TABLE
step "the sensor service's table names the listing, read strictly"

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
