#!/usr/bin/env bash
# An embedded file is embedded again when its content changes, also when its modification time goes
# back (a package manager installs files with the package's date) or its link points elsewhere; an
# unchanged file rebuilds nothing.
#   resource_copies_test.sh <source dir> <cmake> <generator> <c++ compiler> <asm compiler>
set -euo pipefail
src=$1 cmake=$2 generator=$3 cxx=$4 asm=$5
work=$(mktemp -d /tmp/vk-resources-XXXXXX)
trap 'rm -rf "$work"' EXIT
res=$work/resource
fails=0

put() {  # put <file> <content> <date as touch -t>: the content with an old date
  printf '%s' "$2" > "$1"
  touch -t "$3" "$1"
}
check() {  # check <what> <expected content>
  "$cmake" --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
  local got; got=$("$work/build/print_resource")
  if [ "$got" = "$2" ]; then echo "ok: $1"; else echo "FAIL: $1: embedded '$got', expected '$2'"; fails=$((fails + 1)); fi
}

put "$work/a" "first" 202001010000
ln -s "$work/a" "$res"
"$cmake" -S "$src/tests/build/resources" -B "$work/build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_ASM_COMPILER="$asm" -DVK_SOURCE_DIR="$src" -DVK_RESOURCE_FILE="$res" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
check "first build" "first"

built=$(stat -c %y "$work/build/print_resource")
check "nothing changed" "first"
[ "$(stat -c %y "$work/build/print_resource")" = "$built" ] || { echo "FAIL: an unchanged file relinked the program"; fails=$((fails + 1)); }

put "$work/a" "other" 202001010000
check "same size and date, other content" "other"
put "$work/a" "a longer text" 201001010000
check "older date, other content" "a longer text"
put "$work/b" "the new version" 200001010000
ln -sfn "$work/b" "$res"
check "the link points to an older file" "the new version"
exit $((fails > 0))
