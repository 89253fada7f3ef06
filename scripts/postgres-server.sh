#!/usr/bin/env bash
# A PostgreSQL server of the tests' own: a data folder made under the temporary folder, owned by
# an account other than root (initdb refuses root; as root the server runs as "postgres", or
# "nobody" where there is no such account), listening on a Unix socket in that folder only.
# No system service is involved.
#
#   postgres-server.sh start INFO [durable]
#                                     starts one and writes its folder into the file INFO;
#                                     "durable" keeps every write to disk as a real server does
#                                     (for benchmarks), else it is skipped
#   postgres-server.sh stop INFO      stops it, removes its folder and INFO
#   postgres-server.sh restart INFO   stops it and starts it again on the same data
#   postgres-server.sh halt INFO      stops it, keeping its data for a start-again
#   postgres-server.sh resume INFO    starts a halted one again
#   postgres-server.sh crash INFO     stops it as a crash would (immediate: nothing is written on
#                                     the way out), keeping its data for a resume
set -euo pipefail

if [[ $# -lt 2 || $# -gt 3 ]]; then
    echo "usage: $0 start|stop|restart|halt|crash|resume INFO_FILE [durable]" >&2
    exit 2
fi
action=$1
info=$2
durable=${3:-}

bindir=$(pg_config --bindir 2>/dev/null || true)
if [[ ! -x $bindir/initdb ]]; then
    bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
fi
if [[ ! -x $bindir/initdb || ! -x $bindir/pg_ctl ]]; then
    echo "no PostgreSQL server programs (initdb, pg_ctl) found: install the Debian package postgresql" >&2
    exit 1
fi

owner=$(id -un)
if [[ $(id -u) -eq 0 ]]; then
    owner=nobody
    id postgres >/dev/null 2>&1 && owner=postgres
fi
as_owner() {
    if [[ $(id -u) -eq 0 ]]; then
        runuser -u "$owner" -- "$@"
    else
        "$@"
    fi
}

# Unless durable, fsync and full pages are off: the data is thrown away at the end, and the
# tests kill services, never this server. The options are kept for a restart.
pg_start() {
    local writes="-c fsync=off -c full_page_writes=off"
    [[ $durable == durable ]] && writes=""
    as_owner "$bindir/pg_ctl" -D "$1/data" -l "$1/server.log" -w -t 60 -s \
        -o "-c listen_addresses='' -k $1 $writes -c max_connections=200" start
}
pg_stop() {
    as_owner "$bindir/pg_ctl" -D "$1/data" -m "$2" -w -t 60 -s stop
}
# Starts it again with the options it was started with, as pg_ctl recorded them.
pg_resume() {
    as_owner "$bindir/pg_ctl" -D "$1/data" -l "$1/server.log" -w -t 60 -s \
        -o "$(sed -n 's/^[^ ]* "-D" "[^"]*" //p' "$1/data/postmaster.opts")" start
}

case $action in
start)
    if [[ -s $info ]]; then # left by a run that did not end: gone with this one
        "$0" stop "$info" || true
    fi
    dir=$(mktemp -d "${TMPDIR:-/tmp}/hs-pg.XXXXXX")
    chmod 700 "$dir"
    [[ $(id -u) -eq 0 ]] && chown "$owner" "$dir"
    if ! as_owner "$bindir/initdb" -D "$dir/data" -U postgres --auth=trust -N -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 ||
        ! pg_start "$dir"; then
        cat "$dir/initdb.log" "$dir/server.log" >&2 2>/dev/null || true
        rm -rf "$dir"
        exit 1
    fi
    printf '%s\n' "$dir" >"$info"
    ;;
stop)
    dir=$(cat "$info" 2>/dev/null || true)
    if [[ -n $dir && -d $dir/data ]]; then
        pg_stop "$dir" immediate 2>/dev/null || true
    fi
    [[ -n $dir && $dir == "${TMPDIR:-/tmp}"/hs-pg.* ]] && rm -rf "$dir"
    rm -f "$info"
    ;;
restart)
    dir=$(cat "$info")
    pg_stop "$dir" fast
    pg_resume "$dir"
    ;;
halt)
    pg_stop "$(cat "$info")" fast
    ;;
crash)
    pg_stop "$(cat "$info")" immediate
    ;;
resume)
    pg_resume "$(cat "$info")"
    ;;
*)
    echo "unknown action: $action" >&2
    exit 2
    ;;
esac
