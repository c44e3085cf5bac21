#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need,
# only when one of them is missing. Run as root (or through sudo).
# `deps.sh fuzz` adds what `make fuzz` needs: clang and its libFuzzer runtime.
set -euo pipefail
pkgs=(
  g++ cmake make pkg-config
  libcups2-dev libcupsimage2-dev
  libgtest-dev libgmock-dev
  libplist-dev libpng-dev
  netpbm libtiff-tools
  cups-client cups-ppdc cups-daemon
  cups cups-filters cups-ipp-utils ghostscript poppler-utils snmpd
  python3 clang-format
  dpkg-dev
  python3-numpy
)
if [ "${1:-}" = fuzz ]; then
  pkgs+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
