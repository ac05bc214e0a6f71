#!/usr/bin/env bash
# What a local user can put at the mapping's name while no monitor holds it,
# through a real snmpd with the agent: a FIFO, links, a folder, a device, a
# mapping too small for the block, one cut to nothing while it is read. Each
# GET is answered resourceUnavailable, and snmpd lives on and answers its
# own sysUpTime after each.
#   hostile_mapping_test.sh BIN HOSTILE_MAPPING ENTERPRISE_NUMBER
set -u
BIN=$(cd "$1" && pwd)
hostile=$2
E=$3
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/core_checks.sh"

export DRALVO_SHARED_MEMORY_DIR="$work/shm"
elsewhere="$work/elsewhere"
mkdir -p "$DRALVO_SHARED_MEMORY_DIR" "$elsewhere"
name="$DRALVO_SHARED_MEMORY_DIR/SFSharedMemory_ALM"
start_snmpd || exit 1

# A GET of the agent's rows is refused, and snmpd still answers its own;
# each case prints what both got.
refused_and_alive() {
  local what=$1 out uptime
  out=$(ask_error snmpget "${v2[@]}" "$peer" "$R.1.1.1")
  check "$what: resourceUnavailable ($out)" grep -q 'Reason: resourceUnavailable' <<<"$out"
  check "$what: snmpd lives on" kill -0 "$snmpd_pid" 2>/dev/null
  uptime=$(ask snmpget "${v2[@]}" "$peer" .1.3.6.1.2.1.1.3.0)
  check "$what: snmpd's own sysUpTime answers" grep -q 'Timeticks' <<<"$uptime"
  echo "$what: $(grep -o 'resourceUnavailable' <<<"$out"); then sysUpTime ${uptime#* = }"
}

# A reader stuck on a FIFO waits for a writer: the FIFO is moved away first,
# so that no later open finds it, then opened for writing, which frees the
# reader; so that a failing run still ends.
release_fifo() {
  mv "$1" "$work/released-fifo" && exec {fd}<>"$work/released-fifo" && exec {fd}>&-
  rm -f "$work/released-fifo"
}

# Starts hostile_mapping MODE and waits until its mapping is live.
start_hostile() {
  "$hostile" "$1" >"$work/hostile.out" 2>&1 &
  hostile_pid=$!
  pids+=("$hostile_pid")
  wait_for --while "$hostile_pid" 5 "hostile_mapping $1" grep -qs '^ready' "$work/hostile.out" &&
    return 0
  echo "hostile_mapping $1 did not start:"
  cat "$work/hostile.out"
  return 1
}

mkfifo "$name"
refused_and_alive "a FIFO at the name"
# A monitor that publishes only the machine-wide name is still found.
start_publisher --global --temp 71.25 || exit 1
same "a FIFO at the session name, the block under the Global name" "$R.1.5.1 = STRING: \"71.25\"" \
  "$(ask snmpget "${v2[@]}" "$peer" "$R.1.5.1")"
stop_process "$publisher_pid"
release_fifo "$name"

# Links are not followed, even to a live block.
DRALVO_SHARED_MEMORY_DIR="$elsewhere" start_publisher --temp 99 || exit 1
for target in "$elsewhere/SFSharedMemory_ALM" "$elsewhere/fifo" /dev/zero; do
  [ "$target" != "$elsewhere/fifo" ] || mkfifo "$target"
  ln -s "$target" "$name"
  refused_and_alive "a link to $target"
  rm -f "$name"
  [ "$target" != "$elsewhere/fifo" ] || release_fifo "$target"
done
stop_process "$publisher_pid"

mkdir "$name"
refused_and_alive "a folder at the name"
rmdir "$name"

# A device node itself needs root to make; a link to one is tried above.
if mknod "$name" c 1 5 2>/dev/null; then
  refused_and_alive "a device at the name (zero)"
  rm -f "$name"
else
  echo "not root: no device node at the name"
fi

start_hostile small || exit 1
refused_and_alive "a live mapping of 200 bytes"
stop_process "$hostile_pid"

# Every read may find the block gone between the mapping and the copy.
start_hostile shrinking || exit 1
answers=""
for _ in $(seq 300); do
  kill -0 "$snmpd_pid" 2>/dev/null || break
  answers+=$(ask_error snmpget -v2c -c public -On -t 2 -r 0 "$peer" "$R.1.1.1" | grep -o 'resourceUnavailable\|Timeout')
  answers+=$'\n'
done
same "300 GETs of a mapping cut to nothing non-stop: all resourceUnavailable" 300 \
  "$(grep -c '^resourceUnavailable$' <<<"$answers")"
check "the mapping was still cut non-stop" kill -0 "$hostile_pid"
refused_and_alive "after them"
stop_process "$hostile_pid"

finish
