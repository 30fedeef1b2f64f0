#!/usr/bin/env bash
# A URL-rule task against `wget2 -i`: 500 picture addresses in one list file, served by a
# loopback nginx, downloaded by our engine (a list rule, through the registry's work order, the
# facade, the search loop and the generic module) and by wget2 from the same list with the same
# number of connections. Each side runs three times from an empty download folder (and, for
# ours, an empty URL history); the script prints, for the median run, the pictures stored (by
# their bytes, whatever their names), the requests nginx saw and the time, with the ratio. Our
# search's idle ticks at its end are sped up (search_crawl), so the time holds none of the
# engine's fixed waits. Both sides run on all cores and pinned to two (loopback_site.bash), each
# with its own ratio.
#   bench/search/rule_vs_wget2.sh <build folder>   (a Release build: build/rel)
set -euo pipefail
build=$(realpath "${1:?usage: rule_vs_wget2.sh <build folder>}")
threads=${THREADS:-10}
runs=${RUNS:-3}
count=${PICTURES:-500}
work=$(mktemp -d)
source "$(dirname "$0")/loopback_site.bash"
cleanup() { release_disks; stop_site; rm -rf "$work"; }
trap cleanup EXIT

port=$(free_port)
python3 - "$work/site" "$work/list.txt" "$port" "$count" <<'PY'
import os, sys
root, listing, port, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
os.makedirs(os.path.join(root, "pictures"))
with open(listing, "w") as out:
    for n in range(count):
        with open(os.path.join(root, "pictures", "%d.jpg" % n), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0" + os.urandom(10236))
        out.write("http://127.0.0.1:%s/pictures/%d.jpg\n" % (port, n))
PY
echo "pictures in the list: $count"

start_site "$port" /pictures/0.jpg ""

program_folder "http://127.0.0.1:$port/" "http://127.0.0.1:$port/pictures/0.jpg" ""

: > "$work/runs"
for ((i = 0; i < runs; i++)); do
  for mode in "${core_modes[@]}"; do
    use_cores "$mode"
    read -r ms _ <<< "$(ours "file://$work/list.txt" "$work/ours" "$threads")"
    echo "ours@$mode $ms $(jpegs "$work/ours") $(requests)" >> "$work/runs"
    ms=$(theirs --max-threads="$threads" -i "$work/list.txt")
    echo "wget2@$mode $ms $(jpegs "$work/wget2") $(requests)" >> "$work/runs"
  done
done
for mode in "${core_modes[@]}"; do
  read -r _ oms ostored oreq <<< "$(median "ours@$mode")"
  read -r _ tms tstored treq <<< "$(median "wget2@$mode")"
  echo "$(core_label "$mode"):"
  echo "  ours:  stored $ostored of $count pictures, $oreq requests, $oms ms"
  echo "  wget2: stored $tstored of $count pictures, $treq requests, $tms ms"
  echo "  ratio ours/wget2 (time, $(core_label "$mode")): $(ratio "$oms" "$tms")"
done
