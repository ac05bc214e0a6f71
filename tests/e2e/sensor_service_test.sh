#!/usr/bin/env bash
# The sensor service under Wine (64- or 32-bit), with the agent behind the
# service host and snmpd in front: what a manager is served is the hardware
# monitor's readings, converted, in an order that lasts. First a fake HWiNFO
# (HWiNFO's documented shared memory, readings of every type, °F and mV, a
# list that changes order and length, more than 32 temperatures, a stop and
# a return, marked and unmarked); then LibreHardwareMonitor's web server,
# played by Python's http.server over fixture files of its data.json (one in
# a comma-decimal locale), stopped and started again; a block of another
# program's, which the service leaves alone; a SpeedFan in a user's session
# through the relay (dralvo-relay.exe), with a block it refuses, SpeedFan
# and the relay stopped and started again, and a user's own writes into the
# relay's section; and the service run by Wine's service control.
#   sensor_service_test.sh x64|x86 NATIVE_BIN WINDOWS_BIN ENTERPRISE_NUMBER
# NATIVE_BIN has snmpd's host module; WINDOWS_BIN the Windows build's
# DralvoDLL.dll, dralvo-service-host.exe, dralvo-sensors.exe, dralvo-relay.exe,
# fake_hwinfo.exe, user_relay_writer.exe and dralvo-publish.exe of the same
# architecture.
set -u
arch=$1
BIN=$(cd "$2" && pwd)
windows_bin=$(cd "$3" && pwd)
E=$4
fixtures=$(cd "$(dirname "$0")/sensor_service" && pwd)
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/core_checks.sh"

source "$(dirname "$0")/../../scripts/wine.sh"
wine_for "$arch"
source "$(dirname "$0")/sensor_checks.sh"
own_wine "$work/windows" "$wine"
trap 'stop_all; end_own_wine; rm -rf "$work"' EXIT

agents='HKLM\SYSTEM\CurrentControlSet\Services\SNMP\Parameters\ExtensionAgents'
"$wine" reg add "$agents" /v 1 /t REG_SZ /d 'SOFTWARE\Tellwyn\Dralvo\CurrentVersion' /f >/dev/null 2>&1
"$wine" reg add 'HKLM\SOFTWARE\Tellwyn\Dralvo\CurrentVersion' /v Pathname /t REG_SZ \
  /d "$(windows_path "$windows_bin/DralvoDLL.dll")" /f >/dev/null 2>&1

# start_service NAME OPTION...: dralvo-sensors in a console, its folder
# $work/NAME, its log $work/NAME.log; waits until it has logged its start.
start_service() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  "$wine" "$windows_bin/dralvo-sensors.exe" --console --interval 250 \
    --folder "$(windows_path "$work/$name")" "$@" >"$work/$name.log" 2>&1 &
  service_pid=$!
  pids+=("$service_pid")
  wait_for --while "$service_pid" 30 "dralvo-sensors to start" grep -qs "reading .* every" "$work/$name.log"
}
logged() { grep -qs "$2" "$work/$1.log"; }

# Mistakes on the command line are refused, naming them.
for mistake in "dralvo-sensors --source speedfan" "dralvo-sensors --port 0" \
  "dralvo-sensors --interval 5" "dralvo-sensors --frobnicate" "dralvo-relay --interval 5" \
  "dralvo-relay --log" "dralvo-relay --frobnicate"; do
  program=${mistake%% *}
  # shellcheck disable=SC2086 # each mistake is its words
  out=$("$wine" "$windows_bin/$program.exe" ${mistake#* } 2>&1)
  status=$?
  out=${out//$'\r'/}
  check "$mistake: refused, exit 2 ($status): $out" \
    grep -q "^$program: .*(try --help)$" <<<"$out"
  check "... exit 2 ($status)" test "$status" = 2
done

step "set-up"
put_readings "$fixtures/hwinfo-first.readings"
start_fake_hwinfo || exit 1
# Another program's block is there first: the service waits for it to go.
publisher=("$wine" "$windows_bin/dralvo-publish.exe")
start_publisher --temp 10 || exit 1
start_service hwinfo --source hwinfo || exit 1
service_host_line="dralvoServiceHost $wine $WINEPREFIX $windows_bin/dralvo-service-host.exe"
start_snmpd --agent "$service_host_line" --seconds 120 || exit 1
step "the stack is up"

wait_for 30 "the service to see the other block" logged hwinfo 'another program publishes'
check "the service says another program publishes the block, and waits" \
  logged hwinfo 'another program publishes "SFSharedMemory_ALM", which keeps it: waiting'
same "the other program's block is served, untouched" "1000 |  | " "$(published)"
stop_one "$publisher_pid"

# HWiNFO's readings: temperatures (°F converted), fans (the one with no
# reading left out, not 0) and voltages (mV converted), nothing of the
# other types, in HWiNFO's order at first.
first="4525 4450 3400 | 1204 | 111 331"
shows "HWiNFO's readings, converted, once the other block is gone" "$first"
show_walk "from the fake HWiNFO block"
check "the service logs its table" \
  logged hwinfo 'temperature 3: Motherboard (HWiNFO "Board"), key "hwinfo 0xE0002000.1 Motherboard"'
same "the table beside the service" 'temperature 1: CPU Package (HWiNFO "CPU [#0]: AMD Ryzen 7 7700X"), key "hwinfo 0xF0000400.0 CPU Package"
temperature 2: Core 0 (HWiNFO "CPU [#0]: AMD Ryzen 7 7700X"), key "hwinfo 0xF0000400.0 Core 0"
temperature 3: Motherboard (HWiNFO "Board"), key "hwinfo 0xE0002000.1 Motherboard"
fan speed 1: CPU (HWiNFO "Board"), key "hwinfo 0xE0002000.1 CPU"
voltage 1: CPU Core Voltage (HWiNFO "CPU [#0]: AMD Ryzen 7 7700X"), key "hwinfo 0xF0000400.0 Vcore"
voltage 2: +3.3V (HWiNFO "Board"), key "hwinfo 0xE0002000.1 +3.3V"' "$(tr -d '\r' <"$work/hwinfo/dralvo-sensors.table")"
check "the fan with no reading is logged as left out" \
  logged hwinfo 'fan speed Chassis 2 (HWiNFO "Board") is left out while it has no reading'

# Reordered, longer elements, one sensor gone and one new: each keeps its
# place; the new one comes last.
put_readings "$fixtures/hwinfo-reordered.readings"
reordered="4700 3500 4000 | 1180 800 | 109 330"
shows "after HWiNFO reorders its list, each reading keeps its place" "$reordered"
show_walk "after the reorder"
table=$("$wine" "$windows_bin/dralvo-sensors.exe" --table --folder "$(windows_path "$work/hwinfo")" 2>&1 | tr -d '\r')
same "--table prints the table the running service keeps" \
  "$(tr -d '\r' <"$work/hwinfo/dralvo-sensors.table")" "$table"
echo "the table after the reorder:"
echo "    ${table//$'\n'/$'\n'    }"
check "the kept order, rewritten, has the new sensor last" \
  test "$(grep '^temperature' "$work/hwinfo/dralvo-sensors.order" | tail -n 1 | tr -d '\r')" = \
  "temperature hwinfo 0xE0002000.1 VRM"

# Marked stopped, then back; the block gone, then back.
{ cat "$fixtures/hwinfo-reordered.readings" && echo dead; } >"$work/dead.readings"
put_readings "$work/dead.readings"
gone "HWiNFO marked its block stopped"
check "the service logs why it removed the block" \
  logged hwinfo 'HWiNFO marked its shared memory stopped: the block is removed until hwinfo is back'
put_readings "$fixtures/hwinfo-reordered.readings"
shows "HWiNFO live again: the readings are back" "$reordered"
echo gone >"$work/gone.readings"
put_readings "$work/gone.readings"
gone "HWiNFO's block gone"
put_readings "$fixtures/hwinfo-reordered.readings"
shows "HWiNFO's block back: the readings are back" "$reordered"
step "HWiNFO: readings, reorder, stop and return"

# A restart of the service keeps the order (from its file): HWiNFO's own
# order would put VRM first.
stop_one "$service_pid"
gone "the service stopped"
start_service hwinfo --source hwinfo || exit 1
shows "after a restart of the service, the same order" "$reordered"
show_walk "after a restart of the service"

# More than 32 temperatures: the first 32 in the kept order, the rest left
# out and logged once.
{
  echo "sensor F0000400 0 CPU [#0]: AMD Ryzen 7 7700X"
  for i in $(seq 1 40); do echo "reading 1 0 $((100 + i)) °C $((20 + i)) Core $i"; done
} >"$work/many.readings"
put_readings "$work/many.readings"
many="$(seq -s ' ' 2100 100 5200) |  | "
shows "40 temperatures: the first 32 are published" "$many"
check "the 33rd is logged as left out" \
  logged hwinfo 'temperature Core 33 (HWiNFO "CPU \[#0\]: AMD Ryzen 7 7700X") is left out: the block holds 32'
check "... once" test "$(grep -c 'Core 33 .* left out' "$work/hwinfo.log")" -eq 1
stop_one "$service_pid"
stop_one "$fake_pid"
gone "the HWiNFO service stopped"
step "HWiNFO: restart and more than 32"

# LibreHardwareMonitor's web server, played by http.server over data.json.
mkdir -p "$work/www"
cp "$fixtures/lhm-data.json" "$work/www/data.json"
serve_data() { exec /usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$1"; }
data_served() { curl -sf "http://127.0.0.1:$started_port/data.json" >/dev/null; }
start_on_free_port 30 "the data.json server" "$work/www.log" data_served 'Address already in use' \
  serve_data '{port}' || exit 1
www_pid=$started_pid www_port=$started_port
start_service lhm --source lhm --port "$www_port" || exit 1
lhm_first="4530 4350 3400 4100 | 1204 1903 0 | 111 1219 331"
shows "LibreHardwareMonitor's readings, converted, the fan with no value left out" "$lhm_first"
show_walk "from the fake data.json"
check "the table names each by its hardware" \
  logged lhm 'temperature 4: GPU Core (LibreHardwareMonitor "NVIDIA GeForce RTX 4070"), key "lhm /gpu-nvidia/0/temperature/0"'
cp "$fixtures/lhm-data-comma.json" "$work/www/data.json.new" && mv "$work/www/data.json.new" "$work/www/data.json"
shows "a comma-decimal locale and another order: the same places" \
  "4780 3450 4250 5070 | 1198 1897 1125 | 109 1214 330"
show_walk "from the comma-decimal data.json, reordered"
stop_one "$www_pid"
gone "LibreHardwareMonitor's web server stopped"
check "the service logs that the server is silent" logged lhm 'no answer from LibreHardwareMonitor'
serve_again() { curl -sf "http://127.0.0.1:$www_port/data.json" >/dev/null; }
serve_data "$www_port" >"$work/www.again.log" 2>&1 &
pids+=("$!")
wait_for 30 "the data.json server on port $www_port again" serve_again
shows "the server back: the readings are back" "4780 3450 4250 5070 | 1198 1897 1125 | 109 1214 330"
stop_one "$service_pid"
gone "the LibreHardwareMonitor service stopped"
step "LibreHardwareMonitor: readings, locale, stop and return"

# A SpeedFan in a user's session, through the relay. Wine has one namespace
# for every session, so the test's SpeedFan publishes under a name of its
# own, which the relay is told to copy; the relay told to copy the plain
# name, the service's own block in the service's own session, refuses to.
relay_log=$work/dralvo-relay.log
relayed() { grep -qs "$1" "$relay_log"; }
start_relay() {
  "$wine" "$windows_bin/dralvo-relay.exe" --monitor-name User_SFSharedMemory_ALM --interval 250 \
    --log "$(windows_path "$relay_log")" >>"$work/dralvo-relay.out" 2>&1 &
  relay_pid=$!
  pids+=("$relay_pid")
}
# A section of the relay's name that another account made is not used.
start_publisher --name 'Global\DralvoSensorRelay' --temp 10 || exit 1
start_service relay --source relay || exit 1
wait_for 30 "the service to refuse the other section" logged relay 'made by another account'
check "the service leaves a relay section another account made" \
  logged relay '"Global\\DralvoSensorRelay" was made by another account, which may change who writes it: not used'
stop_one "$service_pid"
stop_one "$publisher_pid"
start_service relay --source relay || exit 1
wait_for 30 "the service to wait for a relay" logged relay 'no relay has written yet'
check "with no relay yet, the service waits for one" \
  logged relay 'no relay has written yet (the relay starts at a user.s logon): waiting for relay'
"$wine" "$windows_bin/dralvo-relay.exe" --log "$(windows_path "$work/own-session.log")" --interval 250
status=$?
check "the relay in the service's own session stops, exit 1 ($status)" test "$status" = 1
check "... saying why" grep -q "this is the sensor service's own session" "$work/own-session.log"
start_publisher --name User_SFSharedMemory_ALM --temp 45.25 --temp -3 --fan 1500 --volt 1.21 || exit 1
start_relay
relay_first="4525 -300 | 1500 | 121"
shows "SpeedFan's block in a user's session, relayed" "$relay_first"
show_walk "relayed from the user's SpeedFan"
check "the relay says what it copies" relayed 'copying "User_SFSharedMemory_ALM"'
check "the service's table names the relayed readings" \
  logged relay 'temperature 2: Temperature 2 (SpeedFan, relayed), key "relay temperature 2"'
# A block the agent would refuse is not passed on.
stop_one "$publisher_pid"
gone "SpeedFan stopped in the user's session"
check "the relay says SpeedFan is not there" relayed 'no "User_SFSharedMemory_ALM" in this session'
check "the service says so" logged relay 'the relay finds no SpeedFan block in its session: the block is removed'
start_publisher --name User_SFSharedMemory_ALM --temp 45.25 --block-version 2 || exit 1
wait_for 30 "the relay to refuse the block" relayed 'is refused'
check "the relay refuses a block of another version" \
  relayed '"User_SFSharedMemory_ALM" is refused: its version is not 1'
gone "SpeedFan's block refused by the relay"
stop_one "$publisher_pid"
start_publisher --name User_SFSharedMemory_ALM --temp 45.25 --temp -3 --fan 1500 --volt 1.21 || exit 1
shows "SpeedFan back in the user's session: the readings are back" "$relay_first"
# The relay stopped (the user logged off): its copy goes stale.
stop_one "$relay_pid"
gone "the relay stopped"
check "the service says the relay is silent" logged relay 'the relay has stopped writing'
# Any interactive user may write the section: the service checks what it
# reads there as the agent checks the block, and passes on only what the
# agent would serve.
user_writes() {
  "$wine" "$windows_bin/user_relay_writer.exe" "$@" >"$work/writer.out" 2>&1 &
  writer_pid=$!
  pids+=("$writer_pid")
  wait_for --while "$writer_pid" 30 "the user's writer to write" grep -q '^wrote' "$work/writer.out"
}
for bad in "2 402:its version is not 1" "1 401:its size field is not 402"; do
  # shellcheck disable=SC2086 # the version and the size
  user_writes ${bad%%:*} || exit 1
  wait_for 30 "the service to refuse the user's block (${bad%%:*})" logged relay "${bad#*:}"
  check "a user's block in the section with ${bad#*:} is refused" \
    logged relay "the relayed block is refused: ${bad#*:}"
  gone "a user's block with ${bad#*:}, written into the section"
  stop_one "$writer_pid"
done
user_writes 1 402 || exit 1
shows "a user's well-formed block in the section is passed on" "4525 | 1500 | 121"
stop_one "$writer_pid"
# A write begun and never ended: the copy is stale, and a relay takes the
# section over.
user_writes stuck || exit 1
gone "a write in the section begun and never ended"
check "the service says the write never ended" logged relay 'the relay stopped in the middle of a write'
stop_one "$writer_pid"
start_relay
shows "the relay back, over the write never ended: the readings are back" "$relay_first"
# The service restarted (an upgrade) while the relay runs: it takes up the
# section it made, which the relay has kept open.
stop_one "$service_pid"
gone "the relay's service stopped"
start_service relay --source relay || exit 1
shows "the service again, with the relay's section" "$relay_first"
stop_one "$relay_pid"
stop_one "$publisher_pid"
stop_one "$service_pid"
gone "the relay's service stopped again"
step "SpeedFan in a user's session: the relay, refusal, stop and return"

# Run by Wine's service control, as the MSI installs it, with the folder
# (and so the order) of the console run.
binary="$(windows_path "$windows_bin/dralvo-sensors.exe") --source lhm --port $www_port --folder $(windows_path "$work/lhm")"
"$wine" sc create DralvoSensors binpath= "$binary" >/dev/null 2>&1
check "sc creates the service" test $? -eq 0
"$wine" sc start DralvoSensors >/dev/null 2>&1
shows "the service started by the service control publishes, in the kept order" \
  "4780 3450 4250 5070 | 1198 1897 1125 | 109 1214 330"
check "the service logs to its folder" grep -q 'publishing "SFSharedMemory_ALM" from lhm' \
  "$work/lhm/dralvo-sensors.log"
"$wine" sc stop DralvoSensors >/dev/null 2>&1
gone "the service stopped by the service control"
check "it logs its stop" grep -q 'stopped; the block is removed' "$work/lhm/dralvo-sensors.log"
"$wine" sc delete DralvoSensors >/dev/null 2>&1
step "the service under the service control"

finish
