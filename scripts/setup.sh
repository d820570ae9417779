#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing for building (and, with "test", for testing).
set -euo pipefail

build_packages=(cmake ninja-build g++ pkg-config libmicrohttpd-dev libcurl4-openssl-dev
                libxml2-dev libpng-dev zlib1g-dev libssl-dev libre2-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev chromium curl strace
               iproute2 util-linux)

wanted=("${build_packages[@]}")
if [ "${1:-}" = "test" ]; then
  wanted+=("${test_packages[@]}")
  command -v node >/dev/null 2>&1 || wanted+=(nodejs)
  command -v npm >/dev/null 2>&1 || wanted+=(npm)
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
