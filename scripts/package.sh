#!/usr/bin/env bash
# Builds the Debian packages of this tree:
#   build/packages/varizirurodaza_<version>_<arch>.deb      the launcher with the stand-in game
#   build/packages/highscore-service_<version>_<arch>.deb   the highscore service and its unit
# from a Release build of the shipped programs only (build/package), with Debian's hardening
# flags. CMake options go to the configure step.
# Usage: scripts/package.sh [CMAKE_ARGS...]   for example -DLAUNCHER_DIRECTORY_HOST=scores.example.org
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package

# As a Debian build would have them, less the debug information: the programs are stripped.
build_flags() {
  DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g dpkg-buildflags --get "$1"
}

build=build/package
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DLAUNCHER_BUILD_TESTS=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_CXX_FLAGS="$(build_flags CPPFLAGS) $(build_flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(build_flags LDFLAGS)" "$@"
cmake --build "$build" -j"$(nproc)" --target launcher vornask.exe highscore-service packaging_files

rm -rf "$build/packages"
(cd "$build" && cpack -G DEB)
mkdir -p build/packages
rm -f build/packages/*.deb
cp "$build"/packages/*.deb build/packages/
for deb in build/packages/*.deb; do
  echo "Built $deb ($(stat -c %s "$deb") bytes)"
done
