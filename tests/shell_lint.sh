#!/usr/bin/env bash
# Every shell script of the tree through ShellCheck (with .shellcheckrc);
# then every script the documents name that is run (it starts with "#!"),
# executable both in the tree and in git's index, which is what a clone
# gets: a document's command must run as written.
#   shell_lint.sh SHELLCHECK SOURCE_DIR SCRIPT...
set -u
shellcheck=$1
src=$2
shift 2
status=0
"$shellcheck" -x "$@" || status=1

documents=(README.md contrib/README.md install/README-Windows.txt)
cd "$src" || exit 1
named=$(grep -ohE '(scripts|tests|contrib|tools|install|bench)/[A-Za-z0-9_./-]*[A-Za-z0-9_]' \
  "${documents[@]}" | sort -u)
checked=0
for path in $named; do
  if [ ! -f "$path" ] || [ "$(head -c 2 "$path")" != '#!' ]; then continue; fi
  checked=$((checked + 1))
  if [ ! -x "$path" ]; then
    echo "FAIL: $path, which a document tells a user to run, is not executable (chmod +x)"
    status=1
  fi
  index=$(git ls-files -s -- "$path" 2>/dev/null | cut -c 1-6)
  if [ -n "$index" ] && [ "$index" != 100755 ]; then
    echo "FAIL: $path, which a document tells a user to run, is $index in git's index" \
      "(git update-index --chmod=+x)"
    status=1
  fi
done
if [ "$checked" = 0 ]; then
  echo "FAIL: the documents name no script to run: the names were not found"
  status=1
fi
echo "the documents name $checked scripts to run"
exit "$status"
