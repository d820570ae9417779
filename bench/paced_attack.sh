#!/usr/bin/env bash
# The paced keep-alive attack at scale (bench/connection_flood.cc, mode
# "paced") against the built program, inside a network namespace of its own
# where 10.77.0.0/16 is local: the program listens on 0.0.0.0 with a password,
# as a hostile client would meet it; SOURCES addresses (10.77.1.1 on) hold
# PER_SOURCE connections each and send a small valid request on every one
# every PACE seconds, reopening every one the server closes; fresh clients
# from 10.77.2.1 on ask for the same file TRIES times, and their waits (median
# and max) are printed with the server's resident memory. Needs root (unshare).
# Usage: bench/paced_attack.sh [SOURCES, default 64] [PER_SOURCE, default 256] [PACE, default 18] [TRIES, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
sources=${1:-64}
per_source=${2:-256}
pace=${3:-18}
tries=${4:-10}
binary=build/release/tidecaster
flood=build/release/bench/connection_flood

if [ "${TIDECASTER_INSIDE_NETNS:-}" != 1 ]; then
  [ -x "$binary" ] && [ -x "$flood" ] || JOBS=${JOBS:-6} scripts/build.sh release
  exec env TIDECASTER_INSIDE_NETNS=1 unshare -n bash "$0" "$sources" "$per_source" "$pace" "$tries"
fi

source bench/bench_lib.sh
prepare_namespace
work_folder paced
port=28215
start_attacked_server "$workdir" "$port"
pids+=("$server")
"$flood" paced "$port" 10.77.0.1 10.77.1.1 "$sources" "$per_source" 10.77.2.1 "$server" "$pace" "$tries"
