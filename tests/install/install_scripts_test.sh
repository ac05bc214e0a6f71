#!/usr/bin/env bash
# install.cmd and uninstall.cmd under Wine's cmd, checked through reg query.
#   install_scripts_test.sh WINE64 SCRIPT_DIR DLL READ_ONLY_REG
set -uo pipefail

wine=$1
scripts=$2
dll=$3
read_only_reg=$4

agents='HKLM\SYSTEM\CurrentControlSet\Services\SNMP\Parameters\ExtensionAgents'
agent_key='SOFTWARE\Tellwyn\Dralvo\CurrentVersion'
other_key='SOFTWARE\Other\Agent\CurrentVersion'
source "$(dirname "$0")/../support/checks.sh"

windows_path() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
run_cmd() { "$wine" cmd /c "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
# What reg query prints for a key or value that exists, and nothing otherwise
# (Wine's reg prints its errors on standard output).
reg_lines() {
  local out
  out=$("$wine" reg query "$@" 2>/dev/null) && printf '%s\n' "$out" | tr -d '\r'
}
# How many ExtensionAgents values hold this key.
count_agents() { reg_lines "$agents" | grep -c "REG_SZ    $(printf '%s' "$1" | sed 's/\\/\\\\/g')\$"; }
value_of() { reg_lines "HKLM\\$agent_key" /v "$1" | awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^  */, ""); print }'; }
clean() {
  "$wine" reg delete "$agents" /f >/dev/null 2>&1
  "$wine" reg delete 'HKLM\SOFTWARE\Tellwyn' /f >/dev/null 2>&1
  "$wine" reg delete 'HKLM\SOFTWARE\Other' /f >/dev/null 2>&1
}

work=$(mktemp -d)
trap 'rm -rf "$work"; clean' EXIT
cp "$scripts/install.cmd" "$scripts/uninstall.cmd" "$work/"
mkdir "$work/x64"
cp "$dll" "$work/x64/DralvoDLL.dll"
# A folder whose reg.exe cannot change the registry: scripts run from there
# find it before the system's.
mkdir "$work/read-only"
cp "$read_only_reg" "$work/read-only/reg.exe"
install=$(windows_path "$work/install.cmd")
uninstall=$(windows_path "$work/uninstall.cmd")
agent_dll=$(windows_path "$work/x64/DralvoDLL.dll")
clean

# A missing DLL: a clear message, a non-zero exit, nothing written.
out=$(run_cmd "$install" 'Z:\no\such\DralvoDLL.dll')
status=$?
check "missing DLL exits non-zero ($status)" test "$status" -ne 0
check "missing DLL is named: $out" grep -q 'does not exist' <<<"$out"
check "missing DLL writes nothing" test -z "$(reg_lines "HKLM\\$agent_key")"

# An unknown switch: refused with the usage, nothing written.
out=$(run_cmd "$install" /bogus)
status=$?
check "unknown switch exits 1 ($status)" test "$status" -eq 1
check "unknown switch is named: $out" grep -q 'unknown switch "/bogus"' <<<"$out"
check "unknown switch shows the usage: $out" grep -q '^Usage: install.cmd' <<<"$out"
check "unknown switch writes nothing" test -z "$(reg_lines "HKLM\\$agent_key")"

# A registry that cannot be written: a clear message, a non-zero exit.
out=$(cd "$work/read-only" && run_cmd "$install")
status=$?
check "unwritable registry: install exits 3 ($status)" test "$status" -eq 3
check "unwritable registry: install says so: $out" grep -q 'could not write to the registry' <<<"$out"
check "unwritable registry: nothing registered" test "$(count_agents "$agent_key")" -eq 0

# Beside another agent: the first unused number, the DLL's full path, no log.
"$wine" reg add "$agents" /v 1 /t REG_SZ /d "$other_key" /f >/dev/null 2>&1
"$wine" reg add "HKLM\\$other_key" /v Pathname /t REG_SZ /d 'C:\other.dll' /f >/dev/null 2>&1
out=$(run_cmd "$install")
status=$?
check "install exits 0 ($status): $out" test "$status" -eq 0
check "install says what it registered: $out" grep -q 'as extension agent 2' <<<"$out"
check "install says the service is missing: $out" grep -q 'SNMP service is not installed' <<<"$out"
check "registered once" test "$(count_agents "$agent_key")" -eq 1
check "registered as value 2" test -n "$(reg_lines "$agents" /v 2 | grep "$(printf '%s' "$agent_key" | sed 's/\\/\\\\/g')")"
check "Pathname is the DLL's full path: $(value_of Pathname)" test "$(value_of Pathname)" = "$agent_dll"
check "no DebugFile unless asked" test -z "$(value_of DebugFile)"
check "the other agent is kept" test "$(count_agents "$other_key")" -eq 1

# Again, now with a log: still one registration, and the log is set.
out=$(run_cmd "$install" "$agent_dll" /debugfile 'C:\logs\dralvo.log')
status=$?
check "second install exits 0 ($status)" test "$status" -eq 0
check "second install says it was registered: $out" grep -q 'already registered' <<<"$out"
check "still registered once" test "$(count_agents "$agent_key")" -eq 1
check "DebugFile set: $(value_of DebugFile)" test "$(value_of DebugFile)" = 'C:\logs\dralvo.log'

# Uninstall that cannot change the registry says so and leaves all in place.
out=$(cd "$work/read-only" && run_cmd "$uninstall")
status=$?
check "unwritable registry: uninstall exits 3 ($status)" test "$status" -eq 3
check "unwritable registry: uninstall says so: $out" grep -q 'could not change the registry' <<<"$out"
check "unwritable registry: the registration stays" test "$(count_agents "$agent_key")" -eq 1

# Uninstall beside the other agent: only ours goes.
out=$(run_cmd "$uninstall")
status=$?
check "uninstall exits 0 ($status): $out" test "$status" -eq 0
check "uninstall says what it removed: $out" grep -q 'Removed extension agent 2' <<<"$out"
check "our registration is gone" test "$(count_agents "$agent_key")" -eq 0
check "our key is gone" test -z "$(reg_lines 'HKLM\SOFTWARE\Tellwyn')"
check "the other agent's registration stays" test "$(count_agents "$other_key")" -eq 1
check "the other agent's key stays" test -n "$(reg_lines "HKLM\\$other_key" /v Pathname)"

# Uninstalling what is not installed changes nothing and says so.
out=$(run_cmd "$uninstall")
status=$?
check "second uninstall exits 0 ($status)" test "$status" -eq 0
check "second uninstall says nothing was there: $out" grep -q 'not installed; nothing was changed' <<<"$out"
check "the other agent still stays" test "$(count_agents "$other_key")" -eq 1

# A gap in the numbering is filled; a neighbour under our vendor key stays.
"$wine" reg add "$agents" /v 3 /t REG_SZ /d 'SOFTWARE\Third\CurrentVersion' /f >/dev/null 2>&1
"$wine" reg add 'HKLM\SOFTWARE\Tellwyn\Other' /v Keep /t REG_SZ /d yes /f >/dev/null 2>&1
run_cmd "$install" "$agent_dll" >/dev/null
check "the first unused number is taken" test -n "$(reg_lines "$agents" /v 2 | grep Tellwyn)"
run_cmd "$uninstall" >/dev/null
check "a neighbour under the vendor key stays" test -n "$(reg_lines 'HKLM\SOFTWARE\Tellwyn\Other' /v Keep)"
check "our product key is gone" test -z "$(reg_lines 'HKLM\SOFTWARE\Tellwyn\Dralvo')"
check "the third agent stays" test -n "$(reg_lines "$agents" /v 3)"

report
