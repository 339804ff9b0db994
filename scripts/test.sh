#!/usr/bin/env bash
# Sets up a fresh machine, builds and runs every test.
#   scripts/test.sh          normal build in build/
#   scripts/test.sh asan     AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/test.sh tsan     ThreadSanitizer build in build-tsan/, threading tests only
#   scripts/test.sh windows  the 32-bit Windows build in build-win/ (mingw-w64), its tests under Wine
#                            against the same Linux-native stack
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-kind.sh
kind=${1:-none}
vk_build_kind "$kind"
jobs=$(nproc)
sanitizer=$kind
if [ "$kind" = windows ]; then
  sanitizer=none
  bash scripts/deps.sh windows
  # OpenSSL for the plug-in's resources: built once per build folder, again for a new source version.
  bash scripts/openssl-win.sh "$dir/openssl"
else
  bash scripts/deps.sh
fi
cmake -S . -B "$dir" -DVK_SANITIZER="$sanitizer" "${extra[@]}"
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${sel[@]}"
