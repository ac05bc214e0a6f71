#!/usr/bin/env bash
# A long run, to see that nothing grows and nothing goes wrong: random
# requests, every answer checked against the model of the agent's contract,
# with the module reloaded every two thousand requests or so, 1,000,000 of
# them natively and 100,000 under Wine (the 64-bit DLL), printing resident
# memory and heap in use after the first tenth and at the end. Then how
# often a reading that was never published gets through while a monitor
# rewrites the block non-stop. Prints; asserts nothing but the answers.
#   scripts/soak.sh [NATIVE_REQUESTS [WINE_REQUESTS]]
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
for count in "$native" "$wine"; do
  case "$count" in
  '' | *[!0-9]*)
    echo "soak: '$count' is not a number of requests (try --help)" >&2
    exit 2
    ;;
  esac
done

scripts/setup.sh native-win64
for preset in native mingw64; do build_preset "$preset" >/dev/null; done

echo "== natively: $native random requests"
(cd build/native/bin && ./random_requests --soak "$native")

echo "== under Wine, the 64-bit DLL: $wine random requests"
source scripts/wine.sh
in_own_wine build/mingw64/bin /usr/lib/wine/wine64 random_requests.exe --soak "$wine"

echo "== torn reads"
build/native/bin/torn_reads 1000000
