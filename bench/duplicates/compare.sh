#!/usr/bin/env bash
# Duplicate search over a tree of 20,000 files (about 2 GB, a tenth of them copies), ours beside
# jdupes and rmlint, each warm (the tree in the page cache) and on the same tree.
# Needs the bench build (scripts/bench.sh) and hyperfine, jdupes, rmlint (scripts/deps.sh bench).
set -euo pipefail
bin=${TESS_BENCH_BIN:-build/bench/bin}
tree=${DUP_TREE:-/tmp/tessaryn-dup-tree}
if [[ ! -f "$tree/.done" ]]; then
  rm -rf "$tree"
  python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(7)
files = []
for i in range(18000):
    d = os.path.join(root, "d%03d" % (i % 200))
    os.makedirs(d, exist_ok=True)
    size = random.randint(50_000, 150_000)
    p = os.path.join(d, "f%05d.jpg" % i)
    with open(p, "wb") as f:
        f.write(os.urandom(size))
    files.append(p)
for i in range(2000):
    src = random.choice(files)
    d = os.path.join(root, "c%02d" % (i % 50))
    os.makedirs(d, exist_ok=True)
    with open(src, "rb") as f, open(os.path.join(d, "copy%05d.jpg" % i), "wb") as g:
        g.write(f.read())
open(os.path.join(root, ".done"), "w").close()
PY
fi
echo "tree: $(find "$tree" -type f -name '*.jpg' | wc -l) files, $(du -sh "$tree" | cut -f1)"
"$bin/tess_dupfind" "$tree"
hyperfine --warmup 1 --runs 5 --export-json /tmp/dup-bench.json \
  -n tessaryn "$bin/tess_dupfind $tree" \
  -n jdupes "jdupes -r -q $tree > /dev/null" \
  -n rmlint "rmlint -o summary:/dev/null -T df $tree > /dev/null"
python3 - <<'PY'
import json
r = {x["command"]: x["mean"] for x in json.load(open("/tmp/dup-bench.json"))["results"]}
for k in ("jdupes", "rmlint"):
    print(f"{k} / tessaryn time ratio: {r[k] / r['tessaryn']:.2f} (above 1: ours is faster)")
PY
