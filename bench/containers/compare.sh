#!/usr/bin/env bash
# Runs the two container benchmarks (ours and the rival side by side in one run each) and
# prints the time ratios. Usage: bench/containers/compare.sh <build folder> (a Release build).
set -euo pipefail
bin="${1:?build folder}/bin"
for b in snap_db_read_bench archive_read_bench; do
  # Interleaved repetitions, so that load from other processes falls on both sides alike.
  "$bin/$b" --benchmark_repetitions=6 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=json > "/tmp/containers-$b.json"
done
python3 - <<'PY'
import json
def medians(name, field):
    d = json.load(open(f"/tmp/containers-{name}.json"))
    return {b["run_name"].split("/")[0]: b[field] for b in d["benchmarks"] if b.get("aggregate_name") == "median"}
for field in ("real_time", "cpu_time"):
    db = medians("snap_db_read_bench", field)
    ours, plain = db["BM_SnapDbReadItem"], db["BM_PlainSqliteRead"]
    print(f"snap db, 2000 x 200 KB ({field}): transformed {ours:.1f} ms, plain {plain:.1f} ms, "
          f"ratio {ours/plain:.3f} (transform cost {100*(ours/plain-1):+.1f}%)")
# bsdtar runs in a child process: only wall time compares.
ar = medians("archive_read_bench", "real_time")
ours, rival = ar["BM_ReadArchiveItemsInOrder"], ar["BM_BsdtarExtractToStdout"]
print(f"zip, 500 items in order: ours {ours:.1f} ms, bsdtar -xOf {rival:.1f} ms, ratio {ours/rival:.3f}")
PY
