#!/usr/bin/env bash
# The readings in Prometheus: the module in both configuration formats, each
# loaded by an exporter of its own format (Debian 12's 0.21, and Debian 13's
# 0.28 fetched into CACHE_DIR), scraping the agent behind a real snmpd. The
# gauges are the published readings in real units, under names that
# promtool's checks pass, and the scrape says plainly when the monitor has
# stopped and when the agent does not answer, as the alert rules expect.
# Debian 13's generator makes, from generator.yml and the readings' layout in
# READINGS_MIBS (with the SMI modules in BASE_MIBS), a module that gives
# the same readings.
#   prometheus_test.sh BIN LEGACY_SNMP_YML CURRENT_SNMP_YML CACHE_DIR
#                      GENERATOR_YML READINGS_MIBS BASE_MIBS
# with SNMP_EXPORTER (Debian 12's) and PROMTOOL, the programs, in the
# environment.
set -u
: "${SNMP_EXPORTER:?}" "${PROMTOOL:?}"
BIN=$(cd "$1" && pwd)
legacy_module=$2
current_module=$3
generator_config=$5
readings_mibs=$6
base_mibs=$7
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/../../scripts/prometheus_stack.sh"

current_exporter=$(bash "$(dirname "$0")/fetch_current_exporter.sh" "$4") || exit 1
step "Debian 13's exporter at hand ($("$current_exporter" --version 2>&1 | head -n 1))"

# The generator reads MIB files only: it runs offline.
generator="$(dirname "$current_exporter")/prometheus-snmp-generator"
check "the generator makes a module from generator.yml without a parse error" \
  "$generator" --fail-on-parse-errors -m "$base_mibs" -m "$readings_mibs" generate \
  -g "$generator_config" -o "$work/generated.yml" --log.level=warn

# Each exporter takes the module written for it and refuses the other one.
takes() { "$1" --dry-run --config.file="$2" >/dev/null 2>&1; }
refuses() { ! takes "$@"; }
for case in "$SNMP_EXPORTER $legacy_module $current_module" \
  "$current_exporter $current_module $legacy_module"; do
  read -r program own other <<<"$case"
  check "$program reads $(basename "$own")" \
    takes "$program" "$own"
  check "$program refuses $(basename "$other")" \
    refuses "$program" "$other"
done

start_publisher --temp 45.5 --temp -3.25 --fan 980 --fan 1200 --volt 12.1 --volt -1.25 \
  --volt 3.3 || exit 1
start_snmpd || exit 1
start_exporter "$SNMP_EXPORTER" "$legacy_module" || exit 1
legacy=$exporter
start_exporter "$current_exporter" "$current_module" || exit 1
current=$exporter
start_exporter "$current_exporter" "$work/generated.yml" || exit 1
generated=$exporter
step "the agent and the exporters started"

scrape() { curl -s "http://$1/snmp?module=dralvo&target=$2"; }
expected='dralvo_fan_rpm{sensor="1"} 980
dralvo_fan_rpm{sensor="2"} 1200
dralvo_fan_sensors 2
dralvo_temperature_celsius{sensor="1"} 45.5
dralvo_temperature_celsius{sensor="2"} -3.25
dralvo_temperature_sensors 2
dralvo_voltage_sensors 3
dralvo_voltage_volts{sensor="1"} 12.1
dralvo_voltage_volts{sensor="2"} -1.25
dralvo_voltage_volts{sensor="3"} 3.3'
for exporter in "$legacy" "$current"; do
  scrape "$exporter" "$peer" >"$work/scrape"
  same "the scrape through $exporter has the readings in real units, and the counts" \
    "$expected" "$(grep '^dralvo_' "$work/scrape" | sort)"
  check "each gauge through $exporter says what it measures" \
    grep -q '^# TYPE dralvo_temperature_celsius gauge' "$work/scrape"
  check "promtool check metrics passes the scrape through $exporter" \
    "$PROMTOOL" check metrics <"$work/scrape"
done
# The generated module: the same readings, without the counts.
scrape "$generated" "$peer" >"$work/scrape"
same "the generated module gives the same readings as snmp.yml" \
  "$(grep -v '_sensors ' <<<"$expected")" "$(grep '^dralvo_' "$work/scrape" | sort)"
check "promtool check metrics passes the scrape through the generated module" \
  "$PROMTOOL" check metrics <"$work/scrape"
step "both exporters and the generated module scraped"

# The monitor gone: once the last snapshot is a second old, the scrape still
# succeeds but carries no readings, rather than old ones.
stop_process "$publisher_pid"
sleep 1.1
for exporter in "$legacy" "$current"; do
  code=$(curl -s -o "$work/scrape" -w '%{http_code}' \
    "http://$exporter/snmp?module=dralvo&target=$peer")
  same "with no monitor, the scrape through $exporter succeeds" 200 "$code"
  same "with no monitor, no readings are scraped through $exporter" "" \
    "$(grep '^dralvo_' "$work/scrape")"
done
# The agent gone: the scrape fails, which Prometheus records as up 0.
stop_process "$snmpd_pid"
for exporter in "$legacy" "$current"; do
  same "with no agent answering, the scrape through $exporter fails" 500 \
    "$(curl -s -o /dev/null -w '%{http_code}' "http://$exporter/snmp?module=dralvo&target=$peer")"
done
step "the monitor and then the agent stopped"

finish
