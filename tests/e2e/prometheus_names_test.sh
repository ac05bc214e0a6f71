#!/usr/bin/env bash
# A machine's sensor names in Prometheus, as the guide gives them: Debian's
# Prometheus, SNMP exporter and Alertmanager on the files their packages
# installed, with the guide's steps (its names steps among them, on a table
# as the sensor service keeps it), watching one machine whose named sensor
# and unnamed sensor both run hot. The alert of the named one carries its
# name in its summary, and the page a person gets (its mail's subject); the
# unnamed one's is as it always was; a name with a quote and a backslash is
# Prometheus's exactly. A table the script refuses writes no rules.
#   prometheus_names_test.sh BIN CONTRIB GUIDE
# CONTRIB is the build's copy of contrib/, GUIDE the guide whose steps are
# run; SNMP_EXPORTER, PROMETHEUS, PROMTOOL and ALERTMANAGER, the programs, in
# the environment.
set -u
: "${SNMP_EXPORTER:?}" "${PROMETHEUS:?}" "${PROMTOOL:?}" "${ALERTMANAGER:?}"
BIN=$(cd "$1" && pwd)
contrib=$(cd "$2" && pwd)
guide=$3
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/mail.sh"
source "$here/../../scripts/prometheus_stack.sh"
# Each minute of the rules' "for:" is this many seconds here.
per_minute=2

# The machine: sensor 1 named and hot, 2 hot with no name, 3 named (a quote
# and a backslash in its name) and cool; a named fan.
start_publisher --temp 75 --temp 76 --temp 40 --fan 1200 || exit 1
start_snmpd || exit 1
machine=$peer
step "the machine"

etc=$work/etc/prometheus
mkdir -p "$etc"
copy_stock_file prometheus /etc/prometheus/prometheus.yml "$etc" || exit 1
copy_stock_file prometheus-snmp-exporter /etc/prometheus/snmp.yml "$etc" || exit 1
copy_stock_file prometheus-alertmanager /etc/prometheus/alertmanager.yml "$etc" || exit 1
# run_guide STEPS: the guide's steps, on this folder instead of /etc/prometheus
# and this machine instead of the example's, from the build's copies.
run_guide() {
  local steps status
  steps=$(guide_steps "$guide" "$1" | sed -e 's/^sudo //' -e "s|/etc/prometheus|$etc|g" \
    -e "s|pc-01.example.org|$machine|g")
  check "the guide has its $1 steps" test -n "$steps"
  (cd "$contrib/.." && bash -e <<<"$steps") >"$work/$1.out" 2>&1
  status=$?
  [ "$status" -eq 0 ] || sed 's/^/    /' "$work/$1.out"
  check "the guide's $1 steps run and their checks pass" test "$status" -eq 0
}
run_guide prometheus
run_guide alertmanager
run_guide prometheus-names-once
# The table as the sensor service keeps it on Windows, copied to the server.
sed 's/$/\r/' >"$etc/dralvo-names/pc-01.table" <<'TABLE'
temperature 1: CPU (Tctl/Tdie) (HWiNFO "CPU [#0]: AMD Ryzen 7 7700X"), key "hwinfo 0xF0000400.0 CPU (Tctl/Tdie)"
(temperature Core 9 (HWiNFO "CPU [#0]: AMD Ryzen 7 7700X") is left out: the block holds 32 of a kind)
temperature 3: Rear "intake" \ 2 (HWiNFO "Board"), key "hwinfo 0xE0002000.1 Rear"
fan speed 1: CPU (HWiNFO "Board"), key "hwinfo 0xE0002000.1 CPU"
TABLE
run_guide prometheus-names
step "the guide's steps on Debian's stock files, the machine's names among them"

# A table the script refuses: it says which line, and writes no rules.
names=$contrib/dralvo-sensor-names
refused() { # refused TABLE_LINES WORDS
  local output
  output=$(printf '%b\n' "$1" | sh "$names" prometheus "$machine" 2>&1 >"$work/refused.yml")
  same "refused: $2" "1 $2 " "$? $(grep -o "$2" <<<"$output") $(cat "$work/refused.yml")"
}
line=' (HWiNFO "Board"), key "k"'
refused "temperature 1: A\\tB$line" "line 1: temperature 1: its name holds a control character"
refused "voltage 33: X$line" "line 1: voltage 33: the agent numbers a kind's readings from 1 to 32"
refused "fan speed 2: A$line\\nfan speed 2: B$line" "line 2: fan speed 2 is named twice"
refused "humidity 1: Room$line" "line 1: not a line of the sensor service's table"
refused "temperature 1: \\xe9$line" "is not UTF-8 text"
same "refused: an instance that is no host name or address" \
  "dralvo-sensor-names: the instance is a host name or address, with its port if it has one, not 'pc 01'" \
  "$(sh "$names" prometheus 'pc 01' "$etc/dralvo-names/pc-01.table" 2>&1)"
step "tables refused"

# What only this test changes, past the guide: its own addresses, the
# rules' "for:" shortened, every second, Alertmanager's mail to the test's
# server.
shorten_rules "$contrib/prometheus/dralvo-alerts.yml" "$etc/dralvo-alerts.yml" "$per_minute"
start_exporter "$SNMP_EXPORTER" "$etc/snmp.yml" || exit 1
start_mail_sink "$work/mail" || exit 1
quick_alertmanager "$etc/alertmanager.yml" || exit 1
start_alertmanager "$etc/alertmanager.yml" || exit 1
replace_once "$etc/prometheus.yml" "[pc-01.example.org, pc-02.example.org, server-07.example.org]" \
  "[$machine]" && replace_once "$etc/prometheus.yml" "exporter.example.org:9116" "$exporter" &&
  quick_prometheus "$etc/prometheus.yml" || exit 1
check "promtool still accepts the configuration" "$PROMTOOL" check config "$etc/prometheus.yml" >/dev/null
start_prometheus "$etc/prometheus.yml" || exit 1
step "the exporter, the mail server, Alertmanager and Prometheus started"

names_held() {
  prometheus_query '{__name__=~"dralvo:.+:name"}' |
    jq -r '.data.result[].metric | "\(.__name__) \(.instance) \(.sensor) \(.name)"' | sort
}
want_names="dralvo:fan_rpm:name $machine 1 CPU
dralvo:temperature_celsius:name $machine 1 CPU (Tctl/Tdie)
dralvo:temperature_celsius:name $machine 3 Rear \"intake\" \\ 2"
have_names() { [ "$(names_held)" = "$want_names" ]; }
wait_for 30 "Prometheus to hold the machine's names" have_names
same "Prometheus holds the names of the table, as they are" "$want_names" "$(names_held)"

summaries() {
  curl -sf "http://$prometheus/api/v1/alerts" |
    jq -r '.data.alerts[] | select(.state == "firing") | "\(.labels.alertname) \(.labels.sensor): \(.annotations.summary)"' |
    sort
}
want_alerts="DralvoTemperatureHigh 1: Temperature 1 (CPU (Tctl/Tdie)) of $machine read 75 °C
DralvoTemperatureHigh 2: Temperature 2 of $machine read 76 °C"
alerts_fire() { [ "$(summaries)" = "$want_alerts" ]; }
wait_for 60 "the two hot sensors' alerts to fire" alerts_fire
same "the named sensor's alert gives its name, the unnamed one's is as it was" "$want_alerts" "$(summaries)"
want_mails="operators@example.org | [FIRING] DralvoTemperatureHigh: Temperature 1 (CPU (Tctl/Tdie)) of $machine read 75 °C
operators@example.org | [FIRING] DralvoTemperatureHigh: Temperature 2 of $machine read 76 °C"
mails_came() { [ "$(mail_lines "$work/mail" | sort)" = "$want_mails" ]; }
wait_for 60 "the two pages" mails_came
same "the pages a person gets: the named sensor's under its name" "$want_mails" \
  "$(mail_lines "$work/mail" | sort)"
mail_lines "$work/mail" | sed 's/^/   /'
step "the alerts and their pages"

finish
