# Helpers for the tests that run a real snmpd with the agent: processes of
# their own on free ports, all stopped when the test ends, however it ends.
#   BIN (the build's bin folder) must be set before this is sourced.

source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/dralvo-e2e.XXXXXX")
# shellcheck source=scripts/stack.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/stack.sh"
trap 'stop_all; rm -rf "$work"' EXIT

finish() {
  stop_all
  report
}

# What a client tool prints on stdout: the bindings it was answered with.
ask() { "$@" 2>/dev/null; }
# What it prints on stderr: the errors it was answered with, and nothing else.
ask_error() { "$@" 2>&1 >/dev/null; }

# How many starts of the service host have been ready, as snmpd's log says;
# whether at least N have.
ready_starts() { grep -c '^dralvo: the service host (pid [0-9]*) is ready' "$work/snmpd.log"; }
ready_at_least() { [ "$(ready_starts)" -ge "$1" ]; }
