#!/usr/bin/env bash
# What the plausibility rules cost accepted saves: run (d) of run.sh (highscore_load's
# launcher-like saves, a fresh SQLite database each run) with every rule off, then with every
# rule on and checked but set so that those saves trip none, alternating. Prints figures and
# the median of each side; it is not a test and passes no judgement by exit code beyond "could
# it run".
#
#   bench/service/rules-cost.sh BUILD_DIR
#
# BENCH_RUNS (default 3) pairs of runs; BENCH_SECONDS, SERVICE_THREADS, BENCH_SOURCES and
# BENCH_DB_DIR as in run.sh. Everything listens on 127.0.0.1 only and is stopped on exit.
set -euo pipefail
# shellcheck source=bench/service/listening-port.sh
. "$(dirname "${BASH_SOURCE[0]}")/listening-port.sh"
# shellcheck source=bench/service/load-programs.sh
. "$(dirname "${BASH_SOURCE[0]}")/load-programs.sh"

[[ $# -eq 1 ]] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
load_programs "$1"
RUNS=${BENCH_RUNS:-3}
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_RUNS must be a whole number from 1 up, not '$RUNS'" >&2; exit 2; }

WORK=$(mktemp -d /tmp/highscore-rules-bench.XXXXXX)
DB_WORK="$WORK"
[[ -n ${BENCH_DB_DIR:-} ]] && DB_WORK=$(mktemp -d "$BENCH_DB_DIR/highscore-rules-bench.XXXXXX")
SERVICE_PID=""
stop_service() {
    if [[ -n $SERVICE_PID ]]; then kill "$SERVICE_PID" 2>/dev/null; wait "$SERVICE_PID" 2>/dev/null || true; fi
    SERVICE_PID=""
}
trap 'stop_service; rm -rf "$WORK" "$DB_WORK"' EXIT
trap 'exit 130' INT TERM

RULES_OFF=(--flag-changed-rows off --flag-saves-per-address 0)
# Each rule still runs on every save; the limits sit above what a launcher-like save reaches.
RULES_ON=(--score-ceiling 2000000000 --flag-above-top 1000 --flag-new-rows 100 --flag-changed-rows on
          --flag-saves-per-address "$NO_LIMIT" --flag-saves-window 600)
LOAD_FLAGS=(--mode save --connections "$CLIENTS" --threads "$LOOPS" --duration-ms "$((${BENCH_SECONDS:-10} * 1000))"
            --sources "${BENCH_SOURCES:-1}")

# measure SIDE RUN RULE_FLAGS...: one save run on a fresh database; sets RATE (accepted saves/s)
# and ERRORS. Not in a subshell, so that the exit trap can stop the service it starts.
measure() {
    local side=$1 run=$2
    shift 2
    local db="$DB_WORK/$side-$run.sqlite" log="$WORK/$side-$run.log" out="$WORK/$side-$run.out" port
    "$SERVICE" "${SERVICE_FLAGS[@]}" --db "$db" "$@" 2>"$log" &
    SERVICE_PID=$!
    port=$(listening_port "$log")
    "$LOAD" --port "$port" "${LOAD_FLAGS[@]}" >"$out" 2>&1 || true
    stop_service
    read -r RATE ERRORS < <(awk '/^RESULT / { for (i = 2; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
                                              print f["accepted_per_s"], f["errors"]; found = 1 }
                                 END { if (!found) print "0 ?" }' "$out")
}

# flagged_saves DB: how many saves wait for review (1000 at the most), as the service's own
# command lists them; anything but a count when the list cannot be read.
flagged_saves() {
    local listed
    if ! listed=$("$SERVICE" --db "$1" review 1000 2>&1); then
        echo "review failed: $listed"
    elif [[ $listed == "no save waits for review" ]]; then
        echo 0
    elif grep -q '^save ' <<<"$listed"; then
        grep -c '^save ' <<<"$listed"
    else
        echo "review printed no list: $listed"
    fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "cost of the plausibility rules on accepted saves, $(nproc) cores shared by every process, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "service: ${SERVICE_FLAGS[*]}, a fresh SQLite database a run ($(df --output=fstype "$DB_WORK" | tail -1))"
echo "  off: ${RULES_OFF[*]}"
echo "  on:  ${RULES_ON[*]}"
echo "load:  highscore_load ${LOAD_FLAGS[*]}; $RUNS pairs, off then on"
echo
off_rates=()
on_rates=()
unchecked=0
for run in $(seq "$RUNS"); do
    measure off "$run" "${RULES_OFF[@]}"
    off_rates+=("$RATE")
    printf 'run %d off: %10s accepted saves/s, %s errors\n' "$run" "$RATE" "$ERRORS"
    measure on "$run" "${RULES_ON[@]}"
    on_rates+=("$RATE")
    flagged=$(flagged_saves "$DB_WORK/on-$run.sqlite")
    if [[ $flagged == 0 ]]; then
        verdict="no save flagged"
    else
        verdict="NOT SHOWN, flagged saves: $flagged (the figure is not that of the rules alone)"
        unchecked=1
    fi
    printf 'run %d on:  %10s accepted saves/s, %s errors; review: %s\n' "$run" "$RATE" "$ERRORS" "$verdict"
done
off_median=$(printf '%s\n' "${off_rates[@]}" | median)
on_median=$(printf '%s\n' "${on_rates[@]}" | median)
ratio=$(awk -v on="$on_median" -v off="$off_median" 'BEGIN { printf "%.3f", (off > 0 ? on / off : 0) }')
met=$(awk -v r="$ratio" 'BEGIN { print (r >= 0.95 ? "met" : "MISSED") }')
[[ $unchecked == 0 ]] || met="not shown: saves were flagged in an \"on\" run"
echo
echo "median off: $off_median accepted saves/s   median on: $on_median accepted saves/s"
echo "ratio on/off: ${ratio}x"
echo "goal: the rules cost at most 5% of accepted saves/s (on/off >= 0.95): $met"
