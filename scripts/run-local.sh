#!/bin/sh
# Starts vek against a local mosquitto on 127.0.0.1:1883 (started here when
# nothing listens there yet) with its settings file in ./run/.
set -eu

VEK_BIN=${1:-build/src/vek}
RUN_DIR=$(pwd)/run
mkdir -p "$RUN_DIR"

port_in_use() {
    # /dev/tcp is a bash feature; fall back to ss when bash is missing.
    if command -v ss >/dev/null 2>&1; then
        ss -ltn 2>/dev/null | grep -q '127.0.0.1:1883\|\*:1883\|0.0.0.0:1883\|\[::\]:1883'
    else
        bash -c 'exec 3<>/dev/tcp/127.0.0.1/1883' >/dev/null 2>&1
    fi
}

BROKER_PID=""
if ! port_in_use; then
    cat > "$RUN_DIR/mosquitto.conf" <<CONF
listener 1883 127.0.0.1
allow_anonymous true
persistence false
CONF
    mosquitto -c "$RUN_DIR/mosquitto.conf" > "$RUN_DIR/mosquitto.log" 2>&1 &
    BROKER_PID=$!
    echo "Started mosquitto on 127.0.0.1:1883 (pid $BROKER_PID)"
    sleep 0.5
fi

cleanup() {
    if [ -n "$BROKER_PID" ]; then
        kill "$BROKER_PID" 2>/dev/null || true
    fi
}
trap cleanup EXIT INT TERM

touch "$RUN_DIR/vek.conf"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
"$VEK_BIN" -e -f "$RUN_DIR/vek.conf" || true
