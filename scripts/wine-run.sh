#!/usr/bin/env bash
# Runs a Windows program under Wine: private prefix (VK_WINEPREFIX, else wineprefix/ in the current
# build folder's parent chain), no display, no Wine diagnostics. Wine's first process in a prefix
# starts service processes that inherit its stdout/stderr and outlive it, so a caller reading our
# output (ctest) would wait for them: the program's output goes to temporary files, printed after
# Wine exits. The program's exit status is ours.
set -u
if [ -z "${VK_WINEPREFIX:-}" ]; then
  d=$PWD
  while [ "$d" != / ] && [ ! -d "$d/wineprefix" ]; do d=$(dirname "$d"); done
  [ -d "$d/wineprefix" ] || { echo "wine-run: no wineprefix/ above $PWD; set VK_WINEPREFIX" >&2; exit 2; }
  VK_WINEPREFIX=$d/wineprefix
fi
export WINEPREFIX=$VK_WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err" </dev/null
rc=$?
cat "$out"
cat "$err" >&2
exit $rc
