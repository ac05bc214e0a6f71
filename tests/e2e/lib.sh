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

# recording_snmpget FOLDER: an snmpget in FOLDER, for the front of a PATH:
# each run records its arguments ("snmpget: ARGUMENT...") and those of the
# process that ran it ("run by: ARGUMENT..."), in FOLDER/argv.log, then runs
# the real one.
recording_snmpget() {
  local real
  real=$(command -v snmpget) || return 1
  mkdir -p "$1"
  cat >"$1/snmpget" <<WRAPPER
#!/bin/sh
record="snmpget:\$(printf ' %s' "\$@")
run by: \$(tr '\\0' ' ' </proc/\$PPID/cmdline)"
printf '%s\\n' "\$record" >>"$1/argv.log"
exec "$real" "\$@"
WRAPPER
  chmod 755 "$1/snmpget"
}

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

# copy_stock_file PACKAGE FILE DIR: FILE exactly as Debian's PACKAGE
# installed it, copied into DIR; fails if it was edited on this machine
# since (dpkg keeps the installed file's checksum).
copy_stock_file() {
  local sum
  sum=$(dpkg-query -W -f='${Conffiles}\n' "$1" | awk -v file="$2" '$1 == file { print $2 }')
  if [ -z "$sum" ]; then
    echo "FAIL: $1 installs no $2"
    return 1
  fi
  if [ "$(md5sum <"$2" | cut -d' ' -f1)" != "$sum" ]; then
    echo "FAIL: $2 is not as $1 installed it: it was edited on this machine"
    return 1
  fi
  cp "$2" "$3/"
}

# guide_steps GUIDE NAME: the commands of a guide's steps, for a test to run
# as the guide writes them: the block indented four spaces further than the
# line "<!-- steps: NAME -->" (which may stand inside a list item) that
# follows it in GUIDE, unindented.
guide_steps() {
  awk -v marker="<!-- steps: $2 -->" '
    !on && index($0, marker) && $0 ~ /^ *<!--/ {
      on = 1
      match($0, /^ */)
      indent = "^" sprintf("%" (RLENGTH + 4) "s", "")
      next
    }
    on && $0 ~ indent { sub(indent, ""); print; seen = 1; next }
    on && (seen || !/^$/) { exit }' "$1"
}

# How often dralvo_host.so has logged a service host ready; whether more than $1.
host_readies() { grep -c '^dralvo: the service host (pid [0-9]*) is ready' "$work/snmpd.log"; }
ready_again() { [ "$(host_readies)" -gt "$1" ]; }
