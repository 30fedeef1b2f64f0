#!/usr/bin/env bash
# Runs the allocator benchmark (both sides in the same run) and prints the ratio of
# allocate/free pairs per second: the private heap against glibc malloc.
# Usage: bench/allocator/compare.sh <build folder>   (an optimised build)
set -euo pipefail
bin="${1:-build/rel}/bin/allocator_bench"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# The heap prints its banner on the standard output, so the figures go to a file.
"$bin" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json >/dev/null 2>&1
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b["items_per_second"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
ram, libc = runs["BM_RamAlloc"], runs["BM_GlibcMalloc"]
print(f"Ram_Alloc/Ram_Free : {ram/1e6:8.2f} M pairs/s")
print(f"malloc/free        : {libc/1e6:8.2f} M pairs/s")
print(f"ratio (ours/glibc) : {ram/libc:8.2f}")
PY
