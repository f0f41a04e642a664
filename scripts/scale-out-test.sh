#!/usr/bin/env bash
# Scale-out check: two lumora-service instances behind nginx (deploy/nginx/), all on loopback
# addresses. Load goes through the front; one instance is stopped in the middle. Passes when
# every request was answered 200, or 503 with Retry-After, and the application's own client
# still gets its result through the front afterwards.
#   bash scripts/scale-out-test.sh [SECONDS]     (default 30 seconds of load)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-30}
build="$root/build/default"
for bin in service/lumora-service service/lumora-service-load cli/lumora-cli; do
    [ -x "$build/$bin" ] || { bash "$root/scripts/setup.sh"; bash "$root/scripts/build.sh" default; break; }
done
command -v nginx >/dev/null || { echo "error: nginx is not installed (scripts/setup.sh installs it)" >&2; exit 1; }

work=$(mktemp -d /tmp/lumora-scale-out.XXXXXX)
chmod 755 "$work"
front=127.0.0.2
pids=()
cleanup() {
    [ -f "$work/nginx/nginx.pid" ] && kill -QUIT "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "==> Certificates for the instances and the front ($front)"
LUMORA_CERT_DIR="$work/certs" bash "$root/scripts/service-certs.sh" 127.0.0.1 "$front" >/dev/null
certs="$work/certs"

start_instance() {  # NAME PORT COLORIZE_PORT
    "$build/service/lumora-service" --bind 127.0.0.1 --port "$2" --colorize-port "$3" \
        --cert "$certs/server.pem" --key "$certs/server.key" --workers 1 --queue 2 \
        2>"$work/$1.log" &
    pids+=($!)
    for _ in $(seq 1 100); do grep -qs "listening on" "$work/$1.log" && return 0; sleep 0.1; done
    echo "error: instance $1 did not start:" >&2
    cat "$work/$1.log" >&2
    exit 1
}
echo "==> Two instances: 127.0.0.1:15015/15001 and 127.0.0.1:25015/25001"
start_instance a 15015 15001
pid_a=${pids[-1]}
start_instance b 25015 25001

echo "==> nginx front on $front:5015 and $front:5001"
mkdir -p "$work/nginx"
chmod 777 "$work/nginx"
render() {
    sed -e "s|@FRONT@|$front|g" -e "s|@CERT@|$certs/server.pem|g" -e "s|@KEY@|$certs/server.key|g" \
        -e "s|@CA@|$certs/ca.pem|g" -e "s|@SSL_NAME@|localhost|g" -e "s|@PREFIX@|$work/nginx|g" \
        -e "s|@USER@|$(id -un)|g" \
        -e "s|@SERVICE_UPSTREAMS@|server 127.0.0.1:15015 max_fails=2 fail_timeout=10s; server 127.0.0.1:25015 max_fails=2 fail_timeout=10s;|" \
        -e "s|@COLORIZE_UPSTREAMS@|server 127.0.0.1:15001 max_fails=2 fail_timeout=10s; server 127.0.0.1:25001 max_fails=2 fail_timeout=10s;|" \
        "$1"
}
render "$root/deploy/nginx/lumora.conf.template" >"$work/nginx/lumora.conf"
render "$root/deploy/nginx/proxy_common.conf" >"$work/nginx/proxy_common.conf"
render "$root/deploy/nginx/front_common.conf" >"$work/nginx/front_common.conf"
nginx -t -c "$work/nginx/lumora.conf" -p "$work/nginx" 2>"$work/nginx-test.log" || { cat "$work/nginx-test.log" >&2; exit 1; }
nginx -c "$work/nginx/lumora.conf" -p "$work/nginx"

echo "==> $seconds s of load through the front (8 clients, 640x480 \"Enhance Photo\"); instance a stops after $((seconds / 3)) s"
( sleep $((seconds / 3)); echo "==> Stopping instance a (SIGTERM: it finishes what it runs)"; kill -TERM "$pid_a" ) &
stopper=$!
status=0
"$build/service/lumora-service-load" --host "$front" --port 5015 --path /globalimprove \
    --photo "$root/tests/fixtures/service/tuning/coffee.png" --size 640x480 --ca "$certs/ca.pem" \
    --clients 8 --duration "$seconds" || status=$?
wait "$stopper" || true
if wait "$pid_a"; then echo "==> Instance a exited 0 after draining"; else echo "error: instance a did not exit cleanly" >&2; status=1; fi

for name in a b; do
    echo "    instance $name answered $(grep -c '" 200 in=' "$work/$name.log" || true) photos (200)," \
        "$(grep -c '" 503 in=' "$work/$name.log" || true) busy (503)"
done
echo "    the front refused $(grep -c '" 503 ' "$work/nginx/access.log" || true) requests in all (503, its own or an instance's)"
echo "==> The application's client through the front, with instance a gone"
if LUMORA_PRIMARY_HOST=$front LUMORA_COLORIZE_BACKUP_HOST=$front LUMORA_BACKUP_HOST=$front \
    LUMORA_WEBSITE_HOST=127.0.0.9:1 LUMORA_CA_FILE="$certs/ca.pem" \
    "$build/cli/lumora-cli" run --effect 6 "$root/tests/fixtures/service/tuning/chelsea.png" \
    -o "$work/enhanced.png"; then
    echo "==> lumora-cli run --effect 6 through the front: ok"
else
    echo "error: lumora-cli through the front failed; the front's last lines:" >&2
    tail -n 3 "$work/nginx/access.log" "$work/nginx/error.log" >&2 || true
    status=1
fi
if [ "$status" -eq 0 ]; then echo "==> Scale-out check passed"; else echo "==> Scale-out check FAILED" >&2; fi
exit "$status"
