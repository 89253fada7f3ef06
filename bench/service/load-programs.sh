# Sourced by the service benchmarks that run the service against highscore_load.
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
