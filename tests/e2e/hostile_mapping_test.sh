#!/usr/bin/env bash
# What a local user can put at the mapping's name, through a real snmpd with
# the agent: a FIFO, links, a folder, a device, a mapping too small for the
# block, one cut to nothing while it is read. Each GET is answered
# resourceUnavailable, and snmpd lives on and answers its own sysUpTime
# after each. As root, also what other accounts (nobody, daemon) do against
# a monitor that runs as root: a read lock on a killed monitor's block, the
# name published again and again, namespace folders made first and flooded
# with 400,000 FIFOs, a base folder that others may change, and blocks of
# their own at the name for an snmpd that runs as root and one that runs as
# nobody. Each ends with the monitor's readings served or the request
# refused, never another reading, and snmpd answering.
#   hostile_mapping_test.sh BIN HOSTILE_MAPPING ENTERPRISE_NUMBER
set -u
BIN=$(cd "$1" && pwd)
hostile=$2
E=$3
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/core_checks.sh"

export DRALVO_SHARED_MEMORY_DIR="$work/shm"
base=$DRALVO_SHARED_MEMORY_DIR
elsewhere="$work/elsewhere"
mkdir -p "$base" "$elsewhere"
# This account's own names (see platform/posix/README.md), where the first
# cases put what is no mapping.
session="$base/dralvo-session-$(id -u)"
global="$base/dralvo-global"
mkdir -m 0711 "$session"
name="$session/SFSharedMemory_ALM"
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

# start_hostile [--as USER] MODE [ARGUMENT...]: hostile_mapping MODE, as
# USER if given, and waits until it is in place. Sets hostile_pid.
start_hostile() {
  local as=()
  if [ "$1" = --as ]; then
    as=(setpriv --reuid="$2" --regid="$(id -g "$2")" --clear-groups --)
    shift 2
  fi
  "${as[@]}" "$hostile" "$@" >"$work/hostile.out" 2>&1 &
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
for target in "$elsewhere/dralvo-session-$(id -u)/SFSharedMemory_ALM" "$elsewhere/fifo" /dev/zero; do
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

# What other accounts can do is played by root. The base folder is one that
# anyone can write, as /dev/shm is.
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: no other accounts"
  finish
  exit
fi
chmod 1777 "$base"
chmod 711 "$work"
as_user() { echo setpriv --reuid="$1" --regid="$(id -g "$1")" --clear-groups --; }
# shellcheck disable=SC2046 # as_user's words
as() { $(as_user "$1") "${@:2}"; }
# What a GET of the first temperature gets: its value, or the error.
reading() {
  snmpget "${v2[@]}" "$peer" "$R.1.2.1" 2>&1 | grep -o 'INTEGER: -\{0,1\}[0-9]*\|resourceUnavailable\|Timeout' |
    head -n 1
}
# Starts the publisher as USER, with a reading no monitor publishes. Sets squatter_pid.
squat() {
  read -ra publisher <<<"$(as_user "$1")"
  publisher+=("$BIN/dralvo-publish")
  start_publisher "${@:2}" --temp 99.90 || return 1
  squatter_pid=$publisher_pid
  unset publisher
}

# A killed monitor's block, which nobody then holds a read lock on (which
# needs only read access): no reading, and the next monitor publishes.
for where in session global; do
  option=() file="$session/SFSharedMemory_ALM"
  [ "$where" = session ] || option=(--global) file="$global/SFSharedMemory_ALM"
  start_publisher "${option[@]}" --temp 45.50 || exit 1
  same "$where name: the monitor's reading" "INTEGER: 4550" "$(reading)"
  kill -KILL "$publisher_pid"
  wait "$publisher_pid" 2>/dev/null
  start_hostile --as nobody read-lock "$file" || exit 1
  out=$(reading)
  same "$where name: GET with nobody's read lock on the killed monitor's block" \
    resourceUnavailable "$out"
  echo "$where name: the monitor killed, nobody's read lock on its block: GET $out"
  start_publisher "${option[@]}" --temp 95 || exit 1
  out=$(reading)
  same "$where name: the next monitor's reading, the lock still held" "INTEGER: 9500" "$out"
  echo "$where name: the next monitor: GET $out"
  stop_process "$publisher_pid"
  stop_process "$hostile_pid"
done

# Names published again and again by nobody: they are nobody's own, and a
# global name needs root's folder, so every start of the monitor is served.
out=$(as nobody "$BIN/dralvo-publish" --global --temp 99.90 --seconds 1 2>&1)
check "nobody cannot publish the global name ($out)" grep -q 'cannot create.*error 5' <<<"$out"
served=0
for _ in $(seq 20); do
  squat nobody || exit 1
  start_publisher --temp 45.50 || exit 1
  [ "$(reading)" != "INTEGER: 4550" ] || served=$((served + 1))
  stop_process "$squatter_pid"
  [ "$(reading)" != "INTEGER: 4550" ] || served=$((served + 1))
  stop_process "$publisher_pid"
done
same "20 monitor starts with nobody publishing the name before each: served before and after nobody stops" \
  40 "$served"
echo "20 monitor starts among nobody's: served $served of 40 GETs"
check "nobody cannot move the global folder away" not as nobody mv "$global" "$base/moved" 2>/dev/null

# The global folder made first by nobody, with 400,000 FIFOs and one at the
# name: nothing is read from it, and the monitor takes the folder back. A
# read then costs what it costs without the FIFOs, and snmpd keeps
# answering its own sysUpTime while managers GET.
start_publisher --global --temp 45.50 || exit 1
before=$("$hostile" read-time 'Global\SFSharedMemory_ALM' 2000)
stop_process "$publisher_pid"
rm -rf "$global"
step "nobody floods a global folder of its own"
as nobody mkdir -m 0777 "$global"
as nobody "$hostile" flood "$global" 400000 || exit 1
as nobody mkfifo "$global/SFSharedMemory_ALM"
step "400000 FIFOs made"
same "GET with only nobody's global folder, flooded" resourceUnavailable "$(reading)"
start_publisher --global --temp 45.50 || exit 1
same "the monitor's reading, after it took the flooded folder back" "INTEGER: 4550" "$(reading)"
check "nobody can no longer remove what it put in the folder" not as nobody rm -rf "$global" 2>/dev/null
same "the monitor's reading after nobody tried" "INTEGER: 4550" "$(reading)"
after=$("$hostile" read-time 'Global\SFSharedMemory_ALM' 2000)
echo "time per read: $before us with no other entries, $after us with 400000 FIFOs in the folder"
managers=()
for _ in 1 2 3 4; do
  while :; do snmpget -v2c -c public -t 1 -r 0 "$peer" "$R.1.2.1" >/dev/null 2>&1; done &
  managers+=("$!")
  pids+=("$!")
done
answered=0
for _ in $(seq 8); do
  ! ask snmpget "${v2[@]}" "$peer" .1.3.6.1.2.1.1.3.0 | grep -q Timeticks || answered=$((answered + 1))
done
same "snmpd answers its own sysUpTime while four managers GET" 8 "$answered"
echo "sysUpTime answered $answered of 8 while four managers GET"
same "the monitor's reading while they GET" "INTEGER: 4550" "$(reading)"
for manager in "${managers[@]}"; do stop_process "$manager"; done
stop_process "$publisher_pid"
rm -rf "$global"
step "the flood is gone"

# A base folder that others may change: nothing is read, a monitor is
# refused, and what nobody puts in place of the monitor's folder is refused
# too.
start_publisher --temp 45.50 || exit 1
chmod 0777 "$base"
same "GET with the base folder 0777 without the sticky bit" resourceUnavailable "$(reading)"
as nobody mv "$session" "$base/moved"
as nobody mkdir -m 0711 "$session"
as nobody cp "$base/moved/SFSharedMemory_ALM" "$session/"
out=$(reading)
same "GET after nobody put a folder of its own in place of the monitor's" resourceUnavailable "$out"
echo "a base folder that anyone may write: GET $out"
out=$("$BIN/dralvo-publish" --temp 95 --seconds 1 2>&1)
check "a monitor is refused in the loose folder ($out)" grep -q 'cannot create.*error 5' <<<"$out"
chmod 1777 "$base"
rm -rf "$session"
mv "$base/moved" "$session"
same "the monitor's reading once the folder is closed again" "INTEGER: 4550" "$(reading)"
stop_process "$publisher_pid"
mkdir -p "$work/theirs/shm"
chown nobody "$work/theirs"
out=$(DRALVO_SHARED_MEMORY_DIR="$work/theirs/shm" "$BIN/dralvo-publish" --temp 95 --seconds 1 2>&1)
check "a monitor is refused below a folder that nobody owns ($out)" grep -q 'cannot create.*error 5' <<<"$out"

# Another account's block at the name is never served.
monitor="$R.1.2.1 = INTEGER: 4550"
squat nobody || exit 1
refused_and_alive "nobody's block alone at the session name"
start_publisher --global --temp 45.50 || exit 1
same "nobody's block at the session name, the monitor's under the Global name" "$monitor" \
  "$(ask snmpget "${v2[@]}" "$peer" "$R.1.2.1")"
stop_process "$publisher_pid"
start_publisher --temp 45.50 || exit 1
same "the monitor started after nobody's block, at the same name" "$monitor" \
  "$(ask snmpget "${v2[@]}" "$peer" "$R.1.2.1")"
stop_process "$publisher_pid"
stop_process "$squatter_pid"

# snmpd as nobody reads nobody's names and root's global ones, never daemon's.
stop_process "$snmpd_pid"
start_snmpd --conf "agentuser nobody" --conf "agentgroup $(id -gn nobody)" || exit 1
same "snmpd runs as nobody" "$(id -u nobody)" "$(awk '/^Uid:/ { print $3 }' "/proc/$snmpd_pid/status")"
squat daemon || exit 1
refused_and_alive "snmpd as nobody: daemon's block alone at the session name"
start_publisher --global --temp 45.50 || exit 1
same "snmpd as nobody: daemon's block at the session name, the monitor's under the Global name" \
  "$monitor" "$(ask snmpget "${v2[@]}" "$peer" "$R.1.2.1")"
stop_process "$publisher_pid"
# A monitor killed: daemon's read lock on its block keeps nothing alive.
start_publisher --global --temp 45.50 || exit 1
kill -KILL "$publisher_pid"
wait "$publisher_pid" 2>/dev/null
start_hostile --as daemon read-lock "$global/SFSharedMemory_ALM" || exit 1
same "snmpd as nobody: GET with daemon's read lock on the killed monitor's block" resourceUnavailable \
  "$(reading)"
start_publisher --global --temp 95 || exit 1
same "snmpd as nobody: the next monitor's reading" "INTEGER: 9500" "$(reading)"

finish
