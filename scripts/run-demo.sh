#!/usr/bin/env bash
# Builds everything, lays out a demo game folder with the stand-in game, starts the reference
# highscore service where the launcher looks for it (localhost, port 80), opens the launcher in
# that folder and stops the service when the launcher closes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ "$(id -u)" -ne 0 ]; then
  cat >&2 <<TXT
The launcher finds its highscore directory on localhost, port 80, and only root may listen
there. Run this command as root (for example: sudo $0).
Without root, build with another port and start the service on it yourself:
  cmake -S . -B build/user -DLAUNCHER_DIRECTORY_PORT=8080 && cmake --build build/user -j
  build/user/service/highscore-service --port 8080 --db demo/highscores.sqlite &
  (cd demo && ../build/user/app/launcher)
TXT
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No desktop session: set DISPLAY (the launcher opens a window)." >&2
  exit 1
fi

scripts/install-deps.sh
build=build/demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target launcher vornask.exe highscore-service

mkdir -p demo
cp "$build/game/vornask.exe" demo/vornask.exe

log=demo/service.log
"$build/service/highscore-service" --listen 127.0.0.1 --port 80 --db demo/highscores.sqlite \
  --public-host localhost --public-port 80 --path / \
  --motd "Demo board: see it at http://localhost/" 2>"$log" &
service=$!
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null || true' EXIT

for _ in $(seq 50); do
  grep -q "listening on" "$log" 2>/dev/null && break
  kill -0 "$service" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
echo "Highscore service on http://localhost/ (log: $log). Opening the launcher in demo/."
(cd demo && "$root/$build/app/launcher")
