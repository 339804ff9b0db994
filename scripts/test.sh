#!/usr/bin/env bash
# Sets up a fresh machine, builds and runs every test.
#   scripts/test.sh          normal build in build/
#   scripts/test.sh asan     AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/test.sh tsan     ThreadSanitizer build in build-tsan/, threading tests only
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-none}
bash scripts/deps.sh
jobs=$(nproc)
case "$kind" in
  none) dir=build;      extra=(-DVK_FUZZ=ON) ; sel=() ;;
  asan) dir=build-asan; extra=() ; sel=() ;;
  tsan) dir=build-tsan; extra=() ; sel=(-L threading) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cmake -S . -B "$dir" -DVK_SANITIZER="$kind" "${extra[@]}"
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${sel[@]}"
