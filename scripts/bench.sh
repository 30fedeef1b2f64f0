#!/usr/bin/env bash
# Builds the benchmarks in an optimised build, installs the rival tools, and runs the named
# benchmark programs or comparison scripts; with no argument, every benchmark program (*_bench in
# the build's bin/) and every comparison script under bench/. A program that needs input is
# given it (program_args below); each comparison script is given the build folder as its one
# argument (the binaries are in its bin/). At the end one table sums up each run with the ratio
# lines it printed.
#   scripts/bench.sh                     everything
#   scripts/bench.sh pool_bench bench/zt/compare.py
set -uo pipefail
cd "$(dirname "$0")/.."
build=${TESS_BENCH_BUILD:-build/rel}
scripts/deps.sh bench || exit 1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESS_BENCH=ON >/dev/null || exit 1
# Only the benchmarks and what the comparison scripts use, not the test programs.
cmake --build "$build" -j "${TESS_BENCH_JOBS:-$(nproc)}" --target tess_benches || exit 1
export TESS_BENCH_BIN="$PWD/$build/bin"

if (($#)); then
  targets=("$@")
else
  # The programs are listed in the binaries' folder, the scripts from the repository root.
  mapfile -t targets < <( (cd "$TESS_BENCH_BIN" && ls -1 -- *_bench 2>/dev/null)
                         ls -1 bench/*/*.sh bench/*/*.py 2>/dev/null)
fi

# Runs one benchmark program with what it needs. browse_bench times the views on a folder of
# photographs that it makes itself (a small set here; bench/views/compare_browse.py runs the
# full comparison).
run_program() {
  local bin="$TESS_BENCH_BIN/$1"
  case "$1" in
    browse_bench)
      local photos
      photos=$(mktemp -d)
      "$bin" --make "$photos" 20 &&
        "$bin" --list "$photos" &&
        "$bin" --viewer "$(ls -1 "$photos"/* | head -n 1)" 9
      local status=$?
      rm -rf "$photos"
      return "$status" ;;
    *) "$bin" ;;
  esac
}

summary=()
failed=0
for t in "${targets[@]}"; do
  echo "=== $t"
  log=$(mktemp)
  if [[ -x "$TESS_BENCH_BIN/$t" ]]; then
    run_program "$t" 2>&1 | tee "$log"
  elif [[ "$t" == *.py ]]; then
    python3 "$t" "$build" 2>&1 | tee "$log"
  elif [[ -f "$t" ]]; then
    bash "$t" "$build" 2>&1 | tee "$log"
  else
    echo "no benchmark program or script named $t" | tee "$log"
    false
  fi
  status=${PIPESTATUS[0]}
  if ((status != 0)); then
    failed=1
    summary+=("$(printf '%-40s %s' "$t" "FAILED (exit $status)")")
  else
    ratios=$(grep -iE '(^|[^a-z])ratio' "$log" || true)
    if [[ -z "$ratios" ]]; then
      summary+=("$(printf '%-40s %s' "$t" "ran (no ratio printed)")")
    else
      while IFS= read -r line; do summary+=("$(printf '%-40s %s' "$t" "$line")"); done <<< "$ratios"
    fi
  fi
  rm -f "$log"
done

echo
echo "=== Summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
