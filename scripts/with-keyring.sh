#!/usr/bin/env bash
# Runs a command inside a private D-Bus session whose Secret Service is a GNOME Keyring with
# an unlocked login keyring, for the tests that seal against a real desktop keyring. The
# session bus is also named in KELO_TEST_SECRET_SERVICE_BUS, which those tests look for.
#   scripts/with-keyring.sh COMMAND [ARGUMENT]...
# The bus starts no services of its own (scripts/keyring/session.conf), so the keyring daemon
# started here is the only Secret Service on it. The daemon keeps its keyring in a temporary
# folder and has no runtime directory, so the user's own keyring and session are never
# touched; it is stopped and the folder removed when the command ends. The keyring password
# is a test setting (KELO_TEST_KEYRING_PASSWORD), not a secret of the client.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [ "${1:-}" != "--inside-session" ]; then
    exec dbus-run-session --config-file="$here/keyring/session.conf" -- bash "${BASH_SOURCE[0]}" --inside-session "$@"
fi
shift

keyring_home=$(mktemp -d "${TMPDIR:-/tmp}/kelo-keyring-XXXXXX")
printf '%s' "${KELO_TEST_KEYRING_PASSWORD:-kelo-test-keyring}" |
    env -u XDG_RUNTIME_DIR -u GNOME_KEYRING_CONTROL HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/data" \
        XDG_CACHE_HOME="$keyring_home/cache" XDG_CONFIG_HOME="$keyring_home/config" \
        gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>"$keyring_home/daemon.log" &
daemon=$!
cleanup() {
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
    rm -rf "$keyring_home"
}
trap cleanup EXIT

secret_service_up() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 100); do
    secret_service_up && break
    kill -0 "$daemon" 2>/dev/null || break
    sleep 0.1
done
if ! secret_service_up; then
    echo "with-keyring: the test keyring did not start" >&2
    cat "$keyring_home/daemon.log" >&2
    exit 1
fi

export KELO_TEST_SECRET_SERVICE_BUS="$DBUS_SESSION_BUS_ADDRESS"
status=0
"$@" || status=$?
exit "$status"
