# shellcheck shell=bash
# debian_archive_address: the Debian archive the machine installs from (not
# its security archive), as its apt sources name it: deb822 files first, as
# Debian 12 writes them, then one-line lists. Fails, saying so, when they
# name none.

debian_archive_address() {
  local file address
  # (The last awk reads all it is given, so that no writer of the pipe is
  # cut short.)
  address=$({
    for file in /etc/apt/sources.list.d/*.sources; do
      [ -f "$file" ] || continue
      awk 'BEGIN { RS = ""; FS = "\n" }
        {
          uris = ""; suites = ""; types = ""
          for (i = 1; i <= NF; i++) {
            if ($i ~ /^URIs:/) { uris = $i; sub(/^URIs:[ \t]*/, "", uris) }
            if ($i ~ /^Suites:/) { suites = $i }
            if ($i ~ /^Types:/) { types = $i }
          }
          if (types ~ /(^|[ \t])deb([ \t]|$)/ && suites !~ /security/ && uris !~ /security/ && uris != "") {
            split(uris, u, /[ \t]+/); print u[1]; exit
          }
        }' "$file"
    done
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed 's/\[[^]]*\]//' | awk '$1 == "deb" && $2 !~ /security/ && $3 !~ /security/ { print $2 }'
  } | awk '!found && /^https?:\/\// { print; found = 1 }')
  if [ -z "$address" ]; then
    echo "$(basename "$0" .sh): no Debian archive in the machine's apt sources" >&2
    return 1
  fi
  echo "$address"
}
