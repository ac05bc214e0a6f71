#!/usr/bin/env bash
# The build's copies of the monitoring configurations and their guide: one
# for every file of contrib/, each naming the build's enterprise number
# wherever the file names the default one, 32473, and the build's version
# wherever it names @VERSION@, and nowhere else changed.
#   contrib_copies_test.sh SOURCE_CONTRIB BUILD_CONTRIB ENTERPRISE_NUMBER VERSION
set -u
source_dir=$1
build_dir=$2
E=$3
version=$4
source "$(dirname "$0")/support/checks.sh"

# How often NUMBER stands as a number of its own in FILE.
count() { grep -oP "(?<![0-9])$1(?![0-9])" "$2" | wc -l; }

files=$(cd "$source_dir" && find . -type f ! -name CMakeLists.txt | sort)
check "contrib/ has files to copy" test -n "$files"
while read -r file; do
  copy=$build_dir/$file
  if ! [ -f "$copy" ]; then
    check "$file has a copy in the build" false
    continue
  fi
  if [ "$E" = 32473 ]; then
    same "$file: the copy is the file itself, with the version for @VERSION@" "" \
      "$(diff <(sed "s/@VERSION@/$version/g" "$source_dir/$file") "$copy")"
    continue
  fi
  same "$file: the copy names the build's number where the file names 32473" \
    "$(($(count 32473 "$source_dir/$file") + $(count "$E" "$source_dir/$file")))" \
    "$(count "$E" "$copy")"
  same "$file: the copy names 32473 nowhere" 0 "$(count 32473 "$copy")"
  same "$file: nothing else differs" "" \
    "$(diff <(sed -E -e "s/@VERSION@/$version/g" -e "s/[0-9]+/N/g" "$source_dir/$file") \
      <(sed -E "s/[0-9]+/N/g" "$copy"))"
done <<<"$files"

report
