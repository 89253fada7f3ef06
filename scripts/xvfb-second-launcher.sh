#!/usr/bin/env bash
# Two launchers in one game folder on a virtual X server: the first shows its window; the
# second shows a message box (titled with the program's name) and no window of its own, ends
# with status 0 once the box is confirmed with Return, and has touched no file of the folder.
# The first one runs on with its window, and closes with Esc as ever.
# Exits 77 (skipped) when Xvfb or xdotool is not installed.
# Usage: xvfb-second-launcher.sh BUILD_DIR
set -euo pipefail

readonly title='VARIZIRURODAZA 1.1'
readonly title_re='^VARIZIRURODAZA 1\.1$'
readonly box_title_re='^launcher$' # the application's name: the program file's
readonly show_timeout=30           # seconds for a window to appear
readonly exit_timeout=5            # seconds for a launcher to end once told to

fail() {
  echo "xvfb-second-launcher: FAILED: $*" >&2
  exit 1
}

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
launcher=$(realpath -m "$1/app/launcher")
here=$(cd "$(dirname "$0")" && pwd)

for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "xvfb-second-launcher: SKIPPED: '$tool' is not installed (packages: xvfb xdotool)"
    exit 77
  fi
done
for tool in timeout cmp; do
  command -v "$tool" >/dev/null || fail "'$tool' is not installed"
done
[ -x "$launcher" ] || fail "no launcher program at $launcher (build the 'launcher' target)"

work=$(mktemp -d)
xvfb_pid=
first_pid=
second_pid=
cleanup() {
  for pid in "$second_pid" "$first_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
    fi
  done
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck disable=SC1091
. "$here/lib/virtual-display.sh"
start_virtual_display "$work" || fail "no virtual X server"
echo "xvfb-second-launcher: X server on $DISPLAY"

# A game folder with a player's highscores and an upload still due.
game=$work/game
mkdir "$game" "$work/before"
head -c 1600 /dev/urandom >"$game/data"
printf 'VariziRurodaza upload state 1\nkey -12345\nissued 1765900000\npending 1\n' >"$game/launcher.state"

start_launcher() { # LOG: starts the launcher in the game folder; its pid in $!
  (cd "$game" && QT_QPA_PLATFORM=xcb exec "$launcher") >"$work/$1" 2>&1 &
}

# Waits at most `exit_timeout` seconds for the process to end; its status in $ended_status.
wait_for_exit() { # PID WHAT
  for _ in $(seq $((exit_timeout * 20))); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$1" 2>/dev/null && fail "$2 was still running ${exit_timeout} s after it was told to end"
  ended_status=0
  wait "$1" || ended_status=$?
}

visible_windows() { # NAME_RE: ids of the visible windows so named, one a line
  xdotool search --onlyvisible --name "$1" 2>/dev/null || true
}

press() { # WINDOW KEY: no window manager runs, so the window gets the keyboard focus directly
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  xdotool key --clearmodifiers "$2"
}

start_launcher first.log
first_pid=$!
window=$(timeout "$show_timeout" xdotool search --sync --onlyvisible --name "$title_re" 2>/dev/null | head -n1) || true
if [ -z "$window" ]; then
  kill -0 "$first_pid" 2>/dev/null || fail "the first launcher ended before showing its window: $(cat "$work/first.log")"
  fail "no window \"$title\" within ${show_timeout} s"
fi
echo "xvfb-second-launcher: the first launcher shows window $window"

# What the folder holds once the first launcher runs: the second may change none of it.
cp -p "$game/data" "$game/launcher.state" "$work/before/"
listing() { (cd "$game" && ls -A --full-time); }
listing >"$work/listing.before"

start_launcher second.log
second_pid=$!
# A second main window fails at once, rather than after waiting for a box that never comes.
box=
for _ in $(seq $((show_timeout * 10))); do
  box=$(visible_windows "$box_title_re" | head -n1)
  [ -z "$box" ] || break
  main_windows=$(visible_windows "$title_re")
  [ "$main_windows" = "$window" ] || fail "a second launcher window is shown: $(tr '\n' ' ' <<<"$main_windows")"
  kill -0 "$second_pid" 2>/dev/null || fail "the second launcher ended without a message box: $(cat "$work/second.log")"
  sleep 0.1
done
[ -n "$box" ] || fail "the second launcher showed no message box titled \"launcher\" within ${show_timeout} s"
[ "$(xdotool getwindowpid "$box" 2>/dev/null)" = "$second_pid" ] || fail "the message box is not the second launcher's"
echo "xvfb-second-launcher: the second launcher shows message box $box"
main_windows=$(visible_windows "$title_re")
[ "$main_windows" = "$window" ] || fail "a second launcher window is shown: $(tr '\n' ' ' <<<"$main_windows")"

press "$box" Return
wait_for_exit "$second_pid" "the second launcher"
second_pid=
[ "$ended_status" -eq 0 ] || fail "the second launcher ended with status $ended_status: $(cat "$work/second.log")"
echo "xvfb-second-launcher: the second launcher ended with status 0 after Return"

kill -0 "$first_pid" 2>/dev/null || fail "the first launcher ended with the second: $(cat "$work/first.log")"
[ "$(visible_windows "$title_re")" = "$window" ] || fail "the first launcher's window is no longer the one shown"
cmp "$work/before/data" "$game/data" || fail "\"data\" changed"
cmp "$work/before/launcher.state" "$game/launcher.state" || fail "\"launcher.state\" changed"
listing >"$work/listing.after"
diff "$work/listing.before" "$work/listing.after" || fail "the second launcher changed the game folder"
echo "xvfb-second-launcher: the first launcher runs on; data, launcher.state and the folder are as before"

press "$window" Escape
wait_for_exit "$first_pid" "the first launcher"
first_pid=
[ "$ended_status" -eq 0 ] || fail "the first launcher ended with status $ended_status: $(cat "$work/first.log")"
echo "xvfb-second-launcher: the first launcher closed with Esc"
