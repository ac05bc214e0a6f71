# Helpers for the tests that run a real snmpd with the agent: processes of
# their own on free ports, all stopped when the test ends, however it ends.
#   BIN (the build's bin folder) must be set before this is sourced.

passes=0
failures=0
work=$(mktemp -d "${TMPDIR:-/tmp}/dralvo-e2e.XXXXXX")
# shellcheck source=scripts/stack.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/stack.sh"
trap 'stop_all; rm -rf "$work"' EXIT

check() {
  local what=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
  else
    echo "FAIL: $what"
    failures=$((failures + 1))
  fi
}

same() { # same WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    passes=$((passes + 1))
  else
    echo "FAIL: $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

finish() {
  stop_all
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}

# What the client tools print, errors included.
ask() { "$@" 2>&1; }
