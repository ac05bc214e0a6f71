#!/usr/bin/env bash
# install.cmd and uninstall.cmd under Wine's cmd, checked through reg query.
#   install_scripts_test.sh WINE64 SCRIPT_DIR X64_DLL X86_DLL READ_ONLY_REG
# The 64-bit Windows is the caller's prefix; a 32-bit one is made here.
set -uo pipefail

wine=$1
scripts=$2
dll=$3
x86_dll=$4
read_only_reg=$5
wine32=/usr/lib/wine/wine

agents='HKLM\SYSTEM\CurrentControlSet\Services\SNMP\Parameters\ExtensionAgents'
agent_key='SOFTWARE\Tellwyn\Dralvo\CurrentVersion'
other_key='SOFTWARE\Other\Agent\CurrentVersion'
source "$(dirname "$0")/../support/checks.sh"
source "$(dirname "$0")/../../scripts/wine.sh"

# How many ExtensionAgents values hold this key.
count_agents() { reg_lines "$agents" | grep -c "REG_SZ    $(printf '%s' "$1" | sed 's/\\/\\\\/g')\$"; }
value_of() { reg_lines "HKLM\\$agent_key" /v "$1" | awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^  */, ""); print }'; }
clean() {
  "$wine" reg delete "$agents" /f >/dev/null 2>&1
  "$wine" reg delete 'HKLM\SOFTWARE\Tellwyn' /f >/dev/null 2>&1
  "$wine" reg delete 'HKLM\SOFTWARE\Other' /f >/dev/null 2>&1
}

for file in "$dll" "$x86_dll"; do
  [ -f "$file" ] || { echo "no $file: build both DLLs first (the mingw32 and mingw64 presets)"; exit 1; }
done
work=$(mktemp -d)
# A 32-bit Windows of its own, with its own server, ended at the end.
win32_env=(env WINEARCH=win32 WINEPREFIX="$work/win32/prefix" TMPDIR="$work/win32/tmp")
trap '"${win32_env[@]}" /usr/lib/wine/wineserver -k >/dev/null 2>&1; rm -rf "$work"; clean' EXIT
cp "$scripts/install.cmd" "$scripts/uninstall.cmd" "$scripts/dll-machine.js" "$work/"
mkdir "$work/x64" "$work/x86"
cp "$dll" "$work/x64/DralvoDLL.dll"
cp "$x86_dll" "$work/x86/DralvoDLL.dll"
printf 'not a DLL\r\n' >"$work/text.dll"
printf 'MZ' >"$work/short.dll"
# A folder whose reg.exe cannot change the registry: scripts run from there
# find it before the system's.
mkdir "$work/read-only"
cp "$read_only_reg" "$work/read-only/reg.exe"
install=$(windows_path "$work/install.cmd")
uninstall=$(windows_path "$work/uninstall.cmd")
agent_dll=$(windows_path "$work/x64/DralvoDLL.dll")
clean

# Every way of asking for help prints the usage and succeeds; any other
# argument to uninstall.cmd is refused with it.
for script in install uninstall; do
  for switch in '/?' -h --help /help /HELP; do
    out=$(run_cmd "$(windows_path "$work/$script.cmd")" "$switch")
    status=$?
    check "$script.cmd $switch exits 0 ($status)" test "$status" -eq 0
    check "$script.cmd $switch prints the usage: $out" grep -q "^Usage: $script.cmd" <<<"$out"
    check "$script.cmd $switch names the exit codes" grep -q '^Exit codes: 0 done' <<<"$out"
  done
done
check "asking for help writes nothing" test -z "$(reg_lines "HKLM\\$agent_key")"
out=$(run_cmd "$uninstall" /bogus)
status=$?
check "uninstall.cmd /bogus exits 1 ($status)" test "$status" -eq 1
check "uninstall.cmd /bogus is named, with the usage: $out" \
  grep -Pzq 'unexpected argument "/bogus".*\nUsage: uninstall.cmd' <<<"$out"

# The DLL's architecture against the machine's: WINDOWS (64, a 32-bit prompt
# on 64, or 32) | DLL | exit | what it says | for a DLL taken, the registry
# where the 64- or 32-bit service finds it, and where uninstall.cmd removes it.
win64() { run_cmd "$@"; }
win64_32bit_prompt() { "$wine32" cmd /c "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
win32() { "${win32_env[@]}" "$wine32" cmd /c "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
win32_reg_lines() {
  local out
  out=$("${win32_env[@]}" "$wine32" reg query "$@" 2>/dev/null) && printf '%s\n' "$out" | tr -d '\r'
}
mkdir -p "$work/win32/prefix" "$work/win32/tmp"
"${win32_env[@]}" /usr/lib/wine/wineserver -p >/dev/null 2>&1
"${win32_env[@]}" "$wine32" cmd /c exit >/dev/null 2>&1
check "the 32-bit Windows says it is x86" grep -qx x86 <<<"$(win32 'echo %PROCESSOR_ARCHITECTURE%')"
refused64='is built for x64 (64-bit), but this machine is x86 (32-bit): the SNMP service could not load it'
refused32='is built for x86 (32-bit), but this machine is x64 (64-bit): the SNMP service could not load it'
while IFS='|' read -r windows dll_path status_wanted said service_registry; do
  out=$("$windows" "$install" "$(windows_path "$work/$dll_path")")
  status=$?
  said=${said/REFUSED32/$refused32}
  said=${said/REFUSED64/$refused64}
  case_name="$windows, $dll_path"
  check "$case_name: exits $status_wanted ($status): $out" test "$status" -eq "$status_wanted"
  check "$case_name: says '$said': $out" grep -qF "$said" <<<"$out"
  if [ -n "$service_registry" ]; then
    check "$case_name: the service's registry has it" \
      grep -q 'DralvoDLL.dll' <<<"$($service_registry "HKLM\\$agent_key" /v Pathname)"
    check "$case_name: registered for the service" grep -q 'Tellwyn' <<<"$($service_registry "$agents")"
    out=$("$windows" "$uninstall")
    check "$case_name: uninstall.cmd exits 0: $out" test "$?" -eq 0
    check "$case_name: uninstall.cmd removes it from there" \
      test -z "$($service_registry "HKLM\\$agent_key")$($service_registry "$agents" | grep Tellwyn)"
  fi
  if [ "$status_wanted" -ne 0 ]; then
    check "$case_name: writes nothing" test -z "$(reg_lines "HKLM\\$agent_key")$(win32_reg_lines "HKLM\\$agent_key")"
    check "$case_name: registers nothing" test -z "$(reg_lines "$agents")$(win32_reg_lines "$agents")"
  fi
  clean
  "${win32_env[@]}" "$wine32" reg delete 'HKLM\SOFTWARE\Tellwyn' /f >/dev/null 2>&1
  "${win32_env[@]}" "$wine32" reg delete "$agents" /f >/dev/null 2>&1
done <<'CASES'
win64|x64/DralvoDLL.dll|0|Agent: Z:|reg_lines
win64|x86/DralvoDLL.dll|2|REFUSED32
win64_32bit_prompt|x86/DralvoDLL.dll|2|REFUSED32
win64_32bit_prompt|x64/DralvoDLL.dll|0|Agent: Z:|reg_lines
win32|x86/DralvoDLL.dll|0|Agent: Z:|win32_reg_lines
win32|x64/DralvoDLL.dll|2|REFUSED64
win64|text.dll|2|text.dll" is no Windows DLL. Nothing was changed.
win64|short.dll|2|short.dll" is no Windows DLL. Nothing was changed.
CASES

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

# Again, now with a log in a folder a new Windows lacks: still one
# registration, the log is set, and its folder is made.
log_folder="$WINEPREFIX/drive_c/ProgramData/DralvoTest"
rm -rf "$log_folder"
out=$(run_cmd "$install" "$agent_dll" /debugfile 'C:\ProgramData\DralvoTest\dralvo.log')
status=$?
check "second install exits 0 ($status)" test "$status" -eq 0
check "second install says it was registered: $out" grep -q 'already registered' <<<"$out"
check "still registered once" test "$(count_agents "$agent_key")" -eq 1
check "DebugFile set: $(value_of DebugFile)" test "$(value_of DebugFile)" = 'C:\ProgramData\DralvoTest\dralvo.log'
check "the log's folder is made" test -d "$log_folder"
check "install says it made the folder: $out" \
  grep -qF "Made the debug log's folder C:\ProgramData\DralvoTest, writable by Local System and administrators only." <<<"$out"
out=$(run_cmd "$install" "$agent_dll" /debugfile 'C:\ProgramData\DralvoTest\dralvo.log')
check "a folder that is there is left as it is: $out" test "$(grep -c 'Made the debug' <<<"$out")" -eq 0
rm -rf "$log_folder"
# A log whose folder cannot be made, nor the one above it: refused, nothing changed.
out=$(run_cmd "$install" "$agent_dll" /debugfile 'C:\no-such\DralvoTest\dralvo.log')
status=$?
check "a log folder that cannot be made: exits 5 ($status)" test "$status" -eq 5
check "a log folder that cannot be made is named: $out" \
  grep -qF 'the debug log'"'"'s folder "C:\no-such\DralvoTest" nor the folder above it exists. Nothing was changed.' <<<"$out"
check "a log folder that cannot be made: the log setting stays" \
  test "$(value_of DebugFile)" = 'C:\ProgramData\DralvoTest\dralvo.log'
check "a log folder that cannot be made: no folder is made" test ! -e "$WINEPREFIX/drive_c/no-such"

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
