#!/usr/bin/env bash
# Renders each screen of the window into build/screens/ without a display (offscreen), driving
# a real dehaze pass on a sample photo. Builds first.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh" default >/dev/null
mkdir -p "$root/build/screens"
QT_QPA_PLATFORM=offscreen "$root/build/default/app/qt/lumora-screens" \
    "$root/build/screens" "$root/resources/samples/rocket.jpg" 2>/dev/null
