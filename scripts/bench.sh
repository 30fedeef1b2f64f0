#!/usr/bin/env bash
# Builds the benchmarks in an optimised build, installs the rival tools, and runs the named
# benchmark programs or comparison scripts (all of them with no argument).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESS_BENCH=ON
cmake --build build/bench -j "$(nproc)"
export TESS_BENCH_BIN="$PWD/build/bench/bin"
if (($#)); then targets=("$@"); else
  mapfile -t targets < <(cd "$TESS_BENCH_BIN" && ls -1 -- *_bench 2>/dev/null; ls -1 bench/*/*.sh 2>/dev/null)
fi
for t in "${targets[@]}"; do
  if [[ -x "$TESS_BENCH_BIN/$t" ]]; then "$TESS_BENCH_BIN/$t"; else bash "$t"; fi
done
