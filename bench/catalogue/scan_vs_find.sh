#!/usr/bin/env bash
# Folder scan against find over the same tree of 100,000 files (1,000 folders of 100), made in a
# temp folder. Both run warm, alternately, five times; the script prints the medians and the
# ratio (goal: the scan within 1.5x of find). TREE=<folder> reuses a tree made before.
#   bench/catalogue/scan_vs_find.sh <path to catalogue_bench, or the build folder holding it>
set -euo pipefail
bench=${1:?usage: scan_vs_find.sh <catalogue_bench | build folder>}
[[ -d "$bench" ]] && bench="$bench/bin/catalogue_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=${TREE:-$work/tree}
[[ -d "$tree" ]] || for ((d = 0; d < 1000; d++)); do
  dir=$(printf '%s/2020-%02d/Trip %04d' "$tree" $((d % 12 + 1)) "$d")
  mkdir -p "$dir"
  for ((f = 0; f < 100; f++)); do printf '%*s' $((f % 7 + 1)) '' > "$dir/IMG_$f.JPG"; done
done
echo "files: $(find "$tree" -type f | wc -l)"

ms() { local s e; s=$(date +%s%N); "$@" > /dev/null; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
median() { sort -n | sed -n 3p; }
find "$tree" -printf '%s %T@ %p\n' > /dev/null
"$bench" --scan "$tree" "$work/warm.snap"
f=() s=()
for ((i = 0; i < 5; i++)); do
  f+=("$(ms find "$tree" -printf '%s %T@ %p\n')")
  s+=("$(ms "$bench" --scan "$tree" "$work/scan.snap")")
done
fm=$(printf '%s\n' "${f[@]}" | median)
sm=$(printf '%s\n' "${s[@]}" | median)
echo "find: ${fm} ms  scan: ${sm} ms  ratio scan/find: $(awk "BEGIN { printf \"%.2f\", $sm / ($fm > 0 ? $fm : 1) }")"
