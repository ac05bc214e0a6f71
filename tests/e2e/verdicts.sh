# shellcheck shell=bash
# The one table of verdicts (verdicts.txt) that every monitoring system's
# server test reads its expectations from, so that no system's test drifts
# from the others unseen.
verdicts_table=$(dirname "${BASH_SOURCE[0]}")/verdicts.txt

# verdict_rows SYSTEM: SYSTEM's rows, "CASE|WHEN|VERDICT" a line, in the
# table's order, their padding gone; n/a and untested ones included.
verdict_rows() {
  awk -F' *[|] *' -v name="$1" '!/^#/ && NF == 4 && $2 == name { print $1 "|" $3 "|" $4 }' "$verdicts_table"
}

# verdicts SYSTEM: the rows SYSTEM's test must prove, as verdict_rows
# prints them; fails if the table gives SYSTEM none, or has a row that no
# system's test would read (a system misspelt, a field too many or few).
verdicts() {
  local rows stray
  stray=$(awk -F' *[|] *' '!/^#/ && NF && !(NF == 4 &&
    $2 ~ /^(Prometheus|Zabbix 6[.]0|Zabbix 7[.]0|Nagios 4|Icinga 2)$/) { print FNR ": " $0 }' "$verdicts_table")
  [ -z "$stray" ] || { printf 'FAIL: %s: rows of no system:\n%s\n' "$verdicts_table" "$stray" >&2; return 1; }
  rows=$(verdict_rows "$1" | grep -Ev '^[^|]*[|][^|]*[|](n/a|untested):')
  [ -n "$rows" ] || { echo "FAIL: $verdicts_table gives no verdicts for $1" >&2; return 1; }
  printf '%s\n' "$rows"
}

# verdicts_report SYSTEM ACTUAL: each of SYSTEM's rows, and below it what
# the system did, as "ACTUAL SYSTEM CASE WHEN VERDICT" prints it in the
# table's words ("DIFFERS" where it is not the table's).
verdicts_report() {
  local case when verdict actual label
  echo "the table's verdicts for $1, and $1's own:"
  while IFS='|' read -r case when verdict; do
    printf '  %-18s %-11s table:   %s\n' "$case" "$when" "$verdict"
    case $verdict in n/a:* | untested:*) continue ;; esac
    actual=$("$2" "$1" "$case" "$when" "$verdict")
    label=actual:
    [ "$actual" = "$verdict" ] || label=DIFFERS:
    printf '  %-30s %-8s %s\n' "" "$label" "$actual"
  done < <(verdict_rows "$1")
}
