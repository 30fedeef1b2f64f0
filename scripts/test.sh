#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the whole suite under AddressSanitizer
# and UBSan, the threaded tests again under ThreadSanitizer, and each fuzz target for a
# bounded time when clang is there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
# Sanitizer builds: assertions on, light optimisation and line tables only, to keep CI short.
san_flags=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1")
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

cmake -S . -B build/asan -G Ninja "${san_flags[@]}" -DTESS_SANITIZE=address,undefined
cmake --build build/asan -j "$jobs"
# Each test runs once: a test that fails now and then is a fault to mend, not to rerun. A stage
# whose label selects no test fails as well.
ctest_once=(--output-on-failure --no-tests=error -j "$jobs")
ctest --test-dir build/asan "${ctest_once[@]}" -LE fuzz

# ThreadSanitizer needs the address space laid out without full randomisation.
cmake -S . -B build/tsan -G Ninja "${san_flags[@]}" -DTESS_SANITIZE=thread -DTESS_ONLY_THREADED=ON -DTESS_BENCH=OFF
cmake --build build/tsan -j "$jobs" --target tess_threaded_tests
setarch "$(uname -m)" -R ctest --test-dir build/tsan "${ctest_once[@]}" -L threaded

if command -v clang++ >/dev/null; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja "${san_flags[@]}" -DTESS_FUZZ=ON \
    -DTESS_SANITIZE=address,undefined -DTESS_BENCH=OFF -DTESS_FUZZ_SECONDS="${TESS_FUZZ_SECONDS:-20}"
  cmake --build build/fuzz -j "$jobs" --target tess_fuzzers
  ctest --test-dir build/fuzz "${ctest_once[@]}" -L fuzz
fi
