#!/usr/bin/env bash
# The release's Windows Installer package for one architecture, under Wine's
# msiexec in a Windows of its own (64-bit for x64, 32-bit for x86), checked
# after each step through the registry, the files, the installed products and
# a stand-in SNMP service that loads the registered agents as the real one
# does: the other architecture's package refused; an install with the
# defaults and its removal, the service restarted around each; an upgrade
# from an older version (made here, same UpgradeCode) that keeps the
# registration, the folder and the debug log; a downgrade refused; a repair;
# the removal, beside another agent; without the service, DEBUGFILEs refused
# and a silent install with INSTALLDIR and DEBUGFILE; and beside install.cmd:
# a failed install rolled back to its registration, the MSI taking it over,
# install.cmd taking it back, each uninstaller leaving the other's.
#   msi_test.sh x64|x86 BUILD_DIR SOURCE_DIR VERSION OLD_DLL FAKE_SNMP_SERVICE
# BUILD_DIR is the 64-bit tree, whose package/ holds the release (the test
# windows_package makes it); OLD_DLL is another build of the architecture's
# DLL, for the older package; FAKE_SNMP_SERVICE the architecture's
# fake_snmp_service.exe.
set -uo pipefail
arch=$1
build=$(cd "$2" && pwd)
src=$(cd "$3" && pwd)
version=$4
old_dll=$(realpath "$5")
fake_service=$(realpath "$6")
old_version=1.0.0
source "$(dirname "$0")/../support/checks.sh"
source "$(dirname "$0")/../../scripts/wine.sh"
export LC_ALL=C
work=$(mktemp -d "${TMPDIR:-/tmp}/dralvo-msi.XXXXXX")
wine_for "$arch"
own_wine "$work/windows" "$wine"
trap 'end_own_wine; rm -rf "$work"' EXIT

package=$build/package
msi=$package/Dralvo-$version-$arch.msi
other_arch=x86
[ "$arch" = x86 ] && other_arch=x64
for file in "$msi" "$package/Dralvo-$version-$other_arch.msi" "$package/Dralvo-$version-windows.zip"; do
  [ -f "$file" ] || { echo "FAIL: no $file: make the release first (windows_release)"; exit 1; }
done
if [ "$(printf '%s\n' "$old_version" "$version" | sort -V | head -n 1)" != "$old_version" ] ||
  [ "$old_version" = "$version" ]; then
  echo "FAIL: the older package's version, $old_version, is not older than $version"
  exit 1
fi

agents='HKLM\SYSTEM\CurrentControlSet\Services\SNMP\Parameters\ExtensionAgents'
agent_key='HKLM\SOFTWARE\Tellwyn\Dralvo\CurrentVersion'
our_value='REG_SZ    SOFTWARE\Tellwyn\Dralvo\CurrentVersion'
program_files='C:\Program Files\Dralvo'
registry() { reg_lines "$agent_key"; reg_lines "$agents"; }
# The ExtensionAgents values that name the agent's key, one a line.
registrations() { reg_lines "$agents" | grep -F "$our_value" | awk '{ print $1 }'; }
value() { reg_lines "$agent_key" /v "$1" | sed -n "s/^    $1    //p"; }
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk '$1 == "ProductCode" { print $2 }'; }
installed() {
  local code
  for code in "$@"; do
    reg_lines "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code" >/dev/null &&
      echo "$code"
  done
}
# Everything a step may change, to compare before and after; and of it,
# what is ours.
files() {
  (cd "$WINEPREFIX/drive_c" && find "Program Files/Dralvo" "Program Files (x86)/Dralvo" \
    Tools/Dralvo 2>/dev/null | sort)
}
state() {
  registry
  files
  installed "$code" "$old_code"
}
ours() {
  reg_lines 'HKLM\SOFTWARE\Tellwyn'
  reg_lines "$agents" | grep -F "$our_value"
  files
  installed "$code" "$old_code"
}

# msi ARGUMENT...: msiexec ... /qn with a log; its exit code in $status, the
# lines the package's actions logged (all beginning "Dralvo: ") in $said.
msi() {
  rm -f "$work/msi.log"
  status=$(msiexec_exit "$work" "$@" /qn /l*v "$(windows_path "$work/msi.log")")
  said=$(tr -d '\r' <"$work/msi.log" 2>/dev/null | grep '^Dralvo: ')
}
said() { grep -qxF "Dralvo: $1" <<<"$said"; }

# The older package: this release's files but another build of the DLL,
# under an older version, made as the release is.
cat >"$work/old.cmake" <<EOF
include($build/package-files/release.cmake)
set(PACKAGE_DIR $work/old)
set(VERSION $old_version)
set(DLL_$arch $old_dll)
EOF
if ! cmake -DSETTINGS="$work/old.cmake" -P "$src/cmake/make_release.cmake" >"$work/old.log" 2>&1; then
  cat "$work/old.log"
  echo "FAIL: could not make the package of version $old_version"
  exit 1
fi
old_msi=$work/old/Dralvo-$old_version-$arch.msi
code=$(product_code "$msi")
old_code=$(product_code "$old_msi")
check "each version has its own ProductCode ($code, $old_code)" test "$code" != "$old_code"
# The DLL the release carries, to compare the installed one with.
unzip -q -d "$work/zip" "$package/Dralvo-$version-windows.zip"
dll=$work/zip/$arch/DralvoDLL.dll
check "the older package carries another DLL" not cmp -s "$dll" "$old_dll"
msi_path=$(windows_path "$msi")
old_msi_path=$(windows_path "$old_msi")

# The SNMP service, stopped, as a new Windows with the feature has it.
service_log=$work/service.log
: >"$service_log"
"$wine" sc create SNMP binPath= "$(windows_path "$fake_service") $(windows_path "$service_log")" \
  >/dev/null 2>&1
service() { tr -d '\r' <"$service_log"; : >"$service_log"; }

# The other architecture's package, refused with nothing changed: on 64-bit
# Windows the 32-bit one by its own check, on 32-bit Windows the 64-bit one by
# Windows Installer.
before=$(state)
msi /i "$(windows_path "$package/Dralvo-$version-$other_arch.msi")"
if [ "$arch" = x64 ]; then
  echo "the x86 package on 64-bit Windows: exit $status"
  echo "$said"
  check "the x86 package on 64-bit Windows exits 1603 ($status)" test "$status" = 1603
  check "... and logs why: $said" said "This is the package for 32-bit (x86) Windows, but this \
Windows is 64-bit: its SNMP service could not load the 32-bit agent. Install Dralvo-$version-x64.msi \
instead. Nothing was changed."
else
  echo "the x64 package on 32-bit Windows: exit $status"
  check "the x64 package on 32-bit Windows exits 1633, unsupported platform ($status)" \
    test "$status" = 1633
fi
same "the refused package changes nothing" "$before" "$(state)"
same "... and leaves the service alone" "" "$(service)"

# An install with the defaults: the package's files, the registration as
# install.cmd makes it, and the service started with the agent.
msi /i "$msi_path"
echo "the registry after an MSI install ($arch):"
registry
check "install exits 0 ($status): $said" test "$status" = 0
same "install registers the agent as extension agent 1" "1" "$(registrations)"
same "Pathname names the installed DLL, REG_EXPAND_SZ" \
  "REG_EXPAND_SZ    $program_files\\DralvoDLL.dll" "$(value Pathname)"
same "no DebugFile unless asked" "" "$(value DebugFile)"
installed_dir="$WINEPREFIX/drive_c/Program Files/Dralvo"
same "the package's files" "$(printf '%s\n' CHANGELOG.md DralvoDLL.dll LICENSE.txt README-Windows.txt \
  mibs mibs/DRALVO-MIB.txt)" "$(cd "$installed_dir" && find . -mindepth 1 | sed 's|^\./||' | sort)"
for file in DralvoDLL.dll CHANGELOG.md LICENSE.txt README-Windows.txt mibs/DRALVO-MIB.txt; do
  from_zip=$work/zip/$file
  [ "$file" = DralvoDLL.dll ] && from_zip=$dll
  check "the installed $file is the ZIP's" cmp -s "$installed_dir/$file" "$from_zip"
done
same "the product is installed" "$code" "$(installed "$code")"
same "the service is started once, with the agent" "start: $program_files\\DralvoDLL.dll" "$(service)"
check "install says it started the service: $said" said "Started the SNMP service."

# Its removal: nothing of ours is left, and the service runs without it.
msi /x "$msi_path"
check "removal exits 0 ($status): $said" test "$status" = 0
same "removal leaves nothing of ours" "" "$(ours)"
same "removal stops the service and starts it without the agent" "$(printf 'stop\nstart: no agent')" \
  "$(service)"

# Registrations of the agent's key spelled otherwise (a backslash after it,
# another case) are the agent's too: an install folds them into one, so that
# the service loads the DLL once, and a removal removes every one.
named_ours() { reg_lines "$agents" | grep -i 'REG_SZ    SOFTWARE\\Tellwyn\\Dralvo\\CurrentVersion' | awk '{ print $1 }'; }
"$wine" reg add "$agents" /v 3 /t REG_SZ /d "SOFTWARE\\Tellwyn\\Dralvo\\CurrentVersion\\" /f >/dev/null 2>&1
"$wine" reg add "$agents" /v 4 /t REG_SZ /d 'software\tellwyn\dralvo\currentversion' /f >/dev/null 2>&1
service >/dev/null
msi /i "$msi_path"
check "an install over two registrations of the agent's key exits 0 ($status)" test "$status" = 0
same "... folds them into the first, spelled as the key is" "3|3" "$(registrations)|$(named_ours)"
check "... and says so: $said" said "Removed extension agent 4, which named the agent again (the \
service would load it twice): extension agent 3 stays."
same "... so the service loads the DLL once" "start: $program_files\\DralvoDLL.dll" \
  "$(service | grep '^start')"
"$wine" reg add "$agents" /v 5 /t REG_SZ /d "SOFTWARE\\TELLWYN\\DRALVO\\CURRENTVERSION\\\\" /f >/dev/null 2>&1
msi /x "$msi_path"
same "a removal removes every value naming the agent's key, whatever its spelling" "" \
  "$(named_ours)$(ours)"

# Version 1.0.0, installed elsewhere with a debug log beside another agent,
# then this version over it without a property: one registration, the same
# number, folder and log; the older product gone; the service running the
# new DLL.
"$wine" reg add "$agents" /v 1 /t REG_SZ /d 'SOFTWARE\Other\Agent\CurrentVersion' /f >/dev/null 2>&1
msi /i "$old_msi_path" 'INSTALLDIR=C:\Tools\Dralvo' 'DEBUGFILE=C:\ProgramData\DralvoTest\dralvo.log'
check "the older version installs ($status): $said" test "$status" = 0
same "... as extension agent 2, beside the other" "2" "$(registrations)"
service >/dev/null
msi /i "$msi_path"
echo "the registry after an upgrade from $old_version ($arch):"
registry
check "the upgrade exits 0 ($status): $said" test "$status" = 0
same "the upgrade keeps one registration, its number" "2" "$(registrations)"
same "the upgrade stays in the older version's folder" "REG_EXPAND_SZ    C:\\Tools\\Dralvo\\DralvoDLL.dll" \
  "$(value Pathname)"
same "the upgrade keeps the debug log" 'REG_SZ    C:\ProgramData\DralvoTest\dralvo.log' \
  "$(value DebugFile)"
check "the upgrade says so: $said" said "Keeps the debug log C:\\ProgramData\\DralvoTest\\dralvo.log."
check "the upgrade replaces the DLL" cmp -s "$WINEPREFIX/drive_c/Tools/Dralvo/DralvoDLL.dll" "$dll"
same "the older version is gone, the new one installed" "$code" "$(installed "$code" "$old_code")"
# (Windows tells the older version's removal that it is part of an upgrade,
# UPGRADINGPRODUCTCODE, and it then leaves the registration and the service
# to the new version; Wine's msiexec does not, and the older version
# unregisters the agent and starts the service before the new one registers
# it again, under the same number. Either way the service ends up running
# the new DLL.)
same "the service runs the new DLL" "start: C:\\Tools\\Dralvo\\DralvoDLL.dll" "$(service | tail -n 1)"
check "the agent, loaded by the service, writes its debug log" \
  grep -q 'Process attaching to the agent' "$WINEPREFIX/drive_c/ProgramData/DralvoTest/dralvo.log"
check "the other agent stays" grep -q 'Other' <<<"$(reg_lines "$agents" /v 1)"

# A downgrade is refused, and changes nothing.
before=$(state)
msi /i "$old_msi_path"
check "a downgrade exits 1603 ($status)" test "$status" = 1603
check "... and says why: $said" said "A newer version of Dralvo, $version, is installed (product \
code $code): to install $old_version, remove it first. Nothing was changed."
same "a downgrade changes nothing" "$before" "$(state)"

# A repair brings a deleted DLL back (Wine's msiexec has no /f: the same
# through REINSTALL and REINSTALLMODE).
rm "$WINEPREFIX/drive_c/Tools/Dralvo/DralvoDLL.dll"
msi /i "$msi_path" REINSTALL=ALL REINSTALLMODE=omus
check "a repair exits 0 ($status): $said" test "$status" = 0
check "a repair brings the DLL back" cmp -s "$WINEPREFIX/drive_c/Tools/Dralvo/DralvoDLL.dll" "$dll"
same "a repair leaves the rest as it was" "$before" "$(state)"

# The removal, beside another agent: ours goes, the other stays.
service >/dev/null
msi /x "$msi_path"
check "removal exits 0 ($status): $said" test "$status" = 0
same "removal leaves nothing of ours" "" "$(ours)"
check "... and the other agent's registration" grep -q 'Other' <<<"$(reg_lines "$agents" /v 1)"
same "removal restarts the service" "$(printf 'stop\nstart: no agent')" "$(service)"

# Without the SNMP service: DEBUGFILEs that cannot be, refused with nothing
# changed; then a silent install with both properties.
# (Removing the service removes its registry key, with the registrations.)
"$wine" net stop SNMP >/dev/null 2>&1
"$wine" sc delete SNMP >/dev/null 2>&1
snmp_key='HKLM\SYSTEM\CurrentControlSet\Services\SNMP'
same "removing the service removes its key" "" "$(reg_lines "$snmp_key")"
# Where there is no service, the keys a registration makes go with it.
msi /i "$msi_path"
check "an install without the service exits 0 ($status)" test "$status" = 0
msi /x "$msi_path"
same "its removal leaves no key of the service's that it made" "" "$(reg_lines "$snmp_key")$(ours)"
"$wine" reg add "$agents" /v 1 /t REG_SZ /d 'SOFTWARE\Other\Agent\CurrentVersion' /f >/dev/null 2>&1
before=$(state)
# A name of 347 characters: past the 259 the agent can use.
long_log="C:\\ProgramData\\$(printf 'd%.0s' {1..332})"
while IFS='|' read -r debug_file why; do
  msi /i "$msi_path" "DEBUGFILE=$debug_file"
  check "DEBUGFILE=$debug_file exits 1603 ($status)" test "$status" = 1603
  check "DEBUGFILE=$debug_file is refused: $said" said "DEBUGFILE: $why. Nothing was changed."
  same "DEBUGFILE=$debug_file changes nothing" "$before" "$(state)"
done <<CASES
dralvo.log|The debug log "dralvo.log" is not named by a full path (such as C:\ProgramData\Dralvo\dralvo.log)
C:\no-such\DralvoTest\dralvo.log|Neither the debug log's folder "C:\no-such\DralvoTest" nor the folder above it exists
C:\ProgramData\DralvoTest\|The debug log "C:\ProgramData\DralvoTest\" names a folder, not a file
C:\windows\system.ini|The debug log "C:\windows\system.ini" is a file that is not the agent's log, and the agent would append to it
C:\ProgramData\con|The debug log "C:\ProgramData\con" names a device (con), not a file
C:\ProgramData\Nul.log|The debug log "C:\ProgramData\Nul.log" names a device (Nul.log), not a file
C:\ProgramData\COM1\dralvo.log|The debug log "C:\ProgramData\COM1\dralvo.log" names a device (COM1), not a file
\\\\.\\lpt1|The debug log "\\\\.\\lpt1" names a device, not a file
$long_log|The debug log's name is 347 characters long, and the agent can use at most 259: it would write no log
CASES
rm -rf "$WINEPREFIX/drive_c/ProgramData/DralvoLogs"
msi /i "$msi_path" 'INSTALLDIR=C:\Tools\Dralvo' 'DEBUGFILE=C:\ProgramData\DralvoLogs\dralvo.log'
check "a silent install with properties exits 0 ($status): $said" test "$status" = 0
check "... says the SNMP service is missing: $said" said "The SNMP service is not installed. Add \
the Windows feature \"Simple Network Management Protocol (SNMP)\": it loads the agent when it starts."
same "... registers beside the other agent" "2" "$(registrations)"
same "... in INSTALLDIR" "REG_EXPAND_SZ    C:\\Tools\\Dralvo\\DralvoDLL.dll" "$(value Pathname)"
same "... with the debug log" 'REG_SZ    C:\ProgramData\DralvoLogs\dralvo.log' "$(value DebugFile)"
check "... whose folder it makes: $said" said "Made the debug log's folder C:\\ProgramData\\DralvoLogs, \
writable by Local System and administrators only."
check "... there" test -d "$WINEPREFIX/drive_c/ProgramData/DralvoLogs"
msi /x "$msi_path"
same "its removal leaves nothing of ours" "" "$(ours)"
check "... but the debug log's folder, with the admin's log" \
  test -d "$WINEPREFIX/drive_c/ProgramData/DralvoLogs"

# Beside install.cmd, from the ZIP: one registration whoever made it last,
# and each uninstaller leaves what names the other's DLL.
install_cmd=$(windows_path "$work/zip/install.cmd")
zip_dll="$(windows_path "$work/zip")\\$arch\\DralvoDLL.dll"
out=$(run_cmd "$install_cmd" /debugfile 'C:\ProgramData\DralvoTest\dralvo.log')
check "install.cmd registers the ZIP's DLL: $out" grep -q 'as extension agent 2' <<<"$out"
by_install_cmd=$(registry)
# A failed install puts install.cmd's registration back (Wine's msiexec
# rolls back no files: the package's are not compared).
msi /i "$msi_path" 'DEBUGFILE=C:\ProgramData\dralvo-other.log' DRALVOFAILWHENDEFERRED=1
check "an install that fails at its end exits 1603 ($status)" test "$status" = 1603
check "... and rolls back: $said" said "Put the agent's registration back as it was."
same "... to install.cmd's registration" "$by_install_cmd" "$(registry)"
same "... with no product installed" "" "$(installed "$code")"
msi /i "$msi_path"
check "the MSI over install.cmd exits 0 ($status): $said" test "$status" = 0
same "the MSI takes install.cmd's registration, its number" "2" "$(registrations)"
same "... names its own DLL" "REG_EXPAND_SZ    $program_files\\DralvoDLL.dll" "$(value Pathname)"
same "... and keeps install.cmd's debug log" 'REG_SZ    C:\ProgramData\DralvoTest\dralvo.log' \
  "$(value DebugFile)"
out=$(run_cmd "$install_cmd")
check "install.cmd over the MSI finds the registration: $out" grep -q 'already registered' <<<"$out"
same "install.cmd over the MSI: one registration, install.cmd's DLL" \
  "2|REG_EXPAND_SZ    $zip_dll" "$(registrations)|$(value Pathname)"
by_install_cmd=$(registry)
msi /x "$msi_path"
check "the MSI's removal exits 0 ($status): $said" test "$status" = 0
check "... says it leaves install.cmd's registration: $said" said "The agent's registration names \
$zip_dll, not this package's $program_files\\DralvoDLL.dll: it stays as it is (uninstall.cmd removes it)."
same "... which stays as it was" "$by_install_cmd" "$(registry)"
same "... and removes the package's files and product" "" "$(files)$(installed "$code")"
run_cmd "$(windows_path "$work/zip/uninstall.cmd")" >/dev/null
same "uninstall.cmd then removes the rest" "" "$(ours)"
# uninstall.cmd on a machine the MSI installed: the registration goes; a
# repair brings it back; the MSI's removal then leaves nothing.
msi /i "$msi_path"
run_cmd "$(windows_path "$work/zip/uninstall.cmd")" >/dev/null
same "uninstall.cmd removes the MSI's registration" "" "$(registrations)$(reg_lines "$agent_key")"
msi /i "$msi_path" REINSTALL=ALL REINSTALLMODE=omus
same "a repair registers it again" "2|REG_EXPAND_SZ    $program_files\\DralvoDLL.dll" \
  "$(registrations)|$(value Pathname)"
msi /x "$msi_path"
same "the MSI's removal then leaves nothing of ours" "" "$(ours)"

report
