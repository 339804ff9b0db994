#!/usr/bin/env bash
# Builds the tree, tests and benchmarks included, in every standard build type (warnings are
# errors in each) into build-type-<type>/, then the plug-in alone (-DBUILD_TESTING=OFF) into
# build-type-plugin/, and checks that the latter holds nothing but the plug-in, its message
# library and the host. Runs no test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
for type in Release Debug RelWithDebInfo MinSizeRel; do
  echo "== $type"
  cmake -S . -B "build-type-$type" -DCMAKE_BUILD_TYPE="$type" >/dev/null
  cmake --build "build-type-$type" -j "$jobs"
done
echo "== plug-in only (BUILD_TESTING=OFF)"
cmake -S . -B build-type-plugin -DBUILD_TESTING=OFF >/dev/null
cmake --build build-type-plugin -j "$jobs"
built=$(cd build-type-plugin/out && ls | tr '\n' ' ')
if [ "$built" != "libvarnikon.so libwinmsg.so varnikon-host " ]; then
  echo "BUILD_TESTING=OFF built more than the plug-in and the host: $built" >&2
  exit 1
fi
echo "every build type built; the plug-in alone: $built"
