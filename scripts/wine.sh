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
