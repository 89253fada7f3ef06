#!/usr/bin/env bash
# Throughput of the highscore service on each database, in one run: accepted saves per second
# and downloads per second with the launcher's framing, for SQLite (one service), PostgreSQL
# with one service, and PostgreSQL with two services sharing one database (client i downloads
# from one service and saves on the other). Prints figures; it is not a test.
#
#   bench/service/databases.sh BUILD_DIR
#
# Needs the Debian package postgresql (its server programs; no system service is used: a
# server of its own is started in a temporary folder, durable as a real one, and stopped on
# exit). Everything listens on 127.0.0.1 or a Unix socket only.
# BENCH_SECONDS (default 10) bounds each run; BENCH_CLIENTS (default 64) clients in flight;
# SERVICE_THREADS (default 2) and DB_CONNECTIONS (default 4) are each service's --threads and
# --db-connections.
set -euo pipefail
# shellcheck source=bench/service/listening-port.sh
. "$(dirname "${BASH_SOURCE[0]}")/listening-port.sh"

if [[ $# -ne 1 ]]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=$(cd "$1" && pwd)
SERVICE="$BUILD_DIR/service/highscore-service"
LOAD="$BUILD_DIR/bench/service/highscore_load"
SECONDS_PER_RUN=${BENCH_SECONDS:-10}
CLIENTS=${BENCH_CLIENTS:-64}
THREADS=${SERVICE_THREADS:-2}
DB_CONNECTIONS=${DB_CONNECTIONS:-4}
NO_LIMIT=4294967295 # the service takes no "off": the limits are raised out of reach
for binary in "$SERVICE" "$LOAD"; do
    if [[ ! -x $binary ]]; then
        echo "not built: $binary (cmake --build $BUILD_DIR --target highscore-service highscore_load)" >&2
        exit 1
    fi
done
bindir=$(pg_config --bindir 2>/dev/null || true)
[[ -x $bindir/psql ]] || bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [[ ! -x $bindir/psql ]]; then
    echo "no PostgreSQL programs found: install the Debian package postgresql" >&2
    exit 1
fi

WORK=$(mktemp -d /tmp/highscore-db-bench.XXXXXX)
PG_INFO="$WORK/postgres-server"
PIDS=()
stop_services() {
    for pid in "${PIDS[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    done
    PIDS=()
}
stop_all() {
    stop_services
    [[ -s $PG_INFO ]] && bash "$ROOT/scripts/postgres-server.sh" stop "$PG_INFO" || true
    rm -rf "$WORK"
}
trap 'stop_all' EXIT
trap 'exit 130' INT TERM

# Starts one service on a free port with database $1, logging to $2; its port in STARTED_PORT.
# All load comes from 127.0.0.1, so the save-burst rule would hold every save after the 120th: off.
start_service() {
    local db=$1 log=$2
    "$SERVICE" --listen 127.0.0.1 --port 0 --db "$db" --threads "$THREADS" --db-connections "$DB_CONNECTIONS" \
        --connections-per-address "$((CLIENTS * 4))" \
        --saves-per-key "$NO_LIMIT" --saves-per-address "$NO_LIMIT" --downloads-per-address "$NO_LIMIT" \
        --flag-saves-per-address 0 >/dev/null 2>"$log" &
    PIDS+=($!)
    STARTED_PORT=$(listening_port "$log" 100)
}

# Runs highscore_load; prints "per_s p50 p99 errors" from its RESULT line.
run_load() {
    local name=$1 mode=$2 ports=$3
    local args=(--port "$ports" --mode "$mode" --connections "$CLIENTS" --threads 2
                --duration-ms "$((SECONDS_PER_RUN * 1000))")
    "$LOAD" "${args[@]}" >"$WORK/$name.out" 2>&1 || true
    sed 's/^/   /' "$WORK/$name.out" >&2
    awk '/^RESULT / { for (i = 2; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
                      rate = f["mode"] == "save" ? f["accepted_per_s"] : f["rps"]
                      print rate, f["p50_ms"], f["p99_ms"], f["errors"] }' "$WORK/$name.out"
}

declare -A RESULTS
# One setup: services on database $2 (count $3), both loads.
measure() {
    local label=$1 db=$2 count=$3 ports=""
    for i in $(seq "$count"); do
        start_service "$db" "$WORK/$label-$i.log"
        ports+=${ports:+,}$STARTED_PORT
    done
    echo "== $label: $count service(s) on ports $ports" >&2
    RESULTS[$label-save]=$(run_load "$label-save" save "$ports")
    RESULTS[$label-download]=$(run_load "$label-download" download "$ports")
    stop_services
}

echo "highscore service on each database, $(nproc) cores shared by every process, ${SECONDS_PER_RUN} s per run,"
echo "$CLIENTS clients in flight; each service --threads $THREADS, PostgreSQL --db-connections $DB_CONNECTIONS,"
echo "rate limits raised out of reach, save-burst rule off; saves durable (SQLite synchronous=FULL, PostgreSQL fsync on)"

measure sqlite "$WORK/highscores.sqlite" 1

bash "$ROOT/scripts/postgres-server.sh" start "$PG_INFO" durable
PG_DIR=$(cat "$PG_INFO")
"$bindir/psql" -q -h "$PG_DIR" -U postgres -d postgres -c "CREATE DATABASE one" -c "CREATE DATABASE two" >/dev/null
echo "PostgreSQL $("$bindir/postgres" --version | awk '{ print $3 }'), a server of its own on a Unix socket in $PG_DIR"
echo
measure pg1 "postgresql:///one?host=$PG_DIR&user=postgres" 1
measure pg2 "postgresql:///two?host=$PG_DIR&user=postgres" 2

row() { printf '%-36s %12s %9s %9s %8s   %12s %9s %9s %8s\n' "$@"; }
row "" "saves/s" "p50 ms" "p99 ms" "errors" "downloads/s" "p50 ms" "p99 ms" "errors"
for label in sqlite pg1 pg2; do
    case $label in
    sqlite) name="SQLite, one service" ;;
    pg1) name="PostgreSQL, one service" ;;
    pg2) name="PostgreSQL, two services" ;;
    esac
    read -r s_rate s_p50 s_p99 s_err <<<"${RESULTS[$label-save]}"
    read -r d_rate d_p50 d_p99 d_err <<<"${RESULTS[$label-download]}"
    row "$name" "$s_rate" "$s_p50" "$s_p99" "$s_err" "$d_rate" "$d_p50" "$d_p99" "$d_err"
done
read -r pg2_saves _ <<<"${RESULTS[pg2-save]}"
verdict=$(awk -v x="$pg2_saves" 'BEGIN { print (x >= 3500) ? "met" : "MISSED" }')
echo
echo "goal: >= 3500 accepted saves/s on PostgreSQL with two services: $pg2_saves/s, $verdict"
