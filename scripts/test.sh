#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the whole suite under AddressSanitizer
# and UBSan with each fuzz target for a bounded time from the same build, then the threaded
# tests again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
# Both builds: clang (its sanitizers, libFuzzer, and a quicker compile than g++'s), assertions
# on, light optimisation and line tables only for the code under test, the test programs' own
# code unoptimised behind precompiled headers, and mold. The benchmarks are built by
# scripts/bench.sh, not here.
link=-fuse-ld=mold
build_flags=(-G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1"
  -DTESS_TEST_COMPILE_OPTIONS=-O0 -DTESS_PCH=ON -DTESS_BENCH=OFF
  "-DCMAKE_EXE_LINKER_FLAGS=$link" "-DCMAKE_SHARED_LINKER_FLAGS=$link" "-DCMAKE_MODULE_LINKER_FLAGS=$link")
# The sanitizers' reports name functions and lines through the symbolizer of their own LLVM.
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
export TSAN_SYMBOLIZER_PATH=$ASAN_SYMBOLIZER_PATH
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

cmake -S . -B build/asan "${build_flags[@]}" -DTESS_SANITIZE=address,undefined -DTESS_FUZZ=ON \
  -DTESS_FUZZ_SECONDS="${TESS_FUZZ_SECONDS:-20}"
cmake --build build/asan -j "$jobs"
# Each test runs once: a test that fails now and then is a fault to mend, not to rerun. A stage
# whose label selects no test fails as well.
ctest_once=(--output-on-failure --no-tests=error -j "$jobs")
ctest --test-dir build/asan "${ctest_once[@]}" -LE fuzz
ctest --test-dir build/asan "${ctest_once[@]}" -L fuzz

# ThreadSanitizer needs the address space laid out without full randomisation.
cmake -S . -B build/tsan "${build_flags[@]}" -DTESS_SANITIZE=thread -DTESS_ONLY_THREADED=ON
cmake --build build/tsan -j "$jobs" --target tess_threaded_tests
setarch "$(uname -m)" -R ctest --test-dir build/tsan "${ctest_once[@]}" -L threaded
