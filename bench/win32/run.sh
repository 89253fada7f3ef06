#!/usr/bin/env bash
# Start-up of the Windows launcher under Wine against a bare Win32 dialog from the same
# template, in a Wine session of their own on a virtual X server: time from process start until
# the window is shown, and peak memory (maximum resident set size of the Wine process). Runs
# alternate between the two programs after one warm-up run each; medians are compared. Also
# prints the size of the programs, stripped as they ship.
# Usage: run.sh LAUNCHER_EXE BARE_DIALOG_EXE GAME_EXE SESSION_DIR [REPETITIONS]
set -euo pipefail

if [ $# -lt 4 ]; then
  echo "usage: $0 LAUNCHER_EXE BARE_DIALOG_EXE GAME_EXE SESSION_DIR [REPETITIONS]" >&2
  exit 2
fi
launcher=$(realpath "$1")
bare=$(realpath "$2")
game=$(realpath "$3")
session=$(realpath -m "$4")
reps=${5:-11}
here=$(cd "$(dirname "$0")" && pwd)
wine_session="$here/../../scripts/lib/wine-session.sh"
readonly title_re='^VARIZIRURODAZA 1\.1$'
readonly run_timeout_ms=60000

fail() {
  echo "bench: $*" >&2
  exit 1
}
for tool in xdotool /usr/bin/time x86_64-w64-mingw32-strip; do
  command -v "$tool" >/dev/null || fail "'$tool' is not installed (packages: xdotool time binutils-mingw-w64-x86-64)"
done

work=$(mktemp -d)
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  "$wine_session" stop "$session" || true
  rm -rf "$work"
}
trap cleanup EXIT

"$wine_session" start "$session" >/dev/null
# shellcheck disable=SC1091
. "$session/env"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# One run: prints "<ms until shown> <peak KiB>".
measure() {
  local program=$1 game start window deadline shown status
  game=$(mktemp -d "$work/game.XXXXXX")
  start=$(now_ms)
  (cd "$game" && exec /usr/bin/time -f %M -o "$work/peak" "$wine_session" run "$session" "$program") \
    >"$work/program.log" 2>&1 &
  program_pid=$!
  deadline=$((start + run_timeout_ms))
  window=
  while [ -z "$window" ]; do
    window=$(xdotool search --onlyvisible --name "$title_re" 2>/dev/null | head -n1) || true
    [ "$(now_ms)" -lt "$deadline" ] || fail "$program showed no window: $(cat "$work/program.log")"
    [ -n "$window" ] || sleep 0.005
  done
  shown=$(($(now_ms) - start))
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key Escape
  status=0
  wait "$program_pid" || status=$?
  program_pid=
  [ "$status" -eq 0 ] || fail "$program ended with status $status: $(cat "$work/program.log")"
  echo "$shown $(tail -n1 "$work/peak")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

measure "$launcher" >/dev/null
measure "$bare" >/dev/null
: >"$work/launcher.txt"
: >"$work/bare.txt"
for _ in $(seq "$reps"); do
  measure "$launcher" >>"$work/launcher.txt"
  measure "$bare" >>"$work/bare.txt"
done

echo "Start-up under Wine until the window is shown; $reps runs each, alternating"
row() { printf '%-14s %12s %10s %10s %16s\n' "$@"; }
row program "median ms" "min ms" "max ms" "median peak KiB"
declare -A shown peak
for name in launcher bare; do
  times=$(cut -d' ' -f1 "$work/$name.txt" | sort -n)
  shown[$name]=$(median <<<"$times")
  peak[$name]=$(cut -d' ' -f2 "$work/$name.txt" | median)
  row "$([ $name = bare ] && echo bare_dialog || echo launcher)" "${shown[$name]}" "$(head -n1 <<<"$times")" \
    "$(tail -n1 <<<"$times")" "${peak[$name]}"
done
awk -v lw="${shown[launcher]}" -v bw="${shown[bare]}" -v lp="${peak[launcher]}" -v bp="${peak[bare]}" 'BEGIN {
  printf "ratio launcher / bare_dialog: time %.3f, peak memory %.3f (goal: at most 1.05 each)\n", lw / bw, lp / bp
}'
for program in "$launcher" "$game" "$bare"; do
  x86_64-w64-mingw32-strip -o "$work/stripped.exe" "$program"
  printf '%-22s %9d bytes, stripped %9d bytes\n' "$(basename "$program")" "$(stat -c %s "$program")" \
    "$(stat -c %s "$work/stripped.exe")"
done
