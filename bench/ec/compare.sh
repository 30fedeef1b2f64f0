#!/bin/sh
# Runs the elliptic-curve benchmark (ours and OpenSSL in one run) and prints the rates and the
# ratios of OpenSSL's time to ours (above 1: ours is faster).
# usage: bench/ec/compare.sh <build folder of a Release build>
set -eu
build=${1:-build-rel}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bin/ec_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
def ns(name):
    b = runs[name]
    scale = {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
    return b["real_time"] * scale
for name in sorted(runs):
    print(f"{name:34s} {ns(name) / 1e3:9.1f} us  {1e9 / ns(name):10.0f} per second")
for what in ("Point", "Generator"):
    ours, theirs = ns(f"BM_Ours_ScalarMul_{what}"), ns(f"BM_OpenSSL_ScalarMul_{what}")
    print(f"scalar mul ({what.lower()}): OpenSSL time / ours = {theirs / ours:.2f}")
PY
