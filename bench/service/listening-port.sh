# Sourced by the service benchmarks.
#
# listening_port LOG [TRIES]: the port a service started with --port 0 on 127.0.0.1 says it
# listens on in LOG, waiting up to TRIES (50) tenths of a second for the line. Fails with the
# log on standard error when the line never comes.
listening_port() {
    local log=$1 tries=${2:-50} port=""
    for _ in $(seq "$tries"); do
        port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
        if [[ -n $port ]]; then
            echo "$port"
            return 0
        fi
        sleep 0.1
    done
    echo "the service did not start:" >&2
    cat "$log" >&2
    return 1
}
