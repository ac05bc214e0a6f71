# Starts and stops the pieces of a real SNMP stack around the agent: the
# sensor publisher and snmpd with the host module, on a free port of
# 127.0.0.1. Used by the demo and by the tests.
#   BIN (the build's bin folder) and work (a scratch folder) must be set.

pids=()

# shellcheck source=scripts/netsnmp_env.sh
source "$(dirname "${BASH_SOURCE[0]}")/netsnmp_env.sh"
isolate_net_snmp "$work/net-snmp"

stop_all() {
  local pid
  # However each one ends, which a caller under set -e must not take as a failure.
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  return 0
}

stop_process() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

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
  local i
  for i in $(seq 100); do
    grep -q '^Publishing' "$out" && return 0
    kill -0 "$publisher_pid" 2>/dev/null || break
    sleep 0.05
  done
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
#   --conf LINE       one more line for the configuration; may be repeated
#   --seconds N       how long it may take to start (15)
#   --without-agent   snmpd may start without an agent
start_snmpd() {
  local agent_line="dralvoModule $BIN/DralvoDLL.so" conf_lines=()
  local seconds=15 expect_agent=true
  while [ $# -gt 0 ]; do
    case "$1" in
    --agent) agent_line=${2:?start_snmpd: --agent needs a value} ;;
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
    echo "rocommunity public 127.0.0.1"
    echo "rwcommunity private 127.0.0.1"
    echo "dlmod dralvo_host $BIN/dralvo_host.so"
    echo "$agent_line"
    [ ${#conf_lines[@]} -eq 0 ] || printf '%s\n' "${conf_lines[@]}"
  } >"$conf"
  local attempt i
  for attempt in $(seq 10); do
    port=$((20000 + RANDOM % 40000))
    # A sanitizer build of the agent needs its runtime loaded into snmpd first.
    LD_PRELOAD="${DRALVO_SNMPD_PRELOAD:-}" \
      DRALVO_REGISTRY_ROOT="$work/registry" \
      /usr/sbin/snmpd -f -Lo -C -c "$conf" -p "$work/snmpd.pid" "udp:127.0.0.1:$port" \
      >"$work/snmpd.log" 2>&1 &
    snmpd_pid=$!
    peer="127.0.0.1:$port"
    for i in $(seq $((seconds * 20))); do
      if ! kill -0 "$snmpd_pid" 2>/dev/null; then break; fi
      # Only once it says it runs has it the port: before that, an answer
      # may come from another test's snmpd on the same port.
      grep -q '^NET-SNMP version' "$work/snmpd.log" || { sleep 0.05; continue; }
      if snmpget -v2c -c public -t 0.2 -r 0 -On "$peer" .1.3.6.1.2.1.1.3.0 >/dev/null 2>&1; then
        pids+=("$snmpd_pid")
        [ "$expect_agent" = true ] || return 0
        while [ "$i" -le $((seconds * 20)) ] && kill -0 "$snmpd_pid" 2>/dev/null; do
          grep -q '^dralvo: serving' "$work/snmpd.log" && return 0
          sleep 0.05
          i=$((i + 1))
        done
        echo "snmpd runs without the agent:"
        grep -v 'Cannot adopt' "$work/snmpd.log"
        return 1
      fi
      sleep 0.05
    done
    stop_process "$snmpd_pid" # that port was taken, or snmpd failed: try another
  done
  echo "snmpd did not start:"
  grep -v 'Cannot adopt' "$work/snmpd.log"
  return 1
}

# start_snmpd_again LOG: snmpd once more, as start_snmpd started it, on the
# port the last one had, its output in LOG (to see that the port was free
# again at once). Sets snmpd_pid.
start_snmpd_again() {
  LD_PRELOAD="${DRALVO_SNMPD_PRELOAD:-}" DRALVO_REGISTRY_ROOT="$work/registry" \
    /usr/sbin/snmpd -f -Lo -C -c "$work/snmpd.conf" -p "$work/snmpd.again.pid" "udp:$peer" \
    >"$1" 2>&1 &
  snmpd_pid=$!
  pids+=("$snmpd_pid")
}

# The agent's debug log, switched on through its registry value.
enable_agent_log() {
  local key="$work/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Tellwyn/Dralvo/CurrentVersion"
  mkdir -p "$key"
  printf '%s' "$1" >"$key/DebugFile"
}
