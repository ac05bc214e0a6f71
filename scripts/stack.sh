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

# Starts snmpd with the host module on a free port of 127.0.0.1, the agent's
# registry under $work/registry, and waits until the agent answers through it.
# $snmpd_agent_line, if set, reaches the agent another way than loading
# DralvoDLL.so (the service host under Wine); $snmpd_extra_conf, if set, goes
# into the configuration too; $snmpd_start_seconds (15) is how long it may
# take; with $snmpd_expect_agent=false, snmpd may start without an agent.
# Sets snmpd_pid, port and peer.
start_snmpd() {
  local conf="$work/snmpd.conf"
  cat >"$conf" <<CONF
rocommunity public 127.0.0.1
rwcommunity private 127.0.0.1
dlmod dralvo_host $BIN/dralvo_host.so
${snmpd_agent_line:-dralvoModule $BIN/DralvoDLL.so}
${snmpd_extra_conf:-}
CONF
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
    for i in $(seq $((${snmpd_start_seconds:-15} * 20))); do
      if ! kill -0 "$snmpd_pid" 2>/dev/null; then break; fi
      # Only once it says it runs has it the port: before that, an answer
      # may come from another test's snmpd on the same port.
      grep -q '^NET-SNMP version' "$work/snmpd.log" || { sleep 0.05; continue; }
      if snmpget -v2c -c public -t 0.2 -r 0 -On "$peer" .1.3.6.1.2.1.1.3.0 >/dev/null 2>&1; then
        pids+=("$snmpd_pid")
        [ "${snmpd_expect_agent:-true}" = true ] || return 0
        grep -q '^dralvo: serving' "$work/snmpd.log" && return 0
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

# The agent's debug log, switched on through its registry value.
enable_agent_log() {
  local key="$work/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Tellwyn/Dralvo/CurrentVersion"
  mkdir -p "$key"
  printf '%s' "$1" >"$key/DebugFile"
}
