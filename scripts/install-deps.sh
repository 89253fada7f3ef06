#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with, when any is missing.
# The service keeps its board in SQLite or PostgreSQL (the tests start a PostgreSQL server of
# their own) and serves its metrics with prometheus-cpp (the tests check the exposition with
# promtool, from the prometheus package, and Python's prometheus_client parser). The Windows
# build is cross-compiled with mingw-w64 and tested under Wine; the service's tests put nginx in
# front of it (HTTP, and TCP with the PROXY protocol); the
# packages are checked with lintian, desktop-file-validate and appstreamcli, the installer
# listed with 7z.
set -euo pipefail

packages=(
  build-essential cmake ninja-build mold pkg-config git
  qt6-base-dev libgl-dev fonts-liberation2
  libgtest-dev libgmock-dev googletest
  libmicrohttpd-dev libsqlite3-dev sqlite3 libpq-dev postgresql nlohmann-json3-dev prometheus-cpp-dev
  prometheus python3-prometheus-client
  clang libclang-rt-14-dev clang-format
  xvfb xauth xdotool x11-utils imagemagick time
  chromium nginx-light libnginx-mod-stream
  g++-mingw-w64-x86-64-posix zip wine wine64
  dpkg-dev file lintian desktop-file-utils appstream nsis p7zip-full
)

# Only what the Windows build (scripts/build-windows.sh) needs.
if [ "${1:-}" = "windows" ]; then
  packages=(build-essential cmake g++-mingw-w64-x86-64-posix zip nsis)
fi

# Only what the Debian packages (scripts/package.sh) need.
if [ "${1:-}" = "package" ]; then
  packages=(build-essential cmake pkg-config dpkg-dev file qt6-base-dev libgl-dev libmicrohttpd-dev libsqlite3-dev libpq-dev
    nlohmann-json3-dev prometheus-cpp-dev)
fi

# The benchmarks also need a load tool, a static web server, a timer and an X automation tool.
if [ "${1:-}" = "bench" ]; then
  packages+=(wrk nginx-light hyperfine)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Run this command as root (for example with sudo) once to install them." >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
