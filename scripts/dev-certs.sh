#!/usr/bin/env bash
# Makes the development certificate authority and a server certificate for 127.0.0.1 and
# localhost in the given directory, unless they are already there. The keys stay in the
# build directory and are never committed.
set -euo pipefail
dir=${1:?usage: dev-certs.sh DIRECTORY}
mkdir -p "$dir"
cd "$dir"
if [ -s ca.pem ] && [ -s server.pem ] && [ -s server-key.pem ]; then
    exit 0
fi
umask 077
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Kelo development CA" \
    -keyout ca-key.pem -out ca.pem \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server-key.pem -out server.csr 2>/dev/null
cat > server.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 825 \
    -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl
chmod 644 ca.pem server.pem
