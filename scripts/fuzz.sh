#!/usr/bin/env bash
# Runs the fuzzers (libFuzzer, with ASan and UBSan, every answer checked
# against the model of the agent's contract) side by side for as long as
# asked, keeping what they find in build/fuzz/tests/fuzz/corpus/ (beside the
# seeds in tests/fuzz/corpus/). A failing input is written to build/fuzz/
# and ends the run.
#   scripts/fuzz.sh [SECONDS]        default 600 seconds each
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/script_helpers.sh

seconds=600
case "${1:-}" in
-h | --help)
  print_help "$0"
  exit 0
  ;;
"") ;;
*[!0-9]*)
  echo "fuzz: '$1' is not a number of seconds (try --help)" >&2
  exit 2
  ;;
*) seconds=$1 ;;
esac

source scripts/packages.sh
ensure_packages cmake ninja-build clang libclang-rt-14-dev
build_preset fuzz
echo "== fuzz_block and fuzz_bindings, $seconds seconds each, side by side"
pids=()
for fuzzer in block bindings; do
  # Each in a shared-memory folder of its own.
  mkdir -p "build/fuzz/shared-memory-$fuzzer" "build/fuzz/tests/fuzz/corpus/$fuzzer"
  DRALVO_SHARED_MEMORY_DIR="build/fuzz/shared-memory-$fuzzer" \
    build/fuzz/bin/fuzz_$fuzzer -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/fuzz_$fuzzer- build/fuzz/tests/fuzz/corpus/$fuzzer \
    tests/fuzz/corpus/$fuzzer >"build/fuzz/fuzz_$fuzzer.log" 2>&1 &
  pids+=($!)
done
status=0
for i in 0 1; do wait "${pids[$i]}" || status=1; done
for fuzzer in block bindings; do
  echo "== fuzz_$fuzzer"
  grep -E '^stat::number_of_executed_units|^SUMMARY|disagree|^Done' "build/fuzz/fuzz_$fuzzer.log" || true
done
[ "$status" -eq 0 ] || echo "a fuzzer failed: see build/fuzz/fuzz_*.log and build/fuzz/fuzz_*-*"
exit "$status"
