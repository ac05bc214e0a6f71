# Starts and stops what watches machines through Prometheus: the SNMP
# exporter, a Prometheus server, and a fleet of machines on this one (each
# its own publisher and snmpd with the agent, on its own port of 127.0.0.1,
# with its own shared-memory folder). Used by scripts/fleet.sh and the tests.
#   BIN (the build's bin folder) and work (a scratch folder) must be set, and
#   scripts/stack.sh sourced first.

# Waits for a server started in the background to answer at an address.
#   await_http PID URL SECONDS: fails if it ends first or never answers.
await_http() {
  local i
  for i in $(seq $(($3 * 20))); do
    curl -sf -o /dev/null "$2" && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# start_exporter PROGRAM CONFIG: the SNMP exporter on a free port of 127.0.0.1.
# Sets exporter_pid and exporter (its address).
start_exporter() {
  local attempt log="$work/exporter.$RANDOM.log"
  for attempt in $(seq 10); do
    exporter="127.0.0.1:$((20000 + RANDOM % 40000))"
    "$1" --config.file="$2" --web.listen-address="$exporter" >"$log" 2>&1 &
    exporter_pid=$!
    if await_http "$exporter_pid" "http://$exporter/" 10; then
      pids+=("$exporter_pid")
      return 0
    fi
    stop_process "$exporter_pid"
    # A configuration it refuses is not a busy port: no use trying again.
    grep -q 'address already in use' "$log" || break
  done
  echo "the exporter did not start:"
  cat "$log"
  return 1
}

# start_fleet N: N machines, 1 to N, each publishing fleet_readings I. Sets
# machine_port[I], machine_publisher[I] and fleet_targets (the peers).
machine_port=()
machine_publisher=()
fleet_targets=()
start_fleet() {
  local i base=$work
  for i in $(seq "$1"); do
    work="$base/machine-$i"
    mkdir -p "$work/shm"
    export DRALVO_SHARED_MEMORY_DIR="$work/shm"
    # shellcheck disable=SC2046 # the readings are words
    start_publisher $(fleet_readings "$i") || { work=$base; return 1; }
    start_snmpd || { work=$base; return 1; }
    machine_port[i]=$port
    machine_publisher[i]=$publisher_pid
    fleet_targets+=("$peer")
  done
  work=$base
  unset DRALVO_SHARED_MEMORY_DIR
}

# fleet_readings I [TEMPERATURE]: the publisher's options for machine I,
# distinct for each machine; the first temperature may be given instead.
fleet_readings() {
  echo "--temp ${2:-$((40 + $1 % 20)).25} --temp 35.5 --fan $((900 + 10 * $1)) --fan 1500" \
    "--volt 12.1 --volt -5.02 --volt 3.3"
}

# The series Prometheus should hold for machine I publishing those readings,
# one "NAME{sensor=N} VALUE" line each, as fleet_series prints them.
fleet_expected() {
  local kind value n_temp=0 n_fan=0 n_volt=0
  # shellcheck disable=SC2046
  set -- $(fleet_readings "$@")
  while [ $# -gt 0 ]; do
    kind=$1 value=$2
    shift 2
    case "$kind" in
    --temp) echo "dralvo_temperature_celsius{sensor=$((n_temp += 1))} $value" ;;
    --fan) echo "dralvo_fan_rpm{sensor=$((n_fan += 1))} $value" ;;
    --volt) echo "dralvo_voltage_volts{sensor=$((n_volt += 1))} $value" ;;
    esac
  done
  echo "dralvo_fan_sensors{sensor=} $n_fan"
  echo "dralvo_temperature_sensors{sensor=} $n_temp"
  echo "dralvo_voltage_sensors{sensor=} $n_volt"
}

# stop_machine_publisher I: the hardware monitor of machine I stops.
stop_machine_publisher() {
  stop_process "${machine_publisher[$1]}"
}

# restart_machine_publisher I TEMPERATURE: machine I's monitor now reads
# TEMPERATURE as its first temperature.
restart_machine_publisher() {
  local base=$work
  stop_process "${machine_publisher[$1]}"
  work="$base/machine-$1"
  export DRALVO_SHARED_MEMORY_DIR="$work/shm"
  # shellcheck disable=SC2046
  start_publisher $(fleet_readings "$1" "$2") || { work=$base; return 1; }
  machine_publisher[$1]=$publisher_pid
  work=$base
  unset DRALVO_SHARED_MEMORY_DIR
}

# write_prometheus_config FILE RULES SECONDS: a scrape job in the usual shape
# for the SNMP exporter, every SECONDS, over the fleet, through $exporter.
write_prometheus_config() {
  {
    cat <<CONF
global:
  scrape_interval: ${3}s
  scrape_timeout: ${3}s
  evaluation_interval: ${3}s
rule_files:
- $2
scrape_configs:
- job_name: dralvo
  metrics_path: /snmp
  params:
    module: [dralvo]
  static_configs:
  - targets:
CONF
    printf '    - %s\n' "${fleet_targets[@]}"
    cat <<CONF
  relabel_configs:
  - source_labels: [__address__]
    target_label: __param_target
  - source_labels: [__param_target]
    target_label: instance
  - target_label: __address__
    replacement: $exporter
CONF
  } >"$1"
}

# start_prometheus CONFIG: Debian's Prometheus server on a free port of
# 127.0.0.1, its storage under $work. Sets prometheus_pid and prometheus.
start_prometheus() {
  local attempt log="$work/prometheus.log"
  for attempt in $(seq 10); do
    prometheus="127.0.0.1:$((20000 + RANDOM % 40000))"
    rm -rf "$work/tsdb"
    prometheus --config.file="$1" --storage.tsdb.path="$work/tsdb" \
      --web.listen-address="$prometheus" >"$log" 2>&1 &
    prometheus_pid=$!
    if await_http "$prometheus_pid" "http://$prometheus/-/ready" 30; then
      pids+=("$prometheus_pid")
      return 0
    fi
    stop_process "$prometheus_pid"
    grep -q 'address already in use' "$log" || break
  done
  echo "Prometheus did not start:"
  tail -n 20 "$log"
  return 1
}

# prometheus_query PROMQL: the JSON answer of Prometheus's HTTP API.
prometheus_query() {
  curl -sf "http://$prometheus/api/v1/query" --data-urlencode "query=$1"
}

# fleet_series: every reading Prometheus holds now, "INSTANCE NAME{sensor=N}
# VALUE" a line, sorted.
fleet_series() {
  prometheus_query '{__name__=~"dralvo_.+"}' |
    jq -r '.data.result[] | "\(.metric.instance) \(.metric.__name__){sensor=\(.metric.sensor // "")} \(.value[1])"' |
    sort
}

# fleet_alerts [STATE]: the alerts Prometheus holds ("firing", "pending", or
# both), "INSTANCE ALERTNAME STATE" a line, sorted.
fleet_alerts() {
  curl -sf "http://$prometheus/api/v1/alerts" |
    jq -r --arg state "${1:-}" '.data.alerts[] | select($state == "" or .state == $state) |
      "\(.labels.instance) \(.labels.alertname) \(.state)"' | sort -u
}

# shorten_rules RULES OUT SECONDS: a copy of the alert rules, thresholds as
# they are, that fire after SECONDS instead of minutes.
shorten_rules() {
  sed -E "s/^( *for: ).*/\1${3}s/" "$1" >"$2"
}
