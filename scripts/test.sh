#!/usr/bin/env bash
# Builds everything and runs every test: a debug build, the same tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, and the parsers' fuzz targets for a short bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh

jobs=$(nproc)
run_suite() { # build folder, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

run_suite build/debug
run_suite build/asan -DLAUNCHER_SANITIZE=ON
CC=clang CXX=clang++ run_suite build/fuzz -DLAUNCHER_FUZZ=ON -DLAUNCHER_FUZZ_SECONDS=30

echo "All suites passed: debug, sanitizers, fuzzing."
