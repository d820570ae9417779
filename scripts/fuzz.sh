#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while.
# usage: scripts/fuzz.sh [seconds per target] [target...]
#
# Any sanitizer finding, an input that runs longer than FUZZ_TIMEOUT seconds
# (default 25) and a failed check stop that target's run and leave the input
# as fuzz/crash-<target>-*; the summary line names what was found (a target's
# own failed check by its message). Each run's whole output is kept in
# fuzz/logs/<target>.log; the script fails when any target found something.
# FUZZ_PARALLEL (default 1) targets run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
seconds=${1:-60}
shift || true
timeout=${FUZZ_TIMEOUT:-25}
parallel=${FUZZ_PARALLEL:-1}
cmake -S . -B build/fuzz -G Ninja -DTIDECASTER_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(grep -o '^ *tc_fuzz([a-z0-9_]*' fuzz/CMakeLists.txt | sed 's/.*(//')
fi
cmake --build build/fuzz -j "${JOBS:-$(nproc)}" --target "${targets[@]}"
mkdir -p fuzz/logs

# One target's run; its exit status is libFuzzer's (0 when nothing was found).
run() {
  local target=$1 corpus="fuzz/corpus-$1" log="fuzz/logs/$1.log"
  mkdir -p "$corpus"
  local seeds=() dict=() options=()
  [ -d "fuzz/seeds/$target" ] && seeds=("fuzz/seeds/$target")
  [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  [ -f "fuzz/$target.options" ] && mapfile -t options < <(grep -vE '^[[:space:]]*(#|$)' "fuzz/$target.options")
  UBSAN_OPTIONS=print_stacktrace=1 "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout="$timeout" \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="fuzz/crash-$target-" "${dict[@]}" "${options[@]}" \
      "$corpus" "${seeds[@]}" >"$log" 2>&1
}

# What a run found, in one line: the target's own failed check ("check
# failed: ..." from fuzz/fuzz_check.h, or a failed assert()), else the
# sanitizer's or libFuzzer's summary; a bare abort() is named by the target's
# own source line that called it.
finding() {
  local log=$1 line frame
  line=$(grep -m1 -oE 'check failed: .*' "$log" || true)
  if [ -z "$line" ]; then
    line=$(grep -m1 -E 'Assertion .* failed' "$log" \
           | sed -nE 's#^.*[ /]((src|fuzz)/[^ :]+:[0-9]+): .*(Assertion .* failed)\.?$#\3 at \1#p' || true)
  fi
  if [ -z "$line" ]; then
    line=$(grep -m1 -E '^SUMMARY: ' "$log" | sed 's/^SUMMARY: //' || true)
    # The innermost frame in a target's own source outside a check(bool)
    # helper, as "fuzz/x.cc:12".
    frame=$(grep -E '^ *#[0-9]+ .* [^ ]*/fuzz/[a-z0-9_]+\.cc:[0-9]+' "$log" | grep -v 'check(bool' | head -n 1 \
            | grep -oE 'fuzz/[a-z0-9_]+\.cc:[0-9]+' || true)
    if [ -n "$frame" ] && [ -f "${frame%%:*}" ]; then
      line="$line at $frame: $(sed -n "${frame##*:}p" "${frame%%:*}" | sed 's/^ *//')"
    fi
  fi
  echo "${line:-no message (see the log)}"
}

# Prints one line per finished run: its executions, or what it found and where.
report() {
  local target=$1 status=$2 log="fuzz/logs/$1.log"
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  if [ "$status" -eq 0 ]; then
    echo "== $target: ${runs} runs in ${seconds}s, nothing found"
  else
    echo "== $target: FOUND $(finding "$log") (exit $status) after ${runs} runs; see $log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' "$log" | head -n 8 || true
  fi
}

failed=0
declare -A running=()
finish_one() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  report "${running[$pid]}" "$status"
  [ "$status" -eq 0 ] || failed=1
  unset "running[$pid]"
}
for target in "${targets[@]}"; do
  while [ ${#running[@]} -ge "$parallel" ]; do finish_one; done
  echo "== $target for ${seconds}s (log: fuzz/logs/$target.log)"
  run "$target" &
  running[$!]=$target
done
while [ ${#running[@]} -gt 0 ]; do finish_one; done
exit "$failed"
