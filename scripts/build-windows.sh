#!/usr/bin/env bash
# Builds the Windows launcher and the stand-in game with mingw-w64 and packs them:
#   build/windows/dist/VariziRurodaza.exe, build/windows/dist/vornask.exe,
#   build/windows/VariziRurodaza-<version>-win64.zip (both programs and a README.txt) and
#   build/windows/VariziRurodaza-<version>-win64-setup.exe, the installer (NSIS) of the same.
# Usage: scripts/build-windows.sh [CMAKE_ARGS...]   for example -DLAUNCHER_DIRECTORY_HOST=scores.example
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows

build=build/windows
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DLAUNCHER_BUILD_TESTS=OFF "$@"
cmake --build "$build" -j"$(nproc)" --target launcher vornask

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
dist=$build/dist
rm -rf "$dist"
mkdir -p "$dist"
x86_64-w64-mingw32-strip -o "$dist/VariziRurodaza.exe" "$build/app/VariziRurodaza.exe"
x86_64-w64-mingw32-strip -o "$dist/vornask.exe" "$build/game/win32/vornask.exe"
sed "s/@VERSION@/$version/" scripts/windows/README.txt | sed 's/$/\r/' >"$dist/README.txt"

zip_file=$build/VariziRurodaza-$version-win64.zip
rm -f "$zip_file"
zip -q -j -X "$zip_file" "$dist/VariziRurodaza.exe" "$dist/vornask.exe" "$dist/README.txt"

setup_file=$build/VariziRurodaza-$version-win64-setup.exe
rm -f "$setup_file"
makensis -V2 -DVERSION="$version" -DDIST="$PWD/$dist" -DICON="$PWD/$build/res/launcher.ico" -DOUTFILE="$PWD/$setup_file" \
  packaging/windows/installer.nsi
echo "Built $dist/VariziRurodaza.exe ($(stat -c %s "$dist/VariziRurodaza.exe") bytes)," \
  "$dist/vornask.exe ($(stat -c %s "$dist/vornask.exe") bytes), $zip_file and $setup_file"
