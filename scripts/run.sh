#!/usr/bin/env bash
# Installs, builds and runs the client against the local simulation service, which it starts
# and stops when the client ends. Without a display the client runs under Xvfb: once its page
# has loaded a screenshot of the window is saved and its path printed, and the client ends.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/xvfb.sh

bash scripts/setup.sh
bash scripts/dev-certs.sh build/dev-certs
cmake --preset dev
cmake --build --preset dev --target kelo-client kelo-simservice

build=build/dev
simservice_pid=
service_log=
cleanup() {
    if [ -n "$simservice_pid" ]; then
        kill "$simservice_pid" 2>/dev/null || true
        wait "$simservice_pid" 2>/dev/null || true
    fi
    if [ -n "$service_log" ]; then
        rm -f "$service_log"
    fi
    stop_xvfb
}
trap cleanup EXIT

# The service prints one line when it listens; the client is started only then.
service_log=$(mktemp)
"$build/simservice/kelo-simservice" >"$service_log" &
simservice_pid=$!
for _ in $(seq 1 100); do
    if grep -q '^listening on ' "$service_log"; then
        break
    fi
    if ! kill -0 "$simservice_pid" 2>/dev/null; then
        echo "the simulation service did not start" >&2
        exit 1
    fi
    sleep 0.1
done
grep '^listening on ' "$service_log" || { echo "the simulation service did not start in time" >&2; exit 1; }

if [ -n "${DISPLAY:-}" ]; then
    "$build/kelo-client"
else
    start_xvfb
    node scripts/headless-screenshot.mjs
fi
