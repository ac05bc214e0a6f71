#!/usr/bin/env bash
# Runs the fuzzers (libFuzzer, with ASan and UBSan, every answer checked
# against the model of the agent's contract) side by side for as long as
# asked, keeping what they find in build/fuzz/tests/fuzz/corpus/ (beside the
# seeds in tests/fuzz/corpus/). A failing input is written to build/fuzz/
# and ends that fuzzer's run; at the end each fuzzer's executions and
# findings are printed.
#   scripts/fuzz.sh [SECONDS [PROCESSES]] [-- LIBFUZZER_OPTION...]
#     SECONDS     how long each fuzzer runs, default 600
#     PROCESSES   how many processes run each fuzzer, default 1 (two
#                 fuzzers: twice as many cores busy), also the build's jobs
#     after --, options for every fuzzer (-max_len=600: shorter inputs, more
#     of them)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/script_helpers.sh

seconds=600
processes=1
case "${1:-}" in
-h | --help)
  print_help "$0"
  exit 0
  ;;
esac
numbers=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case "$1" in
  "" | *[!0-9]* | 0)
    echo "fuzz: '$1' is not a positive whole number (try --help)" >&2
    exit 2
    ;;
  esac
  numbers+=("$1")
  shift
done
[ "${#numbers[@]}" -le 2 ] || {
  echo "fuzz: at most two numbers (try --help)" >&2
  exit 2
}
[ $# -eq 0 ] || shift # the --
seconds=${numbers[0]:-$seconds}
processes=${numbers[1]:-$processes}

source scripts/packages.sh
ensure_packages cmake ninja-build clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$((processes * 2))"
fuzzers=(block bindings)
echo "== ${fuzzers[*]}: $processes process(es) each, $seconds seconds, side by side${*:+, with $*}"
pids=()
runs=()
for fuzzer in "${fuzzers[@]}"; do
  mkdir -p "build/fuzz/tests/fuzz/corpus/$fuzzer"
  for ((i = 1; i <= processes; i++)); do
    # Each process publishes in a shared-memory folder of its own.
    mkdir -p "build/fuzz/shared-memory-$fuzzer-$i"
    DRALVO_SHARED_MEMORY_DIR="build/fuzz/shared-memory-$fuzzer-$i" \
      "build/fuzz/bin/fuzz_$fuzzer" -max_total_time="$seconds" -print_final_stats=1 "$@" \
      -artifact_prefix="build/fuzz/fuzz_$fuzzer-$i-" "build/fuzz/tests/fuzz/corpus/$fuzzer" \
      "tests/fuzz/corpus/$fuzzer" >"build/fuzz/fuzz_$fuzzer-$i.log" 2>&1 &
    pids+=($!)
    runs+=("$fuzzer-$i")
  done
done
failed=()
for i in "${!pids[@]}"; do wait "${pids[$i]}" || failed+=("${runs[$i]}"); done
for fuzzer in "${fuzzers[@]}"; do
  executions=0
  findings=0
  for ((i = 1; i <= processes; i++)); do
    log="build/fuzz/fuzz_$fuzzer-$i.log"
    units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    executions=$((executions + ${units:-0}))
    findings=$((findings + $(grep -c '^SUMMARY\|disagree' "$log" || true)))
    grep -E '^SUMMARY|disagree' "$log" || true
  done
  echo "== fuzz_$fuzzer: $executions inputs run, $findings findings"
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed: ${failed[*]}: see build/fuzz/fuzz_*.log and build/fuzz/fuzz_*-*-*"
  exit 1
fi
