# Sourced by run.sh and test.sh: start_xvfb starts a virtual display of 1920 × 1080 × 24 on a
# free display number when there is no DISPLAY and exports DISPLAY; stop_xvfb stops a display
# that start_xvfb started.
start_xvfb() {
    if [ -n "${DISPLAY:-}" ]; then
        return 0
    fi
    local number=99
    while [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ]; do
        number=$((number + 1))
    done
    Xvfb ":${number}" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    KELO_XVFB_PID=$!
    local waited=0
    while [ ! -e "/tmp/.X11-unix/X${number}" ]; do
        if ! kill -0 "$KELO_XVFB_PID" 2>/dev/null || [ "$waited" -ge 100 ]; then
            echo "Xvfb did not start on :${number}" >&2
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    export DISPLAY=":${number}"
}

stop_xvfb() {
    if [ -n "${KELO_XVFB_PID:-}" ]; then
        kill "$KELO_XVFB_PID" 2>/dev/null || true
        wait "$KELO_XVFB_PID" 2>/dev/null || true
        KELO_XVFB_PID=
    fi
}
