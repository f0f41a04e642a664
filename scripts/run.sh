#!/usr/bin/env bash
# The main job: install what is missing, build, start a local lumora-service (private CA and
# certificate under build/service/), then either open the window (when a display is
# available) or run all eight effects on the sample photos through lumora-cli, writing each
# result and a before/after contact sheet into build/out/; then stop the service.
# --headless runs the pass without a window even when a display is there.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" default
cli="$root/build/default/cli/lumora-cli"
service="$root/build/default/service/lumora-service"
samples="$root/resources/samples"
out="$root/build/out"
mkdir -p "$out"
rm -f "$out"/[0-7]-*

echo "==> Starting lumora-service on 127.0.0.1 (ports 5015, 5001; status list on 5443)"
bash "$root/scripts/service-certs.sh"
"$service" --bind 127.0.0.1 --cert "$root/build/service/server.pem" \
    --key "$root/build/service/server.key" --status-port 5443 --status "0,0" \
    2>"$out/service.log" &
service_pid=$!
stop_service() {
    if kill -0 "$service_pid" 2>/dev/null; then
        kill -TERM "$service_pid"
        wait "$service_pid" || true
        echo "==> lumora-service stopped (its log: $out/service.log)"
    fi
}
trap stop_service EXIT
for _ in $(seq 1 100); do
    grep -q "listening on" "$out/service.log" 2>/dev/null && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q "listening on" "$out/service.log" 2>/dev/null; then
    echo "warning: lumora-service did not start; the remote effects will fail:" >&2
    cat "$out/service.log" >&2 || true
fi
export LUMORA_PRIMARY_HOST=127.0.0.1 LUMORA_COLORIZE_BACKUP_HOST=127.0.0.1 \
    LUMORA_BACKUP_HOST=127.0.0.1 LUMORA_WEBSITE_HOST=127.0.0.1:5443 \
    LUMORA_CA_FILE="$root/build/service/ca.pem"

if [ "${1:-}" != "--headless" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
    echo "==> Opening the Lumora window (the service runs until it is closed)"
    "$root/build/default/app/qt/lumora"
    exit 0
fi

sheet=()
# run_effect ID TITLE INPUT OUTPUT COMMAND...: runs one effect; a failure becomes the note
# shown in the contact sheet instead of a result (with the service's reason when it gave one).
declare -A service_path=([0]="/" [1]="/improveface" [2]="/improveimg" [5]="/repairdmg" [6]="/globalimprove")
run_effect() {
    local id=$1 title=$2 input=$3 output=$4
    shift 4
    echo "==> $id $title"
    local err note
    if err=$("$@" 2>&1 >/dev/null); then
        sheet+=("$id $title" "$input" "$output")
    else
        note="No result: ${err//$'\n'/ }"
        if [ -n "${service_path[$id]:-}" ] &&
            grep -qF "POST ${service_path[$id]}\" 503" "$out/service.log"; then
            note="The service answered 503 for this effect (a model missing, or busy): see $out/service.log."
        fi
        echo "    $note"
        sheet+=("$id $title" "$input" "$note")
    fi
}
run_effect 0 "Colorize Black & White Photo" "$samples/camera.jpg" "$out/0-colorize.png" \
    "$cli" run --effect 0 "$samples/camera.jpg" -o "$out/0-colorize.png"
run_effect 1 "Sharpen Faces" "$samples/astronaut.jpg" "$out/1-faces.png" \
    "$cli" run --effect 1 "$samples/astronaut.jpg" -o "$out/1-faces.png"
run_effect 2 "Fix Low Resolution" "$samples/rocket.jpg" "$out/2-lowres.png" \
    "$cli" run --effect 2 "$samples/rocket.jpg" -o "$out/2-lowres.png"
"$cli" automask "$samples/rocket.jpg" -o "$out/3-mask.png" >/dev/null
run_effect 3 "Remove Unwanted Objects (automatic mask)" "$samples/rocket.jpg" "$out/3-removed.png" \
    "$cli" remove "$samples/rocket.jpg" --mask "$out/3-mask.png" -o "$out/3-removed.png"
run_effect 4 "Remove Background" "$samples/rocket.jpg" "$out/4-cutout.png" \
    "$cli" run --effect 4 "$samples/rocket.jpg" -o "$out/4-cutout.png"
run_effect 5 "Repair Damage" "$samples/damaged.jpg" "$out/5-repaired.png" \
    "$cli" run --effect 5 "$samples/damaged.jpg" -o "$out/5-repaired.png"
run_effect 6 "Enhance Photo" "$samples/noisy.jpg" "$out/6-enhanced.png" \
    "$cli" run --effect 6 "$samples/noisy.jpg" -o "$out/6-enhanced.png"
run_effect 7 "Dehaze Photo" "$samples/rocket.jpg" "$out/7-dehazed.png" \
    "$cli" dehaze "$samples/rocket.jpg" -o "$out/7-dehazed.png"

echo "==> Contact sheet"
"$cli" contact-sheet -o "$out/contact-sheet.png" "${sheet[@]}"
echo "==> Results are in $out"
