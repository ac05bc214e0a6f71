# shellcheck shell=bash
# The checks that every way of reaching the agent must pass, through a real
# snmpd: the shared object loaded into snmpd, and the Windows DLL behind the
# service host under Wine. Sourced after lib.sh once E (the enterprise
# number) is set; the checks need peer, and a publisher started with the
# readings below.

: "${E:?core_checks.sh needs E, the enterprise number}"
R=".1.3.6.1.4.1.$E"
v2=(-v2c -c public -On -t 5 -r 1)
v1=(-v1 -c public -On -t 5 -r 1)

# shellcheck disable=SC2034 # for the caller's publisher
core_readings=(--temp 45.5 --temp 38.25 --temp -5 --fan 980 --fan 1200
  --volt -1.25 --volt 3.3 --volt 12)
core_rows="$R.1.1.1 = INTEGER: 3
$R.1.1.2 = INTEGER: 2
$R.1.1.3 = INTEGER: 3
$R.1.2.1 = INTEGER: 4550
$R.1.2.2 = INTEGER: 3825
$R.1.2.3 = INTEGER: -500
$R.1.3.1 = INTEGER: 980
$R.1.3.2 = INTEGER: 1200
$R.1.4.1 = INTEGER: -125
$R.1.4.2 = INTEGER: 330
$R.1.4.3 = INTEGER: 1200
$R.1.5.1 = STRING: \"45.50\"
$R.1.5.2 = STRING: \"38.25\"
$R.1.5.3 = STRING: \"-5.00\"
$R.1.6.1 = STRING: \"980.00\"
$R.1.6.2 = STRING: \"1200.00\"
$R.1.7.1 = STRING: \"-1.25\"
$R.1.7.2 = STRING: \"3.30\"
$R.1.7.3 = STRING: \"12.00\""
# shellcheck disable=SC2001 # each line of the text, not the text as one
oids_of() { sed 's/ = .*//' <<<"$1"; }

# Values, walks of every kind, GET-NEXT, the hand-off past the last row,
# names without a row, and sets, which are refused.
# shellcheck disable=SC2154 # peer is the caller's, from start_snmpd
core_checks() {
  local walk increasing after out
  # Every row of every group, with its type and value, by each way of walking.
  same "v2c walk" "$core_rows" "$(ask snmpwalk "${v2[@]}" "$peer" "$R")"
  same "v1 walk" "$core_rows" "$(ask snmpwalk "${v1[@]}" "$peer" "$R")"
  same "v2c bulk walk" "$core_rows" "$(ask snmpbulkwalk "${v2[@]}" -Cr7 "$peer" "$R")"
  same "v2c GET of one row of each group" \
    "$(grep -E '\.1\.(1\.1|2\.1|3\.2|4\.1|5\.3|6\.2|7\.3) ' <<<"$core_rows")" \
    "$(ask snmpget "${v2[@]}" "$peer" "$R.1.1.1" "$R.1.2.1" "$R.1.3.2" "$R.1.4.1" "$R.1.5.3" \
      "$R.1.6.2" "$R.1.7.3")"
  same "v1 GET" "$R.1.7.1 = STRING: \"-1.25\"" "$(ask snmpget "${v1[@]}" "$peer" "$R.1.7.1")"
  same "GET-NEXT on a name between rows" "$R.1.3.1 = INTEGER: 980" \
    "$(ask snmpgetnext "${v2[@]}" "$peer" "$R.1.2.3.0")"

  # The walk beyond the region: the rows, in strictly increasing order, then
  # snmpd's own next subtree.
  walk=$(ask snmpwalk "${v2[@]}" "$peer" .1.3.6.1.4.1)
  same "a wider walk reports no error" "" "$(ask_error snmpwalk "${v2[@]}" "$peer" .1.3.6.1.4.1)"
  same "a wider walk holds exactly the rows, together" "$(oids_of "$core_rows")" \
    "$(oids_of "$walk" | awk -v region="$R." 'index($0, region) == 1')"
  increasing=$(oids_of "$walk" | awk '
    { n = split(substr($1, 2), c, "."); if (NR > 1) { less = 0; decided = 0
        for (i = 1; i <= n && i <= pn; i++) if (c[i] != p[i]) { less = (c[i] + 0 < p[i] + 0); decided = 1; break }
        if (!decided) less = (n <= pn)
        if (less) { print "not increasing at " $1; exit } }
      pn = n; for (i = 1; i <= n; i++) p[i] = c[i] }')
  check "the wider walk is strictly increasing ($increasing)" test -z "$increasing"
  after=$(ask snmpgetnext "${v2[@]}" "$peer" "$R.1.7.3")
  # shellcheck disable=SC2016 # expanded by the inner shell
  check "after the last row comes snmpd's next subtree: $after" \
    bash -c '[[ "$1" == .1.3.6.1.* && "$1" != "$2".* && "$1" != *"No more"* && "$1" != *rror* ]]' _ "$after" "$R"

  # Names without a row: each binding of a v2c GET gets its own answer.
  same "v2c GET with missing names" "$R.1.2.1 = INTEGER: 4550
$R.1.2.9 = No Such Instance currently exists at this OID
$R.1.9 = No Such Object available on this agent at this OID
$R.1.1.1.0 = No Such Object available on this agent at this OID" \
    "$(ask snmpget "${v2[@]}" "$peer" "$R.1.2.1" "$R.1.2.9" "$R.1.9" "$R.1.1.1.0")"
  out=$(ask_error snmpget "${v1[@]}" -Cf "$peer" "$R.1.2.9")
  check "v1 GET of a missing name: noSuchName ($out)" grep -q 'noSuchName' <<<"$out"
  out=$(ask_error snmpget "${v1[@]}" -Cf "$peer" "$R.1.2.1" "$R.1.2.9" "$R.1.9")
  check "v1 GET of two missing names names the first ($out)" \
    grep -qx "Failed object: $R.1.2.9" <<<"$out"

  # Sets are refused as read-only.
  out=$(ask_error snmpset -v2c -c private -On "$peer" "$R.1.2.1" i 5)
  check "v2c SET: notWritable ($out)" grep -q 'Reason: notWritable' <<<"$out"
  out=$(ask_error snmpset -v1 -c private -On "$peer" "$R.1.5.1" s text)
  check "v1 SET: readOnly ($out)" grep -q 'Reason: (readOnly)' <<<"$out"
  same "the set changed nothing" "$R.1.2.1 = INTEGER: 4550" "$(ask snmpget "${v2[@]}" "$peer" "$R.1.2.1")"
}

# No block: the caller has stopped the publisher (or published a faulty
# block); every request answers resourceUnavailable (genErr for SNMPv1).
# shellcheck disable=SC2154 # peer is the caller's, from start_snmpd
no_block_checks() {
  local what=$1 out
  out=$(ask_error snmpget "${v2[@]}" "$peer" "$R.1.1.1")
  check "$what, v2c GET: resourceUnavailable ($out)" grep -q 'Reason: resourceUnavailable' <<<"$out"
  out=$(ask_error snmpget "${v1[@]}" "$peer" "$R.1.1.1")
  check "$what, v1 GET: genErr ($out)" grep -q 'Reason: (genError)' <<<"$out"
  out=$(ask_error snmpwalk "${v2[@]}" "$peer" "$R")
  check "$what, v2c walk: resourceUnavailable ($out)" grep -q 'Reason: resourceUnavailable' <<<"$out"
}
