# shellcheck shell=bash
# Starts and stops the pieces of a real SNMP stack around the agent: the
# sensor publisher and snmpd with the host module, on a free port of
# 127.0.0.1. Used by the demo and by the tests.
#   BIN (the build's bin folder) and work (a scratch folder) must be set.

: "${work:?stack.sh needs work, a scratch folder}"
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"
source "$(dirname "${BASH_SOURCE[0]}")/netsnmp_env.sh"
isolate_net_snmp "$work/net-snmp"

# Starts the publisher with the given options and waits until it publishes.
# Sets publisher_pid.
# $publisher, if set, is the command that publishes (the Windows publisher
# under Wine, say) instead of $BIN/dralvo-publish.
start_publisher() {
  local out="$work/publisher.$RANDOM.out"
  [ -n "${publisher+set}" ] || publisher=("$BIN/dralvo-publish")
  "${publisher[@]}" "$@" >"$out" 2>&1 &
  publisher_pid=$!
  pids+=("$publisher_pid")
  wait_for --while "$publisher_pid" 5 "the publisher" grep -qs '^Publishing' "$out" && return 0
  echo "the publisher did not start:"
  cat "$out"
  return 1
}

# start_snmpd [OPTION...]: starts snmpd with the host module on a free port
# of 127.0.0.1, the agent's registry under $work/registry, and waits until it
# serves the agent's region (the service host, which snmpd does not wait
# for, may take a while). Sets snmpd_pid, port and peer.
#   --agent LINE      the configuration line that reaches the agent, instead
#                     of loading DralvoDLL.so (the service host under Wine)
#   --community NAME  the one community it accepts, read-only, in place of
#                     public (read-only) and private (read-write)
#   --conf LINE       one more line for the configuration; may be repeated
#   --seconds N       how long it may take to start (15)
#   --without-agent   snmpd may start without an agent
start_snmpd() {
  local agent_line="dralvoModule $BIN/DralvoDLL.so" conf_lines=()
  local seconds=15 expect_agent=true community=""
  while [ $# -gt 0 ]; do
    case "$1" in
    --agent) agent_line=${2:?start_snmpd: --agent needs a value} ;;
    --community) community=${2:?start_snmpd: --community needs a value} ;;
    --conf) conf_lines+=("${2:?start_snmpd: --conf needs a value}") ;;
    --seconds) seconds=${2:?start_snmpd: --seconds needs a value} ;;
    --without-agent)
      expect_agent=false
      shift
      continue
      ;;
    *)
      echo "start_snmpd: unknown option '$1'" >&2
      return 2
      ;;
    esac
    shift 2
  done
  local conf="$work/snmpd.conf"
  {
    if [ -n "$community" ]; then
      echo "rocommunity $community 127.0.0.1"
    else
      echo "rocommunity public 127.0.0.1"
      echo "rwcommunity private 127.0.0.1"
    fi
    echo "dlmod dralvo_host $BIN/dralvo_host.so"
    echo "$agent_line"
    [ ${#conf_lines[@]} -eq 0 ] || printf '%s\n' "${conf_lines[@]}"
  } >"$conf"
  snmpd_seconds=$seconds snmpd_log=$work/snmpd.log snmpd_community=${community:-public}
  snmpd_expect_agent=$expect_agent
  start_on_free_port "$seconds" snmpd "$snmpd_log" snmpd_answers 'Error opening specified endpoint' \
    run_snmpd "$work/snmpd.pid" "udp:127.0.0.1:{port}" || return 1
  snmpd_pid=$started_pid port=$started_port
  peer="127.0.0.1:$port"
  await_agent && return 0
  echo "snmpd runs without the agent:"
  grep -v 'Cannot adopt' "$snmpd_log"
  return 1
}

# await_agent: unless start_snmpd was told the agent may be missing, waits as
# long as snmpd may take to start until the snmpd started last serves the
# agent's region (snmpd never waits for the service host to start).
await_agent() {
  [ "$snmpd_expect_agent" = true ] || return 0
  wait_for --while "$snmpd_pid" "$snmpd_seconds" "snmpd to serve the agent's region" \
    grep -q '^dralvo: serving' "$snmpd_log"
}

# run_snmpd PIDFILE ADDRESS: snmpd with $work/snmpd.conf, in the foreground,
# the agent's registry under $work/registry; a sanitizer build of the agent
# needs its runtimes loaded into snmpd first. $SNMPD is the snmpd to run
# (Debian's unless given).
run_snmpd() {
  LD_PRELOAD="${DRALVO_SNMPD_PRELOAD:-}" DRALVO_REGISTRY_ROOT="$work/registry" \
    exec "${SNMPD:-/usr/sbin/snmpd}" -f -Lo -C -c "$work/snmpd.conf" -p "$1" "$2"
}

# snmpd_answers_at PEER: whether the snmpd started last answers at PEER.
# Only once it says it runs has it the port: before that, an answer may come
# from another test's snmpd on the same port.
snmpd_answers_at() {
  grep -qs '^NET-SNMP version' "$snmpd_log" &&
    snmpget -v2c -c "$snmpd_community" -t 0.2 -r 0 -On "$1" .1.3.6.1.2.1.1.3.0 >/dev/null 2>&1
}
snmpd_answers() { snmpd_answers_at "127.0.0.1:$started_port"; }

# start_snmpd_again LOG: snmpd once more, as start_snmpd started it, on the
# port the last one had, its output in LOG (to see that the port was free
# again at once); waits as long as start_snmpd may until it answers, and
# serves the agent's region as start_snmpd's did. Sets snmpd_pid.
start_snmpd_again() {
  snmpd_log=$1
  run_snmpd "$work/snmpd.again.pid" "udp:$peer" >"$snmpd_log" 2>&1 &
  snmpd_pid=$!
  pids+=("$snmpd_pid")
  wait_for --while "$snmpd_pid" "$snmpd_seconds" "snmpd started again to answer" \
    snmpd_answers_at "$peer" && await_agent
}

# on_machine I COMMAND...: COMMAND as on machine I, one of several on this
# one: its scratch folder is $work/machine-I, its shared memory a folder
# there.
on_machine() {
  local base=$work shared_memory=${DRALVO_SHARED_MEMORY_DIR-} status=0
  work="$base/machine-$1"
  shift
  mkdir -p "$work/shm"
  export DRALVO_SHARED_MEMORY_DIR="$work/shm"
  "$@" || status=$?
  work=$base
  DRALVO_SHARED_MEMORY_DIR=$shared_memory
  [ -n "$shared_memory" ] || unset DRALVO_SHARED_MEMORY_DIR
  return "$status"
}

# The agent's debug log, switched on through its registry value.
enable_agent_log() {
  local key="$work/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Tellwyn/Dralvo/CurrentVersion"
  mkdir -p "$key"
  printf '%s' "$1" >"$key/DebugFile"
}
