#!/usr/bin/env bash
# For bench_documents: runs the Windows build's varnikon-host.exe and varnikon.dll under Wine in
# place of the Linux host and plug-in that the bench names, with the same operations:
#   VK_BENCH_HOST_WRAPPER="bash scripts/bench-wine-host.sh build-win" build/out/bench_documents
set -euo pipefail
win=$(realpath "$1")
shift 3  # the build folder, the Linux host, the Linux plug-in
exec "$(dirname "$0")/wine-run.sh" "$win/out/varnikon-host.exe" "$win/out/varnikon.dll" "$@"
