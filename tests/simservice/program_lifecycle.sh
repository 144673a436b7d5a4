#!/usr/bin/env bash
# The program's own life cycle: it says where it listens (also on a port the system chose),
# ends cleanly on SIGINT and SIGTERM, and refuses bad arguments and missing certificates
# with a message and exit status 2.
#   program_lifecycle.sh SIMSERVICE CERT KEY
set -euo pipefail
simservice=$1 cert=$2 key=$3
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "lifecycle failed: $*" >&2; exit 1; }

for signal in INT TERM; do
    "$simservice" --port 0 --cert "$cert" --key "$key" >"$work/out" 2>"$work/err" &
    pid=$!
    for _ in $(seq 100); do
        grep -qsE '^listening on https://127\.0\.0\.1:[0-9]+/api/v2$' "$work/out" && break
        sleep 0.1
    done
    grep -qsE '^listening on https://127\.0\.0\.1:[0-9]+/api/v2$' "$work/out" || fail "no listening line: $(cat "$work/out" "$work/err")"
    [ "$(wc -l <"$work/out")" -eq 1 ] || fail "more than one line on standard output"
    kill -"$signal" "$pid"
    status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || fail "exit status $status after SIG$signal"
done

expect_refusal() {
    local message=$1
    shift
    status=0
    "$simservice" "$@" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 2 ] || fail "$* exited with $status"
    grep -qF -- "$message" "$work/err" || fail "$* said: $(cat "$work/err")"
    [ ! -s "$work/out" ] || fail "$* printed on standard output"
}
expect_refusal "--port needs a number" --port abc
expect_refusal "--port needs a number" --port 65536
expect_refusal "usage:" --bogus
expect_refusal "certificate file not found: $work/none.pem" --port 0 --cert "$work/none.pem" --key "$key"
expect_refusal "private key file not found" --port 0 --cert "$cert" --key "$work/none.pem"
echo "lifecycle passed"
