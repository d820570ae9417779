#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while.
# usage: scripts/fuzz.sh [seconds per target] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
seconds=${1:-60}
shift || true
cmake -S . -B build/fuzz -G Ninja -DTIDECASTER_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(grep -o '^ *tc_fuzz([a-z0-9_]*' fuzz/CMakeLists.txt | sed 's/.*(//')
fi
cmake --build build/fuzz -j "${JOBS:-$(nproc)}" --target "${targets[@]}"
for target in "${targets[@]}"; do
  corpus="fuzz/corpus-$target"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$target" ] && seeds=("fuzz/seeds/$target")
  dict=()
  [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  echo "== $target for ${seconds}s"
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="fuzz/crash-$target-" "${dict[@]}" "$corpus" "${seeds[@]}" 2>&1 | tail -n 12
done
