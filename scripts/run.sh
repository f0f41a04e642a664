#!/usr/bin/env bash
# The main job: install what is missing, build, then run lumora-cli on the sample photo.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" default
cli="$root/build/default/cli/lumora-cli"
out="$root/build/out"
mkdir -p "$out"
echo "==> lumora-cli effects"
"$cli" effects
echo "==> lumora-cli prepare --effect 0 on the sample photo"
"$cli" prepare --effect 0 "$root/resources/samples/rocket.jpg" -o "$out/rocket-prepared.jpg"
if "$cli" help dehaze >/dev/null 2>&1; then
    echo "==> lumora-cli dehaze on the sample photo"
    "$cli" dehaze "$root/resources/samples/rocket.jpg" -o "$out/rocket-dehazed.png"
fi
echo "==> lumora-cli run --effect 4 (background removal) on the sample photo"
"$cli" run --effect 4 "$root/resources/samples/rocket.jpg" -o "$out/rocket-cutout.png"
echo "==> Results are in $out"
