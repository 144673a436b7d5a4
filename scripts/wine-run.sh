#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own prefix, never in the user's home:
# KELO_WINEPREFIX, or build/windows/wine-prefix of this checkout. The prefix is made on first
# use (Wine's slow first start), once, however many tests start at the same moment. The
# program's standard streams and exit status are passed on unchanged (the Windows test
# programs write their reports in binary mode, so CTest reads them as Linux lines, and a
# program writing "\r\n" shows it). The server stays up for a while after the last
# program (KELO_WINESERVER_LINGER seconds, 30 by default) unless --stop ends it.
#   scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
#   scripts/wine-run.sh --init        only makes the prefix and starts a fresh server
#   scripts/wine-run.sh --stop        ends the prefix's server and every program in it
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${KELO_WINEPREFIX:-$root/build/windows/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No window system is needed, and none is looked for.
export DISPLAY=
# Debian's wine64 package installs the 64-bit loader here; /usr/bin/wine is a wrapper that
# asks for the 32-bit half on every start.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)

wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

if [ "${1:-}" = "--stop" ]; then
    "$wineserver" -k 2>/dev/null || true
    exit 0
fi

mkdir -p "$(dirname "$WINEPREFIX")"
(
    flock 9
    # The server makes the sockets of Wine's programs, in the network namespace it was
    # started in. A server left running by an earlier run, maybe from another namespace whose
    # 127.0.0.1 is another host's, is ended first, so that this run's programs reach this
    # run's peers.
    if [ "${1:-}" = "--init" ]; then
        "$wineserver" -k </dev/null >/dev/null 2>&1 9>&- || true
        "$wineserver" -w </dev/null >/dev/null 2>&1 9>&- || true
    fi
    # Wine's own services start with the first program of a server's life and keep the
    # standard streams of that program, which would hold a test's output open until the
    # server ends. So the server is started here, staying up for a while between programs,
    # and its services are started with nothing attached.
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&-
        # The prefix is complete once the server that made it has written it out and ended.
        "$wineserver" -w
    fi
    if "$wineserver" -p"${KELO_WINESERVER_LINGER:-30}" </dev/null >/dev/null 2>&1 9>&-; then
        "$wine" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 9>&-
    fi
) 9>"$WINEPREFIX.lock"

if [ "${1:-}" = "--init" ]; then
    exit 0
fi
exec "$wine" "$@"
