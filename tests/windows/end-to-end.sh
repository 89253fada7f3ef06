#!/usr/bin/env bash
# The end-to-end run of the Windows launcher: the reference service (a Linux program) on
# loopback, and under Wine a test program that starts VariziRurodaza.exe and plays it through.
# Usage: end-to-end.sh SERVICE_BINARY WINE_SESSION_DIR TEST_PROGRAM LAUNCHER FAKE_GAME DIRECTORY_PORT
set -euo pipefail
[ $# -eq 6 ] || { echo "usage: $0 SERVICE WINE_SESSION_DIR TEST_PROGRAM LAUNCHER FAKE_GAME DIRECTORY_PORT" >&2; exit 2; }
service=$1 session=$2 program=$3 launcher=$4 fake_game=$5 directory_port=$6
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The directory names the relay's port as the highscore server's, so every request passes it.
"$service" --listen 127.0.0.1 --port 0 --public-host 127.0.0.1 --public-port "$directory_port" \
  --db "$work/board.sqlite" --motd "end to end under Wine" 2>"$work/service.log" &
service_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/service.log")
  [ -n "$port" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.05
done
[ -n "$port" ] || { echo "end-to-end: the service did not start: $(cat "$work/service.log")" >&2; exit 1; }

# Wine's drive Z: is the Linux root.
E2E_LAUNCHER="Z:$launcher" E2E_FAKE_GAME="Z:$fake_game" E2E_SERVICE_PORT=$port E2E_DIRECTORY_PORT=$directory_port \
  "$here/../../scripts/lib/wine-session.sh" run "$session" "$program" --gtest_brief=1
