#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suite in a release
# build, again under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# browser tests against the release program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
jobs=$(nproc)

scripts/build.sh release
(cd build/release && ctest --output-on-failure -j "$jobs")

scripts/build.sh sanitize
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs")

if [ -f tests/browser/package.json ]; then
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error &&
   TIDECASTER_BINARY="$PWD/../../build/release/tidecaster" node --test)
fi
echo "All tests passed."
