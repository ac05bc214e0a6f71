# shellcheck shell=bash
# Starts and stops what watches machines through Prometheus: the SNMP
# exporter, a Prometheus server, and a fleet of machines on this one (each
# its own publisher and snmpd with the agent, on its own port of 127.0.0.1,
# with its own shared-memory folder). Used by scripts/fleet.sh and the tests.
#   BIN (the build's bin folder) and work (a scratch folder) must be set, and
#   scripts/stack.sh sourced first. $PROMETHEUS is the server to run (the
#   one on PATH unless given).

# listening_at LOG URL: whether the server whose output is LOG is the one
# that answers at URL: it has said it listens (only once it has bound its
# port: before that, another server on the same port could answer), and
# URL answers.
listening_at() { grep -qs 'msg="Listening on"' "$1" && curl -sf -o /dev/null "$2"; }

# start_exporter PROGRAM CONFIG: the SNMP exporter on a free port of 127.0.0.1.
# Sets exporter (its address).
# shellcheck disable=SC2154 # started_port: start_on_free_port's (scripts/processes.sh)
start_exporter() {
  exporter_log="$work/exporter.$RANDOM.log"
  start_on_free_port 10 "the SNMP exporter" "$exporter_log" exporter_ready 'address already in use' \
    "$1" --config.file="$2" --web.listen-address="127.0.0.1:{port}" || return 1
  exporter="127.0.0.1:$started_port"
}
# shellcheck disable=SC2154 # started_port, as above
exporter_ready() { listening_at "$exporter_log" "http://127.0.0.1:$started_port/"; }

# start_fleet N: N machines, 1 to N, each publishing fleet_readings I. Sets
# machine_port[I], machine_publisher[I] and fleet_targets (the peers).
machine_port=()
machine_publisher=()
fleet_targets=()
# shellcheck disable=SC2034,SC2154 # the machines for the caller; port and publisher_pid: stack.sh's
start_fleet() {
  local i
  for i in $(seq "$1"); do
    # shellcheck disable=SC2046 # the readings are words
    on_machine "$i" start_publisher $(fleet_readings "$i") || return 1
    on_machine "$i" start_snmpd || return 1
    machine_port[i]=$port
    machine_publisher[i]=$publisher_pid
    fleet_targets+=("$peer")
  done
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
  # shellcheck disable=SC2046 # the readings are words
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
  stop_process "${machine_publisher[$1]}"
  # shellcheck disable=SC2046 # the readings are words
  on_machine "$1" start_publisher $(fleet_readings "$1" "$2") || return 1
  machine_publisher[$1]=$publisher_pid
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
# 127.0.0.1, its storage under $work. Sets prometheus (its address).
# shellcheck disable=SC2154 # started_port, as above
start_prometheus() {
  prometheus_log="$work/prometheus.log"
  rm -rf "$work/tsdb"
  start_on_free_port 30 Prometheus "$prometheus_log" prometheus_ready 'address already in use' \
    "${PROMETHEUS:-prometheus}" --config.file="$1" --storage.tsdb.path="$work/tsdb" \
    --web.listen-address="127.0.0.1:{port}" || return 1
  prometheus="127.0.0.1:$started_port"
}
# shellcheck disable=SC2154 # started_port, as above
prometheus_ready() { listening_at "$prometheus_log" "http://127.0.0.1:$started_port/-/ready"; }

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
