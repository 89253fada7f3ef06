#!/usr/bin/env bash
# Runs the installed start command twice on a virtual X server of its own, as the player who
# runs this script: each time the launcher's window must come up and close on Esc. The first
# start makes the player's game folder (private, under ~/.local/share) with a link to the
# installed game; the second uses the same folder again and keeps what the player put in it,
# their own "launcher.state" and a game of their own in place of the link. The window's class
# must be the one the desktop entry names, so that a desktop shows the entry's icon for it.
# Usage: start-command.sh COMMAND INSTALLED_GAME WINDOW_CLASS [OUT_PNG]
set -euo pipefail

readonly title_re='^VARIZIRURODAZA 1\.1$'
readonly show_timeout=30 # seconds for the window to appear
readonly exit_timeout=5  # seconds for the launcher to end after Esc

fail() {
  echo "start-command: FAILED: $*" >&2
  exit 1
}
[ $# -ge 3 ] || { echo "usage: $0 COMMAND INSTALLED_GAME WINDOW_CLASS [OUT_PNG]" >&2; exit 2; }
command=$1
installed_game=$2
window_class=$3
out_png=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../scripts

unset XDG_DATA_HOME
folder=$HOME/.local/share/varizirurodaza
[ ! -e "$folder" ] || fail "$folder is there before the first start"

work=$(mktemp -d)
xvfb_pid=
launcher_pid=
cleanup() {
  [ -z "$launcher_pid" ] || kill "$launcher_pid" 2>/dev/null || true
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT
. "$scripts/lib/virtual-display.sh"
start_virtual_display "$work" || fail "no virtual X server"

# open_and_close WHICH [OUT_PNG]: starts the command, waits for the window, checks the launcher
# runs in the game folder, closes it with Esc.
open_and_close() {
  QT_QPA_PLATFORM=xcb "$command" >"$work/launcher.log" 2>&1 &
  launcher_pid=$!
  local window
  window=$(timeout "$show_timeout" xdotool search --sync --onlyvisible --name "$title_re" 2>/dev/null | head -n1) || true
  if [ -z "$window" ]; then
    fail "$1 start: no launcher window within $show_timeout s: $(cat "$work/launcher.log")"
  fi
  # The command ends in the launcher itself (exec), so it is the process started here.
  local cwd
  cwd=$(readlink "/proc/$launcher_pid/cwd")
  [ "$cwd" = "$folder" ] || fail "$1 start: the launcher runs in $cwd, not in $folder"
  local class
  class=$(xprop -id "$window" WM_CLASS)
  [[ $class == *", \"$window_class\"" ]] || fail "$1 start: the window's class is not $window_class: $class"
  if [ -n "${2:-}" ]; then
    "$scripts/screenshot-window.sh" "$window" "$2" || fail "$1 start: no screenshot"
  fi
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  xdotool key --clearmodifiers Escape
  for _ in $(seq $((exit_timeout * 20))); do
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$launcher_pid" 2>/dev/null; then
    fail "$1 start: the launcher still runs $exit_timeout s after Esc"
  fi
  local status=0
  wait "$launcher_pid" || status=$?
  launcher_pid=
  [ "$status" -eq 0 ] || fail "$1 start: the launcher ended with $status: $(cat "$work/launcher.log")"
  echo "start-command: $1 start: the window came up and closed"
}

open_and_close first "$out_png"
[ -d "$folder" ] || fail "no game folder $folder after the first start"
[ "$(stat -c %a "$folder")" = 700 ] || fail "the game folder has mode $(stat -c %a "$folder"), not 700"
if [ ! -L "$folder/vornask.exe" ] || [ "$(readlink "$folder/vornask.exe")" != "$installed_game" ]; then
  fail "$folder/vornask.exe is no link to $installed_game"
fi
echo "start-command: $folder made, vornask.exe -> $installed_game"

folder_inode=$(stat -c %i "$folder")
printf 'VariziRurodaza upload state 1\nkey -12345\nissued 1765900000\npending 1\n' >"$folder/launcher.state"
cp "$folder/launcher.state" "$work/state.before"
rm "$folder/vornask.exe"
printf '#!/bin/sh\n# a game of the player\n' >"$folder/vornask.exe"
chmod +x "$folder/vornask.exe"
cp "$folder/vornask.exe" "$work/game.before"

open_and_close second
[ "$(stat -c %i "$folder")" = "$folder_inode" ] || fail "the second start made a new game folder"
cmp -s "$folder/launcher.state" "$work/state.before" || fail "the second start changed launcher.state"
if [ -L "$folder/vornask.exe" ] || ! cmp -s "$folder/vornask.exe" "$work/game.before"; then
  fail "the second start replaced the player's own vornask.exe"
fi
echo "start-command: the second start used the same folder and kept the player's files"
