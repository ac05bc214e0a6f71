#!/usr/bin/env bash
# The Grafana dashboard against Grafana's published dashboard schema: npm's
# @grafana/schema and TypeScript, at the versions and checksums of the lock
# file beside the check, installed (without running any package's scripts)
# into CACHE_DIR once and kept there for the next run. The compiler checks
# the dashboard's JSON as a dashboard, and each panel with the options and
# field settings of its own type. (Its queries are run against a real
# Prometheus by the fleet test.)
#   prometheus_dashboard_test.sh DASHBOARD SCHEMA_DIR CACHE_DIR RULES
# RULES is the alert rules' file whose thresholds the dashboard shows; with
# NPM, the program, in the environment.
set -u
: "${NPM:?}"
source "$(dirname "$0")/../support/checks.sh"
dashboard=$1 schema=$2 cache=$3 rules=$4

mkdir -p "$cache"
if ! cmp -s "$schema/package-lock.json" "$cache/package-lock.json" ||
  [ ! -x "$cache/node_modules/.bin/tsc" ]; then
  rm -rf "$cache/node_modules" "$cache/package-lock.json"
  cp "$schema/package.json" "$schema/package-lock.json" "$cache/"
  if ! (cd "$cache" && "$NPM" ci --ignore-scripts --no-audit --no-fund --loglevel=error) \
    >"$cache/npm.log" 2>&1; then
    cat "$cache/npm.log"
    # A registry out of reach (no network, or a proxy whose certificate this
    # machine does not trust) says nothing of the dashboard: the check is
    # skipped, naming why. Any other failure of npm is the test's.
    if grep -Eq 'E(NOTFOUND|AI_AGAIN|CONNREFUSED|CONNRESET|TIMEDOUT|NETUNREACH)|SELF_SIGNED_CERT|UNABLE_TO_(GET|VERIFY)|CERT_' \
      "$cache/npm.log"; then
      echo "SKIP: npm cannot reach its registry, so Grafana's schema cannot be installed here"
      exit 77
    fi
    echo "FAIL: npm could not install the schema and the compiler"
    exit 1
  fi
fi
cp "$schema/dashboard_types.ts" "$schema/tsconfig.json" "$cache/"
{
  echo "import type { DralvoDashboard } from './dashboard_types';"
  printf 'export const dashboard: DralvoDashboard = '
  cat "$dashboard"
  echo ';'
} >"$cache/dashboard.ts"
echo "checked against @grafana/schema $(jq -r .version "$cache/node_modules/@grafana/schema/package.json")" \
  "with TypeScript $("$cache/node_modules/.bin/tsc" --version | sed 's/^Version //')"
check "the dashboard and each of its panels type-check against Grafana's schema" \
  "$cache/node_modules/.bin/tsc" -p "$cache/tsconfig.json"

# What the schema leaves open: the dashboard asks for its Prometheus and its
# machine, and every query goes to that Prometheus.
same "the dashboard's variables: the data source and the machine" "datasource instance" \
  "$(jq -r '[.templating.list[].name] | join(" ")' "$dashboard")"
same "every panel and query takes the data source chosen" "" \
  "$(jq -r '.. | objects | select(has("datasource")) | .datasource |
    select(.type != "prometheus" or .uid != "${datasource}") | tostring' "$dashboard")"
# Grafana's Import asks for the data source, which the data source
# variable then starts from, and is told the Grafana the file needs.
same "Import asks for one Prometheus data source" "DS_PROMETHEUS prometheus" \
  "$(jq -r '.__inputs[] | "\(.name) \(.pluginId)"' "$dashboard")"
# shellcheck disable=SC2016 # the placeholder itself, which Import replaces
same "the data source variable starts from the one chosen at Import" '${DS_PROMETHEUS}' \
  "$(jq -r '.templating.list[] | select(.name == "datasource") | .current.value' "$dashboard")"
same "the Grafana the dashboard needs is named, in its description too" "11.6.0 yes" \
  "$(jq -r '(.__requires[] | select(.id == "grafana") | .version) + " " +
    (if (.description | test("Grafana 11\\.6 or later")) then "yes" else "no" end)' "$dashboard")"
# The fleet's bars change colour where the alerts fire, at the rules' own
# default thresholds.
threshold() { # threshold RECORD: the value a recording rule of RULES gives
  awk -v record="$1" '$0 ~ "- record: " record "$" { getline; sub(/.*vector\(/, ""); sub(/\).*/, ""); print }' "$rules"
}
steps() { # steps TITLE: a bar panel's threshold steps, "COLOUR@VALUE" each
  jq -r --arg title "$1" '.panels[] | select(.title == $title) | .fieldConfig.defaults |
    select(.color.mode == "thresholds") | [.thresholds.steps[] | "\(.color)@\(.value // "")"] | join(" ")' "$dashboard"
}
same "the hottest sensors turn orange at the warning and red at the critical threshold" \
  "green@ orange@$(threshold 'dralvo:temperature_celsius:warning') red@$(threshold 'dralvo:temperature_celsius:critical')" \
  "$(steps "Hottest sensor of each machine")"
same "the slowest fans are red below the stopped threshold" \
  "red@ green@$(threshold 'dralvo:fan_rpm:stopped')" "$(steps "Slowest fan of each machine")"
report
