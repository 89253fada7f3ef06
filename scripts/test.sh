#!/usr/bin/env bash
# Builds everything and runs every test: a debug build under AddressSanitizer and
# UndefinedBehaviorSanitizer, the parsers' fuzz targets for a short bounded time, the Windows
# build's tests under Wine, and the Debian packages and the Windows installer. Every build has
# warnings as errors; the Release builds of the packages check the shipped code without the
# sanitizers. A plain debug build would only run the same tests again with less checking.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh

jobs=$(nproc)
# Ninja starts a target's compiles while the libraries it links are still being built, which
# keeps both cores busy where make waits; mold links the large debug test programs in a fraction
# of ld's time. A folder configured earlier for make is configured afresh.
run_suite() { # build folder, extra cmake arguments...
  local dir=$1; shift
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

sanitizers_started=$SECONDS
run_suite build/asan -DLAUNCHER_SANITIZE=ON -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold
echo "Build and tests under the sanitizers: $((SECONDS - sanitizers_started)) s"
fuzzing_started=$SECONDS
CC=clang CXX=clang++ run_suite build/fuzz -DLAUNCHER_FUZZ=ON -DLAUNCHER_FUZZ_SECONDS=20
echo "Fuzzing: $((SECONDS - fuzzing_started)) s"

# The Windows programs, cross-built with mingw-w64 and tested under Wine in a fresh Wine prefix,
# ending with the real launcher against the service built above, the sanitizers watching it
# through that journey too. Its directory port is free for the run (the relay of the
# end-to-end test listens there). Without debug information the statically linked test
# programs build in about two thirds of the time.
windows_started=$SECONDS
run_suite build/windows-test -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
  -DLAUNCHER_DIRECTORY_HOST=127.0.0.1 -DLAUNCHER_DIRECTORY_PORT=38517 \
  -DLAUNCHER_E2E_SERVICE="$PWD/build/asan/service/highscore-service"
echo "Windows build and tests under Wine: $((SECONDS - windows_started)) s"

# The packages: both Debian packages from a Release build of the shipped programs only,
# validated, then (as root) installed, opened as a player on a virtual X server and purged; the
# Windows installer beside the zip, listed, installed and uninstalled under Wine.
packaging_started=$SECONDS
scripts/package.sh -DLAUNCHER_WERROR=ON
tests/packaging/check-packages.sh build/packages
scripts/build-windows.sh -DLAUNCHER_WERROR=ON
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
tests/packaging/windows-installer.sh "build/windows/VariziRurodaza-$version-win64-setup.exe" build/windows/installer-test
echo "Packages and the Windows installer: $((SECONDS - packaging_started)) s"

echo "All suites passed: debug under the sanitizers, fuzzing, Windows under Wine, packages."
