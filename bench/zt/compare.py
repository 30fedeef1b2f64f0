#!/usr/bin/env python3
"""Runs a benchmark binary and prints, for each argument, items per second of ours beside
the rival's and their ratio. Usage: compare.py <binary> <ours-prefix> <rival-prefix> [reps],
or compare.py <build folder>: the bounded queue against a plain locked queue."""
import json
import os
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) == 2 and os.path.isdir(sys.argv[1]):
        binary = os.path.join(sys.argv[1], "bin", "zt_queue_bench")
        ours, rival, reps = "BM_ZtBoundedQueue", "BM_PlainQueue", "3"
    else:
        binary, ours, rival = sys.argv[1:4]
        reps = sys.argv[4] if len(sys.argv) > 4 else "3"
    # The JSON goes to a file: the programs under test may print their own lines.
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "out.json")
        subprocess.run(
            [binary, f"--benchmark_out={path}", "--benchmark_out_format=json",
             f"--benchmark_repetitions={reps}", "--benchmark_report_aggregates_only=true"],
            check=True, capture_output=True, text=True)
        with open(path) as f:
            report = json.load(f)
    rate = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        rate[b["run_name"]] = b["items_per_second"]
    for name, value in sorted(rate.items()):
        if not name.startswith(ours):
            continue
        other = rival + name[len(ours):]
        if other in rate:
            print(f"{name}: {value:,.0f}/s  {other}: {rate[other]:,.0f}/s  "
                  f"ratio ours/rival = {value / rate[other]:.2f}")


if __name__ == "__main__":
    main()
