#!/usr/bin/env bash
# dralvo_host.so against service hosts that misbehave, through a real snmpd:
# fake_service_host.sh in place of the service host under Wine, started
# soundly once, killed (by the PID dralvo_host.so logs), and then hanging
# before it is ready, crashing at every start, or trickling its answers;
# snmpd's configuration reloaded (a HUP) while the host's next start takes
# 30 s to be ready; and a host that takes 0.9 s for every query, asked a
# GETBULK of 100 repetitions. Throughout, snmpd's own sysUpTime must keep
# answering (each probe with a 2 s timeout and no retry), requests to the
# region must get an error rather than silence, and each loss and failed
# start must be logged with its cause. A host that leaves a process behind,
# as a wineserver does, must not keep snmpd's port: snmpd starts again on it
# at once.
#   service_host_client_test.sh BIN ENTERPRISE_NUMBER
set -u
BIN=$(cd "$1" && pwd)
E=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

R=".1.3.6.1.4.1.$E"
sysuptime=.1.3.6.1.2.1.1.3.0

# Starts snmpd in front of a fake host in MODE, with a folder of its own.
start_with_fake_host() {
  local mode=$1
  fake=$work/$mode
  mkdir -p "$fake"
  echo "$mode" >"$fake/mode"
  echo "$R" >"$fake/region"
  start_snmpd --agent "dralvoServiceHost $(command -v bash) $fake $here/fake_service_host.sh" ||
    return 1
}

# From its next start on, the fake host behaves as its mode says.
arm() { touch "$fake/armed"; }

# Whether the region answers the sound host's value.
answers_soundly() {
  [ "$(ask snmpget -v2c -c public -On -t 5 -r 0 "$peer" "$R.1.2.1")" = "$R.1.2.1 = INTEGER: 42" ]
}

# The PID of the service host dralvo_host.so started last, as it logged it.
host_pid() {
  sed -n 's/^dralvo: started the service host, pid \([0-9]*\):.*/\1/p' "$work/snmpd.log" | tail -n 1
}

# probe SECONDS OUT: sysUpTime every half second for SECONDS, each answer in
# OUT with how long it took.
probe() {
  local end=$((SECONDS + $1)) t0 t1 out
  while [ "$SECONDS" -lt "$end" ]; do
    t0=$(date +%s%N)
    out=$(snmpget -v2c -c public -On -t 2 -r 0 "$peer" "$sysuptime" 2>&1)
    t1=$(date +%s%N)
    echo "$(((t1 - t0) / 1000000)) ms: $out"
    sleep 0.5
  done >"$2"
}

# watch MODE SECONDS: for SECONDS, sysUpTime probed and the region asked
# every second; every probe answered, every GET answered an error or its
# value.
watch() {
  local mode=$1 seconds=$2 out unanswered
  probe "$seconds" "$work/$mode.probes" &
  local prober=$!
  pids+=("$prober")
  local end=$((SECONDS + seconds))
  : >"$work/$mode.gets"
  while [ "$SECONDS" -lt "$end" ]; do
    snmpget -v2c -c public -On -t 5 -r 0 "$peer" "$R.1.2.1" >>"$work/$mode.gets" 2>&1
    sleep 1
  done
  wait "$prober"
  echo "$mode: sysUpTime while the host misbehaved:"
  sed 's/^/    /' "$work/$mode.probes"
  unanswered=$(grep -v 'Timeticks:' "$work/$mode.probes")
  check "$mode: snmpd's own sysUpTime answered every probe within 2 s ($unanswered)" \
    test -z "$unanswered"
  check "$mode: sysUpTime was probed" grep -q 'Timeticks:' "$work/$mode.probes"
  # The client's lines for an error: "Error in packet", the reason, the failed object.
  out=$(grep -Ev '^$|^Error in packet|^Reason: resourceUnavailable|^Failed object|INTEGER: 42$' \
    "$work/$mode.gets")
  check "$mode: every GET of the region answered resourceUnavailable or its value ($out)" \
    test -z "$out"
  check "$mode: the GETs met the host away" grep -q 'Reason: resourceUnavailable' "$work/$mode.gets"
}

# While the host misbehaves for SECONDS after its sound start is killed: as
# watch says, and the loss is logged. The fake host is armed only once it has
# answered: a sound host that a loaded machine makes miss its deadline is
# started again soundly, not in the mode meant for after the kill.
misbehaving() {
  local mode=$1 seconds=$2 pid
  check "$mode: the sound host answers" wait_for 60 "the sound host to answer 42" answers_soundly
  arm
  # The fake host notes its own PID at each start.
  pid=$(tail -n 1 "$fake/starts")
  check "$mode: dralvo_host.so logs the PID of the host it started ($pid)" \
    test "$(host_pid)" = "$pid"
  kill -KILL "$pid"
  watch "$mode" "$seconds"
  check "$mode: the loss of the killed host is logged with its cause" \
    grep -q "^dralvo: lost the service host (pid $pid): its channel closed, it was killed by signal 9; starting it again in 1 s" \
    "$work/snmpd.log"
}

# What fake hosts listed as leaked, with what each names.
leaks() { grep "leaked descriptor" "$work/snmpd.log"; }

start_with_fake_host hang || exit 1
check "the host holds none of snmpd's descriptors ($(leaks))" test -z "$(leaks)"
misbehaving hang 24
check "hang: the start that hangs is logged once, with its cause" \
  test "$(grep -c 'did not start: it was not ready within 20 s' "$work/snmpd.log")" -eq 1
stop_process "$snmpd_pid"

start_with_fake_host crash || exit 1
misbehaving crash 10
pauses=$(sed -n 's/.*did not start: it closed its channel before it was ready, it exited with status 3; starting it again in \([0-9]*\) s$/\1/p' \
  "$work/snmpd.log" | tr '\n' ' ')
# shellcheck disable=SC2016 # expanded by the inner shell
check "crash: each failed start is logged, and the pauses grow (${pauses})" \
  bash -c '[[ "$1" == "2 4 "* ]]' _ "$pauses"
stop_process "$snmpd_pid"

start_with_fake_host trickle || exit 1
misbehaving trickle 8
check "trickle: an answer that never ends is a lost host, logged" \
  grep -q "^dralvo: lost the service host (pid [0-9]*): it did not answer in time" "$work/snmpd.log"
stop_process "$snmpd_pid"

# A reload of snmpd's configuration while the host's next start takes 30 s:
# snmpd never waits for it, the region answers resourceUnavailable meanwhile,
# and the agent serves again once the host is ready.
start_with_fake_host late || exit 1
check "late: the sound host answers" wait_for 60 "the sound host to answer 42" answers_soundly
arm
sound_readies=$(host_readies)
kill -HUP "$snmpd_pid"
watch late 34
check "late: the host started after the reload was ready ($sound_readies, then $(host_readies) starts ready)" \
  test "$(host_readies)" -eq $((sound_readies + 1))
same "late: the agent serves again" "$R.1.2.1 = INTEGER: 42" \
  "$(ask snmpget -v2c -c public -On -t 5 -r 0 "$peer" "$R.1.2.1")"
stop_process "$snmpd_pid"

# A host that takes 0.9 s for every query: all the queries of one request
# share a second, so a GETBULK of 100 repetitions (a query each) is answered
# within 2 s, and so is every sysUpTime probe meanwhile.
start_with_fake_host slow || exit 1
arm
kill -KILL "$(tail -n 1 "$fake/starts")"
wait_for 10 "the slow host started again to be ready" ready_again 1
probe 5 "$work/slow.probes" &
pids+=("$!")
t0=$(date +%s%N)
ask_error snmpbulkget -v2c -c public -On -t 30 -r 0 -Cn0 -Cr100 "$peer" "$R" >"$work/slow.bulk"
took=$((($(date +%s%N) - t0) / 1000000))
wait "${pids[-1]}"
echo "slow: a GETBULK of 100 repetitions took $took ms: $(tr '\n' ' ' <"$work/slow.bulk")"
check "slow: the GETBULK was answered within 2 s ($took ms: $(tr '\n' ' ' <"$work/slow.bulk"))" \
  test "$took" -lt 2000
unanswered=$(grep -v 'Timeticks:' "$work/slow.probes")
check "slow: snmpd's own sysUpTime answered every probe within 2 s ($unanswered)" \
  test -z "$unanswered"
stop_process "$snmpd_pid"

# A host started again while snmpd serves, which leaves a process behind
# holding all it inherited: snmpd, stopped, starts again on its port at once.
start_with_fake_host linger || exit 1
arm
kill -KILL "$(tail -n 1 "$fake/starts")"
started_again() {
  [ "$(wc -l <"$fake/starts")" -ge 2 ] ||
    { ask snmpget -v2c -c public -On -t 1 -r 0 "$peer" "$R.1.2.1" >/dev/null; false; }
}
wait_for 20 "the lingering host to be started again" started_again
check "linger: the host was started again" test "$(wc -l <"$fake/starts")" -ge 2
sleep 0.5
stop_process "$snmpd_pid"
check "linger: the host started again holds none of snmpd's descriptors ($(leaks))" \
  test -z "$(leaks)"
start_snmpd_again "$work/snmpd2.log"
out=$(ask snmpget -v2c -c public -On -t 2 -r 0 "$peer" "$sysuptime")
check "linger: snmpd starts again on the same port at once ($(grep 'Error opening' "$work/snmpd2.log"))" \
  grep -q Timeticks <<<"$out"

finish
