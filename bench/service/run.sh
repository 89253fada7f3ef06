#!/usr/bin/env bash
# Load benchmark of the highscore service against nginx serving the same list as a static
# file (the ceiling). Prints figures; it is not a test and passes no judgement by exit code
# beyond "could it run".
#
#   bench/service/run.sh BUILD_DIR
#
# Needs the Debian packages wrk and nginx (installed by hand or by CI, never from here).
# Everything listens on 127.0.0.1 only and is stopped on exit.
# BENCH_SECONDS (default 10) bounds each run; SERVICE_THREADS (default 2, the service's own
# default) sets the service's threads and nginx's worker processes; BENCH_SOURCES (default 1)
# spreads highscore_load's clients over 127.0.0.1..127.0.0.N; BENCH_DB_DIR (default: the temp
# folder under /tmp) holds the database, e.g. /dev/shm to take fsync out of the figures;
# BENCH_RATE (default 300) is the download rate offered in run (g); BENCH_SLOW (default 1000)
# connections from BENCH_SLOW_SOURCES (default 16) addresses, each in a /24 of its own from
# 127.10.0.0 on (apart from highscore_load's 127.0.0.0/24), trickle a byte every
# 7 s during run (h), the download run (c) again, last, so that (a) to (g) run as they always did.
# BENCH_RUNS (default 1) runs (a) to (h) that many times against the same service and nginx; each
# run prints its figures and the goals it met, and the end each goal's figure of every run and
# their median.
set -euo pipefail
# shellcheck source=bench/service/listening-port.sh
. "$(dirname "${BASH_SOURCE[0]}")/listening-port.sh"

if [[ $# -ne 1 ]]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
BUILD_DIR=$(cd "$1" && pwd)
SERVICE="$BUILD_DIR/service/highscore-service"
LOAD="$BUILD_DIR/bench/service/highscore_load"
SLOW_LOAD="$BUILD_DIR/bench/service/slow_clients"
MEMORY="$BUILD_DIR/bench/service/service_memory"
SECONDS_PER_RUN=${BENCH_SECONDS:-10}
THREADS=${SERVICE_THREADS:-2}
SOURCES=${BENCH_SOURCES:-1}
DB_DIR=${BENCH_DB_DIR:-}
RATE=${BENCH_RATE:-300}
SLOW=${BENCH_SLOW:-1000}
SLOW_SOURCES=${BENCH_SLOW_SOURCES:-16}
RUNS=${BENCH_RUNS:-1}
CLIENTS=64
LOOPS=2 # wrk threads and highscore_load event loops
# uint32 maximum: the service takes no "off", so the limits are raised out of reach.
NO_LIMIT=4294967295

missing=()
for tool in wrk nginx; do
    command -v "$tool" >/dev/null 2>&1 || [[ -x /usr/sbin/$tool ]] || missing+=("$tool")
done
if [[ ${#missing[@]} -ne 0 ]]; then
    echo "missing: ${missing[*]} (Debian packages: apt-get install -y ${missing[*]})" >&2
    exit 1
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
for binary in "$SERVICE" "$LOAD" "$SLOW_LOAD" "$MEMORY"; do
    if [[ ! -x $binary ]]; then
        echo "not built: $binary (cmake --build $BUILD_DIR --target highscore-service highscore_load slow_clients service_memory)" >&2
        exit 1
    fi
done

WORK=$(mktemp -d /tmp/highscore-bench.XXXXXX)
DB_WORK="$WORK"
[[ -n $DB_DIR ]] && DB_WORK=$(mktemp -d "$DB_DIR/highscore-bench.XXXXXX")
DB="$DB_WORK/highscores.sqlite"
SERVICE_PID=""
NGINX_PID=""
SLOW_PID=""
stop_all() {
    if [[ -n $SLOW_PID ]]; then kill "$SLOW_PID" 2>/dev/null; wait "$SLOW_PID" 2>/dev/null || true; fi
    if [[ -n $SERVICE_PID ]]; then kill "$SERVICE_PID" 2>/dev/null; wait "$SERVICE_PID" 2>/dev/null || true; fi
    if [[ -n $NGINX_PID ]]; then kill -QUIT "$NGINX_PID" 2>/dev/null; wait "$NGINX_PID" 2>/dev/null || true; fi
    rm -rf "$WORK" "$DB_WORK"
}
trap 'stop_all' EXIT
trap 'exit 130' INT TERM

can_connect() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# --- the service, on a free port, with a fresh database ---------------------------------
# All clients come from 127.0.0.1 unless BENCH_SOURCES spreads them: the per-address connection
# limit must let every one of them in, with room for connections still closing.
# The save-burst rule would hold every save after the 120th from these few addresses: off.
"$SERVICE" --listen 127.0.0.1 --port 0 --db "$DB" --threads "$THREADS" \
    --connections-per-address "$((CLIENTS * 2))" \
    --saves-per-key "$NO_LIMIT" --saves-per-address "$NO_LIMIT" --downloads-per-address "$NO_LIMIT" \
    --pages-per-address "$NO_LIMIT" --flag-saves-per-address 0 2>"$WORK/service.log" &
SERVICE_PID=$!
SERVICE_PORT=$(listening_port "$WORK/service.log")

# --- the ceiling: nginx serving the list the service hands out, as a static file ---------
mkdir -p "$WORK/www" "$WORK/nginx"
exec 3<>"/dev/tcp/127.0.0.1/$SERVICE_PORT"
printf 'GET /highscore2.php?action=get HTTP/1.0\r\n\r\n' >&3
# The body follows the first empty line of the reply.
sed '1,/^\r$/d' <&3 >"$WORK/www/highscore2.php"
exec 3<&-
if ! grep -q '^kavrelhighscorestart,.*kavrelhighscoreend' "$WORK/www/highscore2.php"; then
    echo "no list came back from the service" >&2
    exit 1
fi
# nginx's workers drop root: they must be able to read the file.
chmod 755 "$WORK" "$WORK/www"
chmod 644 "$WORK/www/highscore2.php"

start_nginx() {
    local port=$1
    cat >"$WORK/nginx/nginx.conf" <<EOF
worker_processes $THREADS;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $WORK/nginx/body;
    proxy_temp_path $WORK/nginx/proxy;
    fastcgi_temp_path $WORK/nginx/fastcgi;
    uwsgi_temp_path $WORK/nginx/uwsgi;
    scgi_temp_path $WORK/nginx/scgi;
    types { }
    default_type text/plain;
    server {
        listen 127.0.0.1:$port;
        root $WORK/www;
    }
}
EOF
    "$NGINX" -p "$WORK/nginx" -e "$WORK/nginx/error.log" -c "$WORK/nginx/nginx.conf" &
    NGINX_PID=$!
    for _ in $(seq 30); do
        can_connect "$port" && return 0
        kill -0 "$NGINX_PID" 2>/dev/null || break
        sleep 0.1
    done
    kill -QUIT "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
    NGINX_PID=""
    return 1
}
NGINX_PORT=""
for _ in $(seq 10); do
    candidate=$((20000 + RANDOM % 40000))
    can_connect "$candidate" && continue
    if start_nginx "$candidate"; then
        NGINX_PORT=$candidate
        break
    fi
done
if [[ -z $NGINX_PORT ]]; then
    echo "nginx did not start:" >&2
    cat "$WORK/nginx/error.log" >&2 2>/dev/null || true
    exit 1
fi

echo "highscore service benchmark, $(nproc) cores shared by every process, ${SECONDS_PER_RUN} s per run"
echo "service: 127.0.0.1:$SERVICE_PORT, --threads $THREADS, --connections-per-address $((CLIENTS * 2)), temp db $DB ($(df --output=fstype "$(dirname "$DB")" | tail -1)), request log to a file,"
echo "         rate limits raised out of reach: --saves-per-key $NO_LIMIT --saves-per-address $NO_LIMIT --downloads-per-address $NO_LIMIT --pages-per-address $NO_LIMIT;"
echo "         save-burst rule off (--flag-saves-per-address 0): all load comes from a few addresses;"
echo "         every other setting at its default (--max-connections 10000, --head-timeout 10)"
echo "nginx:   127.0.0.1:$NGINX_PORT, worker_processes $THREADS, access_log off, static copy of the list ($(wc -c <"$WORK/www/highscore2.php") bytes)"
echo

# --- the runs ---------------------------------------------------------------------------
to_ms() { # wrk's "850.00us", "1.23ms", "2.00s" in milliseconds
    awk '{ v = $1 + 0
           if ($1 ~ /us$/) v /= 1000; else if ($1 ~ /ms$/) v = v; else if ($1 ~ /m$/) v *= 60000; else if ($1 ~ /s$/) v *= 1000
           printf "%.3f", v }'
}
# Prints: rps p50 p95 p99 errors (wrk shows no p95: "-").
wrk_figures() {
    local out=$1 rps p50 p99 errors
    rps=$(awk '/^Requests\/sec:/ { print $2 }' "$out")
    p50=$(awk '$1 == "50%" { print $2 }' "$out" | to_ms)
    p99=$(awk '$1 == "99%" { print $2 }' "$out" | to_ms)
    errors=$(awk '/Socket errors:/ { gsub(",", ""); n += $4 + $6 + $8 + $10 }
                  /Non-2xx or 3xx responses:/ { n += $5 }
                  END { print n + 0 }' "$out")
    echo "${rps:-0} ${p50:-0} - ${p99:-0} $errors"
}
load_figures() {
    awk '/^RESULT / { for (i = 2; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
                      rate = f["mode"] == "save" ? f["accepted_per_s"] : f["rps"]
                      print rate, f["p50_ms"], f["p95_ms"], f["p99_ms"], f["errors"] }' "$1"
}

run_wrk() {
    local name=$1 url=$2
    echo "== $name: wrk -t$LOOPS -c$CLIENTS -d${SECONDS_PER_RUN}s --latency $url"
    wrk -t"$LOOPS" -c"$CLIENTS" -d"${SECONDS_PER_RUN}s" --latency "$url" >"$ROUND_DIR/$name.out" 2>&1 || true
    sed 's/^/   /' "$ROUND_DIR/$name.out"
}
run_load() {
    local name=$1 mode=$2 port=${3:-$SERVICE_PORT}
    shift $(($# < 3 ? $# : 3))
    local args=(--port "$port" --mode "$mode" --connections "$CLIENTS" --threads "$LOOPS"
                --duration-ms "$((SECONDS_PER_RUN * 1000))" --sources "$SOURCES" "$@")
    echo "== $name: highscore_load ${args[*]}"
    "$LOAD" "${args[@]}" >"$ROUND_DIR/$name.out" 2>&1 || true
    sed 's/^/   /' "$ROUND_DIR/$name.out"
}

ratio() { awk -v x="$1" -v y="$2" 'BEGIN { printf "%.3f", (y > 0 ? x / y : 0) }'; }
verdict() { awk -v x="$1" -v op="$2" -v y="$3" 'BEGIN { ok = op == ">=" ? x >= y : x <= y; print ok ? "met" : "MISSED" }'; }
goal_line() { # goal, figures shown, value, >= or <=, bound
    printf '  %-52s %-34s %s\n' "$1" "$2" "$(verdict "$3" "$4" "$5")"
}
median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

one_run() {
    run_wrk a "http://127.0.0.1:$SERVICE_PORT/highscore2.php?action=get"
    run_wrk b "http://127.0.0.1:$NGINX_PORT/highscore2.php?action=get"
    run_load c download
    run_load d save
    # For reference: the same framing against the static copy (the ceiling of (c)), and the
    # service's directory document, which touches no database (its HTTP layer alone).
    run_load e download "$NGINX_PORT"
    run_load f directory
    # Back to back, 64 clients are 64 requests always queued, so latency is 64 / throughput; at a
    # fixed offered rate the p99 shows what a client waits when the service is not saturated.
    run_load g download "$SERVICE_PORT" --rate "$RATE"
    # (c) again while slow connections hold on from other addresses, each sending a byte of a head
    # that never ends every 7 s and coming back whenever the service cuts it.
    echo "== slow connections: slow_clients --port $SERVICE_PORT --connections $SLOW --sources $SLOW_SOURCES --interval-ms 7000"
    "$SLOW_LOAD" --port "$SERVICE_PORT" --connections "$SLOW" --sources "$SLOW_SOURCES" --interval-ms 7000 \
        >"$ROUND_DIR/slow.out" 2>&1 &
    SLOW_PID=$!
    for _ in $(seq 300); do
        grep -q '^all open' "$ROUND_DIR/slow.out" && break
        kill -0 "$SLOW_PID" 2>/dev/null || break
        sleep 0.1
    done
    slow_state=$(grep -m1 '^all open' "$ROUND_DIR/slow.out" || echo "NOT all open after 30 s")
    echo "   $slow_state"
    run_load h download
    kill -TERM "$SLOW_PID" 2>/dev/null && wait "$SLOW_PID" 2>/dev/null || true
    SLOW_PID=""
    sed 's/^/   /' "$ROUND_DIR/slow.out"
    cut_off=$(awk '/^RESULT / { for (i = 2; i <= NF; ++i) { split($i, kv, "="); if (kv[1] == "cut_by_server") print kv[2] } }' "$ROUND_DIR/slow.out")
    echo

    read -r a_rps a_p50 a_p95 a_p99 a_err < <(wrk_figures "$ROUND_DIR/a.out")
    read -r b_rps b_p50 b_p95 b_p99 b_err < <(wrk_figures "$ROUND_DIR/b.out")
    read -r c_rps c_p50 c_p95 c_p99 c_err < <(load_figures "$ROUND_DIR/c.out")
    read -r d_rps d_p50 d_p95 d_p99 d_err < <(load_figures "$ROUND_DIR/d.out")
    read -r e_rps e_p50 e_p95 e_p99 e_err < <(load_figures "$ROUND_DIR/e.out")
    read -r f_rps f_p50 f_p95 f_p99 f_err < <(load_figures "$ROUND_DIR/f.out")
    read -r g_rps g_p50 g_p95 g_p99 g_err < <(load_figures "$ROUND_DIR/g.out")
    read -r h_rps h_p50 h_p95 h_p99 h_err < <(load_figures "$ROUND_DIR/h.out")

    row() { printf '%-58s %10s %9s %9s %9s %8s\n' "$@"; }
    row "run ($CLIENTS concurrent clients)" "per s" "p50 ms" "p95 ms" "p99 ms" "errors"
    row "(a) wrk -> service download (HTTP/1.1 keep-alive)" "$a_rps" "$a_p50" "$a_p95" "$a_p99" "$a_err"
    row "(b) wrk -> nginx static copy of the list" "$b_rps" "$b_p50" "$b_p95" "$b_p99" "$b_err"
    row "(c) highscore_load download (launcher framing)" "$c_rps" "$c_p50" "$c_p95" "$c_p99" "$c_err"
    row "(h) = (c) under $SLOW slow connections from $SLOW_SOURCES addresses" "$h_rps" "$h_p50" "$h_p95" "$h_p99" "$h_err"
    row "(d) highscore_load save: accepted saves (latency of saves)" "$d_rps" "$d_p50" "$d_p95" "$d_p99" "$d_err"
    row "(e) highscore_load download -> nginx static (ceiling of c)" "$e_rps" "$e_p50" "$e_p95" "$e_p99" "$e_err"
    row "(f) highscore_load directory -> service (no database)" "$f_rps" "$f_p50" "$f_p95" "$f_p99" "$f_err"
    row "(g) highscore_load download, $RATE/s offered (not saturated)" "$g_rps" "$g_p50" "$g_p95" "$g_p99" "$g_err"
    echo

    ratio_a=$(ratio "$a_rps" "$b_rps")
    ratio_c=$(ratio "$c_rps" "$e_rps")
    ratio_h=$(ratio "$h_rps" "$e_rps")
    echo "ratio service/nginx: (a)/(b) = ${ratio_a}x (wrk, keep-alive)   (c)/(e) = ${ratio_c}x (launcher framing, a connection per request)"
    echo "under slow connections ($slow_state; ${cut_off:-?} cut by the service at their deadline):"
    echo "   (h)/(c) throughput = $(ratio "$h_rps" "$c_rps")x   p99 $c_p99 ms quiet, $h_p99 ms under slow connections   (h)/(e) = ${ratio_h}x"
    echo "goals of this run:"
    goal_line "launcher-framed downloads >= 0.9x nginx static" "(c)/(e) = ${ratio_c}x" "$ratio_c" ">=" 0.9
    goal_line "download p99 <= nginx's p99 in the same run" "(c) $c_p99 ms, (e) $e_p99 ms" "$c_p99" "<=" "$e_p99"
    goal_line ">= 6000 accepted saves/s (SQLite, durable)" "(d) = $d_rps/s" "$d_rps" ">=" 6000
    goal_line "p99 <= 5 ms at $RATE downloads/s offered" "(g) p99 = $g_p99 ms" "$g_p99" "<=" 5
    echo "$ratio_c $c_p99 $e_p99 $d_rps $g_p99" >>"$WORK/goals.txt"
    echo
}

for round in $(seq "$RUNS"); do
    ROUND_DIR="$WORK/run$round"
    mkdir -p "$ROUND_DIR"
    [[ $RUNS -gt 1 ]] && echo "######## run $round of $RUNS"
    one_run
done

# Each goal over the runs: every run's figure and their median, judged on the median. The p99
# goal compares within each run (the service against nginx under the same conditions).
column() { awk -v i="$1" '{ printf "%s%s", (NR > 1 ? " " : ""), $i }' "$WORK/goals.txt"; }
p99_margins=$(awk '{ printf "%s%.3f", (NR > 1 ? " " : ""), $2 - $3 }' "$WORK/goals.txt")
echo "goals, median of $RUNS run(s) (each run's figure in brackets):"
goal_line "launcher-framed downloads >= 0.9x nginx static" "$(column 1 | median)x [$(column 1)]" "$(column 1 | median)" ">=" 0.9
goal_line "download p99 - nginx p99 <= 0 ms" "$(echo "$p99_margins" | median) ms [$p99_margins]" "$(echo "$p99_margins" | median)" "<=" 0
goal_line ">= 6000 accepted saves/s (SQLite, durable)" "$(column 4 | median)/s [$(column 4)]" "$(column 4 | median)" ">=" 6000
goal_line "p99 <= 5 ms at $RATE downloads/s offered" "$(column 5 | median) ms [$(column 5)]" "$(column 5 | median)" "<=" 5
echo

echo "== memory per entry: service_memory"
"$MEMORY" >"$WORK/memory.out"
sed 's/^/   /' "$WORK/memory.out"
# "running service, issued: N keys X MB Y bytes per key ...", "rate limiter, IPv4: N callers X MB Y bytes per caller"
per_entry() { awk -v what="$1" 'index($0, what) == 1 { for (i = 1; i < NF; ++i) if ($(i + 1) == "bytes") print $i }' "$WORK/memory.out"; }
key_bytes=$(per_entry "running service, issued:")
ipv4_bytes=$(per_entry "rate limiter, IPv4:")
ipv6_bytes=$(per_entry "rate limiter, IPv6:")
echo "goals:"
goal_line "<= 40 bytes per live key, on the running service" "${key_bytes:-?} bytes" "${key_bytes:-999}" "<=" 40
goal_line "<= 100 bytes per rate-limiter entry" "IPv4 ${ipv4_bytes:-?}, IPv6 ${ipv6_bytes:-?} bytes" \
    "$(printf '%s\n' "${ipv4_bytes:-999}" "${ipv6_bytes:-999}" | sort -g | tail -1)" "<=" 100
