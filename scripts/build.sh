#!/usr/bin/env bash
# Configures and builds one flavour: release (default) or sanitize.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
case "$flavour" in
  release)  flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDECASTER_SANITIZE=ON -DTIDECASTER_BENCH=OFF) ;;
  *) echo "usage: scripts/build.sh [release|sanitize]" >&2; exit 2 ;;
esac
shift || true
cmake -S . -B "build/$flavour" -G Ninja "${flags[@]}" "$@" >/dev/null
cmake --build "build/$flavour" -j "${JOBS:-$(nproc)}"
