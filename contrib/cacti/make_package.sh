#!/usr/bin/env bash
# Makes the Cacti package of the templates beside this script (the data
# queries of resource/snmp_queries/ and dralvo_templates.xml), in the form
# Cacti's import_package.php takes: each file base64'd with its signature,
# the package signed as a whole, and the public key that checks both. The
# key is one of yours: KEY, a PEM RSA private key, made (2048 bits, readable
# by its owner only) when it does not exist yet. Cacti shows the key's NAME
# as the package's signer.
#   make_package.sh KEY OUTPUT.xml.gz [NAME]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
key=${1:?make_package.sh KEY OUTPUT.xml.gz [NAME]}
output=${2:?make_package.sh KEY OUTPUT.xml.gz [NAME]}
name=${3:-Dralvo templates}
version=1.0

if ! [ -s "$key" ]; then
  (umask 077 && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$key" 2>/dev/null)
fi
sign() { openssl dgst -sha256 -sign "$key" "$1" | base64 -w0; }
# What the package says of a file: its name, its path in Cacti for the
# files Cacti keeps as files, its data and its signature.
file_entry() { # file_entry PATH NAME TYPE
  echo "       <file>"
  echo "           <name>$2</name>"
  if [ "$3" = template ]; then
    echo "           <type>template</type>"
  else
    echo "           <opath>&lt;path_cacti&gt;/$2</opath>"
  fi
  echo "           <data>$(base64 -w0 "$1")</data>"
  echo "           <filesignature>$(sign "$1")</filesignature>"
  echo "       </file>"
}
xml=$(mktemp)
trap 'rm -f "$xml"' EXIT
{
  echo "<xml>"
  echo "   <info>"
  echo "     <name>Dralvo machine</name>"
  echo "     <author>Dralvo</author>"
  echo "     <homepage></homepage>"
  echo "     <email></email>"
  echo "     <description>Temperatures (degrees Celsius), fans (RPM) and voltages (volts) of a machine that runs the Dralvo SNMP agent, one graph a sensor</description>"
  echo "     <class>windows</class>"
  echo "     <tags>dralvo sensors temperature fan voltage</tags>"
  echo "     <installation>Import, then add a machine with the Dralvo machine device template, and create its graphs from its data queries.</installation>"
  echo "     <version>$version</version>"
  echo "     <copyright></copyright>"
  echo "   </info>"
  echo "   <directories>"
  echo "       <directory>resource/snmp_queries</directory>"
  echo "   </directories>"
  echo "   <files>"
  for query in "$here"/resource/snmp_queries/*.xml; do
    file_entry "$query" "resource/snmp_queries/$(basename "$query")" file
  done
  file_entry "$here/dralvo_templates.xml" dralvo_templates.xml template
  echo "   </files>"
  echo "   <publickeyname>$(printf '%s' "$name" | base64 -w0)</publickeyname>"
  echo "   <publickey>$(openssl pkey -in "$key" -pubout | base64 -w0)</publickey>"
  # Signed with its signature's line empty, as Cacti checks it.
  echo "   <signature></signature>"
  # (No line end after the last line: Cacti reads the package a line at a
  # time, and takes an empty line at its end for a broken package.)
  printf '</xml>'

} >"$xml"
signature=$(sign "$xml")
sed "s|^   <signature></signature>\$|   <signature>$signature</signature>|" "$xml" | gzip -9n >"$output.new"
mv "$output.new" "$output"
