#!/usr/bin/env bash
# One Wine session for a test run: a fresh Wine prefix, a virtual X server of its own and a
# persistent wineserver, so every test program starts in about a second and none of them
# meets a prefix still being made.
#   wine-session.sh start DIR   make DIR/prefix afresh, start Xvfb and wineserver, boot the prefix
#   wine-session.sh stop DIR    end the wineserver and the X server of that session
#   wine-session.sh run DIR PROGRAM [ARGS...]   run a Windows program in that session
# DIR/env holds the session's WINEPREFIX and DISPLAY.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop DIR  or  $0 run DIR PROGRAM [ARGS...]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
action=$1
dir=$(realpath -m "$2")
shift 2

# No debug channels, and no offer to install Mono or Gecko, which the tests do not need.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="

start() {
  for tool in wine wineserver wineboot Xvfb; do
    command -v "$tool" >/dev/null || { echo "wine-session: '$tool' is not installed" >&2; exit 1; }
  done
  stop_running
  rm -rf "$dir"
  mkdir -p "$dir"
  export WINEPREFIX="$dir/prefix"

  # The X server picks a free display itself; everything it and the wineserver print goes to
  # files, so no pipe of the caller stays open after this script ends.
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
    3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  for _ in $(seq 100); do
    [ -s "$dir/display" ] && break
    sleep 0.1
  done
  [ -s "$dir/display" ] || { echo "wine-session: Xvfb did not start: $(cat "$dir/xvfb.log")" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$dir/display")"
  printf 'export WINEPREFIX=%q\nexport DISPLAY=%q\n' "$WINEPREFIX" "$DISPLAY" >"$dir/env"

  local started=$SECONDS
  wineboot -i </dev/null >"$dir/wineboot.log" 2>&1
  # Wine draws the title bar and frame itself, as Windows does: there is no window manager.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f </dev/null >>"$dir/wineboot.log" 2>&1
  wineserver -w # the prefix is complete only once the server of the boot has ended
  # Kept running until stop: each test program then starts without waiting for a server.
  setsid wineserver -p </dev/null >"$dir/wineserver.log" 2>&1
  echo "wine-session: prefix $WINEPREFIX ready in $((SECONDS - started)) s on display $DISPLAY"
}

stop_running() {
  [ -f "$dir/env" ] || return 0
  # shellcheck disable=SC1091
  . "$dir/env"
  wineserver -k 2>/dev/null || true
  if [ -f "$dir/xvfb.pid" ]; then
    kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
    rm -f "$dir/xvfb.pid"
  fi
}

run() {
  [ $# -ge 1 ] || usage
  [ -f "$dir/env" ] || { echo "wine-session: no session in $dir (run '$0 start $dir' first)" >&2; exit 1; }
  # shellcheck disable=SC1091
  . "$dir/env"
  # The program's output goes through a file: Wine's own background processes, started by the
  # first program that needs them, inherit its output, and a caller that reads a pipe (CTest)
  # would wait for them to end.
  local output status=0
  output=$(mktemp "$dir/output.XXXXXX")
  wine "$@" >"$output" 2>&1 </dev/null || status=$?
  cat "$output"
  rm -f "$output"
  return "$status"
}

case $action in
start) start ;;
stop) stop_running ;;
run) run "$@" ;;
*) usage ;;
esac
