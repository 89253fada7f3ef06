#!/usr/bin/env bash
# The service with its default connection limits under hostile connections, and a launcher's
# downloads meanwhile. Prints figures; it is not a test and passes no judgement by exit code
# beyond "could it run".
#
#   bench/service/hostile.sh BUILD_DIR
#
# slow_clients holds BENCH_HOSTILE (default 10000) connections from BENCH_HOSTILE_SOURCES
# (1000) addresses spread over BENCH_HOSTILE_NETWORKS (100) /24s from 127.10.0.0 on, in three
# mixes one after the other: kept connections sending a whole request every 8 s; request heads
# trickled a byte every 7 s; half of each. Each one that is closed comes back 0.1 s later. After
# BENCH_WARMUP (10) seconds, highscore_load downloads BENCH_RATE (20) lists a second for
# BENCH_SECONDS (30) from 127.0.0.1, a /24 of its own, as the launcher does: a connection per
# request, HTTP/1.0. Everything listens on 127.0.0.1 only and is stopped on exit.
#
# Each side needs a descriptor per connection: the service raises its own soft limit to
# --max-connections + 4,352, slow_clients to its connections + 64; the hard limit (ulimit -Hn)
# must allow both.
set -euo pipefail
# shellcheck source=bench/service/listening-port.sh
. "$(dirname "${BASH_SOURCE[0]}")/listening-port.sh"

if [[ $# -ne 1 ]]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
BUILD_DIR=$(cd "$1" && pwd)
# BENCH_SERVICE: another service binary to measure, an older build for a baseline.
SERVICE=${BENCH_SERVICE:-$BUILD_DIR/service/highscore-service}
LOAD="$BUILD_DIR/bench/service/highscore_load"
SLOW_LOAD="$BUILD_DIR/bench/service/slow_clients"
HOSTILE=${BENCH_HOSTILE:-10000}
HOSTILE_SOURCES=${BENCH_HOSTILE_SOURCES:-1000}
HOSTILE_NETWORKS=${BENCH_HOSTILE_NETWORKS:-100}
WARMUP=${BENCH_WARMUP:-10}
SECONDS_PER_RUN=${BENCH_SECONDS:-30}
RATE=${BENCH_RATE:-20}
# uint32 maximum: the launcher's own downloads are not to be held back by its rate limit here.
NO_LIMIT=4294967295

for binary in "$SERVICE" "$LOAD" "$SLOW_LOAD"; do
    if [[ ! -x $binary ]]; then
        echo "not built: $binary (cmake --build $BUILD_DIR --target highscore-service highscore_load slow_clients)" >&2
        exit 1
    fi
done
hard=$(ulimit -Hn)
if [[ $hard != unlimited && $hard -lt $((HOSTILE + 64)) ]]; then
    echo "the open-file hard limit ($hard) is below $((HOSTILE + 64)): raise it (ulimit -Hn) or lower BENCH_HOSTILE" >&2
    exit 1
fi

WORK=$(mktemp -d /tmp/highscore-hostile.XXXXXX)
SERVICE_PID=""
SLOW_PID=""
stop_all() {
    if [[ -n $SLOW_PID ]]; then kill "$SLOW_PID" 2>/dev/null; wait "$SLOW_PID" 2>/dev/null || true; fi
    if [[ -n $SERVICE_PID ]]; then kill "$SERVICE_PID" 2>/dev/null; wait "$SERVICE_PID" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap 'stop_all' EXIT
trap 'exit 130' INT TERM

"$SERVICE" --listen 127.0.0.1 --port 0 --db "$WORK/highscores.sqlite" --downloads-per-address "$NO_LIMIT" \
    2>"$WORK/service.log" &
SERVICE_PID=$!
SERVICE_PORT=$(listening_port "$WORK/service.log")

echo "hostile connections, $(nproc) cores shared by every process"
echo "service: 127.0.0.1:$SERVICE_PORT, default connection limits (--max-connections 10000, --connections-per-address 64,"
echo "         --connections-per-network 256, --head-timeout 10, --busy-head-timeout 2, --connection-lifetime 60,"
echo "         --requests-per-connection 100), --downloads-per-address $NO_LIMIT"
echo "hostile: $HOSTILE connections from $HOSTILE_SOURCES addresses in $HOSTILE_NETWORKS /24s (127.10.0.0/24 on)"
echo "launcher: $RATE downloads a second from 127.0.0.1 for ${SECONDS_PER_RUN} s, after ${WARMUP} s of hostile load alone"
echo

field() { # file, name: the value of name=... on the RESULT line
    awk -v name="$2" '/^RESULT / { for (i = 2; i <= NF; ++i) { split($i, kv, "="); if (kv[1] == name) print kv[2] } }' "$1"
}

run_mix() {
    local name=$1 kept=$2
    local slow_ms=$(((WARMUP + SECONDS_PER_RUN + 2) * 1000))
    echo "== $name: slow_clients --connections $HOSTILE --sources $HOSTILE_SOURCES --networks $HOSTILE_NETWORKS --kept-percent $kept"
    "$SLOW_LOAD" --port "$SERVICE_PORT" --connections "$HOSTILE" --sources "$HOSTILE_SOURCES" \
        --networks "$HOSTILE_NETWORKS" --kept-percent "$kept" --interval-ms 7000 --request-interval-ms 8000 \
        --duration-ms "$slow_ms" >"$WORK/$name.slow" 2>&1 &
    SLOW_PID=$!
    sleep "$WARMUP"
    "$LOAD" --port "$SERVICE_PORT" --mode download --connections 8 --threads 1 --rate "$RATE" \
        --duration-ms "$((SECONDS_PER_RUN * 1000))" --timeout-ms 10000 >"$WORK/$name.load" 2>&1 || true
    wait "$SLOW_PID" 2>/dev/null || true
    SLOW_PID=""
    sed 's/^/   /' "$WORK/$name.load" "$WORK/$name.slow"
    printf '%-34s %8s %8s %9s %9s %9s %7s %9s %9s %8s\n' "$name" "$(field "$WORK/$name.load" answered)" \
        "$(field "$WORK/$name.load" errors)" "$(field "$WORK/$name.load" p50_ms)" "$(field "$WORK/$name.load" p95_ms)" \
        "$(field "$WORK/$name.load" p99_ms)" "$(field "$WORK/$name.slow" mean_open)" \
        "$(field "$WORK/$name.slow" cut_by_server)" "$(field "$WORK/$name.slow" refused)" \
        "$(field "$WORK/$name.slow" answers)" >>"$WORK/table"
    sleep 3 # what the last mix left lingers out
}

printf '%-34s %8s %8s %9s %9s %9s %7s %9s %9s %8s\n' "hostile mix" "answered" "errors" "p50 ms" "p95 ms" "p99 ms" \
    "held" "cut" "refused" "answers" >"$WORK/table"
run_mix "kept, a request every 8 s" 100
run_mix "heads, a byte every 7 s" 0
run_mix "half kept, half heads" 50
echo
echo "launcher downloads under each mix (answered, errors, latency), and what the hostile connections got"
echo "(held: connections open on average; cut: closed by the service after 1 s or more; refused: closed"
echo "within 1 s of opening; answers: answers to the kept connections' requests)"
cat "$WORK/table"
echo
p99s=$(awk 'NR > 1 { print $(NF - 4) }' "$WORK/table" | sort -g | tail -1)
errors=$(awk 'NR > 1 { n += $(NF - 7) } END { print n + 0 }' "$WORK/table")
verdict=$(awk -v p="$p99s" -v e="$errors" 'BEGIN { print (p <= 1000 && e == 0) ? "met" : "MISSED" }')
echo "goal: every launcher download answered, p99 <= 1000 ms under each mix: worst p99 $p99s ms, $errors errors: $verdict"
