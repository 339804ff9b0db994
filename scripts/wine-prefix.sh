#!/usr/bin/env bash
# Creates the private Wine prefix PREFIX (32-bit, no display) and waits until Wine's services of
# that first start have ended.
set -euo pipefail
export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineboot -i >/dev/null 2>&1
wineserver -w
