#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the local hosting stack need, when missing.
#   scripts/deps.sh           the Linux build, its tests and the stack
#   scripts/deps.sh windows   also the 32-bit Windows build: the mingw-w64 i686 tool chain and Wine
#                             (32-bit, so the i386 architecture is added)
set -euo pipefail
pkgs=(cmake g++ make libssl-dev rapidjson-dev libgtest-dev libgmock-dev libbenchmark-dev openssl curl
      clang libclang-rt-14-dev
      mariadb-server mariadb-client php8.2-cli php8.2-fpm php8.2-mysql nginx apache2 squid)
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
if [ "${1:-}" = windows ]; then
  pkgs+=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32 googletest)
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
# Package scripts must not start the distribution's own services: the stack runs its own.
added_policy=0
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  added_policy=1
fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
[ $added_policy -eq 1 ] && $SUDO rm -f /usr/sbin/policy-rc.d
exit 0
