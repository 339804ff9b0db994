#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the local hosting stack need, when missing.
set -euo pipefail
pkgs=(cmake g++ make libssl-dev rapidjson-dev libgtest-dev libgmock-dev libbenchmark-dev openssl curl
      clang libclang-rt-14-dev
      mariadb-server mariadb-client php8.2-cli php8.2-fpm php8.2-mysql nginx squid)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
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
