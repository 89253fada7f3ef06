#!/usr/bin/env bash
# Start-up of the launcher against a bare Qt dialog with the same controls, on a virtual X
# server: wall time from process start until its window is shown and closed again (Esc), and
# peak memory (maximum resident set size). Runs alternate between the two programs, after one
# warm-up run each; medians are compared.
# Usage: run.sh BUILD_DIR [REPETITIONS]
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [REPETITIONS]" >&2
  exit 2
fi
build=$(realpath "$1")
reps=${2:-11}
launcher="$build/app/launcher"
bare="$build/bench/bare_dialog"
readonly title_re='^VARIZIRURODAZA 1\.1$'
readonly run_timeout_ms=30000

fail() {
  echo "bench: $*" >&2
  exit 1
}
for program in "$launcher" "$bare"; do
  [ -x "$program" ] || fail "missing $program (build the 'launcher' and 'bare_dialog' targets)"
done
for tool in Xvfb xdotool /usr/bin/time; do
  command -v "$tool" >/dev/null || fail "'$tool' is not installed (packages: xvfb xdotool time)"
done

work=$(mktemp -d)
xvfb_pid=
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/../../scripts/lib/virtual-display.sh"
start_virtual_display "$work" || fail "no virtual X server"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# One run: prints "<wall ms> <peak KiB>".
measure() {
  local program=$1 game start window deadline status
  game=$(mktemp -d "$work/game.XXXXXX")
  start=$(now_ms)
  (cd "$game" && exec /usr/bin/time -f %M -o "$work/peak" "$program") >"$work/program.log" 2>&1 &
  program_pid=$!
  deadline=$((start + run_timeout_ms))
  window=
  while [ -z "$window" ]; do
    window=$(xdotool search --onlyvisible --name "$title_re" 2>/dev/null | head -n1) || true
    [ "$(now_ms)" -lt "$deadline" ] || fail "$program showed no window: $(cat "$work/program.log")"
    [ -n "$window" ] || sleep 0.005
  done
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key Escape
  status=0
  wait "$program_pid" || status=$?
  program_pid=
  [ "$status" -eq 0 ] || fail "$program ended with status $status: $(cat "$work/program.log")"
  echo "$(($(now_ms) - start)) $(tail -n1 "$work/peak")"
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

type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
echo "Start-up until the window is shown and closed again; $reps runs each, alternating; build: ${type:-?}"
row() { printf '%-14s %12s %10s %10s %16s\n' "$@"; }
row program "median ms" "min ms" "max ms" "median peak KiB"
declare -A wall peak
for name in launcher bare; do
  times=$(cut -d' ' -f1 "$work/$name.txt" | sort -n)
  wall[$name]=$(median <<<"$times")
  peak[$name]=$(cut -d' ' -f2 "$work/$name.txt" | median)
  row "$([ $name = bare ] && echo bare_dialog || echo launcher)" "${wall[$name]}" "$(head -n1 <<<"$times")" \
    "$(tail -n1 <<<"$times")" "${peak[$name]}"
done
awk -v lw="${wall[launcher]}" -v bw="${wall[bare]}" -v lp="${peak[launcher]}" -v bp="${peak[bare]}" 'BEGIN {
  printf "ratio launcher / bare_dialog: time %.3f, peak memory %.3f (goal: at most 1.10 each)\n", lw / bw, lp / bp
}'
