#!/usr/bin/env bash
# The slow-body attack at scale (bench/slow_body_attack.cc) against the built
# program, inside a network namespace of its own where 10.77.0.0/16 is local:
# the program listens on 0.0.0.0 with a password, as a hostile client would
# meet it; SOURCES addresses (10.77.1.1 on) hold PER_SOURCE slow sign-in bodies
# each and reopen every one the server closes; a fresh client from 10.77.2.1
# asks for a page, and the time it waited is printed. Needs root (unshare).
# Usage: bench/slow_body_attack.sh [SOURCES, default 67] [PER_SOURCE, default 250]
set -euo pipefail
cd "$(dirname "$0")/.."
sources=${1:-67}
per_source=${2:-250}
binary=build/release/tidecaster
attack=build/release/bench/slow_body_attack

if [ "${TIDECASTER_INSIDE_NETNS:-}" != 1 ]; then
  [ -x "$binary" ] && [ -x "$attack" ] || JOBS=${JOBS:-6} scripts/build.sh release
  exec env TIDECASTER_INSIDE_NETNS=1 unshare -n bash "$0" "$sources" "$per_source"
fi

source bench/bench_lib.sh
prepare_namespace
work_folder attack
port=28215
start_attacked_server "$workdir" "$port"
pids+=("$server")
"$attack" "$port" 10.77.0.1 10.77.1.1 "$sources" "$per_source" 10.77.2.1
