# shellcheck shell=bash
# shellcheck disable=SC2154 # v2, R, peer, work, wine and windows_bin are the caller's
# What a manager is served from the sensor service, and the fake HWiNFO
# (sensor_service/fake_hwinfo.cc) that feeds it, for the tests that run the
# service under Wine. Sourced after lib.sh, core_checks.sh and
# scripts/wine.sh, once wine (wine_for) and windows_bin (with
# fake_hwinfo.exe) are set; the checks need peer (start_snmpd).

# published: the readings the agent serves, by kind, as a manager walks
# them: "TEMPERATURES | FANS | VOLTAGES", in the block's units.
published() {
  local walk kind groups=()
  walk=$(ask snmpwalk "${v2[@]}" "$peer" "$R.1") || return 1
  for kind in 2 3 4; do
    groups+=("$(grep "^$R\.1\.$kind\." <<<"$walk" | sed 's/.* = INTEGER: //' | paste -sd ' ')")
  done
  printf '%s | %s | %s\n' "${groups[@]}"
}
serves() { [ "$(published)" = "$1" ]; }
# show_walk WHAT: prints the counts and readings rows a manager walks, for the record.
show_walk() {
  echo "the walk $1:"
  ask snmpwalk "${v2[@]}" "$peer" "$R.1" | grep "^$R\.1\.[1-4]\." | sed 's/^/    /'
}
serves_none() { ask_error snmpget "${v2[@]}" "$peer" "$R.1.1.1" | grep -q resourceUnavailable; }
# shows WHAT EXPECTED: waits until the agent serves EXPECTED, then checks it.
shows() {
  wait_for 30 "the agent to serve $2 ($1)" serves "$2"
  same "$1" "$2" "$(published)"
  echo "$1: $(published)"
}
# gone WHAT: waits until the block is gone, then checks every answer.
gone() {
  wait_for 30 "the agent to answer resourceUnavailable ($1)" serves_none
  echo "$1: $(ask_error snmpget "${v2[@]}" "$peer" "$R.1.1.1" | tr '\n' ' ')"
  no_block_checks "$1"
}

# The fake HWiNFO, reading its file of readings; each one is written whole.
readings=$work/hwinfo.readings
put_readings() { cat "$@" >"$readings.new" && mv "$readings.new" "$readings"; }
# start_fake_hwinfo: starts it (fake_pid) and waits until it has published.
start_fake_hwinfo() {
  "$wine" "$windows_bin/fake_hwinfo.exe" "$(windows_path "$readings")" >"$work/fake_hwinfo.out" 2>&1 &
  fake_pid=$!
  pids+=("$fake_pid")
  wait_for --while "$fake_pid" 30 "the fake HWiNFO to publish" grep -q "^wrote" "$work/fake_hwinfo.out" && return 0
  cat "$work/fake_hwinfo.out"
  return 1
}
