#!/usr/bin/env bash
# The agent behind a real snmpd, asked by the real net-snmp client tools.
#   snmp_stack_test.sh BIN ENTERPRISE_NUMBER MIB_DIRS
set -u
BIN=$(cd "$1" && pwd)
E=$2
MIBS=$3
source "$(dirname "$0")/lib.sh"

R=".1.3.6.1.4.1.$E"
v2=(-v2c -c public -On -t 2 -r 1)
v1=(-v1 -c public -On -t 2 -r 1)

enable_agent_log "$work/agent.log"
start_publisher --temp 45.5 --temp 38.25 --temp -5 --fan 980 --fan 1200 \
  --volt -1.25 --volt 3.3 --volt 12 || exit 1
start_snmpd || exit 1

expected_rows="$R.1.1.1 = INTEGER: 3
$R.1.1.2 = INTEGER: 2
$R.1.1.3 = INTEGER: 3
$R.1.2.1 = INTEGER: 4550
$R.1.2.2 = INTEGER: 3825
$R.1.2.3 = INTEGER: -500
$R.1.3.1 = INTEGER: 980
$R.1.3.2 = INTEGER: 1200
$R.1.4.1 = INTEGER: -125
$R.1.4.2 = INTEGER: 330
$R.1.4.3 = INTEGER: 1200
$R.1.5.1 = STRING: \"45.50\"
$R.1.5.2 = STRING: \"38.25\"
$R.1.5.3 = STRING: \"-5.00\"
$R.1.6.1 = STRING: \"980.00\"
$R.1.6.2 = STRING: \"1200.00\"
$R.1.7.1 = STRING: \"-1.25\"
$R.1.7.2 = STRING: \"3.30\"
$R.1.7.3 = STRING: \"12.00\""
oids_of() { sed 's/ = .*//' <<<"$1"; }

# Every row of every group, with its type and value, by each way of walking.
same "v2c walk" "$expected_rows" "$(ask snmpwalk "${v2[@]}" "$peer" "$R")"
same "v1 walk" "$expected_rows" "$(ask snmpwalk "${v1[@]}" "$peer" "$R")"
same "v2c bulk walk" "$expected_rows" "$(ask snmpbulkwalk "${v2[@]}" -Cr7 "$peer" "$R")"
same "v2c GET of one row of each group" \
  "$(grep -E '\.1\.(1\.1|2\.1|3\.2|4\.1|5\.3|6\.2|7\.3) ' <<<"$expected_rows")" \
  "$(ask snmpget "${v2[@]}" "$peer" "$R.1.1.1" "$R.1.2.1" "$R.1.3.2" "$R.1.4.1" "$R.1.5.3" \
    "$R.1.6.2" "$R.1.7.3")"
same "v1 GET" "$R.1.7.1 = STRING: \"-1.25\"" "$(ask snmpget "${v1[@]}" "$peer" "$R.1.7.1")"
# A request reaches the agent in one call, as the Windows service makes it.
calls() { grep -c 'SnmpExtensionQueryEx called' "$work/agent.log"; }
before=$(calls)
ask snmpget "${v2[@]}" "$peer" "$R.1.1.1" "$R.1.2.1" "$R.1.3.2" "$R.1.4.1" "$R.1.5.3" >/dev/null
same "a GET of five names is one call to the agent" 1 $(($(calls) - before))
before=$(calls)
ask snmpgetnext "${v2[@]}" "$peer" "$R.1.2.1" "$R.1.5.1" "$R.1.6" >/dev/null
same "a GET-NEXT of three names is one call to the agent" 1 $(($(calls) - before))
same "GET-NEXT on a name between rows" "$R.1.3.1 = INTEGER: 980" \
  "$(ask snmpgetnext "${v2[@]}" "$peer" "$R.1.2.3.0")"

# With the MIB, every row has a name.
names=(x dralvoSensorCount dralvoTemperature dralvoFanSpeed dralvoVoltage dralvoTemperatureText
  dralvoFanSpeedText dralvoVoltageText)
expected_names=$(oids_of "$expected_rows" | while IFS=. read -r _ _ _ _ _ _ _ _ _ group n; do
  echo "DRALVO-MIB::${names[$group]}.$n"
done)
same "a walk with the MIB names every row" "$expected_names" \
  "$(oids_of "$(ask snmpwalk -v2c -c public -M "+$MIBS" -m DRALVO-MIB "$peer" "$R")")"

# The walk beyond the region: the rows, in strictly increasing order, then
# snmpd's own next subtree.
walk=$(ask snmpwalk "${v2[@]}" "$peer" .1.3.6.1.4.1)
same "a wider walk reports no error" "" "$(ask_error snmpwalk "${v2[@]}" "$peer" .1.3.6.1.4.1)"
same "a wider walk holds exactly the rows, together" "$(oids_of "$expected_rows")" \
  "$(oids_of "$walk" | awk -v region="$R." 'index($0, region) == 1')"
increasing=$(oids_of "$walk" | awk '
  { n = split(substr($1, 2), c, "."); if (NR > 1) { less = 0; decided = 0
      for (i = 1; i <= n && i <= pn; i++) if (c[i] != p[i]) { less = (c[i] + 0 < p[i] + 0); decided = 1; break }
      if (!decided) less = (n <= pn)
      if (less) { print "not increasing at " $1; exit } }
    pn = n; for (i = 1; i <= n; i++) p[i] = c[i] }')
check "the wider walk is strictly increasing ($increasing)" test -z "$increasing"
after=$(ask snmpgetnext "${v2[@]}" "$peer" "$R.1.7.3")
check "after the last row comes snmpd's next subtree: $after" \
  bash -c '[[ "$1" == .1.3.6.1.* && "$1" != "$2".* && "$1" != *"No more"* && "$1" != *rror* ]]' _ "$after" "$R"

# Names without a row: each binding of a v2c GET gets its own answer.
same "v2c GET with missing names" "$R.1.2.1 = INTEGER: 4550
$R.1.2.9 = No Such Instance currently exists at this OID
$R.1.9 = No Such Object available on this agent at this OID
$R.1.1.1.0 = No Such Object available on this agent at this OID" \
  "$(ask snmpget "${v2[@]}" "$peer" "$R.1.2.1" "$R.1.2.9" "$R.1.9" "$R.1.1.1.0")"
out=$(ask_error snmpget "${v1[@]}" -Cf "$peer" "$R.1.2.9")
check "v1 GET of a missing name: noSuchName ($out)" grep -q 'noSuchName' <<<"$out"
out=$(ask_error snmpget "${v1[@]}" -Cf "$peer" "$R.1.2.1" "$R.1.2.9" "$R.1.9")
check "v1 GET of two missing names names the first ($out)" \
  grep -qx "Failed object: $R.1.2.9" <<<"$out"

# Sets are refused as read-only.
out=$(ask_error snmpset -v2c -c private -On "$peer" "$R.1.2.1" i 5)
check "v2c SET: notWritable ($out)" grep -q 'Reason: notWritable' <<<"$out"
out=$(ask_error snmpset -v1 -c private -On "$peer" "$R.1.5.1" s text)
check "v1 SET: readOnly ($out)" grep -q 'Reason: (readOnly)' <<<"$out"
same "the set changed nothing" "$R.1.2.1 = INTEGER: 4550" "$(ask snmpget "${v2[@]}" "$peer" "$R.1.2.1")"

# The identifiers a walk gives for T temperatures, F fans and V voltages.
rows_for() {
  local counts=(0 "$1" "$2" "$3" "$1" "$2" "$3") group n
  printf '%s\n' "$R.1.1.1" "$R.1.1.2" "$R.1.1.3"
  for group in 2 3 4 5 6 7; do
    for ((n = 1; n <= counts[group - 1]; n++)); do echo "$R.1.$group.$n"; done
  done
}
# Milliseconds on the clock, for how long something took.
now_ms() { local t=${EPOCHREALTIME/./}; echo $((10#$t / 1000)); }
# The value of one row in a walk.
value_in() { grep -F "$1 = " <<<"$2" | sed 's/.* = //'; }
# Walks until the row's value differs from the given one, for at most $3
# seconds; prints the new value, or nothing.
walk_until_changed() {
  local row=$1 old=$2 deadline=$((SECONDS + $3)) now
  while [ $SECONDS -le $deadline ]; do
    now=$(value_in "$row" "$(ask snmpwalk "${v2[@]}" "$peer" "$R")")
    if [ -n "$now" ] && [ "$now" != "$old" ]; then echo "$now"; return 0; fi
    sleep 0.2
  done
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
  what=${faulty:-no publisher}
  out=$(ask_error snmpget "${v2[@]}" "$peer" "$R.1.1.1")
  check "$what, v2c GET: resourceUnavailable ($out)" grep -q 'Reason: resourceUnavailable' <<<"$out"
  out=$(ask_error snmpget "${v1[@]}" "$peer" "$R.1.1.1")
  check "$what, v1 GET: genErr ($out)" grep -q 'Reason: (genError)' <<<"$out"
  out=$(ask_error snmpwalk "${v2[@]}" "$peer" "$R")
  check "$what, v2c walk: resourceUnavailable ($out)" grep -q 'Reason: resourceUnavailable' <<<"$out"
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
