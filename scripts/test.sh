#!/usr/bin/env bash
# Sets up a fresh machine, builds and runs every test.
#   scripts/test.sh          normal build in build/
#   scripts/test.sh asan     AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/test.sh tsan     ThreadSanitizer build in build-tsan/, threading tests only
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-kind.sh
kind=${1:-none}
vk_build_kind "$kind"
bash scripts/deps.sh
jobs=$(nproc)
cmake -S . -B "$dir" -DVK_SANITIZER="$kind" "${extra[@]}"
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${sel[@]}"
