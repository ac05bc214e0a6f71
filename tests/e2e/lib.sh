# shellcheck shell=bash
# Helpers for the tests that run a real snmpd with the agent: processes of
# their own on free ports, all stopped when the test ends, however it ends.
#   BIN (the build's bin folder) must be set before this is sourced.

source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/dralvo-e2e.XXXXXX")
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/stack.sh"
trap 'stop_all; rm -rf "$work"' EXIT

finish() {
  stop_all
  report
}

# What a client tool prints on stdout: the bindings it was answered with.
ask() { "$@" 2>/dev/null; }
# What it prints on stderr: the errors it was answered with, and nothing else.
# shellcheck disable=SC2069 # stderr to the caller, stdout to nowhere, in that order
ask_error() { "$@" 2>&1 >/dev/null; }

# step WHAT: that the step WHAT is done, how long it took and how long the
# test has taken so far.
step_done=$(now_us)
test_started=$step_done
step() {
  local now
  now=$(now_us)
  echo "== $1 (step $(in_seconds $((now - step_done))) s, total $(in_seconds $((now - test_started))) s)"
  step_done=$now
}
in_seconds() { # in_seconds MICROSECONDS: to a tenth of a second
  local tenths=$(($1 / 100000))
  echo "$((tenths / 10)).$((tenths % 10))"
}
