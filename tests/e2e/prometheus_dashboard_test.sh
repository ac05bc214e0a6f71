#!/usr/bin/env bash
# The Grafana dashboard against Grafana's published dashboard schema: npm's
# @grafana/schema and TypeScript, at the versions and checksums of the lock
# file beside the check, installed (without running any package's scripts)
# into CACHE_DIR once and kept there for the next run. The compiler checks
# the dashboard's JSON as a dashboard, and each panel with the options and
# field settings of its own type. (Its queries are run against a real
# Prometheus by the fleet test.)
#   prometheus_dashboard_test.sh DASHBOARD SCHEMA_DIR CACHE_DIR
# with NPM, the program, in the environment.
set -u
: "${NPM:?}"
source "$(dirname "$0")/../support/checks.sh"
dashboard=$1 schema=$2 cache=$3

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
report
