#!/usr/bin/env bash
# dralvo-service-host.exe under Wine behind a real snmpd, with an agent that
# prints what looks like the host's answers from every entry point: every
# answer must still belong to its own request, and what the agent prints
# must end in the log; and beside it an agent that answers what no agent
# may, each answer refused (genErr) without harm to the host. Then the host
# is killed (by the PID dralvo_host.so logs), started again, and snmpd is
# stopped and started at once on the same port: with no lasting wineserver,
# the one the host's Wine starts must hold nothing of snmpd's.
#   service_host_test.sh x64|x86 NATIVE_BIN WINDOWS_BIN
# NATIVE_BIN has snmpd's host module, WINDOWS_BIN the Windows build's
# dralvo-service-host.exe, noisy_agent.dll and lying_agent.dll of the same
# architecture.
set -u
arch=$1
BIN=$(cd "$2" && pwd)
windows_bin=$(cd "$3" && pwd)
source "$(dirname "$0")/lib.sh"

source "$(dirname "$0")/../../scripts/wine.sh"
wine_for "$arch"
# A prefix of its own, and no wineserver kept running for it: the service
# host's Wine starts one, as on a machine where nothing else runs Wine.
export WINEPREFIX="$work/windows/prefix" TMPDIR="$work/windows/tmp" WINEDEBUG=-all \
  WINEDLLOVERRIDES="$wine_dll_overrides"
mkdir -p "$WINEPREFIX" "$TMPDIR"
trap 'stop_all; /usr/lib/wine/wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT

agents='HKLM\SYSTEM\CurrentControlSet\Services\SNMP\Parameters\ExtensionAgents'
register_agent() { # register_agent VALUE NAME DLL
  "$wine" reg add "$agents" /v "$1" /t REG_SZ /d "SOFTWARE\\$2\\Agent\\CurrentVersion" /f \
    >/dev/null 2>&1
  "$wine" reg add "HKLM\\SOFTWARE\\$2\\Agent\\CurrentVersion" /v Pathname /t REG_SZ \
    /d "$(windows_path "$windows_bin/$3")" /f >/dev/null 2>&1
}
register_agent 1 Noisy noisy_agent.dll
register_agent 2 Lying lying_agent.dll
# Until the server the set-up started has ended by itself.
/usr/lib/wine/wineserver -w

N=.1.3.6.1.3.99
v2=(-v2c -c public -On -t 5 -r 1)
service_host_line="dralvoServiceHost $wine $WINEPREFIX $windows_bin/dralvo-service-host.exe"
start_snmpd --agent "$service_host_line" --seconds 120 || exit 1
check "snmpd serves the noisy agent's region" \
  grep -q "^dralvo: serving $N from .*dralvo-service-host.exe under Wine" "$work/snmpd.log"

# Each row on its own, round after round, then two at once, and a walk.
expected="" answers=""
for _ in 1 2 3; do
  for row in 1 2 3 4 5 3 1; do
    expected+="$N.$row = INTEGER: $((row * 11))"$'\n'
    answers+="$(ask snmpget "${v2[@]}" "$peer" "$N.$row")"$'\n'
  done
done
same "every GET gets its own row's value, whatever the agent prints" "$expected" "$answers"
same "a GET of two rows" "$N.2 = INTEGER: 22
$N.4 = INTEGER: 44" "$(ask snmpget "${v2[@]}" "$peer" "$N.2" "$N.4")"
same "a walk" "$N.1 = INTEGER: 11
$N.2 = INTEGER: 22
$N.3 = INTEGER: 33
$N.4 = INTEGER: 44
$N.5 = INTEGER: 55" "$(ask snmpwalk "${v2[@]}" "$peer" "$N")"
for where in "DllMain, process attach" SnmpExtensionInit "SnmpExtensionQueryEx, after answering"; do
  check "what the agent prints from $where, on its output and its error, is in the log" \
    test "$(grep -c "^noisy agent: $where" "$work/snmpd.log")" -ge 3
done

# Each answer of the lying agent's: refused, as genErr, and logged; and
# each type an agent may answer, carried into snmpd's answer as it was.
L=.1.3.6.1.3.98
refused() { # refused snmpget|snmpgetnext ROW: the answer is genErr
  local out
  out=$("$1" "${v2[@]}" "$peer" "$L.$2" 2>&1)
  check "the lying agent's $1 of row $2: genErr (${out:0:100})" grep -q 'Reason: (genError)' <<<"$out"
}
for row in 1 2 3 4 5 6 8 9 10 11 12; do refused snmpget "$row"; done
for row in 30 31; do refused snmpgetnext "$row"; done
same "the lying agent's sound rows, one of each type" "$L.7 = INTEGER: 77
$L.20 = Counter32: 4000000000
$L.21 = Gauge32: 21
$L.22 = Timeticks: (360000) 1:00:00.00
$L.23 = Counter64: 18446744073709551615
$L.24 = IpAddress: 192.0.2.1
$L.25 = OID: .1.3.6.1.4.1.99999.1
$L.26 = Opaque: Float: 3.141593
$L.27 = STRING: \"sound\"" "$(ask snmpget "${v2[@]}" "$peer" $L.7 $L.2{0..7})"
same "a sound GET-NEXT in the lying agent's region" "$L.41 = Gauge32: 41" \
  "$(ask snmpgetnext "${v2[@]}" "$peer" "$L.40")"
echo "the service host's refusals, as logged:"
grep -o 'lying_agent.dll answered what no agent may: .*' "$work/snmpd.log" | sort -u | sed 's/^/    /'
check "its refused answers are logged, one kind for each row" \
  test "$(grep -o 'lying_agent.dll answered what no agent may: .*' "$work/snmpd.log" |
    sort -u | wc -l)" -ge 13
same "the noisy agent still answers" "$N.4 = INTEGER: 44" "$(ask snmpget "${v2[@]}" "$peer" "$N.4")"
check "the host was never taken as lost" not grep -q "lost the service host" "$work/snmpd.log"

# Killed, started again, and snmpd itself restarted on the same port at once.
host_pid=$(sed -n 's/^dralvo: started the service host, pid \([0-9]*\):.*/\1/p' "$work/snmpd.log" |
  tail -n 1)
check "dralvo_host.so names the service host it started (pid $host_pid)" test -n "$host_pid"
readies=$(host_readies)
[ -z "$host_pid" ] || kill -KILL "$host_pid"
wait_for 60 "the service host started again to be ready" ready_again "$readies"
same "the host started again answers" "$N.3 = INTEGER: 33" "$(ask snmpget "${v2[@]}" "$peer" "$N.3")"
stop_process "$snmpd_pid"
start_snmpd_again "$work/snmpd2.log"
check "snmpd starts again at once on the same port ($(grep 'Error opening' "$work/snmpd2.log"))" \
  not grep -q "Error opening specified endpoint" "$work/snmpd2.log"
same "and serves the agent again" "$N.5 = INTEGER: 55" "$(ask snmpget "${v2[@]}" "$peer" "$N.5")"

finish
