# shellcheck shell=bash
# The processes a script or test starts, the waits for them, and their end:
# each one joins pids, and stop_all ends them all however the caller ends.
# Sourced by scripts/stack.sh, and so by the demo, the fleet and the tests.

pids=()

# ours PID: whether PID is still a child of this shell (or of the subshell
# asking), and so the process it started. A child that has ended has been
# reaped, and on a busy machine its number soon goes to another process,
# which must never be signalled.
ours() {
  local stat _state parent
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  read -r _state parent _ <<<"${stat##*) }"
  [ "$parent" = "$$" ] || [ "$parent" = "$BASHPID" ]
}

# stop_signal PID: the end signal, and, for one stopped by SIGSTOP, which
# would sit on it, the signal to go on; nothing for a PID that is no longer
# this shell's child.
stop_signal() {
  ours "$1" || return 0
  if kill "$1" 2>/dev/null; then kill -CONT "$1" 2>/dev/null || true; fi
}

stop_all() {
  local pid
  # However each one ends, which a caller under set -e must not take as a failure.
  for pid in "${pids[@]}"; do stop_signal "$pid"; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  return 0
}

stop_process() {
  stop_signal "$1"
  wait "$1" 2>/dev/null || true
}

# stop_one PID: stops it, and leaves it out of what stop_all stops.
stop_one() {
  local kept=() pid
  stop_process "$1"
  for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  pids=("${kept[@]}")
}

# wait_for [--while PID] SECONDS WHAT COMMAND...: runs COMMAND until it
# succeeds, for at most SECONDS: at once, then after a pause that grows from
# 0.05 s to 0.2 s, so that what is quick is seen at once, what is slow is
# not asked non-stop, and a change shows within 0.2 s. With --while, it
# gives up as soon as PID has ended. When it gives up it says what it waited
# for, on stderr, and fails.
wait_for() {
  local pid=""
  if [ "$1" = --while ]; then
    pid=$2
    shift 2
  fi
  local seconds=$1 what=$2 waits=(0.05 0.1 0.2) next=0 deadline
  shift 2
  deadline=$(($(now_us) + seconds * 1000000))
  until "$@"; do
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      echo "gave up waiting for $what: process $pid ended" >&2
      return 1
    fi
    if [ "$(now_us)" -ge "$deadline" ]; then
      echo "gave up waiting for $what: not within $seconds s" >&2
      return 1
    fi
    sleep "${waits[next]}"
    [ "$next" -eq $((${#waits[@]} - 1)) ] || next=$((next + 1))
  done
}

# Microseconds on the clock (the decimal point may be a comma in some locales).
now_us() {
  local t=${EPOCHREALTIME/[.,]/}
  echo $((10#$t))
}

# start_on_free_port SECONDS WHAT LOG READY TAKEN COMMAND...: starts a
# server, COMMAND, in the background with its output in LOG, on a port of
# 127.0.0.1 taken at random, $started_port (every {port} in COMMAND's words
# becomes it), and waits at most SECONDS until READY (a command, which may
# read $started_port) succeeds. A server that writes TAKEN in LOG (an
# extended regular expression: what it says when its port is taken, whether
# it then ends or not) is started again on another port, up to 10 times; one
# that ends or never gets ready fails, with the end of LOG. Sets started_pid
# and started_port; the server joins pids. A COMMAND that is a shell
# function ends by exec'ing the server, so that started_pid is the server's.
# The ports are below 32768, out of Linux's range for outgoing connections
# (and within what a Zabbix server accepts).
start_on_free_port() {
  local seconds=$1 what=$2 log=$3 ready=$4 taken=$5 attempt
  shift 5
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    started_port=$((20000 + RANDOM % 12768))
    "${@//\{port\}/$started_port}" >"$log" 2>&1 &
    started_pid=$!
    pids+=("$started_pid")
    started_outcome=""
    if ! wait_for "$seconds" "$what" started_settled "$log" "$ready" "$taken"; then
      break
    fi
    [ "$started_outcome" = ready ] && return 0
    stop_one "$started_pid"
    [ "$started_outcome" = taken ] || break
  done
  stop_one "$started_pid"
  echo "$what did not start (attempt $attempt, port $started_port):"
  grep -v 'Cannot adopt' "$log" | tail -n 20
  return 1
}

# holds_port PID PORT: whether process PID itself holds a socket bound to
# PORT (a TCP one listening, or a UDP one), so that another test's server
# that happens to have that port is never taken for the one just started.
# Only PID's own descriptors are looked at.
holds_port() {
  local inode
  while read -r inode; do
    [ -z "$(find "/proc/$1/fd" -lname "socket:\[$inode\]" 2>/dev/null | head -n 1)" ] || return 0
  done < <(awk -v port="$(printf ':%04X' "$2")" 'FNR > 1 && $10 != 0 &&
    substr($2, length($2) - 4) == port && (FILENAME ~ /udp$/ || $4 == "0A") { print $10 }' \
    /proc/net/tcp /proc/net/udp)
  return 1
}

# started_settled LOG READY TAKEN: whether the server just started is ready,
# says its port is taken, or has ended, in started_outcome.
started_settled() {
  if "$2"; then
    started_outcome=ready
  elif grep -qsE "$3" "$1"; then
    started_outcome=taken
  elif ! kill -0 "$started_pid" 2>/dev/null; then
    started_outcome=ended
  else
    return 1
  fi
}
