#!/usr/bin/env bash
# The sensor service in the release's Windows Installer package, under
# Wine's msiexec and service control, in a Windows of its own (64-bit for
# x64, 32-bit for x86): left out without SOURCE; refused for a SOURCE it
# cannot run; installed, as Local System, and started with SOURCE=lhm; an
# upgrade from an older version (made here) that keeps its source, its
# running service and the admin's settings; the removal, which takes the
# service with it; and the same for SOURCE=relay, with the relay and its
# start at every logon.
#   msi_sensor_service_test.sh x64|x86 BUILD_DIR SOURCE_DIR VERSION
# BUILD_DIR is the 64-bit tree, whose package/ holds the release (the test
# windows_package makes it).
set -uo pipefail
arch=$1
build=$(cd "$2" && pwd)
src=$(cd "$3" && pwd)
version=$4
old_version=1.0.0
source "$(dirname "$0")/../support/checks.sh"
source "$(dirname "$0")/../../scripts/wine.sh"
source "$(dirname "$0")/../../scripts/processes.sh"
export LC_ALL=C
work=$(mktemp -d "${TMPDIR:-/tmp}/dralvo-msi-sensors.XXXXXX")
wine_for "$arch"
own_wine "$work/windows" "$wine"
trap 'end_own_wine; rm -rf "$work"' EXIT

msi=$build/package/Dralvo-$version-$arch.msi
[ -f "$msi" ] || { echo "FAIL: no $msi: make the release first (windows_release)"; exit 1; }
windows_path() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
reg_lines() {
  local out
  out=$("$wine" reg query "$@" 2>/dev/null) && printf '%s\n' "$out" | tr -d '\r'
}
folder="$WINEPREFIX/drive_c/Program Files/Dralvo"
service_key='HKLM\SYSTEM\CurrentControlSet\Services\DralvoSensors'
service_value() { reg_lines "$service_key" /v "$1" | sed -n "s/^    $1    REG_[A-Z_]*    //p"; }
service_state() { "$wine" sc query DralvoSensors 2>/dev/null | tr -d '\r' | awk '$1 == "STATE" { print $4 }'; }
running() { [ "$(service_state)" = RUNNING ]; }
service_says() { grep -qs "$1" "$folder/dralvo-sensors.log"; }
# For the record: the service as the service control has it, and its log.
show_service() {
  echo "the sensor service $1:"
  {
    reg_lines "$service_key" | grep -E 'ImagePath|ObjectName|Start '
    echo "    STATE $(service_state)"
    tr -d '\r' <"$folder/dralvo-sensors.log" | tail -n 2
  } | sed 's/^/    /'
}

# msi ARGUMENT...: msiexec ... /qn, its exit code in $status (through cmd,
# which keeps all of it; Wine's loader would cut it to 8 bits).
printf '@msiexec %%*\r\n@echo exit=%%ERRORLEVEL%%\r\n' >"$work/msiexec.cmd"
msi() {
  status=$("$wine" cmd /c "$(windows_path "$work/msiexec.cmd")" "$@" /qn 2>/dev/null | tr -d '\r' |
    sed -n 's/^exit=//p')
}

# The older package: this release's files under an older version.
cat >"$work/old.cmake" <<EOF
include($build/package-files/release.cmake)
set(PACKAGE_DIR $work/old)
set(VERSION $old_version)
EOF
if ! cmake -DSETTINGS="$work/old.cmake" -P "$src/cmake/make_release.cmake" >"$work/old.log" 2>&1; then
  cat "$work/old.log"
  echo "FAIL: could not make the package of version $old_version"
  exit 1
fi
old_msi=$(windows_path "$work/old/Dralvo-$old_version-$arch.msi")
new_msi=$(windows_path "$msi")

# Without SOURCE: the agent alone.
msi /i "$new_msi"
check "an install without SOURCE exits 0 ($status)" test "$status" = 0
check "... and leaves the sensor service out" not test -e "$folder/dralvo-sensors.exe"
check "... with no service registered" not reg_lines "$service_key"
msi /x "$new_msi"
check "its removal exits 0 ($status)" test "$status" = 0

# A source the package cannot run: refused, nothing installed.
msi /i "$new_msi" SOURCE=speedfan
check "SOURCE=speedfan is refused, 1603 ($status)" test "$status" = 1603
check "... and installs nothing" not test -e "$folder"

# The older version with SOURCE=lhm: installed as Local System, started.
msi /i "$old_msi" SOURCE=lhm
check "$old_version installs with SOURCE=lhm ($status)" test "$status" = 0
same "the service runs the installed program with the source" \
  "C:\\Program Files\\Dralvo\\dralvo-sensors.exe --source lhm" "$(service_value ImagePath)"
same "... as Local System" "LocalSystem" "$(service_value ObjectName)"
same "... started at boot" "0x2" "$(service_value Start)"
wait_for 30 "the sensor service to run" running
check "msiexec started the service" running
wait_for 30 "the service to log that it waits for lhm" service_says 'waiting for lhm'
check "the service reads LibreHardwareMonitor's web server" \
  service_says "no answer from LibreHardwareMonitor's web server on 127.0.0.1:8085"
show_service "after msiexec /i ($old_version) SOURCE=lhm"
# The admin's settings, beside the service.
printf 'port 8086\r\nexclude GPU Core\r\n' >"$folder/dralvo-sensors.conf"

# The upgrade, without SOURCE: the source, the settings and the service kept.
msi /i "$new_msi"
check "the upgrade to $version exits 0 ($status)" test "$status" = 0
same "the upgraded service keeps its source" \
  "C:\\Program Files\\Dralvo\\dralvo-sensors.exe --source lhm" "$(service_value ImagePath)"
wait_for 30 "the upgraded sensor service to run" running
check "the upgraded service runs" running
same "the admin's settings are kept" "$(printf 'port 8086\r\nexclude GPU Core\r')" \
  "$(cat "$folder/dralvo-sensors.conf")"
wait_for 30 "the upgraded service to read the kept port" service_says '127.0.0.1:8086'
check "the upgraded service reads the port the settings give" service_says '127.0.0.1:8086'
show_service "after the upgrade to $version, without SOURCE"

check "... without the relay, which is SOURCE=relay's" not test -e "$folder/dralvo-relay.exe"

# The removal takes the service with it.
removed() {
  msi /x "$new_msi"
  check "the removal exits 0 ($status)" test "$status" = 0
  check "the service is gone" not reg_lines "$service_key"
  check "... and its program" not test -e "$folder/dralvo-sensors.exe"
  check "... and its remembered source" not reg_lines 'HKLM\SOFTWARE\Tellwyn\DralvoSensors'
  echo "after msiexec /x: service key $(reg_lines "$service_key" >/dev/null && echo present || echo gone), sc query: $("$wine" sc query DralvoSensors 2>&1 | tr -d '\r' | head -n 1)"
}
removed
echo "left beside it for the admin: $(find "$folder" -mindepth 1 -printf '%f ' 2>/dev/null)"

# SOURCE=relay: the service reads the relay section, and the relay starts
# at every user's logon from the machine's Run key. Wine runs no logon, and
# has one session for all: the Run key's program, run here as a logon
# would, reaches the service's section and stops there, in the service's
# own session.
run_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run'
run_value() { reg_lines "$run_key" /v DralvoRelay | sed -n 's/^    DralvoRelay    REG_SZ    //p'; }
relay_checks() {
  same "the service reads the relay" "C:\\Program Files\\Dralvo\\dralvo-sensors.exe --source relay" \
    "$(service_value ImagePath)"
  wait_for 30 "the relay's service to run" running
  check "the relay's service runs" running
  same "the relay starts at every logon" '"C:\Program Files\Dralvo\dralvo-relay.exe"' "$(run_value)"
  local log
  log="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Dralvo/dralvo-relay.log"
  rm -f "$log"
  # (Wine's loader is given the program the quoted command names.)
  "$wine" "$(run_value | tr -d '"')" >/dev/null 2>&1
  local status=$?
  check "the Run key's relay stops, exit 1 ($status)" test "$status" = 1
  check "the Run key's relay reaches the service's section" \
    grep -qs 'opened "Global\\DralvoSensorRelay"' "$log"
  check "... and, in the service's own session, stops there" \
    grep -qs "this is the sensor service's own session" "$log"
  show_service "$1"
  echo "    the relay's log, from its Run key:"
  tr -d '\r' <"$log" | sed 's/^/        /'
}
msi /i "$old_msi" SOURCE=relay
check "$old_version installs with SOURCE=relay ($status)" test "$status" = 0
check "... with the relay" test -e "$folder/dralvo-relay.exe"
wait_for 30 "the relay's service to log that it waits" service_says 'no relay has written yet'
relay_checks "after msiexec /i ($old_version) SOURCE=relay"
msi /i "$new_msi"
check "the upgrade to $version exits 0 ($status)" test "$status" = 0
check "... keeps the relay" test -e "$folder/dralvo-relay.exe"
relay_checks "after the upgrade to $version, without SOURCE"
removed
check "... and the relay" not test -e "$folder/dralvo-relay.exe"
check "... and its start at logons" not reg_lines "$run_key" /v DralvoRelay

report
