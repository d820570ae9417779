#!/usr/bin/env bash
# Resident memory with the server full of connections that each made one
# small request (bench/connection_flood.cc, mode "hold"), beside a minimal Go
# net/http server answering the same request with the same bytes
# (bench/admin_peer.go), in one run inside a network namespace of its own
# where 10.77.0.0/16 is local, at 10,000 and 16,384 connections (40 x 250 and
# 64 x 256 source addresses x connections). Prints each server's RSS, per
# connection and the ratio, and the wait of a fresh client beside the held
# connections. golang-go is a bench-only peer, installed here when missing.
# Needs root (unshare).
set -euo pipefail
cd "$(dirname "$0")/.."
binary=build/release/tidecaster
flood=build/release/bench/connection_flood

if [ "${TIDECASTER_INSIDE_NETNS:-}" != 1 ]; then
  source bench/bench_lib.sh
  install_missing go=golang-go
  [ -x "$binary" ] && [ -x "$flood" ] || JOBS=${JOBS:-6} scripts/build.sh release
  exec env TIDECASTER_INSIDE_NETNS=1 unshare -n bash "$0"
fi

source bench/bench_lib.sh
prepare_namespace
work_folder memory
build_go_peer

# run NAME PORT SOURCES PER_SOURCE PID: the flood against the server on PORT
# (process PID); prints its report, prefixed by the server's name.
run() {
  "$flood" hold "$2" 10.77.0.1 10.77.1.1 "$3" "$4" 10.77.2.1 "$5" 18 5 | sed "s|^|$1: |"
}

port=28215
start_attacked_server "$workdir" "$port"
pids+=("$server")
# The Go peer answers /login.js with the bytes ours sends.
exec 3<>"/dev/tcp/10.77.0.1/$port"
printf 'GET /login.js HTTP/1.1\r\nHost: target\r\nConnection: close\r\n\r\n' >&3
sed '1,/^\r$/d' <&3 >"$workdir/login.js"
exec 3<&-
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true
pids=()

for shape in "40 250" "64 256"; do
  set -- $shape
  start_attacked_server "$workdir" "$port"
  ours=$server
  pids+=("$ours")
  run tidecaster "$port" "$1" "$2" "$ours" | tee "$workdir/ours.txt"
  kill "$ours"; wait "$ours" 2>/dev/null || true
  pids=()
  "$workdir/admin_peer" "10.77.0.1:$port" "/login.js=$workdir/login.js" &
  theirs=$!
  pids+=("$theirs")
  await_port 10.77.0.1 "$port"
  run "Go net/http" "$port" "$1" "$2" "$theirs" | tee "$workdir/theirs.txt"
  kill "$theirs"; wait "$theirs" 2>/dev/null || true
  pids=()
  mine=$(awk '/MiB with the flood/ {print $(NF-9)}' "$workdir/ours.txt")
  peer=$(awk '/MiB with the flood/ {print $(NF-9)}' "$workdir/theirs.txt")
  echo "$(($1 * $2)) connections: tidecaster $mine MiB, Go net/http $peer MiB, ratio" \
    "$(awk -v a="$mine" -v b="$peer" 'BEGIN {printf "%.2f", a / b}')"
done
