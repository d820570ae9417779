#!/usr/bin/env bash
# Requests per second of the admin API on loopback, measured with wrk:
# GET /api/status and GET /api/entries with 8 and 64 connections, open and
# signed in. Usage: bench/admin_wrk.sh [seconds per run, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${1:-5}

if ! command -v wrk >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing wrk"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends wrk >/dev/null
fi

binary=build/release/tidecaster
[ -x "$binary" ] || JOBS=${JOBS:-6} scripts/build.sh release

free_port() {
  local port
  for port in $(seq 28400 28499); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  echo "no free port" >&2
  exit 1
}

workdir=$(mktemp -d /tmp/tidecaster-bench-XXXXXX)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT

# Starts the program; waits until it answers.
start() {
  port=$(free_port)
  "$binary" -d "$workdir/config-$port" -p "$port" "$@" >"$workdir/server-$port.log" 2>&1 &
  server=$!
  for _ in $(seq 100); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/favicon.ico"; then return; fi
    sleep 0.1
  done
  echo "server did not start" >&2
  cat "$workdir/server-$port.log" >&2
  exit 1
}

stop() {
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=""
}

# run label path connections [extra wrk arguments]
run() {
  local label=$1 path=$2 connections=$3
  shift 3
  local threads=$((connections < 8 ? connections : 8))
  local rate
  rate=$(wrk -t"$threads" -c"$connections" -d"${duration}s" "$@" "http://127.0.0.1:$port$path" |
         awk '/Requests\/sec:/ {print $2}')
  printf '%-10s %-14s %3d connections  %10s requests/s\n' "$label" "$path" "$connections" "$rate"
}

start
for path in /api/status /api/entries; do
  for connections in 8 64; do run open "$path" "$connections"; done
done
stop

start --password bench-password
cookie=$(curl -s -D - -o /dev/null -H 'Content-Type: application/json' -d '{"password": "bench-password"}' \
         "http://127.0.0.1:$port/login" | tr -d '\r' | awk -F'[:;] *' 'tolower($1) == "set-cookie" {print $2}')
for path in /api/status /api/entries; do
  for connections in 8 64; do run signed-in "$path" "$connections" -H "Cookie: $cookie"; done
done
stop
