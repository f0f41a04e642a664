#!/usr/bin/env bash
# Remakes camera.jpg, astronaut.jpg, damaged.jpg and noisy.jpg from the committed test photos
# (deterministic: the same bytes every time on the same libjpeg).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cmake --build "$root/build/default" --target make_service_samples
"$root/build/default/tests/service/make_service_samples" "$root/tests/fixtures" "$root/resources/samples"
