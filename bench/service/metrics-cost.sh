#!/usr/bin/env bash
# What serving the metrics costs: highscore_load's launcher-like saves (accepted saves/s, a
# fresh SQLite database each run) and downloads (downloads/s), each without --metrics-listen and
# then with it and /metrics scraped once a second, alternating. Prints figures and the median of
# each side; it is not a test and passes no judgement by exit code beyond "could it run".
#
#   bench/service/metrics-cost.sh BUILD_DIR
#
# BENCH_RUNS (default 3) pairs of runs per mode; BENCH_SECONDS, SERVICE_THREADS, BENCH_SOURCES
# and BENCH_DB_DIR as in run.sh. Everything listens on 127.0.0.1 only and is stopped on exit.
set -euo pipefail
# shellcheck source=bench/service/listening-port.sh
. "$(dirname "${BASH_SOURCE[0]}")/listening-port.sh"
# shellcheck source=bench/service/load-programs.sh
. "$(dirname "${BASH_SOURCE[0]}")/load-programs.sh"

[[ $# -eq 1 ]] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
load_programs "$1"
command -v curl >/dev/null || { echo "curl scrapes /metrics: install it" >&2; exit 1; }
RUNS=${BENCH_RUNS:-3}
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_RUNS must be a whole number from 1 up, not '$RUNS'" >&2; exit 2; }

WORK=$(mktemp -d /tmp/highscore-metrics-bench.XXXXXX)
DB_WORK="$WORK"
[[ -n ${BENCH_DB_DIR:-} ]] && DB_WORK=$(mktemp -d "$BENCH_DB_DIR/highscore-metrics-bench.XXXXXX")
SERVICE_PID=""
SCRAPER_PID=""
stop_service() {
    if [[ -n $SCRAPER_PID ]]; then kill "$SCRAPER_PID" 2>/dev/null; wait "$SCRAPER_PID" 2>/dev/null || true; fi
    SCRAPER_PID=""
    if [[ -n $SERVICE_PID ]]; then kill "$SERVICE_PID" 2>/dev/null; wait "$SERVICE_PID" 2>/dev/null || true; fi
    SERVICE_PID=""
}
trap 'stop_service; rm -rf "$WORK" "$DB_WORK"' EXIT
trap 'exit 130' INT TERM

METRICS_ON=(--metrics-listen 127.0.0.1:0)

# scrape PORT OUT: /metrics once a second until killed; counts the scrapes answered into OUT.
scrape() {
    local port=$1 out=$2 answered=0
    while true; do
        if curl -sf --max-time 2 -o /dev/null "http://127.0.0.1:$port/metrics"; then
            answered=$((answered + 1))
            echo "$answered" >"$out"
        fi
        sleep 1
    done
}

# measure MODE SIDE RUN SERVICE_FLAGS...: one run; sets RATE (accepted saves/s for save,
# answered downloads/s for download), ERRORS and SCRAPES. Not in a subshell, so that the exit
# trap can stop what it starts.
measure() {
    local mode=$1 side=$2 run=$3
    shift 3
    local db="$DB_WORK/$mode-$side-$run.sqlite" log="$WORK/$mode-$side-$run.log" out="$WORK/$mode-$side-$run.out"
    local scrapes="$WORK/$mode-$side-$run.scrapes" port metrics
    "$SERVICE" "${SERVICE_FLAGS[@]}" --db "$db" "$@" 2>"$log" &
    SERVICE_PID=$!
    port=$(listening_port "$log")
    echo 0 >"$scrapes"
    metrics=$(sed -n 's/^metrics and health on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
    if [[ -n $metrics ]]; then
        scrape "$metrics" "$scrapes" &
        SCRAPER_PID=$!
    fi
    "$LOAD" --port "$port" --mode "$mode" --connections "$CLIENTS" --threads "$LOOPS" \
        --duration-ms "$((${BENCH_SECONDS:-10} * 1000))" --sources "${BENCH_SOURCES:-1}" >"$out" 2>&1 || true
    stop_service
    SCRAPES=$(cat "$scrapes")
    read -r RATE ERRORS < <(awk -v mode="$mode" '/^RESULT / { for (i = 2; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
                                              print (mode == "save" ? f["accepted_per_s"] : f["rps"]), f["errors"]; found = 1 }
                                 END { if (!found) print "0 ?" }' "$out")
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "cost of serving and scraping the metrics, $(nproc) cores shared by every process, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "service: ${SERVICE_FLAGS[*]}, a fresh SQLite database a run ($(df --output=fstype "$DB_WORK" | tail -1))"
echo "  off: no metrics listener"
echo "  on:  ${METRICS_ON[*]}, /metrics scraped once a second with curl"
echo "load:  highscore_load --connections $CLIENTS --threads $LOOPS for ${BENCH_SECONDS:-10} s; $RUNS pairs per mode, off then on"
for mode in save download; do
    unit=$([[ $mode == save ]] && echo "accepted saves/s" || echo "downloads/s")
    echo
    off_rates=()
    on_rates=()
    for run in $(seq "$RUNS"); do
        measure "$mode" off "$run"
        off_rates+=("$RATE")
        printf '%s run %d off: %10s %s, %s errors\n' "$mode" "$run" "$RATE" "$unit" "$ERRORS"
        measure "$mode" on "$run" "${METRICS_ON[@]}"
        on_rates+=("$RATE")
        printf '%s run %d on:  %10s %s, %s errors, %s scrapes answered\n' "$mode" "$run" "$RATE" "$unit" "$ERRORS" "$SCRAPES"
    done
    off_median=$(printf '%s\n' "${off_rates[@]}" | median)
    on_median=$(printf '%s\n' "${on_rates[@]}" | median)
    ratio=$(awk -v on="$on_median" -v off="$off_median" 'BEGIN { printf "%.3f", (off > 0 ? on / off : 0) }')
    met=$(awk -v r="$ratio" 'BEGIN { print (r >= 0.98 ? "met" : "MISSED") }')
    echo "$mode median off: $off_median $unit   median on: $on_median $unit   ratio on/off: ${ratio}x"
    echo "goal: the metrics cost at most 2% of $unit (on/off >= 0.98): $met"
done
