#!/usr/bin/env bash
# Measures the agent's speed: in process natively (Google Benchmark) and
# under Wine (a timing loop over the 64-bit DLL), each case as a ratio to the
# floor, one bare read of the block; then through a real snmpd, the agent
# beside a pass_persist script and snmpd's own objects, as ratios to those,
# and snmpd's resident memory over 200,000 requests. Prints; asserts nothing.
#   scripts/bench.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/script_helpers.sh
case "${1:-}" in
-h | --help)
  print_help "$0"
  exit 0
  ;;
"") ;;
*)
  echo "bench: unknown argument '$1' (try --help)" >&2
  exit 2
  ;;
esac

scripts/setup.sh native-win64
for preset in native mingw64; do build_preset "$preset" >/dev/null; done
E=$(enterprise_number build/native)

echo "== $(uname -m), $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "== in process, natively"
build/native/bin/agent_benchmark --benchmark_min_time=0.1 2>/dev/null | sed -n '/^In process/,$p'

echo "== in process, under Wine (64-bit DLL)"
source scripts/wine.sh
in_own_wine build/mingw64 /usr/lib/wine/wine64 bin/agent_timing_loop.exe 15

echo "== through snmpd"
bash bench/e2e.sh build/native/bin "$E" 31 200000
