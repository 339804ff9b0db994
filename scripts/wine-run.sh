#!/usr/bin/env bash
# Runs a Windows program under Wine: private prefix (VK_WINEPREFIX, else the wineprefix/ folder of
# the build folder that holds the program), no display, no Wine diagnostics. Wine's first process in a prefix
# starts service processes that inherit its stdout/stderr and outlive it, so a caller reading our
# output (ctest) would wait for them: the program's output goes to temporary files, printed after
# Wine exits. The program's exit status is ours.
set -u
if [ -z "${VK_WINEPREFIX:-}" ]; then
  d=$(dirname "$(realpath -m "$1")")
  while [ "$d" != / ] && [ ! -d "$d/wineprefix" ]; do d=$(dirname "$d"); done
  [ -d "$d/wineprefix" ] || { echo "wine-run: no wineprefix/ above $1; set VK_WINEPREFIX" >&2; exit 2; }
  VK_WINEPREFIX=$d/wineprefix
fi
export WINEPREFIX=$VK_WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Wine passes no variable named VK_* to Windows programs (those belong to Vulkan): hand ours over as
# VKENV_*, where the tests' GetEnv looks (tests/support).
while IFS='=' read -r name value; do
  [[ $name == VK_* && $name != VK_WINEPREFIX ]] && export "VKENV_${name#VK_}=$value"
done < <(env)
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err" </dev/null
rc=$?
cat "$out"
cat "$err" >&2
exit $rc
