# shellcheck shell=bash
# Starts and stops what watches machines through Prometheus: the SNMP
# exporter, Alertmanager, a Prometheus server, and a fleet of machines on
# this one (each its own hardware monitor, reading a sensor tree of its own,
# and snmpd with the agent, on its own port of 127.0.0.1, with its own
# shared-memory folder). Used by scripts/fleet.sh and the tests.
#   BIN (the build's bin folder) and work (a scratch folder) must be set, and
#   scripts/stack.sh sourced first. $PROMETHEUS and $ALERTMANAGER are the
#   servers to run (the ones on PATH unless given).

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

# start_alertmanager CONFIG: Debian's Alertmanager on a free port of
# 127.0.0.1, alone (no cluster), its state under $work. Sets alertmanager
# (its address).
# shellcheck disable=SC2034,SC2154 # alertmanager for the caller; started_port, as above
start_alertmanager() {
  alertmanager_log="$work/alertmanager.log"
  rm -rf "$work/alertmanager"
  start_on_free_port 30 Alertmanager "$alertmanager_log" alertmanager_ready \
    'address already in use' "${ALERTMANAGER:-prometheus-alertmanager}" --config.file="$1" \
    --storage.path="$work/alertmanager" --web.listen-address="127.0.0.1:{port}" \
    --cluster.listen-address= || return 1
  alertmanager="127.0.0.1:$started_port"
}
# shellcheck disable=SC2154 # started_port, as above
alertmanager_ready() { listening_at "$alertmanager_log" "http://127.0.0.1:$started_port/-/ready"; }

# start_prometheus CONFIG [OPTION...]: Debian's Prometheus server on a free
# port of 127.0.0.1, its storage under $work, empty, with those options too.
# Sets prometheus (its address), prometheus_pid and prometheus_alerts_page
# (Debian 12's 2.42 has only the classic web pages).
start_prometheus() {
  rm -rf "$work/tsdb"
  run_prometheus "$@"
}
# restart_prometheus SECONDS CONFIG [OPTION...]: Prometheus stops, is down
# for SECONDS, and starts again on the storage it had (on another port).
restart_prometheus() {
  stop_one "$prometheus_pid"
  sleep "$1"
  run_prometheus "${@:2}"
}
# shellcheck disable=SC2034,SC2154 # the alerts page for the caller; started_port, started_pid, as above
run_prometheus() {
  prometheus_log="$work/prometheus.log"
  start_on_free_port 30 Prometheus "$prometheus_log" prometheus_ready 'address already in use' \
    "${PROMETHEUS:-prometheus}" --config.file="$1" --storage.tsdb.path="$work/tsdb" \
    --web.listen-address="127.0.0.1:{port}" "${@:2}" || return 1
  prometheus="127.0.0.1:$started_port"
  prometheus_pid=$started_pid
  prometheus_alerts_page="http://$prometheus/classic/alerts"
}
# shellcheck disable=SC2154 # started_port, as above
prometheus_ready() { listening_at "$prometheus_log" "http://127.0.0.1:$started_port/-/ready"; }

# The fleet's machines of other layouts than the rest (when there are that
# many): one with 32 temperatures, one without fans, and one with a fan
# header that has no fan on it (its second fan reads 0 from the start).
fleet_many_temperatures=4
fleet_fanless=5
fleet_unconnected_fan=6

# fleet_layout I: the readings machine I starts with, "KIND VALUE" a line
# (temp in °C, fan in RPM, volt in V), distinct for each machine.
fleet_layout() {
  local i
  if [ "$1" -eq "$fleet_many_temperatures" ]; then
    for i in $(seq 32); do echo "temp $((20 + i)).5"; done
  else
    echo "temp $((40 + $1 % 20)).25"
    echo "temp 35.5"
  fi
  if [ "$1" -eq "$fleet_unconnected_fan" ]; then
    echo "fan 1180"
    echo "fan 0"
  elif [ "$1" -ne "$fleet_fanless" ]; then
    echo "fan $((900 + 10 * $1))"
    echo "fan 1500"
  fi
  echo "volt 12.1"
  echo "volt -5.02"
  echo "volt 3.3"
}

# Each machine's monitor reads a hardware-monitor tree of the machine's own,
# as it reads /sys/class/hwmon: temperatures in millidegrees, fans in RPM,
# voltages in millivolts, one file an input, read anew every second.
machine_sensors() { echo "$work/machine-$1/hwmon/hwmon0"; }
hwmon_input() { # hwmon_input KIND N: the file that holds that reading
  case "$1" in
  temp) echo "temp$2_input" ;;
  fan) echo "fan$2_input" ;;
  volt) echo "in$2_input" ;;
  esac
}

# set_machine_reading I KIND N VALUE: machine I's reading N of that kind is
# VALUE from the monitor's next second on. The file is replaced whole, so
# that the monitor never reads half of it.
set_machine_reading() {
  local file
  file="$(machine_sensors "$1")/$(hwmon_input "$2" "$3")"
  awk -v kind="$2" -v value="$4" 'BEGIN {
    scaled = kind == "fan" ? value : value * 1000
    printf "%d\n", scaled < 0 ? scaled - 0.5 : scaled + 0.5 }' >"$file.new"
  mv "$file.new" "$file"
}

# remove_machine_reading I KIND N: the input is gone from machine I's tree
# (the monitor, started again, publishes one fewer).
remove_machine_reading() {
  rm "$(machine_sensors "$1")/$(hwmon_input "$2" "$3")"
}

# start_machine_publisher I [--no-sensors]: machine I's hardware monitor,
# on its sensor tree, or publishing no sensors at all.
machine_port=()
machine_publisher=()
machine_snmpd=()
# shellcheck disable=SC2154 # publisher_pid: stack.sh's
start_machine_publisher() {
  local options=(--hwmon "$(dirname "$(machine_sensors "$1")")")
  [ "${2:-}" != --no-sensors ] || options=()
  on_machine "$1" start_publisher "${options[@]}" || return 1
  machine_publisher[$1]=$publisher_pid
}

# stop_machine_publisher I: the hardware monitor of machine I stops.
stop_machine_publisher() {
  stop_one "${machine_publisher[$1]}"
}

# pause_machine_agent I, resume_machine_agent I: machine I's snmpd stops
# answering (stopped by SIGSTOP), and answers again. Its requests wait
# meanwhile (stop_all lets a paused one go on before it ends).
pause_machine_agent() {
  kill -STOP "${machine_snmpd[$1]}"
}
resume_machine_agent() {
  kill -CONT "${machine_snmpd[$1]}"
}

# start_fleet N: N machines, 1 to N, each with its fleet_layout. Sets
# machine_port[I], machine_snmpd[I] and fleet_targets (the peers).
fleet_targets=()
# shellcheck disable=SC2034,SC2154 # the machines for the caller; port, snmpd_pid: stack.sh's
start_fleet() {
  local i kind value
  local -A count
  for i in $(seq "$1"); do
    mkdir -p "$(machine_sensors "$i")"
    echo "dralvo-fleet" >"$(machine_sensors "$i")/name"
    count=([temp]=0 [fan]=0 [volt]=0)
    while read -r kind value; do
      count[$kind]=$((count[$kind] + 1))
      set_machine_reading "$i" "$kind" "${count[$kind]}" "$value"
    done < <(fleet_layout "$i")
    start_machine_publisher "$i" || return 1
    on_machine "$i" start_snmpd || return 1
    machine_port[i]=$port
    machine_snmpd[i]=$snmpd_pid
    fleet_targets+=("$peer")
  done
}

# fleet_expected I: the series Prometheus should hold for machine I while
# its monitor publishes its sensor tree, one "NAME{sensor=N} VALUE" line
# each, as fleet_series prints them: sensor N is the Nth input of its kind.
fleet_expected() {
  local dir kind name n file
  dir=$(machine_sensors "$1")
  for kind in temp fan volt; do
    case "$kind" in
    temp) name=temperature_celsius ;;
    fan) name=fan_rpm ;;
    volt) name=voltage_volts ;;
    esac
    n=0
    while read -r file; do
      n=$((n + 1))
      awk -v name="dralvo_$name" -v n="$n" -v kind="$kind" \
        '{ print name "{sensor=" n "} " (kind == "fan" ? $1 : $1 / 1000) }' "$dir/$file"
    done < <(find "$dir" -name "$(hwmon_input "$kind" '*')" -printf '%f\n' | sort -V)
    echo "dralvo_${name%_*}_sensors{sensor=} $n"
  done
}

# replace_once FILE OLD NEW: OLD, which FILE must hold exactly once, is NEW.
replace_once() {
  local text
  if [ "$(grep -cF -- "$2" "$1")" != 1 ]; then
    echo "FAIL: $(basename "$1") does not hold '$2' exactly once"
    return 1
  fi
  text=$(<"$1")
  printf '%s\n' "${text/"$2"/"$3"}" >"$1"
}

# quick_alertmanager CONFIG: the merged alertmanager.yml, its mail to the
# mail server on $mail_port (which, like a relay on the same machine, offers
# no STARTTLS: the guide's smtp_require_tls), its waits a second.
# shellcheck disable=SC2154 # mail_port: mail.sh's
quick_alertmanager() {
  replace_once "$1" "smtp_smarthost: 'localhost:25'" \
    "smtp_smarthost: '127.0.0.1:$mail_port'"$'\n'"  smtp_require_tls: false" &&
    replace_once "$1" "    group_wait: 30s" "    group_wait: 1s" &&
    replace_once "$1" "    group_interval: 1m" "    group_interval: 1s"
}
# quick_prometheus CONFIG: the stock prometheus.yml with the guide's job,
# scraping and evaluating every second, alerting $alertmanager.
quick_prometheus() {
  replace_once "$1" "scrape_interval:     15s" "scrape_interval: 1s" &&
    replace_once "$1" "evaluation_interval: 15s" "evaluation_interval: 1s" &&
    replace_once "$1" "localhost:9093" "$alertmanager"
}

# fill_scrape_job CONFIG: the shipped scrape job in CONFIG, its example
# machines and exporter replaced by the fleet and $exporter.
fill_scrape_job() {
  replace_once "$1" "[pc-01.example.org, pc-02.example.org, server-07.example.org]" \
    "[$(printf '%s, ' "${fleet_targets[@]}" | sed 's/, $//')]" &&
    replace_once "$1" "exporter.example.org:9116" "$exporter"
}

# write_prometheus_config FILE SCRAPE_JOB RULES SECONDS: a configuration of
# its own with the shipped scrape job over the fleet, through $exporter,
# every SECONDS.
write_prometheus_config() {
  {
    cat <<CONF
global:
  scrape_interval: ${4}s
  scrape_timeout: ${4}s
  evaluation_interval: ${4}s
rule_files:
- $3
scrape_configs:
CONF
    cat "$2"
  } >"$1"
  fill_scrape_job "$1"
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
    sort -V
}

# fleet_alerts [STATE]: the alerts Prometheus holds ("firing", "pending", or
# both), "INSTANCE ALERTNAME sensor=N STATE" a line (N empty for an alert
# about the whole machine), sorted.
fleet_alerts() {
  curl -sf "http://$prometheus/api/v1/alerts" |
    jq -r --arg state "${1:-}" '.data.alerts[] | select($state == "" or .state == $state) |
      "\(.labels.instance) \(.labels.alertname) sensor=\(.labels.sensor // "") \(.state)"' | sort
}

# shorten_rules RULES OUT SECONDS: a copy of the alert rules, thresholds as
# they are, in which each minute of a "for:", of a group's "interval:" and
# of a range looked back on ("[1h]", "[1d]") is SECONDS seconds, so that
# they keep their order.
shorten_rules() {
  awk -v per_minute="$3" '
    match($0, /^ *(for|interval): [0-9]+m$/) {
      minutes = $NF
      sub(/m$/, "", minutes)
      sub(/[0-9]+m$/, (minutes * per_minute) "s")
    }
    {
      line = $0
      out = ""
      while (match(line, /\[[0-9]+[hd]\]/)) {
        n = substr(line, RSTART + 1, RLENGTH - 3)
        minutes = n * (substr(line, RSTART + RLENGTH - 2, 1) == "h" ? 60 : 1440)
        out = out substr(line, 1, RSTART - 1) "[" (minutes * per_minute) "s]"
        line = substr(line, RSTART + RLENGTH)
      }
      print out line
    }' "$1" >"$2"
}
