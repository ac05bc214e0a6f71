#!/usr/bin/env bash
# The agent behind a real snmpd, asked by the real net-snmp client tools.
#   snmp_stack_test.sh BIN ENTERPRISE_NUMBER MIB_DIRS
set -u
BIN=$(cd "$1" && pwd)
E=$2
MIBS=$3
source "$(dirname "$0")/lib.sh"

source "$(dirname "$0")/core_checks.sh"

enable_agent_log "$work/agent.log"
start_publisher "${core_readings[@]}" || exit 1
start_snmpd || exit 1

core_checks

# A request reaches the agent in one call, as the Windows service makes it.
calls() { grep -c 'SnmpExtensionQueryEx called' "$work/agent.log"; }
before=$(calls)
ask snmpget "${v2[@]}" "$peer" "$R.1.1.1" "$R.1.2.1" "$R.1.3.2" "$R.1.4.1" "$R.1.5.3" >/dev/null
same "a GET of five names is one call to the agent" 1 $(($(calls) - before))
before=$(calls)
ask snmpgetnext "${v2[@]}" "$peer" "$R.1.2.1" "$R.1.5.1" "$R.1.6" >/dev/null
same "a GET-NEXT of three names is one call to the agent" 1 $(($(calls) - before))

# With the MIB, every row has a name.
names=(x dralvoSensorCount dralvoTemperature dralvoFanSpeed dralvoVoltage dralvoTemperatureText
  dralvoFanSpeedText dralvoVoltageText)
expected_names=$(oids_of "$core_rows" | while IFS=. read -r _ _ _ _ _ _ _ _ _ group n; do
  echo "DRALVO-MIB::${names[$group]}.$n"
done)
same "a walk with the MIB names every row" "$expected_names" \
  "$(oids_of "$(ask snmpwalk -v2c -c public -M "+$MIBS" -m DRALVO-MIB "$peer" "$R")")"

# The identifiers a walk gives for T temperatures, F fans and V voltages.
rows_for() {
  local counts=(0 "$1" "$2" "$3" "$1" "$2" "$3") group n
  printf '%s\n' "$R.1.1.1" "$R.1.1.2" "$R.1.1.3"
  for group in 2 3 4 5 6 7; do
    for ((n = 1; n <= counts[group - 1]; n++)); do echo "$R.1.$group.$n"; done
  done
}
# Milliseconds on the clock, for how long something took.
now_ms() { echo $(($(now_us) / 1000)); }
# The value of one row in a walk.
value_in() { grep -F "$1 = " <<<"$2" | sed 's/.* = //'; }
# walk_until_changed ROW OLD SECONDS: walks until the row's value differs
# from OLD, for at most SECONDS; prints the new value, or nothing.
walk_until_changed() {
  wait_for "$3" "a walk to show $1 changed from $2" changed_in_walk "$1" "$2" && echo "$walked"
}
changed_in_walk() {
  walked=$(value_in "$1" "$(ask snmpwalk "${v2[@]}" "$peer" "$R")")
  [ -n "$walked" ] && [ "$walked" != "$2" ]
}

# A manager that only walks sees readings of a moment ago: they drift.
stop_process "$publisher_pid"
start_publisher --temp 60 --fan 500 --volt 5 --drift || exit 1
sleep 1.1  # the walks before were served from the last publisher's block
before=$(value_in "$R.1.2.1" "$(ask snmpwalk "${v2[@]}" "$peer" "$R")")
start=$(now_ms)
after=$(walk_until_changed "$R.1.2.1" "$before" 3)
took=$(($(now_ms) - start))
check "walks alone see the drift ($before, then $after after $took ms)" \
  test -n "$after" -a "$took" -le 2500

# The monitor restarts with more sensors, then with fewer: the walks give
# exactly the new rows, with no restart of snmpd.
for counts in "4 1 0" "1 0 2"; do
  read -r t f v <<<"$counts"
  options=()
  for ((n = 1; n <= t; n++)); do options+=(--temp "$((40 + n))"); done
  for ((n = 1; n <= f; n++)); do options+=(--fan "$((900 + n))"); done
  for ((n = 1; n <= v; n++)); do options+=(--volt "$n"); done
  stop_process "$publisher_pid"
  start_publisher "${options[@]}" || exit 1
  sleep 1.1
  walk=$(ask snmpwalk "${v2[@]}" "$peer" "$R")
  same "with $t temperatures, $f fans and $v voltages, a walk has their rows" \
    "$(rows_for "$t" "$f" "$v")" "$(oids_of "$walk")"
  same "the count rows say so too" "$t $f $v" \
    "$(value_in "$R.1.1.1" "$walk" | sed 's/INTEGER: //') $(value_in "$R.1.1.2" "$walk" |
      sed 's/INTEGER: //') $(value_in "$R.1.1.3" "$walk" | sed 's/INTEGER: //')"
done

# A publisher killed outright takes its block with it, as on Windows: walks
# and GETs answer resourceUnavailable, and a new publisher starts at once.
kill -KILL "$publisher_pid"
stop_process "$publisher_pid"
sleep 1.1
out=$(ask_error snmpget "${v2[@]}" "$peer" "$R.1.1.1")
check "after SIGKILL, a GET: resourceUnavailable ($out)" grep -q 'Reason: resourceUnavailable' <<<"$out"
out=$(ask_error snmpwalk "${v2[@]}" "$peer" "$R")
check "after SIGKILL, a walk: resourceUnavailable ($out)" grep -q 'Reason: resourceUnavailable' <<<"$out"
start_publisher --temp 33 || exit 1
same "a publisher starts over what the killed one left" "$R.1.2.1 = INTEGER: 3300" \
  "$(ask snmpget "${v2[@]}" "$peer" "$R.1.2.1")"

# --hwmon reads the sensors anew every second.
mkdir -p "$work/hwmon/hwmon0"
echo coretemp >"$work/hwmon/hwmon0/name"
echo 45500 >"$work/hwmon/hwmon0/temp1_input"
stop_process "$publisher_pid"
start_publisher --hwmon "$work/hwmon" || exit 1
sleep 1.1
same "--hwmon publishes the sensor" "INTEGER: 4550" \
  "$(value_in "$R.1.2.1" "$(ask snmpwalk "${v2[@]}" "$peer" "$R")")"
echo 60000 >"$work/hwmon/hwmon0/temp1_input"
start=$(now_ms)
after=$(walk_until_changed "$R.1.2.1" "INTEGER: 4550" 3)
took=$(($(now_ms) - start))
check "--hwmon follows a changed input ($after after $took ms)" \
  test "$after" = "INTEGER: 6000" -a "$took" -le 2500

# The machine-wide name serves as well as the session name.
stop_process "$publisher_pid"
start_publisher --global --temp 71.25 || exit 1
same "a block under the Global name" "$R.1.5.1 = STRING: \"71.25\"" \
  "$(ask snmpget "${v2[@]}" "$peer" "$R.1.5.1")"

# No block, or a faulty one: resourceUnavailable (genErr for v1).
for faulty in "--block-version 2" "--block-size 400" ""; do
  stop_process "$publisher_pid"
  if [ -n "$faulty" ]; then
    # shellcheck disable=SC2086
    start_publisher $faulty --temp 1 || exit 1
  fi
  no_block_checks "${faulty:-no publisher}"
done

# Stopping snmpd unloads the agent, which logs its detach.
stop_process "$snmpd_pid"
same "the agent's log ends with the detach" \
  "INFO:    DLL: Process detaching from the agent, reference count 0...
INFO:    DLL: Reference count is 0, destroying SHM vector..." "$(tail -n 2 "$work/agent.log")"
same "the agent's log starts with the attach" \
  "INFO:    DLL: Process attaching to the agent, reference count 1...
INFO:    Agent: SnmpExtensionInit called..." "$(head -n 2 "$work/agent.log")"

finish
