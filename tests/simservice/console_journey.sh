#!/usr/bin/env bash
# A user's first journey through the developer console against the running simulation
# service: register (answering the challenge), confirm the session, read the overview and
# the workspace, register a pair and wait for it to connect, preview, start with a request
# number, query the start by that number until it has been carried out, stop, and sign out.
# Then the service is asked to stop and must exit cleanly.
#   console_journey.sh SIMSERVICE CONSOLE CERT KEY
set -euo pipefail
simservice=$1 console=$2 cert=$3 key=$4

home=$(mktemp -d)
service_pid=""
console_pid=""
cleanup() {
    if [ -n "$console_pid" ] && kill -0 "$console_pid" 2>/dev/null; then kill "$console_pid" 2>/dev/null || true; fi
    if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then kill "$service_pid" 2>/dev/null || true; fi
    rm -rf "$home"
}
trap cleanup EXIT
fail() {
    echo "journey failed: $*" >&2
    [ -s "$home/service.err" ] && sed 's/^/service: /' "$home/service.err" >&2
    [ -s "$home/console.err" ] && sed 's/^/console: /' "$home/console.err" | head -60 >&2
    exit 1
}
export XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state"
# The sealing key stays in this home too: its key file, and no session bus that could lead to
# the desktop keyring of whoever runs the tests.
export XDG_CONFIG_HOME="$home/config" DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-session-bus"

"$simservice" --cert "$cert" --key "$key" >"$home/service.out" 2>"$home/service.err" &
service_pid=$!
for _ in $(seq 100); do
    grep -qsx 'listening on https://127.0.0.1:18443/api/v2' "$home/service.out" && break
    kill -0 "$service_pid" 2>/dev/null || fail "the service ended before listening"
    sleep 0.1
done
grep -qsx 'listening on https://127.0.0.1:18443/api/v2' "$home/service.out" || fail "the service never said it was listening"

coproc CONSOLE { "$console" 2>"$home/console.err"; }
console_pid=$CONSOLE_PID
# Own copies of the pipe ends: the coprocess variables vanish once it has ended.
exec {to_console}>&"${CONSOLE[1]}" {from_console}<&"${CONSOLE[0]}"
exec {CONSOLE[1]}>&- {CONSOLE[0]}<&-

count=0
# run CMD ARGS-JSON: sends one command and leaves its answer line in $answer.
run() {
    count=$((count + 1))
    jq -cn --argjson id "$count" --arg cmd "$1" --argjson args "$2" '{id: $id, cmd: $cmd, args: $args}' >&"$to_console"
    IFS= read -r -t 30 -u "$from_console" answer || fail "no answer to $1 $2"
    [ "$(jq -r .id <<<"$answer")" = "$count" ] || fail "answer for another command: $answer"
}
# call CMD ARGS-JSON: like run, and requires success; leaves the result in $result.
call() {
    run "$@"
    [ "$(jq -r .ok <<<"$answer")" = true ] || fail "$1 $2 failed: $answer"
    result=$(jq -c .result <<<"$answer")
}
# api METHOD PATH [BODY-JSON]: a service request through the gateway.
api() {
    if [ $# -ge 3 ]; then
        call api_request "$(jq -cn --arg m "$1" --arg p "$2" --argjson b "$3" '{method: $m, path: $p, body: $b}')"
    else
        call api_request "$(jq -cn --arg m "$1" --arg p "$2" '{method: $m, path: $p}')"
    fi
}
# expect JQ-TEST: the last result must satisfy the jq expression.
expect() { jq -e "$1" <<<"$result" >/dev/null || fail "expected $1 in $result"; }
uuid() { cat /proc/sys/kernel/random/uuid; }

call device_id '{}'
device=$(jq -r . <<<"$result")

api GET /health
expect '.environment == "SIMULATION" and .realFunds == false and .liveTrading == false and .payoutLimit == "0.000000"'

api GET /auth/challenge
challenge=$(jq -r .challengeId <<<"$result")
question=$(jq -r .question <<<"$result")
expression=${question% = ?}
expression=${expression//×/*}
solution=$((expression))

username="journey_$RANDOM$RANDOM"
api POST /auth/register "$(jq -cn --arg r "$(uuid)" --arg u "$username" --arg c "$challenge" --arg a "$solution" \
    --arg d "$device" '{requestId: $r, username: $u, password: "journey-password", challengeId: $c, answer: $a,
                        deviceId: $d, deviceName: "Linux 客户端"}')"
view=$result
jq -e --arg d "$device" --arg u "$username" '.deviceId == $d and .username == $u and (.id | type) == "number"
    and (has("token") | not) and (.expiresAt | type) == "string"' <<<"$view" >/dev/null || fail "session view $view"

call session_save "$(jq -cn --argjson v "$view" '{session: $v}')"
call session_read '{}'
[ "$(jq -S -c . <<<"$result")" = "$(jq -S -c . <<<"$view")" ] || fail "stored session $result differs from $view"

api GET /users/overview
expect '(.serverTime | type) == "string" and .openGroups == 0 and .assets.premium == "100.00"'
api GET /trading/workspace
expect '.pairs == [] and .strategies == []'

api POST /trading/pairs "$(jq -cn --arg r "$(uuid)" '{requestId: $r, accountA: "SIM_JOURNEY_A", accountB: "SIM_JOURNEY_B", symbol: "XAUUSD"}')"
pair=$(jq -r .id <<<"$result")
connected=""
for _ in $(seq 30); do
    api GET /trading/workspace
    if jq -e --argjson p "$pair" '.pairs[] | select(.id == $p and .status == "CONNECTED")' <<<"$result" >/dev/null; then
        connected=yes
        break
    fi
    sleep 0.5
done
[ -n "$connected" ] || fail "pair $pair never connected: $result"

strategy_body=$(jq -cn --argjson p "$pair" '{mode: "SINGLE", lots: "0.10", direction: "BUY", totalGroups: 1,
    stopLoss: "50", takeProfit: "80.5", pairId: $p, insured: true}')
api POST /trading/preview "$(jq -c --arg r "$(uuid)" '. + {requestId: $r}' <<<"$strategy_body")"
expect '.allowed == true and .premium == "3.00" and .coverage == "50.00" and (.previewId | length) > 0'
preview=$(jq -r .previewId <<<"$result")

start=$(uuid)
api POST /trading/start "$(jq -c --arg r "$start" --arg v "$preview" '. + {requestId: $r, previewId: $v}' <<<"$strategy_body")"
expect '.status == "RUNNING"'
strategy=$(jq -r .id <<<"$result")

# The start is PENDING until its first group has opened, about 2 s later.
api GET "/trading/requests/$start"
jq -e --argjson s "$strategy" '.status == "PENDING" and .strategyId == $s' <<<"$result" >/dev/null || fail "start status $result"
settled=""
for _ in $(seq 40); do
    sleep 0.25
    api GET "/trading/requests/$start"
    if jq -e --argjson s "$strategy" '.status == "SUCCEEDED" and .strategyId == $s' <<<"$result" >/dev/null; then
        settled=yes
        break
    fi
done
[ -n "$settled" ] || fail "start $start never succeeded: $result"

api POST /trading/stop "$(jq -cn --arg r "$(uuid)" --argjson s "$strategy" '{requestId: $r, id: $s}')"
expect '.status == "STOPPED"'

api POST /auth/logout "$(jq -cn --arg r "$(uuid)" '{requestId: $r}')"
call session_read '{}'
expect '. == {}'
run api_request '{"method": "GET", "path": "/users/overview"}'
[ "$(jq -r .ok <<<"$answer")" = false ] || fail "a signed-out request succeeded: $answer"

exec {to_console}>&-
wait "$console_pid" || fail "the console did not exit cleanly"
console_pid=""

kill -TERM "$service_pid"
status=0
wait "$service_pid" || status=$?
service_pid=""
[ "$status" -eq 0 ] || fail "the service exited with $status after SIGTERM"
echo "journey passed: $count commands"
