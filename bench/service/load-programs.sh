# Sourced by the service benchmarks that run the service against highscore_load.
#
# What run.sh's load runs use, so that a cost benchmark differs from them only in what it
# measures: CLIENTS and LOOPS for highscore_load, and SERVICE_FLAGS, the service's flags
# (the rate limits raised out of reach: they take no "off", so NO_LIMIT is the uint32 maximum).
CLIENTS=64
LOOPS=2
NO_LIMIT=4294967295
SERVICE_FLAGS=(--listen 127.0.0.1 --port 0 --threads "${SERVICE_THREADS:-2}" --connections-per-address "$((CLIENTS * 2))"
               --saves-per-key "$NO_LIMIT" --saves-per-address "$NO_LIMIT" --downloads-per-address "$NO_LIMIT"
               --pages-per-address "$NO_LIMIT")
#
# load_programs BUILD_DIR: sets BUILD_DIR (made absolute), SERVICE and LOAD to the programs of
# that build, or exits saying how to build them.
load_programs() {
    BUILD_DIR=$(cd "$1" && pwd)
    SERVICE=$BUILD_DIR/service/highscore-service
    LOAD=$BUILD_DIR/bench/service/highscore_load
    if [[ ! -x $SERVICE || ! -x $LOAD ]]; then
        echo "not built: $SERVICE or $LOAD (cmake --build $BUILD_DIR --target highscore-service highscore_load)" >&2
        exit 1
    fi
}
