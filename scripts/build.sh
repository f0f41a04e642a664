#!/usr/bin/env bash
# Configures and builds one CMake preset (default: "default").
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
preset=${1:-default}
cd "$root"
echo "==> Configuring (preset $preset)"
cmake --preset "$preset" >/dev/null
echo "==> Building (preset $preset)"
cmake --build --preset "$preset" -j "$(nproc)"
