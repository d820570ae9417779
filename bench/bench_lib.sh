# Shell pieces that the benchmark scripts share; sourced from the checkout's
# root.

# install_missing COMMAND=PACKAGE...: installs from Debian the bench-only peers
# whose command is missing.
install_missing() {
  local missing=() pair
  for pair in "$@"; do
    command -v "${pair%%=*}" >/dev/null 2>&1 || missing+=("${pair#*=}")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# await_port ADDRESS PORT: waits (10 s at most) until something listens there.
await_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null && return
    sleep 0.1
  done
  echo "nothing listens on $1:$2" >&2
  exit 1
}

# Inside a network namespace of the script's own: 10.77.0.0/16 made local and
# the open-file limit raised. Then start_attacked_server WORKDIR PORT starts
# the built program on 0.0.0.0 with a password, as a hostile client would meet
# it, and sets `server` to its process id.
prepare_namespace() {
  ip link set lo up
  ip addr add 10.77.0.0/16 dev lo
  ulimit -n "$(ulimit -Hn)"
}

start_attacked_server() {
  build/release/tidecaster --bind-address 0.0.0.0 --password "bench password" -p "$2" -d "$1/config" \
    >"$1/server.log" 2>&1 &
  server=$!
  await_port 10.77.0.1 "$2"
}

# work_folder NAME: sets `workdir` to a new folder and `pids` to an empty
# list; when the script exits, the processes listed in `pids` are stopped and
# the folder removed.
work_folder() {
  workdir=$(mktemp -d "/tmp/tidecaster-$1-XXXXXX")
  pids=()
  trap stop_and_remove EXIT
}

stop_and_remove() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$workdir"
}

# build_go_peer: the Go server beside which benchmarks measure, built into
# $workdir/admin_peer.
build_go_peer() {
  GOCACHE="$workdir/go-cache" GOPATH="$workdir/go" go build -o "$workdir/admin_peer" bench/admin_peer.go
}
