#!/usr/bin/env bash
# Builds everything and runs every test: a debug build, the same tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, the parsers' fuzz targets for a short bounded time, and the
# Windows build's tests under Wine.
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

# The Windows programs, cross-built with mingw-w64 and tested under Wine in a fresh Wine prefix,
# ending with the real launcher against the service built above. Its directory port is free
# for the run (the relay of the end-to-end test listens there). Without debug information the
# statically linked test programs build in about two thirds of the time.
windows_started=$SECONDS
run_suite build/windows-test -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
  -DLAUNCHER_DIRECTORY_HOST=127.0.0.1 -DLAUNCHER_DIRECTORY_PORT=38517 \
  -DLAUNCHER_E2E_SERVICE="$PWD/build/debug/service/highscore-service"
echo "Windows build and tests under Wine: $((SECONDS - windows_started)) s"

echo "All suites passed: debug, sanitizers, fuzzing, Windows under Wine."
