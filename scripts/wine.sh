# shellcheck shell=bash
# Shared by the scripts and tests that run Windows programs under Wine: a
# prefix of their own, thrown away with its folder.

# The DLL overrides of every Wine the project starts (the builds and
# dralvo_host.so take them from here too): a new prefix would otherwise offer
# to install Mono and Gecko, in a window that waits for an answer no one
# gives, for .NET and HTML, which nothing here uses.
wine_dll_overrides="mscoree,mshtml="

# own_wine DIR [LOADER]: quiet, headless Wine in DIR/prefix, whose server
# (and its socket, under TMPDIR=DIR/tmp) lasts until end_own_wine; the
# prefix is made at once, with LOADER (wine64, or wine for a 32-bit one),
# so that its own lasting processes never hold a caller's pipe open.
own_wine() {
  export WINEPREFIX="$1/prefix" TMPDIR="$1/tmp" WINEDEBUG=-all WINEDLLOVERRIDES="$wine_dll_overrides"
  mkdir -p "$WINEPREFIX" "$TMPDIR"
  /usr/lib/wine/wineserver -p >/dev/null 2>&1
  "${2:-/usr/lib/wine/wine64}" cmd /c exit >/dev/null 2>&1
}

end_own_wine() { /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; }

# in_own_wine FOLDER COMMAND...: runs COMMAND in FOLDER with a throw-away
# prefix of its own (64-bit), and throws it away after.
in_own_wine() {
  local folder=$1 wine_dir status=0
  shift
  wine_dir=$(mktemp -d "${TMPDIR:-/tmp}/dralvo-wine.XXXXXX")
  (
    own_wine "$wine_dir"
    trap end_own_wine EXIT
    cd "$folder" && "$@"
  ) || status=$?
  rm -rf "$wine_dir"
  return "$status"
}

# wine_for ARCH: the Wine loader for x64 or x86 in $wine, and WINEARCH for a
# prefix of that kind.
wine_for() {
  # shellcheck disable=SC2034 # for the caller
  if [ "$1" = x64 ]; then
    wine=/usr/lib/wine/wine64
    export WINEARCH=win64
  else
    wine=/usr/lib/wine/wine
    export WINEARCH=win32
  fi
}

# The helpers below run Windows commands through the loader in $wine
# (wine_for sets it).

# windows_path PATH: a Linux path as Windows programs under Wine name it.
windows_path() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# run_cmd ARGUMENT...: cmd /c ARGUMENT..., its output (both streams) without
# carriage returns, and cmd's exit code.
run_cmd() { "$wine" cmd /c "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }

# reg_lines ARGUMENT...: what reg query prints for a key or value that
# exists, and nothing otherwise (Wine's reg prints its errors on standard
# output).
reg_lines() {
  local out
  out=$("$wine" reg query "$@" 2>/dev/null) && printf '%s\n' "$out" | tr -d '\r'
}

# msiexec_exit FOLDER ARGUMENT...: msiexec ARGUMENT..., and its exit code
# printed, through a batch file in FOLDER that echoes it: Wine's loader
# would cut the code to 8 bits (1603 to 67).
msiexec_exit() {
  local folder=$1
  shift
  printf '@msiexec %%*\r\n@echo exit=%%ERRORLEVEL%%\r\n' >"$folder/msiexec.cmd"
  "$wine" cmd /c "$(windows_path "$folder/msiexec.cmd")" "$@" 2>/dev/null | tr -d '\r' |
    sed -n 's/^exit=//p'
}
