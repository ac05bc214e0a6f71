#!/usr/bin/env bash
# The Windows admin's journey, under Wine, with the DLL that users install:
# a new Windows (a Wine prefix, 64- or 32-bit), the agent installed from the
# release, either the ZIP unpacked and install.cmd run from it, or the
# Windows Installer package run by msiexec; then snmpd in front of the
# service host, which loads the DLL as the Windows SNMP service does, from
# the registry the install wrote; the Windows publisher in the same Windows;
# the checks every way to the agent must pass; the sensor service installed
# as the guide says (msiexec with SOURCE=hwinfo, or the ZIP's sc steps),
# reading a fake HWiNFO that stops and comes back; and the removal
# (uninstall.cmd and the ZIP's sc steps, or msiexec /x), after which the
# region and the sensor service are gone.
#   windows_journey_test.sh x64|x86 NATIVE_BIN WINDOWS_BIN PACKAGE ENTERPRISE_NUMBER
# PACKAGE is the release's ZIP or the architecture's .msi; NATIVE_BIN has
# snmpd's host module, WINDOWS_BIN the Windows build's dralvo-service-host.exe,
# dralvo-publish.exe and fake_hwinfo.exe of the same architecture.
set -u
arch=$1
BIN=$(cd "$2" && pwd)
windows_bin=$(cd "$3" && pwd)
package_file=$(cd "$(dirname "$4")" && pwd)/$(basename "$4")
E=$5
fixtures=$(cd "$(dirname "$0")/sensor_service" && pwd)
guide=$(cd "$(dirname "$0")/../../install" && pwd)/README-Windows.txt
source "$(dirname "$0")/lib.sh"

source "$(dirname "$0")/core_checks.sh"

# A Windows of its own: 64-bit, or 32-bit for the x86 DLL.
source "$(dirname "$0")/../../scripts/wine.sh"
wine_for "$arch"
source "$(dirname "$0")/sensor_checks.sh"
own_wine "$work/windows" "$wine"
trap 'stop_all; end_own_wine; rm -rf "$work"' EXIT
agents='HKLM\SYSTEM\CurrentControlSet\Services\SNMP\Parameters\ExtensionAgents'
sensor_key='HKLM\SYSTEM\CurrentControlSet\Services\DralvoSensors'
sensor_value() { reg_lines "$sensor_key" /v "$1" | sed -n "s/^    $1    REG_[A-Z_]*    //p"; }
sensor_running() { "$wine" sc query DralvoSensors 2>/dev/null | tr -d '\r' | grep -q 'STATE.* RUNNING'; }
sensor_gone() { ! reg_lines "$sensor_key" >/dev/null; }

# Another agent, registered but missing: the service host says so and goes on.
"$wine" reg add "$agents" /v 1 /t REG_SZ /d 'SOFTWARE\Other\Agent\CurrentVersion' /f >/dev/null 2>&1
"$wine" reg add 'HKLM\SOFTWARE\Other\Agent\CurrentVersion' /v Pathname /t REG_EXPAND_SZ \
  /d '%SystemRoot%\no-such-agent.dll' /f >/dev/null 2>&1

if [[ $package_file == *.msi ]]; then
  msiexec() { msiexec_exit "$work" "$@"; }
  status=$(msiexec /i "$(windows_path "$package_file")" SOURCE=hwinfo /qn)
  check "msiexec installs the package with the sensor service for HWiNFO, exit 0 ($status)" \
    test "$status" = 0
  sensor_folder="$WINEPREFIX/drive_c/Program Files/Dralvo"
  sensor_program='C:\Program Files\Dralvo\dralvo-sensors.exe'
  check "the package registers its DLL beside the other agent" \
    grep -q '2    REG_SZ    SOFTWARE\\Tellwyn\\Dralvo\\CurrentVersion' <<<"$(run_cmd reg query "$agents")"
  check "... from the program files" grep -q 'Pathname    REG_EXPAND_SZ    C:\\Program Files\\Dralvo\\DralvoDLL.dll' \
    <<<"$(run_cmd reg query 'HKLM\SOFTWARE\Tellwyn\Dralvo\CurrentVersion')"
  uninstall_agent() { msiexec /x "$(windows_path "$package_file")" /qn; }
else
  # The ZIP, unpacked where the admin keeps it: its files land right there, as
  # the guide says.
  package=$work/unpacked
  mkdir -p "$package"
  (cd "$package" && cmake -E tar xf "$package_file") || exit 1
  same "the ZIP unpacks its files where it is unpacked" \
    "$(printf '%s\n' CHANGELOG.md LICENSE.txt README-Windows.txt dll-machine.js install.cmd mibs \
      uninstall.cmd x64 x86)" "$(LC_ALL=C ls "$package")"
  for file in x64/DralvoDLL.dll x64/dralvo-sensors.exe x86/DralvoDLL.dll x86/dralvo-sensors.exe \
    mibs/DRALVO-MIB.txt; do
    check "the ZIP holds $file" test -f "$package/$file"
  done
  check "the guide in the ZIP has its troubleshooting table" grep -q '^Troubleshooting' "$package/README-Windows.txt"

  # The other architecture's DLL is refused, naming both, and changes nothing.
  other_arch=x86
  [ "$arch" = x86 ] && other_arch=x64
  out=$(run_cmd "$(windows_path "$package/install.cmd")" "$(windows_path "$package/$other_arch/DralvoDLL.dll")")
  status=$?
  check "install.cmd refuses the $other_arch DLL on $arch Windows, exit 2 ($status): $out" test "$status" -eq 2
  check "install.cmd names both architectures: $out" grep -q "is built for $other_arch .*, but this machine is $arch " <<<"$out"
  check "the refused DLL leaves no settings" \
    test "$("$wine" reg query 'HKLM\SOFTWARE\Tellwyn' >/dev/null 2>&1; echo $?)" -ne 0

  out=$(run_cmd "$(windows_path "$package/install.cmd")")
  status=$?
  check "install.cmd exits 0 ($status): $out" test "$status" -eq 0
  check "install.cmd registers the $arch DLL: $out" grep -q "Agent: .*\\\\$arch\\\\DralvoDLL.dll" <<<"$out"
  check "install.cmd registers it beside the other agent: $out" grep -q 'as extension agent 2' <<<"$out"
  uninstall_agent() { run_cmd "$(windows_path "$package/uninstall.cmd")" >/dev/null; echo $?; }

  # zip_steps NAME: the guide's steps NAME, as the ZIP's guide has them too,
  # for the folder and architecture here, run by cmd one after another; it
  # stops at the first that fails, with cmd's output in steps_out.
  zip_steps() {
    local steps line
    steps=$(guide_steps <(tr -d '\r' <"$guide") "$1")
    while IFS= read -r line; do
      check "the ZIP's guide has the step: $line" grep -qxF -- "$line"$'\r' \
        <(sed 's/^      //' "$package/README-Windows.txt")
    done <<<"$steps"
    steps=${steps//"C:\\Program Files\\DralvoZip\\x64\\"/"$(windows_path "$package")\\$arch\\"}
    printf '@echo off\r\n' >"$work/$1.cmd"
    # (Wine's cmd runs "||" even after a program that succeeded.)
    while IFS= read -r line; do printf '%s\r\nif errorlevel 1 exit /b 1\r\n' "$line"; done <<<"$steps" \
      >>"$work/$1.cmd"
    steps_out=$(run_cmd "$(windows_path "$work/$1.cmd")")
  }
  zip_steps zip-sensor-service
  check "the guide's steps register and start the sensor service from the ZIP: $steps_out" test $? -eq 0
  sensor_folder=$package/$arch
  sensor_program="\"$(windows_path "$sensor_folder")\\dralvo-sensors.exe\""
fi

# The sensor service, as the install left it: Local System, at boot, waiting
# for HWiNFO, which is not running yet.
same "the sensor service runs the program with HWiNFO as its source" \
  "$sensor_program --source hwinfo" "$(sensor_value ImagePath)"
same "... as Local System, started at boot" "LocalSystem 0x2" \
  "$(sensor_value ObjectName) $(sensor_value Start)"
check "the sensor service runs" wait_for 30 "the sensor service to run" sensor_running
check "the sensor service waits for HWiNFO" wait_for 30 "the sensor service to wait for HWiNFO" \
  grep -qs 'waiting for hwinfo' "$sensor_folder/dralvo-sensors.log"

# The monitor, in the same Windows; snmpd, with the service host under Wine.
publisher=("$wine" "$windows_bin/dralvo-publish.exe")
start_publisher "${core_readings[@]}" || exit 1
service_host_line="dralvoServiceHost $wine $WINEPREFIX $windows_bin/dralvo-service-host.exe"
start_snmpd --agent "$service_host_line" --seconds 120 || exit 1
check "the service host names the agent it could not load" \
  grep -q 'dralvo-service-host: extension agent 1 .*cannot load .*no-such-agent.dll' "$work/snmpd.log"
check "snmpd serves the region from the $arch DLL" \
  grep -q "^dralvo: serving $R from .*dralvo-service-host.exe under Wine" "$work/snmpd.log"

core_checks
stop_process "$publisher_pid"
no_block_checks "the publisher stopped"

# A service host that dies answers an error, and is started again. Only the
# host this snmpd started is killed: dralvo_host.so logs its PID.
start_publisher "${core_readings[@]}" || exit 1
host_pid=$(sed -n 's/^dralvo: started the service host, pid \([0-9]*\):.*/\1/p' "$work/snmpd.log" |
  tail -n 1)
check "dralvo_host.so names the service host it started (pid $host_pid)" test -n "$host_pid"
readies=$(host_readies)
[ -z "$host_pid" ] || kill -KILL "$host_pid"
sleep 1
out=$(ask_error snmpget "${v2[@]}" "$peer" "$R.1.1.1")
check "a request as the service host dies: an error, not silence ($out)" \
  grep -qE 'Reason: (resourceUnavailable|genError)' <<<"$out"
check "the loss is logged with its cause" \
  grep -q "^dralvo: lost the service host (pid $host_pid): .*killed by signal 9" "$work/snmpd.log"
wait_for 60 "the service host started again to be ready" ready_again "$readies"
same "the service host is started again, and answers" "$R.1.2.1 = INTEGER: 4550" \
  "$(ask snmpget "${v2[@]}" "$peer" "$R.1.2.1")"
stop_process "$publisher_pid"

# HWiNFO, through the sensor service: the manager sees its readings; HWiNFO
# ends, its block with it, and the agent answers as for any stopped monitor;
# HWiNFO back, its readings again.
put_readings "$fixtures/hwinfo-first.readings"
start_fake_hwinfo || exit 1
hwinfo_readings="4525 4450 3400 | 1204 | 111 331"
shows "the manager sees HWiNFO's readings, through the sensor service" "$hwinfo_readings"
show_walk "from the fake HWiNFO, through the sensor service"
stop_one "$fake_pid"
gone "HWiNFO stopped"
check "the sensor service logs why it removed the block" \
  grep -q "HWiNFO's shared memory is not there .*: the block is removed until hwinfo is back" \
  "$sensor_folder/dralvo-sensors.log"
start_fake_hwinfo || exit 1
shows "HWiNFO started again: its readings again" "$hwinfo_readings"

# Uninstall, and restart the service: the region answers noSuchObject.
if [[ $package_file != *.msi ]]; then
  zip_steps zip-sensor-service-removal
  check "the guide's steps stop and remove the sensor service: $steps_out" test $? -eq 0
fi
status=$(uninstall_agent)
check "the removal exits 0 ($status)" test "$status" = 0
check "the sensor service is removed" wait_for 30 "the sensor service to be removed" sensor_gone
gone "the sensor service removed, HWiNFO still running"
stop_process "$snmpd_pid"
start_snmpd --agent "$service_host_line" --seconds 120 --without-agent || exit 1
check "the service host started after the uninstall is ready" \
  wait_for 120 "the service host after the uninstall to be ready" ready_again 0
same "after uninstall and a restart, the region is gone" \
  "$R = No Such Object available on this agent at this OID" \
  "$(ask snmpwalk "${v2[@]}" "$peer" "$R")"
same "the other agent's registration is left alone" "1" \
  "$("$wine" reg query "$agents" 2>/dev/null | tr -d '\r' | grep -c 'Other')"

finish
