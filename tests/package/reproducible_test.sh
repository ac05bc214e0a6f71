#!/usr/bin/env bash
# Two builds of one commit, from two clones in two different folders, give
# the same bytes: both DLLs, their debug files, both ZIPs, both Windows
# Installer packages and SHA256SUMS.
# Names the first file that differs (and, for a ZIP, the first file in it).
# The clones build with enterprise number 99999, and the first one's release
# then goes through package_test.sh, so that the guide is seen to follow it.
#   reproducible_test.sh SOURCE_DIR VERSION
# Builds the commit checked out in SOURCE_DIR: changes not committed are not
# in it.
set -u
src=$(cd "$1" && pwd)
version=$2
source "$(dirname "$0")/../support/checks.sh"
export LC_ALL=C
work=$(mktemp -d "${TMPDIR:-/tmp}/dralvo-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! commit=$(git -C "$src" rev-parse HEAD 2>&1); then
  echo "FAIL: $src is not a git checkout: $commit"
  exit 1
fi
echo "building commit $commit twice"

build_at() { # build_at FOLDER: clones the commit there and builds the release
  local dir=$1 preset
  git clone -q --no-hardlinks "$src" "$dir" && git -C "$dir" checkout -q --detach "$commit" || return 1
  for preset in mingw32 mingw64; do
    (cd "$dir" && cmake --preset "$preset" -DDRALVO_TESTS=OFF -DAgentEnterpriseNumber=99999 &&
      cmake --build --preset "$preset" -j 4 --target DralvoDLL DralvoMsiActions dralvo-sensors dralvo-relay) \
      >>"$work/build.log" 2>&1 || return 1
  done
  (cd "$dir" && cmake --build --preset mingw64 --target windows_release) >>"$work/build.log" 2>&1
}
one=$work/first/dralvo
two=$work/another/place/dralvo-again
for dir in "$one" "$two"; do
  if ! build_at "$dir"; then
    tail -n 40 "$work/build.log"
    echo "FAIL: the build in $dir failed"
    exit 1
  fi
done

# The DLLs first: a ZIP differs because a file in it does.
files=(build/mingw32/release/DralvoDLL.dll build/mingw32/release/DralvoDLL.dll.debug
  build/mingw64/release/DralvoDLL.dll build/mingw64/release/DralvoDLL.dll.debug
  "build/mingw64/package/Dralvo-$version-windows.zip"
  "build/mingw64/package/Dralvo-$version-windows-symbols.zip"
  "build/mingw64/package/Dralvo-$version-x64.msi" "build/mingw64/package/Dralvo-$version-x86.msi"
  build/mingw64/package/SHA256SUMS)
first_difference=""
for file in "${files[@]}"; do
  if ! cmp -s "$one/$file" "$two/$file"; then
    first_difference=$file
    break
  fi
done
printf '%-64s  %-64s  %s\n' "$one" "$two" "file"
for file in "${files[@]}"; do
  printf '%-64s  %-64s  %s\n' "$(sha256sum <"$one/$file" | cut -d' ' -f1)" \
    "$(sha256sum <"$two/$file" | cut -d' ' -f1)" "$file"
done
if [ -n "$first_difference" ]; then
  echo "the first file that differs: $first_difference"
  cmp "$one/$first_difference" "$two/$first_difference"
  if [[ $first_difference == *.zip ]]; then
    mkdir "$work/a" "$work/b"
    unzip -q -d "$work/a" "$one/$first_difference"
    unzip -q -d "$work/b" "$two/$first_difference"
    diff -rq "$work/a" "$work/b" | head -n 1
    unzip -Zv "$one/$first_difference" >"$work/a.txt"
    unzip -Zv "$two/$first_difference" >"$work/b.txt"
    diff "$work/a.txt" "$work/b.txt" | head -n 20
  fi
  if [[ $first_difference == *.msi ]]; then
    diff <(msiinfo suminfo "$one/$first_difference") <(msiinfo suminfo "$two/$first_difference")
    msidiff -t -l "$one/$first_difference" "$two/$first_difference" | head -n 40
  fi
fi
same "the first file that differs between the two builds" "" "$first_difference"

out=$(bash "$(dirname "$0")/package_test.sh" "$one/build/mingw64" "$one" 99999 "$version" 2>&1)
status=$?
check "the release built with enterprise number 99999 passes package_test.sh ($status): $out" \
  test "$status" -eq 0
report
