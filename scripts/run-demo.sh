#!/usr/bin/env bash
# Builds everything, lays out a demo game folder with the stand-in game, starts the reference
# highscore service on loopback, opens the launcher in that folder and stops the service when
# the launcher closes. Runs as a normal user once the packages are installed; the demo build
# looks for its directory on an unprivileged port (DEMO_PORT, 8080 unless set) instead of 80.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
port=${DEMO_PORT:-8080}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No desktop session: set DISPLAY (the launcher opens a window)." >&2
  exit 1
fi

scripts/install-deps.sh
build=build/demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_BUILD_TESTS=OFF \
  -DLAUNCHER_DIRECTORY_PORT="$port" >/dev/null
cmake --build "$build" -j"$(nproc)" --target launcher vornask.exe highscore-service

mkdir -p demo
cp "$build/game/vornask.exe" demo/vornask.exe

log=demo/service.log
"$build/service/highscore-service" --listen 127.0.0.1 --port "$port" --db demo/highscores.sqlite \
  --public-host localhost --public-port "$port" --path / \
  --motd "Demo board: see it at http://localhost:$port/" 2>"$log" &
service=$!
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null || true' EXIT

for _ in $(seq 50); do
  grep -q "listening on" "$log" 2>/dev/null && break
  kill -0 "$service" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
echo "Highscore service on http://localhost:$port/ (log: $log). Opening the launcher in demo/."
(cd demo && "$root/$build/app/launcher")
