#!/usr/bin/env bash
# Saves a PNG of one X window once it has been painted.
# Usage: screenshot-window.sh WINDOW_ID OUT_PNG   (DISPLAY must be set)
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 WINDOW_ID OUT_PNG" >&2
  exit 2
fi
window=$1
out=$2
mkdir -p "$(dirname "$out")"

# A window just mapped may not be painted yet: a blank grab has a single colour. Try for up
# to five seconds.
for _ in $(seq 50); do
  if import -window "$window" "$out" 2>/dev/null; then
    colours=$(identify -format '%k' "$out" 2>/dev/null || echo 0)
    if [ "${colours:-0}" -gt 16 ]; then
      exit 0
    fi
  fi
  sleep 0.1
done
echo "screenshot-window: window $window was never painted (last grab: ${out})" >&2
exit 1
