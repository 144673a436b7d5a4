# Sourced by run.sh and test.sh: start_xvfb starts a virtual display of 1920 × 1080 × 24 on a
# free display number when there is no DISPLAY and exports DISPLAY; stop_xvfb stops a display
# that start_xvfb started.
start_xvfb() {
    if [ -n "${DISPLAY:-}" ]; then
        return 0
    fi
    # A display counts as ours once its lock file names our Xvfb. Two displays started at the
    # same moment can pick the same free number; the one that loses the lock ends at once, but
    # the socket the winner made appears all the same, and taking that for our own put the
    # loser's clients on the winner's display (a benchmark's clicks then went to another
    # client's window). The loser tries the next number.
    local number=99 holder waited
    for _ in $(seq 20); do
        while [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ]; do
            number=$((number + 1))
        done
        Xvfb ":${number}" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
        KELO_XVFB_PID=$!
        waited=0
        while kill -0 "$KELO_XVFB_PID" 2>/dev/null; do
            holder=$(tr -d ' \n' 2>/dev/null <"/tmp/.X${number}-lock" || true)
            if [ "$holder" = "$KELO_XVFB_PID" ] && [ -e "/tmp/.X11-unix/X${number}" ]; then
                export DISPLAY=":${number}"
                return 0
            fi
            if [ "$waited" -ge 100 ]; then
                stop_xvfb
                echo "Xvfb did not start on :${number}" >&2
                return 1
            fi
            sleep 0.1
            waited=$((waited + 1))
        done
        number=$((number + 1))
    done
    KELO_XVFB_PID=
    echo "Xvfb did not start" >&2
    return 1
}

stop_xvfb() {
    if [ -n "${KELO_XVFB_PID:-}" ]; then
        kill "$KELO_XVFB_PID" 2>/dev/null || true
        wait "$KELO_XVFB_PID" 2>/dev/null || true
        KELO_XVFB_PID=
    fi
}
