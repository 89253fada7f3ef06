#!/usr/bin/env bash
# Starts the launcher on a virtual X server in an empty game folder, waits for its window,
# saves a screenshot, closes the window with Esc and checks the launcher then ends by itself.
# Any further arguments go to the launcher's command line, which must not change any of that.
# Usage: xvfb-smoke.sh BUILD_DIR OUT_PNG [LAUNCHER_ARGUMENT...]
set -euo pipefail

readonly title='VARIZIRURODAZA 1.1'
readonly title_re='^VARIZIRURODAZA 1\.1$'
readonly show_timeout=30  # seconds for the window to appear
readonly exit_timeout=5   # seconds for the launcher to end after Esc

fail() {
  echo "xvfb-smoke: FAILED: $*" >&2
  exit 1
}

if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR OUT_PNG [LAUNCHER_ARGUMENT...]" >&2
  exit 2
fi
launcher=$(realpath -m "$1/app/launcher")
out_png=$(realpath -m "$2")
shift 2
here=$(cd "$(dirname "$0")" && pwd)

[ -x "$launcher" ] || fail "no launcher program at $launcher (build the 'launcher' target)"
for tool in Xvfb xdotool import identify timeout; do
  command -v "$tool" >/dev/null || fail "'$tool' is not installed (packages: xvfb xdotool imagemagick coreutils)"
done

work=$(mktemp -d)
xvfb_pid=
launcher_pid=
cleanup() {
  if [ -n "$launcher_pid" ] && kill -0 "$launcher_pid" 2>/dev/null; then
    kill "$launcher_pid" 2>/dev/null || true
  fi
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display number itself.
. "$here/lib/virtual-display.sh"
start_virtual_display "$work" || fail "no virtual X server"
echo "xvfb-smoke: X server on $DISPLAY"

mkdir "$work/game"
# The environment chooses the X platform, whatever the caller's environment had chosen.
(cd "$work/game" && QT_QPA_PLATFORM=xcb exec "$launcher" "$@") >"$work/launcher.log" 2>&1 &
launcher_pid=$!

window=$(timeout "$show_timeout" xdotool search --sync --onlyvisible --name "$title_re" 2>/dev/null | head -n1) || true
if [ -z "$window" ]; then
  kill -0 "$launcher_pid" 2>/dev/null ||
    fail "the launcher ended before showing its window: $(cat "$work/launcher.log")"
  fail "no window \"$title\" within ${show_timeout} s"
fi
echo "xvfb-smoke: window $window is shown"

"$here/screenshot-window.sh" "$window" "$out_png" || fail "could not take a screenshot"
echo "xvfb-smoke: screenshot saved to $out_png ($(identify -format '%wx%h' "$out_png"))"

# No window manager runs, so give the window the keyboard focus directly.
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key --clearmodifiers Escape
closed_at=$(date +%s%N)

for _ in $(seq $((exit_timeout * 20))); do
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$launcher_pid" 2>/dev/null; then
  fail "the launcher was still running ${exit_timeout} s after Esc"
fi
status=0
wait "$launcher_pid" || status=$?
launcher_pid=
[ "$status" -eq 0 ] || fail "the launcher ended with status $status: $(cat "$work/launcher.log")"
echo "xvfb-smoke: the launcher ended by itself $((($(date +%s%N) - closed_at) / 1000000)) ms after Esc"
