# For the tests that drive a server through steps: how long each step took,
# and bounded waits that fail with a clear message.

step_started=$(date +%s.%N)
took() { # took WHAT: prints how long the step since the last one took
  local now
  now=$(date +%s.%N)
  awk -v what="$1" -v from="$step_started" -v to="$now" \
    'BEGIN { printf "== %s: %.1f s\n", what, to - from }'
  step_started=$now
}

# wait_for SECONDS WHAT COMMAND...: until COMMAND succeeds, at most SECONDS.
wait_for() {
  local bound=$1 what=$2 deadline=$(($(date +%s) + $1))
  shift 2
  until "$@"; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "FAIL: $what (not within $bound s)"
      return 1
    fi
    sleep 0.5
  done
}
