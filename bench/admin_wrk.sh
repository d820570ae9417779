#!/usr/bin/env bash
# Requests per second of the admin API beside a minimal Go net/http server that
# answers with the same bytes from memory (bench/admin_peer.go), measured with
# wrk in one run: GET /api/status and GET /api/entries at 64 connections, with
# 1,000 and 100,000 archived entries. wrk and golang-go are bench-only peers,
# installed here when missing. Usage: bench/admin_wrk.sh [seconds per run, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${1:-10}
connections=64

source bench/bench_lib.sh
install_missing wrk=wrk go=golang-go

binary=build/release/tidecaster
[ -x "$binary" ] || JOBS=${JOBS:-6} scripts/build.sh release

work_folder bench
build_go_peer

free_port() {
  local port
  for port in $(seq 28400 28499); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  echo "no free port" >&2
  exit 1
}

# await URL CHECK: waits until the body at URL passes the grep pattern CHECK.
await() {
  for _ in $(seq 600); do
    if curl -s "$1" 2>/dev/null | grep -q "$2"; then return; fi
    sleep 0.1
  done
  echo "no answer from $1" >&2
  exit 1
}

rate() {
  wrk -t8 -c"$connections" -d"${duration}s" "http://127.0.0.1:$1$2" | awk '/Requests\/sec:/ {print $2}'
}

printf '%-9s %-13s %18s %18s %7s\n' entries path "tidecaster req/s" "Go net/http req/s" ratio
for count in 1000 100000; do
  config="$workdir/config-$count"
  python3 bench/admin_archive.py "$config" "$count"
  ours=$(free_port)
  "$binary" -d "$config" -p "$ours" >"$workdir/server-$count.log" 2>&1 &
  pids+=($!)
  await "http://127.0.0.1:$ours/api/entries?limit=1" "\"total\" : $count"
  curl -s -o "$workdir/status-$count.json" "http://127.0.0.1:$ours/api/status"
  curl -s -o "$workdir/entries-$count.json" "http://127.0.0.1:$ours/api/entries"
  theirs=$(free_port)
  "$workdir/admin_peer" "127.0.0.1:$theirs" "/api/status=$workdir/status-$count.json" \
    "/api/entries=$workdir/entries-$count.json" &
  pids+=($!)
  await "http://127.0.0.1:$theirs/api/status" "feeds"
  for path in /api/status /api/entries; do
    mine=$(rate "$ours" "$path")
    peer=$(rate "$theirs" "$path")
    printf '%-9s %-13s %18s %18s %7s\n' "$count" "$path" "$mine" "$peer" \
      "$(awk -v a="$mine" -v b="$peer" 'BEGIN {printf "%.2f", a / b}')"
  done
  kill "${pids[@]}" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
  pids=()
done
