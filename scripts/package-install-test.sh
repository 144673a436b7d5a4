#!/usr/bin/env bash
# The install test of the Debian package (scripts/package.sh writes it): in a fresh Debian 12
# root, `apt-get install ./kelo-client_<version>_amd64.deb` resolves every dependency from
# Debian's archive; the installed client, started as /usr/bin/kelo-client by an unprivileged
# user under Xvfb, reaches the sign-in view's challenge against the simulation service it
# starts itself, which listens on 127.0.0.1 only and ends when the client ends; the client
# writes nothing outside the user's home; and after `apt-get purge` no file of the package is
# left. Runs as root (through sudo when started by another user).
#   scripts/package-install-test.sh
#
# The root is a minbase tarball made once per machine with mmdebstrap in its root mode (which
# needs no user namespaces) and kept under build/install-test/ with its package lists; each
# run unpacks a fresh copy. The packages apt downloads are kept there too, so that only the
# first run downloads them. The X server runs outside the root: the client inside reaches it
# through the bound-in socket directory. A screenshot of the window is kept as
# build/e2e-artifacts/installed-client-sign-in.png.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/xvfb.sh

# It makes and enters a root of its own, which takes root; a user with sudo gets it that way.
if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=DISPLAY bash "${BASH_SOURCE[0]}" "$@"
fi
debs=(build/package/kelo-client_*_amd64.deb)
if [ ! -f "${debs[0]}" ] || [ ${#debs[@]} -ne 1 ]; then
    echo "package-install-test: build exactly one package first (scripts/package.sh)" >&2
    exit 2
fi
deb=${debs[0]}
state=build/install-test
base=$state/debian12-minbase.tar
archives=$state/apt-archives
mkdir -p "$archives/partial" build/e2e-artifacts

step() { printf -- '--- install test: %s (%d s)\n' "$1" "$SECONDS"; }
fail() {
    echo "package-install-test: $*" >&2
    exit 1
}

if [ ! -f "$base" ]; then
    step "making the Debian 12 root (once per machine)"
    mmdebstrap --mode=root --variant=minbase --format=tar --skip=cleanup/apt/lists bookworm "$base.part" \
        "deb http://deb.debian.org/debian bookworm main" \
        "deb http://deb.debian.org/debian bookworm-updates main" \
        "deb http://deb.debian.org/debian-security bookworm-security main"
    mv "$base.part" "$base"
fi

work=$(mktemp -d "$root/$state/root.XXXXXX")
client_pid=
cleanup() {
    [ -z "$client_pid" ] || kill -9 "$client_pid" 2>/dev/null || true
    # Whatever still runs inside the root is ended before its mounts go.
    for proc in /proc/[0-9]*; do
        if [ "$(readlink "$proc/root" 2>/dev/null)" = "$work" ]; then
            kill -9 "${proc#/proc/}" 2>/dev/null || true
        fi
    done
    for mount in $(awk -v w="$work" 'index($2, w) == 1 { print $2 }' /proc/mounts | sort -r); do
        umount -l "$mount" 2>/dev/null || true
    done
    rm -rf "$work"
    stop_xvfb
}
trap cleanup EXIT

step "unpacking a fresh root"
tar -C "$work" -xf "$base"
mount -t proc proc "$work/proc"
mount --rbind /dev "$work/dev"
mount --make-rslave "$work/dev"
mount --rbind /sys "$work/sys"
mount --make-rslave "$work/sys"
mount --bind "$root/$archives" "$work/var/cache/apt/archives"
cp /etc/resolv.conf "$work/etc/resolv.conf"
in_root() { chroot "$work" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

step "installing the package with apt"
cp "$deb" "$work/tmp/"
# Where Debian's archive cannot be reached (a network namespace of its own), the root's own
# package lists and the kept downloads serve, once a run with the archive has filled them.
if ! in_root apt-get update -qq 2>/dev/null; then
    echo "package-install-test: Debian's archive is not reachable; installing from the kept downloads"
fi
# The root is thrown away afterwards, so dpkg need not wait for each file to reach the disk.
in_root apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-unsafe-io \
    "/tmp/$(basename "$deb")" >/dev/null
in_root dpkg-query -W -f='${Status}\n' kelo-client | grep -qx 'install ok installed' || fail "the package is not installed"
in_root dpkg -L kelo-client > "$work/tmp/package-files"
rm "$work/tmp/$(basename "$deb")"

step "starting the installed client as a user"
in_root useradd --create-home --shell /bin/bash kelo
start_xvfb
display_number=${DISPLAY#:}
mkdir -p "$work/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$work/tmp/.X11-unix"
# What the client writes is compared with this moment afterwards.
touch "$work/tmp/.before-client"
sleep 1
# Not through chroot: a process whose root is not its mount namespace's own may not make user
# namespaces, and the web view's sandbox makes one. bwrap, run as root, gives the root a mount
# namespace of its own; the client runs there as the user. The system's /proc is bound in
# rather than mounted afresh: bwrap would cover parts of a fresh one, and the sandbox may mount
# its own only where the one it sees is wholly uncovered.
start_client() {
    bwrap --bind "$work" / --dev-bind /dev /dev --bind /proc /proc --ro-bind /sys /sys --bind /tmp/.X11-unix /tmp/.X11-unix \
        --die-with-parent \
        setpriv --reuid=kelo --regid=kelo --init-groups \
        env -i HOME=/home/kelo USER=kelo LOGNAME=kelo PATH=/usr/bin:/bin LANG=C.UTF-8 DISPLAY=":$display_number" \
        /usr/bin/kelo-client >"$work/tmp/client.log" 2>&1 &
    client_pid=$!
}
start_client
# Now and then, on a loaded machine, GTK cannot open the display at all and the client ends with
# its own sentence for it; that says nothing of the package, so the client is started once more.
# Whether the display answered another program at that moment goes into the log.
display_retried=

# The process ids below `1` (recursively), one a line.
below() {
    local child
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
        echo "$child"
        below "$child"
    done
}
# The simulation service the client started for the user.
service_pid() {
    local pid
    for pid in $(below "$client_pid"); do
        if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = kelo-simservice ]; then
            echo "$pid"
            return 0
        fi
    done
    return 1
}
screenshot=build/e2e-artifacts/installed-client-sign-in.png
# The question reads "a op b = ?"; tesseract reads the operator × as x, xX or the like, so the
# question is known by its end, a number followed by "= ?", which nothing else on the view shows.
reached=
for _ in $(seq 1 60); do
    if ! kill -0 "$client_pid" 2>/dev/null; then
        cat "$work/tmp/client.log" >&2
        if [ -z "$display_retried" ] && grep -q '无法连接图形显示' "$work/tmp/client.log"; then
            display_retried=yes
            if xdpyinfo -display ":$display_number" >/dev/null 2>&1; then
                echo "package-install-test: the display answers xdpyinfo; starting the client once more" >&2
            else
                echo "package-install-test: the display does not answer xdpyinfo either; starting the client once more" >&2
            fi
            start_client
            continue
        fi
        fail "the client ended"
    fi
    if import -display ":$display_number" -window root "$screenshot" 2>/dev/null &&
        convert "$screenshot" -resize 200% png:- | tesseract - - -l eng --psm 11 2>/dev/null |
        grep -Eq '[0-9] *= *\?'; then
        reached=yes
        break
    fi
    sleep 1
done
[ -n "$reached" ] || { cat "$work/tmp/client.log" >&2; fail "the sign-in view's challenge did not show within a minute"; }
step "the sign-in view shows the service's challenge ($screenshot)"

pid=$(service_pid) || fail "no simulation service runs for the client"
user_id=$(in_root id -u kelo)
[ "$(stat -c %u "/proc/$pid")" = "$user_id" ] || fail "the simulation service does not run as the user"
tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q -- '--state-dir /home/kelo/.local/state/com.kelo.client/simulation' ||
    fail "the simulation service keeps its state elsewhere: $(tr '\0' ' ' < "/proc/$pid/cmdline")"
# Its listening sockets (state 0A) are on 127.0.0.1 (0100007F) only.
inodes=$(find "/proc/$pid/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | sed 's/socket:\[\(.*\)\]/\1/')
listening=()
while read -r address inode; do
    if grep -qx "$inode" <<< "$inodes"; then
        listening+=("$address")
    fi
done < <(awk 'FNR > 1 && $4 == "0A" { print $2, $10 }' "/proc/$pid/net/tcp" "/proc/$pid/net/tcp6")
[ ${#listening[@]} -gt 0 ] || fail "the simulation service listens nowhere"
for address in "${listening[@]}"; do
    [[ $address == 0100007F:* ]] || fail "the simulation service listens beyond 127.0.0.1: ${listening[*]}"
done
step "the simulation service runs as the user and listens on 127.0.0.1:$((16#${listening[0]#*:})) only"
key=/home/kelo/.local/state/com.kelo.client/simulation/server-key.pem
[ "$(stat -c '%a %u' "$work$key")" = "600 $user_id" ] || fail "the service's private key is not 0600 and the user's"

step "ending the client"
# The client itself, below bwrap and setpriv: ended by a signal, it leaves the service to notice
# its input closing.
client=
for candidate in $(below "$client_pid"); do
    [ "$(cat "/proc/$candidate/comm" 2>/dev/null)" = kelo-client ] && client=$candidate && break
done
[ -n "$client" ] || fail "the client process was not found"
kill -KILL "$client"
for _ in $(seq 1 50); do
    [ -e "/proc/$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = kelo-simservice ] || break
    sleep 0.1
done
if [ -e "/proc/$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = kelo-simservice ]; then
    fail "the simulation service outlived the client"
fi
wait "$client_pid" 2>/dev/null || true
client_pid=

# Nothing but the user's home changed; /tmp holds this test's own files and the X socket mount.
changed=$(cd "$work" && find . -xdev -newer tmp/.before-client \
    -not -path './home/kelo' -not -path './home/kelo/*' \
    -not -path './tmp' -not -path './tmp/client.log' -not -path './tmp/.X11-unix' \
    -not -path './proc*' -not -path './dev*' -not -path './sys*' | sed 's|^\.||')
[ -z "$changed" ] || fail "the client wrote outside the user's home: $changed"
leftover_tmp=$(cd "$work/tmp" && find . -mindepth 1 -maxdepth 1 -newer .before-client -not -name client.log -not -name .X11-unix)
[ -z "$leftover_tmp" ] || fail "the client left files in /tmp: $leftover_tmp"

step "purging the package"
in_root apt-get purge -y -qq kelo-client >/dev/null
left=
while read -r path; do
    [ -e "$work$path" ] || [ -L "$work$path" ] || continue
    # A directory that another package also owns (/usr/bin, /usr/share/…) stays, rightly.
    if [ -d "$work$path" ] && [ ! -L "$work$path" ] && in_root dpkg-query -S "$path" >/dev/null 2>&1; then
        continue
    fi
    left+="$path "
done < "$work/tmp/package-files"
[ -z "$left" ] || fail "left after purging: $left"

step "passed"
