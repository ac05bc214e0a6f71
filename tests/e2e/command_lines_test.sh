#!/usr/bin/env bash
# The commands a user types first: their help, and a mistake answered with
# one line that says what was wrong and where to look.
#   command_lines_test.sh BIN SOURCE_DIR
set -u
BIN=$(cd "$1" && pwd)
root=$(cd "$2" && pwd)
source "$(dirname "$0")/../support/checks.sh"
# one_line TEXT PATTERN: TEXT is one line, which matches PATTERN.
one_line() { [ "$(wc -l <<<"$1")" -eq 1 ] && grep -q "$2" <<<"$1"; }

for script in setup test demo bench soak fuzz fleet; do
  out=$(bash "$root/scripts/$script.sh" --help 2>&1)
  status=$?
  check "scripts/$script.sh --help exits 0 ($status)" test "$status" -eq 0
  check "scripts/$script.sh --help shows its usage: $out" grep -q "scripts/$script.sh" <<<"$out"
  check "scripts/$script.sh --help shows only the help" \
    not grep -qE "^(set |cd |source )|CMake Error" <<<"$out"
done
for script in setup test demo bench soak fuzz fleet; do
  out=$(bash "$root/scripts/$script.sh" --bogus 2>&1 >/dev/null)
  status=$?
  check "scripts/$script.sh --bogus exits 2 ($status)" test "$status" -eq 2
  check "scripts/$script.sh --bogus says so in one line: $out" \
    one_line "$out" "(try --help)"
done

for mistake in "--bogus" "--temp" "--temp hot" "--seconds -1" "--fan -5"; do
  # shellcheck disable=SC2086
  out=$("$BIN/dralvo-publish" $mistake 2>&1 >/dev/null)
  status=$?
  check "dralvo-publish $mistake exits 2 ($status)" test "$status" -eq 2
  check "dralvo-publish $mistake says so in one line: $out" \
    one_line "$out" "^dralvo-publish: .* (try --help)$"
done
# A combination the demo cannot serve is refused before anything is installed.
out=$(bash "$root/scripts/demo.sh" --windows --hwmon 2>&1)
status=$?
check "demo.sh --windows --hwmon exits 2 ($status)" test "$status" -eq 2
check "demo.sh --windows --hwmon refuses in one line, installing nothing: $out" \
  one_line "$out" "^demo: --hwmon"

# The start line counts each kind in words, one fan and two temperatures.
shared_memory=$(mktemp -d "${TMPDIR:-/tmp}/dralvo-command-lines.XXXXXX")
out=$(DRALVO_SHARED_MEMORY_DIR=$shared_memory "$BIN/dralvo-publish" --temp 45 --temp 50 --fan 900 \
  --seconds 0 | head -n 1)
rm -rf "$shared_memory"
same "dralvo-publish's start line" \
  'Publishing "SFSharedMemory_ALM": 2 temperatures, 1 fan, 0 voltages. Ctrl-C stops.' "$out"

out=$("$BIN/dralvo-publish" --help)
check "dralvo-publish --help shows the usage" grep -q '^Usage: dralvo-publish' <<<"$out"

report
