# shellcheck shell=bash
# Checks for the shell tests: each one counts, and report prints the
# closing "N passed, M failed" line and fails if any check did.

passes=0
failures=0

check() { # check WHAT COMMAND...: passes when the command succeeds
  local what=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
  else
    echo "FAIL: $what"
    failures=$((failures + 1))
  fi
}

not() { ! "$@"; } # not COMMAND...: succeeds when COMMAND fails

same() { # same WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    passes=$((passes + 1))
  else
    echo "FAIL: $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

report() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
