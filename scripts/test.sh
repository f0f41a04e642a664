#!/usr/bin/env bash
# Install what is missing, build, and run every test. "scripts/test.sh asan" runs the
# same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
preset=${1:-default}
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$preset"
cd "$root"
echo "==> Running the tests (preset $preset)"
export QT_QPA_PLATFORM=offscreen
ctest --preset "$preset" -j "$(nproc)"
