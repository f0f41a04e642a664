#!/usr/bin/env bash
# Load benchmark of lumora-service on loopback (bounded in count and time):
#  1. 16 concurrent clients send 1024 x 768 "Enhance Photo" requests for 60 s to a service
#     with --workers 2 --queue 4: throughput, latency percentiles, 503s, failures, peak memory;
#  2. 1000 sequential requests (512 x 384 "Enhance Photo"): resident memory at the start,
#     after the first ten and at the end.
#   bash scripts/load-test.sh [SECONDS] [REQUESTS]      (defaults 60 and 1000)
# Exit status 1 when any reply was neither 200 nor 503 with Retry-After.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
requests=${2:-1000}
build="$root/build/default"
[ -x "$build/service/lumora-service-load" ] || { bash "$root/scripts/setup.sh"; bash "$root/scripts/build.sh" default; }
bash "$root/scripts/service-certs.sh" >/dev/null
certs="$root/build/service"
photo="$root/tests/fixtures/service/tuning/coffee.png"
log=$(mktemp /tmp/lumora-load.XXXXXX)
status=0

run_service() {
    "$build/service/lumora-service" --bind 127.0.0.1 --port 16015 --colorize-port -1 \
        --cert "$certs/server.pem" --key "$certs/server.key" --workers 2 --queue 4 2>>"$log" &
    pid=$!
    for _ in $(seq 1 100); do grep -qs "service port 16015" "$log" && return 0; sleep 0.1; done
    echo "error: the service did not start" >&2; cat "$log" >&2; exit 1
}

echo "==> $seconds s, 16 clients, 1024x768 /globalimprove, --workers 2 --queue 4"
run_service
"$build/service/lumora-service-load" --host 127.0.0.1 --port 16015 --ca "$certs/ca.pem" \
    --photo "$photo" --size 1024x768 --clients 16 --duration "$seconds" --pid "$pid" || status=1
kill -TERM "$pid"; wait "$pid" || status=1

echo "==> $requests sequential requests, 512x384 /globalimprove"
run_service
"$build/service/lumora-service-load" --host 127.0.0.1 --port 16015 --ca "$certs/ca.pem" \
    --photo "$photo" --size 512x384 --clients 1 --duration 0 --requests "$requests" --pid "$pid" || status=1
kill -TERM "$pid"; wait "$pid" || status=1
rm -f "$log"
exit "$status"
