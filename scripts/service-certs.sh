#!/usr/bin/env bash
# Makes a private CA and a server certificate for a local lumora-service, under build/service/
# (never committed; LUMORA_CERT_DIR names another folder). Idempotent: keeps what exists unless the names asked for are missing.
#   scripts/service-certs.sh [ADDRESS...]     default: 127.0.0.1 plus localhost
# Writes ca.pem (give it to clients as LUMORA_CA_FILE), server.pem and server.key.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir="${LUMORA_CERT_DIR:-$root/build/service}"
mkdir -p "$dir"
chmod 700 "$dir"
addresses=("${@:-127.0.0.1}")
san="DNS:localhost"
for a in "${addresses[@]}"; do san="$san,IP:$a"; done

if [ -f "$dir/server.pem" ] && [ -f "$dir/san.txt" ] && [ "$(cat "$dir/san.txt")" = "$san" ] &&
    openssl x509 -in "$dir/server.pem" -noout -checkend 86400 >/dev/null 2>&1; then
    exit 0
fi
umask 077
if [ ! -f "$dir/ca.pem" ] || ! openssl x509 -in "$dir/ca.pem" -noout -checkend 86400 >/dev/null 2>&1; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj "/CN=Lumora local CA" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
fi
openssl req -newkey rsa:2048 -nodes -subj "/CN=lumora-service" \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' "$san" >"$dir/ext.cnf"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -days 825 -extfile "$dir/ext.cnf" -out "$dir/server.pem" 2>/dev/null
rm -f "$dir/server.csr" "$dir/ext.cnf"
chmod 644 "$dir/ca.pem" "$dir/server.pem"
echo "$san" >"$dir/san.txt"
echo "==> Made a private CA and a certificate for $san in $dir"
