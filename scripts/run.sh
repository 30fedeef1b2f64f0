#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESS_BENCH=OFF
cmake --build build/release -j "$(nproc)" --target tessaryn
exec build/release/bin/tessaryn "$@"
