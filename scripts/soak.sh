#!/usr/bin/env bash
# A long run, to see that nothing grows and nothing goes wrong: random
# requests, every answer checked against the model of the agent's contract,
# with the module reloaded every two thousand requests or so, 1,000,000 of
# them natively and 100,000 under Wine (the 64-bit DLL), printing resident
# memory and heap in use after the first tenth and at the end. Then how
# often a reading that was never published gets through while a monitor
# rewrites the block non-stop, and how many reads are refused instead, over
# TORN_RUNS runs (20) natively (1,000,000 readings a run) and under Wine,
# 64- and 32-bit (200,000 a run): each run's figures, then their ranges;
# once on the machine as it is, once more with every core kept busy
# (stress-ng, one worker per core), where the monitor is preempted far more
# often in the middle of a write. Prints; asserts nothing but the answers.
#   scripts/soak.sh [NATIVE_REQUESTS [WINE_REQUESTS [TORN_RUNS]]]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/script_helpers.sh
case "${1:-}" in
-h | --help)
  print_help "$0"
  exit 0
  ;;
esac
native=${1:-1000000}
wine=${2:-100000}
torn_runs=${3:-20}
for count in "$native" "$wine" "$torn_runs"; do
  case "$count" in
  '' | *[!0-9]*)
    echo "soak: '$count' is not a number (try --help)" >&2
    exit 2
    ;;
  esac
done

# The torn reads are measured under 32-bit Wine too, and on a busy machine.
scripts/setup.sh soak
for preset in native mingw32 mingw64; do build_preset "$preset" >/dev/null; done

echo "== natively: $native random requests"
(cd build/native/bin && ./random_requests --soak "$native")

echo "== under Wine, the 64-bit DLL: $wine random requests"
source scripts/wine.sh
in_own_wine build/mingw64/bin /usr/lib/wine/wine64 random_requests.exe --soak "$wine"

# torn_runs RUNS COMMAND...: runs the torn-read count RUNS times, printing
# every run's lines, then for each writer and way of reading the range of
# readings never published per million and of reads refused.
torn_runs() {
  local runs=$1 lines
  shift
  lines=$(mktemp)
  for _ in $(seq "$runs"); do "$@"; done | tee "$lines"
  awk -v runs="$runs" '
    { key = $1 " " $2; torn = $5 + 0; refused = $(NF - 3) + 0
      if (!(key in low)) { order[++keys] = key; low[key] = high[key] = torn; least[key] = most[key] = refused }
      if (torn < low[key]) low[key] = torn; if (torn > high[key]) high[key] = torn
      if (refused < least[key]) least[key] = refused; if (refused > most[key]) most[key] = refused }
    END { printf "over %d runs:\n", runs
      for (i = 1; i <= keys; i++)
        printf "  %-22s %8.1f to %8.1f never published per million, %5.1f%% to %5.1f%% of reads refused\n",
          order[i], low[order[i]], high[order[i]], least[order[i]], most[order[i]] }' "$lines"
  rm -f "$lines"
}

# busy COMMAND...: COMMAND while stress-ng keeps every core busy, at the
# measurement's own priority.
source scripts/processes.sh
trap stop_all EXIT
busy() {
  local status=0
  stress-ng --cpu "$(nproc)" --timeout 4h --quiet &
  pids+=($!)
  "$@" || status=$?
  stop_all
  return "$status"
}

for load in "" busy; do
  on=""
  [ -z "$load" ] || on=", every core busy"
  echo "== torn reads natively$on"
  $load torn_runs "$torn_runs" build/native/bin/torn_reads 1000000
  echo "== torn reads under Wine, the 64-bit agent$on"
  $load in_own_wine build/mingw64/bin torn_runs "$torn_runs" /usr/lib/wine/wine64 torn_reads.exe 200000
  echo "== torn reads under Wine, the 32-bit agent$on"
  $load in_own_wine build/mingw32/bin torn_runs "$torn_runs" /usr/lib/wine/wine torn_reads.exe 200000
done
