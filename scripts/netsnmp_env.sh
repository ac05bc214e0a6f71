# shellcheck shell=bash
# Shared by the scripts and tests that run net-snmp's tools and snmpd.
# isolate_net_snmp DIR: from now on they keep their state and read their
# settings in DIR only, never the machine's. (The first tool run on a new
# machine would otherwise create its folders there and say so on stderr.)
isolate_net_snmp() {
  export SNMP_PERSISTENT_DIR="$1/persist" SNMPCONFPATH="$1/conf"
  mkdir -p "$SNMP_PERSISTENT_DIR/cert_indexes" "$SNMPCONFPATH"
  # As Debian's own snmp.conf: no MIB files are loaded unless a tool asks.
  echo "mibs :" >"$SNMPCONFPATH/snmp.conf"
}
