#!/bin/sh
# Starts vek with its settings file in ./run/ against local mosquitto brokers:
# the device broker ("vek/device_port", 1883 by default) and the OBU broker
# ("vek/obu_port", also 1883 by default, so one broker serves both links).
# A broker is started here for each port nothing listens on yet, on
# 127.0.0.1, and stopped again when vek ends.
set -eu

VEK_BIN=${1:-build/src/vek}
# vek runs in ./run/: the files it keeps by a relative name (its ticket store
# among them) stay there, beside its settings, and out of the checkout.
case "$VEK_BIN" in
/*) ;;
*) VEK_BIN=$(pwd)/$VEK_BIN ;;
esac
RUN_DIR=$(pwd)/run
CONF="$RUN_DIR/vek.conf"
mkdir -p "$RUN_DIR"
touch "$CONF"

# The value of a key in the [vek] group of the settings file, or the default.
setting() {
    value=$(awk -F= -v key="$1" '
        /^\[/ { group = $0; next }
        group == "[vek]" && $1 == key { sub(/^[^=]*=/, ""); print; exit }' "$CONF")
    echo "${value:-$2}"
}

port_in_use() {
    # /dev/tcp is a bash feature; fall back to it when ss is missing.
    if command -v ss >/dev/null 2>&1; then
        ss -ltn 2>/dev/null | awk '{print $4}' | grep -q ":$1\$"
    else
        bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" >/dev/null 2>&1
    fi
}

BROKER_PIDS=""
start_broker() {
    port=$1
    if port_in_use "$port"; then
        return
    fi
    cat > "$RUN_DIR/mosquitto-$port.conf" <<CONF
listener $port 127.0.0.1
allow_anonymous true
persistence false
CONF
    mosquitto -c "$RUN_DIR/mosquitto-$port.conf" > "$RUN_DIR/mosquitto-$port.log" 2>&1 &
    BROKER_PIDS="$BROKER_PIDS $!"
    echo "Started mosquitto on 127.0.0.1:$port (pid $!)"
    tries=0
    while ! port_in_use "$port" && [ $tries -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
}

cleanup() {
    for pid in $BROKER_PIDS; do
        kill "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT INT TERM

DEVICE_PORT=$(setting device_port 1883)
OBU_PORT=$(setting obu_port 1883)
start_broker "$DEVICE_PORT"
if [ "$OBU_PORT" != "$DEVICE_PORT" ]; then
    start_broker "$OBU_PORT"
fi

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
cd "$RUN_DIR"
"$VEK_BIN" -e -f "$CONF" || true
