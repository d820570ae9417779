#!/usr/bin/env bash
# Our SVG renderer beside resvg on the corpus of typical icon documents: median
# and p99 per icon and their ratio, measured in one run (see svg_resvg.mjs).
# resvg is a benchmark peer only: its Node binding is installed from npm into
# bench/.resvg (git-ignored) and never linked into the program.
# usage: bench/svg_resvg.sh
set -euo pipefail
cd "$(dirname "$0")/.."
resvg_version=2.6.2

if [ ! -d bench/.resvg/node_modules/@resvg/resvg-js ]; then
  echo "Installing @resvg/resvg-js $resvg_version into bench/.resvg"
  mkdir -p bench/.resvg
  npm install --prefix bench/.resvg --no-save --no-audit --no-fund --loglevel=error \
      "@resvg/resvg-js@$resvg_version" >/dev/null
fi
binary=build/release/bench/svg_render_bench
JOBS=${JOBS:-6} scripts/build.sh release >/dev/null
node bench/svg_resvg.mjs "$binary" tests/svg/fixtures/corpus "$PWD/bench/.resvg"
