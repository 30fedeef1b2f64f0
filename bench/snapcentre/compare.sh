#!/usr/bin/env bash
# The snap centre's duplicate search (catalogue the folder, list it, find and collect the
# groups) over the tree of bench/duplicates (20,000 files, about 2 GB, a tenth of them copies),
# beside jdupes -r and rmlint on the same tree, all warm and in one run.
# Needs the Release build's bench programs and hyperfine, jdupes, rmlint (scripts/deps.sh bench).
set -euo pipefail
bin=${TESS_BENCH_BIN:-build/bench/bin}
tree=${DUP_TREE:-/tmp/tessaryn-dup-tree}
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -f "$tree/.done" ]]; then
  echo "make the tree first: bench/duplicates/compare.sh (DUP_TREE=$tree)" >&2
  exit 1
fi
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
run="rm -rf $data/d && mkdir $data/d && $bin/tess_snapdup $tree $data/d"
bash -c "$run"
hyperfine --warmup 1 --runs 5 --export-json "$data/result.json" \
  -n tessaryn "$run" \
  -n jdupes "jdupes -r -q $tree > /dev/null" \
  -n rmlint "rmlint -o summary:/dev/null -T df $tree > /dev/null"
python3 - "$data/result.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
for k in ("jdupes", "rmlint"):
    print(f"{k} / tessaryn time ratio: {r[k] / r['tessaryn']:.2f} (above 1: ours is faster)")
PY
